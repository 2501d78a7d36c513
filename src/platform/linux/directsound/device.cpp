#include "platform/linux/directsound/device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/file.h"
#include "platform/linux/directsound/buffer.h"
#include "platform/linux/directsound/primary_buffer.h"
#include "platform/linux/engine/mixer.h"

namespace velmora::engine::directsound {
namespace {

constexpr DWORD kMinBufferBytes = 4;
constexpr DWORD kMaxBufferBytes = 0x0FFFFFFF;
constexpr DWORD kMinRate = 100;
constexpr DWORD kMaxRate = 200000;
constexpr DWORD kDescSizeWith3D = 36;

bool validPcm(const WAVEFORMATEX& f) {
  if (f.nChannels != 1 && f.nChannels != 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
      f.wBitsPerSample != 32)
    return false;
  if (f.nSamplesPerSec < kMinRate || f.nSamplesPerSec > kMaxRate) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nAvgBytesPerSec != 0;
}

// A zeroed block of `bytes` from the platform's allocator (a large one on huge pages, see
// platform/linux/file.cpp).
Block zeroedBlock(std::size_t bytes) {
  return Block(static_cast<std::uint8_t*>(platform::allocateBlock(bytes)));
}

}  // namespace

Device::~Device() {
  output_->removeSource(this);
  for (Buffer* buffer : buffers_) delete buffer;
  delete primary_;
  // A retired device gave its use of the output back when it was retired.
  if (!retired_) Output::release(output_);
}

void Device::mixInto(float* out, std::uint32_t frames, std::uint32_t rate) noexcept {
  const std::uint64_t start = output_->mixedFrames();
  // With thousands of voices each one's state and samples are far from the caches: the
  // state is asked for four voices ahead, the samples (from that state) two ahead.
  const std::size_t count = buffers_.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + 4 < count) __builtin_prefetch(buffers_[k + 4]->voiceState());
    if (k + 2 < count) buffers_[k + 2]->prefetch(frames, rate);
    buffers_[k]->mix(out, frames, rate, start);
  }
}

bool Device::finished() const noexcept {
  return std::none_of(buffers_.begin(), buffers_.end(),
                      [](const Buffer* b) { return b->sounding(); });
}

void Device::release(Buffer* buffer) {
  bool now;
  {
    std::lock_guard guard(lock());
    now = !buffer->letGo();
    if (now) buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), buffer), buffers_.end());
  }
  if (now) delete buffer;
  freeFaded();
}

void Device::freeFaded() {
  for (;;) {
    Buffer* gone = nullptr;
    {
      std::lock_guard guard(lock());
      const auto it =
          std::find_if(buffers_.begin(), buffers_.end(), [](const Buffer* b) { return b->gone(); });
      if (it == buffers_.end()) return;
      gone = *it;
      buffers_.erase(it);
    }
    delete gone;
  }
}

void Device::lastReleased() {
  // Releasing the device releases whatever the host still holds of its buffers; those still
  // sounding fade out first.
  bool sounding;
  {
    std::lock_guard guard(lock());
    for (Buffer* buffer : buffers_) buffer->letGo();
    sounding = !finished();
  }
  freeFaded();
  if (!sounding) {
    delete this;
    return;
  }
  // The output mixes the fades to their end and then deletes the device.
  retired_ = true;
  Output::retire(this);
}

void PrimaryBuffer::lastReleased() {
  device_->forgetPrimary();
  delete this;
}

HRESULT Device::CreateSoundBuffer(const DSBufferDesc* desc, SoundBuffer** buffer, void* outer) {
  freeFaded();
  if (desc == nullptr || buffer == nullptr) return DSERR_INVALIDPARAM;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (desc->dwSize != kDSBufferDescSize && desc->dwSize != kDescSizeWith3D)
    return DSERR_INVALIDPARAM;

  if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat != nullptr) return DSERR_INVALIDPARAM;
    if (primary_ != nullptr) {
      primary_->AddRef();
    } else {
      primary_ = new (std::nothrow) PrimaryBuffer(this);
      if (primary_ == nullptr) return DSERR_OUTOFMEMORY;
    }
    *buffer = primary_;
    return DS_OK;
  }

  if (desc->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
  if (desc->dwBufferBytes < kMinBufferBytes || desc->dwBufferBytes > kMaxBufferBytes)
    return DSERR_INVALIDPARAM;
  WAVEFORMATEX format;
  std::memcpy(&format, desc->lpwfxFormat, sizeof format);
  if (format.wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
  if (!validPcm(format)) return DSERR_INVALIDPARAM;
  format.cbSize = 0;

  const DWORD block = format.nBlockAlign;
  const DWORD bytes = (desc->dwBufferBytes + block - 1) / block * block;
  Block samples = zeroedBlock(bytes);
  if (samples == nullptr) return DSERR_OUTOFMEMORY;
  auto* created = new (std::nothrow) Buffer(this, format, std::move(samples), bytes);
  if (created == nullptr) return DSERR_OUTOFMEMORY;
  try {
    std::lock_guard guard(lock());
    buffers_.push_back(created);
  } catch (const std::bad_alloc&) {
    delete created;
    return DSERR_OUTOFMEMORY;
  }
  *buffer = created;
  return DS_OK;
}

}  // namespace velmora::engine::directsound

namespace velmora::platform {

// A buffer's block comes from allocateBlock, that is calloc: a large one is fresh anonymous
// pages that the kernel zero-fills on first touch and glibc does not clear again, so pages
// left unwritten commit nothing. 8-bit buffers are filled with their silence, 0x80.
bool newBufferHoldsZeros(const WAVEFORMATEX& format) { return format.wBitsPerSample != 8; }

// Only this backend's own sound buffers take a block, and only before they are first locked.
bool adoptSamples(SoundBuffer* buffer, Block& samples, std::size_t room, DWORD bytes,
                  DWORD present) {
  auto* own = dynamic_cast<engine::directsound::Buffer*>(buffer);
  return own != nullptr && samples != nullptr && own->adopt(samples, room, bytes, present);
}

HRESULT DirectSoundCreate(const void*, SoundDevice** device, void* outer) {
  if (device == nullptr) return DSERR_INVALIDPARAM;
  *device = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // Before the output runs, so that the first buffer is made as fast as any other.
  try {
    engine::prepareMixer();
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  engine::Output* output = engine::Output::acquire();
  if (output == nullptr) return DSERR_NODRIVER;
  auto* created = new (std::nothrow) engine::directsound::Device(output);
  if (created == nullptr) {
    engine::Output::release(output);
    return DSERR_OUTOFMEMORY;
  }
  *device = created;
  return DS_OK;
}

}  // namespace velmora::platform
