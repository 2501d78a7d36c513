#include "sfx/sound_effects.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <new>
#include <vector>

#include "state.h"
#include "velmora.h"
#include "wave/wave_file.h"

namespace velmora {
namespace {

SoundEffectsState& sfx() { return coreState().sfx; }

}  // namespace

void SoundSlot::releaseBuffer() {
  if (buffer != nullptr) {
    buffer->Restore();
    buffer->Release();
    buffer = nullptr;
  }
}

namespace {

// The table entry of a slot number; null when there is no table or the number is outside it.
SoundSlot* entryAt(std::int32_t slot) {
  if (sfx().slots == nullptr || slot < 0 || slot >= sfx().slotCount) {
    return nullptr;
  }
  return &sfx().slots[slot];
}

// The slot a control works on, or null with the answer that refuses the call.
SoundSlot* loadedSlot(std::int32_t slot, HRESULT* refusal) {
  if (sfx().slots == nullptr) {
    *refusal = VELMORA_SLOT_EMPTY;
    return nullptr;
  }
  if (slot < 0 || slot >= sfx().slotCount) {
    *refusal = DSERR_INVALIDPARAM;
    return nullptr;
  }
  SoundSlot* entry = &sfx().slots[slot];
  if (entry->buffer == nullptr) {
    *refusal = VELMORA_SLOT_EMPTY;
    return nullptr;
  }
  return entry;
}

// A query that reports one value. A failed query answers its HRESULT, which no valid
// volume or pan can be mistaken for.
template <typename T>
std::int32_t query(std::int32_t slot, HRESULT (SoundBuffer::*get)(T*)) {
  HRESULT refusal = DS_OK;
  SoundSlot* entry = loadedSlot(slot, &refusal);
  if (entry == nullptr) {
    return refusal;
  }
  T value{};
  const HRESULT result = (entry->buffer->*get)(&value);
  if (result < 0) {
    return result;
  }
  return static_cast<std::int32_t>(value);
}

template <typename T>
HRESULT setValue(std::int32_t slot, HRESULT (SoundBuffer::*set)(T), T value) {
  HRESULT refusal = DS_OK;
  SoundSlot* entry = loadedSlot(slot, &refusal);
  if (entry == nullptr) {
    return refusal;
  }
  return (entry->buffer->*set)(value);
}

HRESULT playFromResume(std::int32_t slot, DWORD flags) {
  HRESULT refusal = DS_OK;
  SoundSlot* entry = loadedSlot(slot, &refusal);
  if (entry == nullptr) {
    return refusal;
  }
  entry->buffer->SetCurrentPosition(entry->resumePosition);  // Play goes ahead whatever it says
  return entry->buffer->Play(0, 0, flags);
}

}  // namespace

std::int32_t DSInit(std::int32_t count, std::int32_t priority, HWND window) {
  DSBye();  // a DSInit without DSBye first starts afresh

  if (platform::DirectSoundCreate(nullptr, &sfx().device, nullptr) < 0 || sfx().device == nullptr) {
    sfx().device = nullptr;
    return results::DSInit::kNoDevice;
  }
  sfx().device->SetCooperativeLevel(window, priority != 0 ? DSSCL_PRIORITY : DSSCL_NORMAL);

  sfx().slotCount = std::max<std::int32_t>(count, 0);
  // Zero bytes are empty slots: the allocator's fresh pages are written only where a slot is
  // used. At least one, so that a table of none is still a table.
  sfx().slots = static_cast<SoundSlot*>(std::calloc(
      static_cast<std::size_t>(std::max<std::int32_t>(sfx().slotCount, 1)), sizeof(SoundSlot)));
  if (sfx().slots == nullptr) {
    // Without a table no slot could ever hold a sound: nothing is kept.
    DSBye();
    return results::DSInit::kNoSlotTable;
  }

  DSBufferDesc desc{};
  desc.dwSize = kDSBufferDescSize;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  if (sfx().device->CreateSoundBuffer(&desc, &sfx().primaryBuffer, nullptr) < 0) {
    sfx().primaryBuffer = nullptr;
    return results::DSInit::kNoPrimaryBuffer;
  }
  return results::DSInit::kReady;
}

std::int32_t DSClose(std::int32_t slot) {
  if (SoundSlot* entry = entryAt(slot)) {
    entry->releaseBuffer();
  }
  return results::DSClose::kDone;
}

std::int32_t DSBye() {
  if (sfx().slots != nullptr) {
    // From the last slot to the first; only those that ever held a sound.
    std::vector<std::int32_t>& used = sfx().usedSlots;
    std::sort(used.begin(), used.end(), std::greater<>());
    for (const std::int32_t i : used) sfx().slots[i].releaseBuffer();
    std::free(sfx().slots);
    sfx().slots = nullptr;
  }
  sfx().usedSlots.clear();
  sfx().slotCount = 0;
  if (sfx().primaryBuffer != nullptr) {
    sfx().primaryBuffer->Release();
    sfx().primaryBuffer = nullptr;
  }
  if (sfx().device != nullptr) {
    sfx().device->Release();
    sfx().device = nullptr;
  }
  return results::DSBye::kDone;
}

std::int32_t loadIntoSlot(SoundSlot* slot, SoundDevice* soundDevice, const char* fileName) {
  if (fileName == nullptr) {
    return results::DSLoad::kNotRead;
  }
  // A slot takes the format and the samples only: neither the reader nor a conversion keeps a
  // whole-file image, so the samples are held once (in the file's own block where they can).
  WaveFile record;
  if (!record.readFromFile(fileName, PcmImage::none)) {
    return results::DSLoad::kNotRead;
  }
  if (EnsurePcm(record, PcmImage::none) != results::EnsurePcm::kPcm) {
    return results::DSLoad::kNotRead;
  }
  const std::size_t formatBytes = record.formatBlock ? record.formatBlockSize : 0;
  if (slot == nullptr || soundDevice == nullptr) {
    return results::DSLoad::kNoBuffer;
  }

  // A 16-byte "fmt " chunk leaves cbSize (and anything else it lacks) 0.
  slot->format = WAVEFORMATEX{};
  if (record.formatBlock && formatBytes > 0) {
    std::memcpy(&slot->format, record.formatBlock.get(),
                std::min(formatBytes, sizeof(WAVEFORMATEX)));
  }
  const DWORD bytes = static_cast<DWORD>(record.dataSize);
  slot->bufferDesc = DSBufferDesc{};
  slot->bufferDesc.lpwfxFormat = &slot->format;
  slot->bufferDesc.dwSize = kDSBufferDescSize;
  slot->bufferDesc.dwFlags = kSlotBufferFlags;
  slot->bufferDesc.dwBufferBytes = bytes;

  slot->releaseBuffer();
  if (soundDevice->CreateSoundBuffer(&slot->bufferDesc, &slot->buffer, nullptr) < 0 ||
      slot->buffer == nullptr) {
    slot->buffer = nullptr;
    return results::DSLoad::kNoBuffer;
  }

  // Where the platform's buffer can take the samples' block as it is, nothing is copied.
  if (record.dataBlock &&
      platform::adoptSamples(slot->buffer, record.dataBlock, record.dataBlockSize, bytes,
                             std::min<DWORD>(bytes, record.dataRead))) {
    slot->resumePosition = 0;
    return results::DSLoad::kLoaded;
  }

  void* first = nullptr;
  DWORD firstBytes = 0;
  void* second = nullptr;
  DWORD secondBytes = 0;
  if (slot->buffer->Lock(0, bytes, &first, &firstBytes, &second, &secondBytes,
                         DSBLOCK_ENTIREBUFFER) < 0) {
    return results::DSLoad::kNotLocked;
  }
  // Past what the file held the samples are zeros; where the new buffer already holds them,
  // they are left unwritten.
  const DWORD copied =
      platform::newBufferHoldsZeros(slot->format) ? std::min<DWORD>(bytes, record.dataRead) : bytes;
  if (copied > 0 && first != nullptr && record.dataBlock) {
    std::memcpy(first, record.dataBlock.get(), copied);
  }
  slot->buffer->Unlock(first, firstBytes, second, secondBytes);
  slot->resumePosition = 0;
  return results::DSLoad::kLoaded;
}

std::int32_t DSLoad(const char* fileName, std::int32_t slot) {
  SoundSlot* entry = entryAt(slot);
  std::vector<std::int32_t>& used = sfx().usedSlots;
  // Room to list the slot first: a sound made must be one DSBye finds.
  if (entry != nullptr && !entry->listed && used.size() == used.capacity()) {
    try {
      used.reserve(std::max<std::size_t>(16, 2 * used.capacity()));
    } catch (const std::bad_alloc&) {
      return results::DSLoad::kNoBuffer;
    }
  }
  const std::int32_t result = loadIntoSlot(entry, sfx().device, fileName);
  if (entry != nullptr && !entry->listed && entry->buffer != nullptr) {
    entry->listed = true;
    used.push_back(slot);
  }
  return result;
}

HRESULT DSPlay(std::int32_t slot) { return playFromResume(slot, 0); }

HRESULT DSLoop(std::int32_t slot) { return playFromResume(slot, DSBPLAY_LOOPING); }

HRESULT DSPause(std::int32_t slot) {
  HRESULT refusal = DS_OK;
  SoundSlot* entry = loadedSlot(slot, &refusal);
  if (entry == nullptr) {
    return refusal;
  }
  // A position that cannot be read leaves the resume position as it was.
  DWORD play = 0;
  if (entry->buffer->GetCurrentPosition(&play, nullptr) >= 0) {
    entry->resumePosition = play;
  }
  return entry->buffer->Stop();
}

HRESULT DSStop(std::int32_t slot) {
  HRESULT refusal = DS_OK;
  SoundSlot* entry = loadedSlot(slot, &refusal);
  if (entry == nullptr) {
    return refusal;
  }
  entry->resumePosition = 0;
  return entry->buffer->Stop();
}

std::int32_t DSStatus(std::int32_t slot) { return query<DWORD>(slot, &SoundBuffer::GetStatus); }

std::int32_t DSGetVol(std::int32_t slot) { return query<LONG>(slot, &SoundBuffer::GetVolume); }

std::int32_t DSGetPan(std::int32_t slot) { return query<LONG>(slot, &SoundBuffer::GetPan); }

std::int32_t DSGetFreq(std::int32_t slot) { return query<DWORD>(slot, &SoundBuffer::GetFrequency); }

std::int32_t DSGetPos(std::int32_t slot) {
  HRESULT refusal = DS_OK;
  SoundSlot* entry = loadedSlot(slot, &refusal);
  if (entry == nullptr) {
    return refusal;
  }
  DWORD play = 0;
  const HRESULT result = entry->buffer->GetCurrentPosition(&play, nullptr);
  if (result < 0) {
    return result;
  }
  return static_cast<std::int32_t>(play);
}

HRESULT DSSetVol(std::int32_t slot, LONG volume) {
  return setValue<LONG>(slot, &SoundBuffer::SetVolume, volume);
}

HRESULT DSSetPan(std::int32_t slot, LONG pan) {
  return setValue<LONG>(slot, &SoundBuffer::SetPan, pan);
}

HRESULT DSSetFreq(std::int32_t slot, DWORD frequency) {
  return setValue<DWORD>(slot, &SoundBuffer::SetFrequency, frequency);
}

HRESULT DSSetPos(std::int32_t slot, DWORD position) {
  return setValue<DWORD>(slot, &SoundBuffer::SetCurrentPosition, position);
}

std::int32_t DSGetFreqBase(std::int32_t slot) {
  const SoundSlot* entry = entryAt(slot);
  return entry != nullptr ? static_cast<std::int32_t>(entry->format.nSamplesPerSec) : 0;
}

std::int32_t DSGetLen(std::int32_t slot) {
  const SoundSlot* entry = entryAt(slot);
  return entry != nullptr ? static_cast<std::int32_t>(entry->bufferDesc.dwBufferBytes) : 0;
}

}  // namespace velmora
