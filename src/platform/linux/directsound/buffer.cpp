#include "platform/linux/directsound/buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/linux/directsound/device.h"

namespace velmora::engine::directsound {
namespace {

// About one output period: how far ahead of the play cursor the mix has already gone.
constexpr DWORD kWriteLeadFrames = 480;
// Frames of a block's zero tail the voice reads behind what the file held, so that every window
// that reaches back into the file's samples reads the tail as the kernels do; beyond them the
// mixer plays the tail as its value. More than the widest filter's window.
constexpr std::uint32_t kTailFramesRead = 512;

}  // namespace

Buffer::Buffer(Device* device, const WAVEFORMATEX& format, Block block, DWORD bytes)
    : device_(device),
      format_(format),
      block_(std::move(block)),
      data_(block_.get()),
      bytes_(bytes) {
  voice_.data = data_;
  voice_.blockAlign = format.nBlockAlign;
  voice_.frames = bytes / format.nBlockAlign;
  voice_.frequency = format.nSamplesPerSec;
  bindFormat(voice_, format.nChannels, format.wBitsPerSample);
  prepareFrequency(voice_.frequency, output().rate());
  setGains(voice_, volume_, pan_);
}

std::mutex& Buffer::lock() { return device_->lock(); }

Output& Buffer::output() { return device_->output(); }

void Buffer::lastReleased() { device_->release(this); }

bool Buffer::letGo() {
  released_ = true;
  cursor_.letGo();
  fadeOut(voice_, output().rate());
  return voice_.playing;
}

void Buffer::hold(const void* audio, DWORD bytes) {
  if (audio == nullptr || bytes == 0) return;
  const auto* at = static_cast<const std::uint8_t*>(audio);
  if (at < data_ || at >= data_ + bytes_) return;
  const auto offset = static_cast<DWORD>(at - data_);
  const DWORD to = bytes > bytes_ - offset ? bytes_ : offset + bytes;
  const DWORD block = format_.nBlockAlign;
  const DWORD last = (to + block - 1) / block;  // one past the last frame touched
  // The frames between the held ones and these hold zero bytes: they play as they are too.
  std::lock_guard guard(lock());
  voice_.held = std::max(voice_.held, last);
}

void Buffer::makeHalves(std::uint64_t step) {
  Voice now;
  {
    std::lock_guard guard(lock());
    now = voice_;
  }
  std::unique_ptr<Halves> made = Halves::make(now, step);
  {
    std::lock_guard guard(lock());
    voice_.halves = made.get();
  }
  // The copies it had go once no mix can read them.
  halves_ = std::move(made);
  halvesStep_ = halves_ != nullptr ? step : 0;
}

bool Buffer::adopt(Block& samples, std::size_t room, DWORD bytes, DWORD present) {
  const unsigned bits = format_.wBitsPerSample;
  if (touched_ || room < bytes_ || bytes > bytes_ || present > bytes) return false;
  std::uint8_t* at = samples.get();
  if (bits == 16 && reinterpret_cast<std::uintptr_t>(at) % 2 != 0) return false;
  // The bytes that round the size up to whole frames are silent, as a new buffer's are.
  std::memset(at + bytes, bits == 8 ? 0x80 : 0, bytes_ - bytes);
  const DWORD frame = format_.nBlockAlign;
  const std::uint32_t frames = bytes_ / frame;
  std::uint32_t held = frames;
  // The voice reads what the file held (and a few frames of the zeros); the rest of them plays
  // as their value, unread. An 8-bit tail ending in a silent byte is not one value: all of it
  // is read.
  const bool lastSilent = bits == 8 && bytes != bytes_ && present < bytes;
  if (bits != 16 && !lastSilent) {
    held = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        frames, std::uint64_t{(present + frame - 1) / frame} + kTailFramesRead));
  }
  Block unused;  // the block it had, never written: it goes back once the lock is let go
  {
    std::lock_guard guard(lock());
    unused = std::exchange(block_, std::move(samples));
    data_ = at;
    touched_ = true;
    voice_.data = data_;
    voice_.held = held;
    // Zero bytes: the lowest value of unsigned 8-bit samples, 0 for the others.
    voice_.tail = bits == 8 ? -32768.0f : 0.0f;
  }
  if (halves_ != nullptr) makeHalves(halvesStep_);
  return true;
}

