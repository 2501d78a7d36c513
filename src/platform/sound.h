// The sound device, shaped like the DirectSound calls that the sound effects make.
// A backend defines platform::DirectSoundCreate and the objects behind these classes.
#pragma once

#include <cstddef>

#include "platform/file.h"
#include "platform/types.h"

#if defined(DSBCAPS_STATIC)
#error "include platform/sound.h before the system's dsound.h"
#endif

namespace velmora {

// Platform results. The library's own answer for an empty slot is VELMORA_SLOT_EMPTY (velmora.h).
inline constexpr HRESULT DS_OK = 0;
inline constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
inline constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
inline constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);

inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;

inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
inline constexpr DWORD DSBCAPS_STATIC = 0x2;
inline constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x20;
inline constexpr DWORD DSBCAPS_CTRLPAN = 0x40;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

inline constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;
inline constexpr DWORD DSBPLAY_LOOPING = 0x1;

inline constexpr DWORD DSBSTATUS_PLAYING = 0x1;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x4;

inline constexpr LONG DSBVOLUME_MIN = -10000;
inline constexpr LONG DSBVOLUME_MAX = 0;
inline constexpr LONG DSBPAN_LEFT = -10000;
inline constexpr LONG DSBPAN_RIGHT = 10000;
inline constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
inline constexpr DWORD DSBFREQUENCY_MIN = 100;
inline constexpr DWORD DSBFREQUENCY_MAX = 200000;

// DSBUFFERDESC in its first form (no 3D algorithm field): dwSize is 20, or 24 on 64-bit
// Windows, where the format pointer is 8 bytes.
struct DSBufferDesc {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
};
#if defined(_WIN64)
inline constexpr DWORD kDSBufferDescSize = 24;
#else
inline constexpr DWORD kDSBufferDescSize = 20;
#endif

class SoundBuffer {
 public:
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2,
                       DWORD* bytes2, DWORD flags) = 0;
  virtual HRESULT Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) = 0;
  virtual HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT GetPan(LONG* pan) = 0;
  virtual HRESULT SetPan(LONG pan) = 0;
  virtual HRESULT GetFrequency(DWORD* frequency) = 0;
  virtual HRESULT SetFrequency(DWORD frequency) = 0;
  virtual HRESULT Restore() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~SoundBuffer() = default;
};

class SoundDevice {
 public:
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT CreateSoundBuffer(const DSBufferDesc* desc, SoundBuffer** buffer,
                                    void* outer) = 0;
  virtual ULONG Release() = 0;

 protected:
  ~SoundDevice() = default;
};

namespace platform {

// deviceGuid null: the default device.
HRESULT DirectSoundCreate(const void* deviceGuid, SoundDevice** device, void* outer);

// Whether a buffer that CreateSoundBuffer makes in `format` holds zero bytes until written, on
// pages not yet committed: then a writer leaves its zeros unwritten and they cost no memory.
bool newBufferHoldsZeros(const WAVEFORMATEX& format);

// Where a backend can, a buffer that CreateSoundBuffer has just made takes the block of its
// samples as its own, in place of a Lock, a copy and an Unlock. `samples` holds `room` bytes:
// the buffer's first `bytes`, of which the first `present` are the sound's and the rest zero
// bytes, and room behind them. True when the buffer took the block (`samples` is then empty);
// false leaves it with the caller, who copies through Lock and Unlock.
bool adoptSamples(SoundBuffer* buffer, Block& samples, std::size_t room, DWORD bytes,
                  DWORD present);

}  // namespace platform
}  // namespace velmora
