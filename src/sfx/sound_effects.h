// Sound effects: one sound device, its primary buffer and a table of numbered slots,
// each of which can hold one sound in a static buffer of its own.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/sound.h"
#include "results.h"

namespace velmora {

// Flags of every slot buffer.
inline constexpr DWORD kSlotBufferFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN |
                                          DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                                          DSBCAPS_GETCURRENTPOSITION2;
static_assert(kSlotBufferFlags == 0x180E2);

// A plain record: zero bytes are an empty slot, so a table fresh from the allocator is a
// table of empty slots, and its untouched slots cost no memory.
struct SoundSlot {
  SoundBuffer* buffer = nullptr;
  // Where the next DSPlay or DSLoop starts, in bytes.
  DWORD resumePosition = 0;
  // lpwfxFormat, when set, points at this slot's own format: a slot never moves.
  DSBufferDesc bufferDesc{};
  WAVEFORMATEX format{};
  // In the list of slots DSBye releases.
  bool listed = false;

  // Restore, then Release, the buffer; the description, format and resume position stay.
  void releaseBuffer();
};
static_assert(std::is_trivially_destructible_v<SoundSlot>);

// Each answers one of results::DSInit, DSClose and DSBye (results.h).
std::int32_t DSInit(std::int32_t count, std::int32_t priority, HWND window);
std::int32_t DSClose(std::int32_t slot);
std::int32_t DSBye();

// One of results::DSLoad. A null slot or device (no table, slot out of range) gives kNoBuffer
// once the file is read.
std::int32_t loadIntoSlot(SoundSlot* slot, SoundDevice* soundDevice, const char* fileName);
std::int32_t DSLoad(const char* fileName, std::int32_t slot);

// The slot controls and queries: VELMORA_SLOT_EMPTY for a slot without a buffer (no table
// included), DSERR_INVALIDPARAM for a number outside the table.
HRESULT DSPlay(std::int32_t slot);
HRESULT DSLoop(std::int32_t slot);
HRESULT DSPause(std::int32_t slot);
HRESULT DSStop(std::int32_t slot);
std::int32_t DSStatus(std::int32_t slot);
std::int32_t DSGetVol(std::int32_t slot);
std::int32_t DSGetPan(std::int32_t slot);
std::int32_t DSGetFreq(std::int32_t slot);
std::int32_t DSGetPos(std::int32_t slot);
HRESULT DSSetVol(std::int32_t slot, LONG volume);
HRESULT DSSetPan(std::int32_t slot, LONG pan);
HRESULT DSSetFreq(std::int32_t slot, DWORD frequency);
HRESULT DSSetPos(std::int32_t slot, DWORD position);
std::int32_t DSGetFreqBase(std::int32_t slot);
std::int32_t DSGetLen(std::int32_t slot);

}  // namespace velmora