HRESULT Buffer::Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2,
                     DWORD* bytes2, DWORD flags) {
  if (audio1 == nullptr || bytes1 == nullptr) return DSERR_INVALIDPARAM;
  if (flags & DSBLOCK_ENTIREBUFFER) {
    offset = 0;
    bytes = bytes_;
  }
  if (offset >= bytes_ || bytes == 0 || bytes > bytes_) return DSERR_INVALIDPARAM;
  if (!touched_) {
    // A new buffer is silent; 8-bit silence is 0x80, written only once the host looks.
    if (format_.wBitsPerSample == 8) std::memset(data_, 0x80, bytes_);
    touched_ = true;
  }
  const DWORD first = std::min(bytes, bytes_ - offset);
  *audio1 = data_ + offset;
  *bytes1 = first;
  const DWORD second = bytes - first;
  if (audio2 != nullptr) *audio2 = second > 0 ? data_ : nullptr;
  if (bytes2 != nullptr) *bytes2 = second;
  return DS_OK;
}

HRESULT Buffer::Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) {
  hold(audio1, bytes1);
  hold(audio2, bytes2);
  if (halves_ != nullptr) makeHalves(halvesStep_);
  return DS_OK;
}

HRESULT Buffer::Play(DWORD, DWORD, DWORD flags) {
  std::lock_guard guard(lock());
  cursor_.play(voice_, output(), (flags & DSBPLAY_LOOPING) != 0);
  return DS_OK;
}

HRESULT Buffer::Stop() {
  std::lock_guard guard(lock());
  cursor_.stop(voice_, output());
  return DS_OK;
}

HRESULT Buffer::SetCurrentPosition(DWORD position) {
  if (position >= bytes_) return DSERR_INVALIDPARAM;
  std::lock_guard guard(lock());
  cursor_.set(voice_, output(), position / voice_.blockAlign);
  return DS_OK;
}

HRESULT Buffer::GetCurrentPosition(DWORD* play, DWORD* write) {
  std::uint32_t frame;
  bool playing = false;
  {
    std::lock_guard guard(lock());
    frame = cursor_.read(voice_, output(), playing);
  }
  if (play != nullptr) *play = frame * voice_.blockAlign;
  if (write != nullptr) {
    const std::uint32_t lead = playing ? kWriteLeadFrames : 0;
    *write = static_cast<DWORD>((std::uint64_t{frame} + lead) % voice_.frames) * voice_.blockAlign;
  }
  return DS_OK;
}

HRESULT Buffer::GetStatus(DWORD* status) {
  if (status == nullptr) return DSERR_INVALIDPARAM;
  std::lock_guard guard(lock());
  *status = cursor_.heard(voice_, output()).sounding
                ? (DSBSTATUS_PLAYING | (voice_.looping ? DSBSTATUS_LOOPING : 0))
                : 0;
  return DS_OK;
}

HRESULT Buffer::GetVolume(LONG* volume) {
  if (volume == nullptr) return DSERR_INVALIDPARAM;
  *volume = volume_;
  return DS_OK;
}

HRESULT Buffer::SetVolume(LONG volume) {
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard guard(lock());
  volume_ = volume;
  rampGains(voice_, volume_, pan_, output().rate());
  return DS_OK;
}

HRESULT Buffer::GetPan(LONG* pan) {
  if (pan == nullptr) return DSERR_INVALIDPARAM;
  *pan = pan_;
  return DS_OK;
}

HRESULT Buffer::SetPan(LONG pan) {
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  std::lock_guard guard(lock());
  pan_ = pan;
  rampGains(voice_, volume_, pan_, output().rate());
  return DS_OK;
}

HRESULT Buffer::GetFrequency(DWORD* frequency) {
  if (frequency == nullptr) return DSERR_INVALIDPARAM;
  std::lock_guard guard(lock());
  *frequency = voice_.frequency;
  return DS_OK;
}

HRESULT Buffer::SetFrequency(DWORD frequency) {
  if (frequency == DSBFREQUENCY_ORIGINAL) frequency = format_.nSamplesPerSec;
  if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  prepareFrequency(frequency, output().rate());
  const std::uint64_t step = stepFor(frequency, output().rate());
  if (step > halvesStep_ && step > (std::uint64_t{2} << 32) &&
      (halves_ == nullptr || !halves_->covers(step)))
    makeHalves(step);
  std::lock_guard guard(lock());
  voice_.frequency = frequency;
  return DS_OK;
}

}  // namespace velmora::engine::directsound
