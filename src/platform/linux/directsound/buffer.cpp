// The sound device and its buffers over the portable mixer. Every buffer's playing state
// lives in a Voice that the output thread renders under the output's lock; the calls here
// take that lock for as long as they read or change it.
#include "platform/sound.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/file.h"
#include "platform/linux/engine/mixer.h"
#include "platform/linux/engine/output.h"

namespace velmora {
namespace {

using portable::Output;
using portable::Voice;

constexpr DWORD kMinBufferBytes = 4;
constexpr DWORD kMaxBufferBytes = 0x0FFFFFFF;
constexpr DWORD kMinRate = 100;
constexpr DWORD kMaxRate = 200000;
constexpr DWORD kDescSizeWith3D = 36;
// About one output period: how far ahead of the play cursor the mix has already gone.
constexpr DWORD kWriteLeadFrames = 480;

class Device;

// A buffer's sample block: zeroed; a large one on huge pages (platform/linux/file.cpp).
class SampleBlock {
 public:
  bool allocate(std::size_t bytes) {
    data_ = static_cast<std::uint8_t*>(platform::allocateBlock(bytes));
    return data_ != nullptr;
  }
  void free() {
    platform::freeBlock(data_);
    data_ = nullptr;
  }
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
};

class Buffer final : public SoundBuffer {
 public:
  // `working` holds the samples in the mixer's working form where the format needs one
  // (empty for 16-bit samples, which the mixer reads as they are).
  Buffer(Device* device, const WAVEFORMATEX& format, SampleBlock block, SampleBlock working,
         DWORD bytes)
      : device_(device),
        format_(format),
        block_(block),
        working_(working),
        data_(block.data()),
        bytes_(bytes) {
    voice_.data = working_.data() != nullptr ? working_.data() : data_;
    voice_.blockAlign = format.nBlockAlign;
    voice_.frames = bytes / format.nBlockAlign;
    voice_.frequency = format.nSamplesPerSec;
    portable::bindFormat(voice_, format.nChannels, format.wBitsPerSample);
    portable::prepareFrequency(voice_.frequency, output().rate());
    portable::setGains(voice_, volume_, pan_);
  }
  ~Buffer() {
    block_.free();
    working_.free();
  }

  // Asks the caches for what mix() will read.
  void prefetch(std::uint32_t frames, std::uint32_t rate) const {
    portable::prefetchVoice(voice_, frames, rate);
  }
  const void* voiceState() const { return &voice_; }

  // Mixes the voice into out; `start` is the output frame of out's first frame.
  void mix(float* out, std::uint32_t frames, std::uint32_t rate, std::uint64_t start) {
    if (!voice_.playing) return;
    const std::uint32_t filled = portable::renderVoice(voice_, out, frames, rate);
    if (!voice_.playing && active_) {
      // A one-shot's last frame is mixed; it still sounds until the listener reaches it.
      ending_ = true;
      endFrame_ = start + filled;
    }
  }

  // Lock held. The host has let go: true when the voice still sounds and fades out first (the
  // buffer stays until it is silent), false when it can go now.
  bool letGo() {
    released_ = true;
    active_ = false;
    ending_ = false;
    portable::fadeOut(voice_, output().rate());
    return voice_.playing;
  }
  // Lock held. Let go of by the host and silent.
  bool gone() const { return released_ && !voice_.playing; }
  bool sounding() const { return voice_.playing; }

  HRESULT Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2,
               DWORD* bytes2, DWORD flags) override {
    if (audio1 == nullptr || bytes1 == nullptr) return DSERR_INVALIDPARAM;
    if (flags & DSBLOCK_ENTIREBUFFER) {
      offset = 0;
      bytes = bytes_;
    }
    if (offset >= bytes_ || bytes == 0 || bytes > bytes_) return DSERR_INVALIDPARAM;
    const DWORD first = std::min(bytes, bytes_ - offset);
    *audio1 = data_ + offset;
    *bytes1 = first;
    const DWORD second = bytes - first;
    if (audio2 != nullptr) *audio2 = second > 0 ? data_ : nullptr;
    if (bytes2 != nullptr) *bytes2 = second;
    return DS_OK;
  }
  HRESULT Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) override {
    // What the host wrote goes into the working form now, and only that: a block the host
    // never wrote stays untouched.
    convert(audio1, bytes1);
    convert(audio2, bytes2);
    return DS_OK;
  }

  HRESULT Play(DWORD, DWORD, DWORD flags) override;
  HRESULT Stop() override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override;
  HRESULT GetStatus(DWORD* status) override;

  HRESULT GetVolume(LONG* volume) override {
    if (volume == nullptr) return DSERR_INVALIDPARAM;
    *volume = volume_;
    return DS_OK;
  }
  HRESULT SetVolume(LONG volume) override;
  HRESULT GetPan(LONG* pan) override {
    if (pan == nullptr) return DSERR_INVALIDPARAM;
    *pan = pan_;
    return DS_OK;
  }
  HRESULT SetPan(LONG pan) override;
  HRESULT GetFrequency(DWORD* frequency) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Restore() override { return DS_OK; }
  ULONG Release() override;

  void addRef() { ++refs_; }

 private:
  std::mutex& lock();
  Output& output();
  // Lock held. Whether the listener still hears the buffer, and where (32.32 frames).
  struct Heard {
    bool sounding;
    std::uint64_t position;
  };
  Heard heard();
  // The whole frames of [audio, audio + bytes) that lie in the block, into the working form.
  void convert(const void* audio, DWORD bytes);
  // Lock held. How far the mix has to go on from `from` to `to` (32.32), in output frames.
  std::uint64_t outputFramesBetween(std::uint64_t from, std::uint64_t to);

  Device* device_;
  WAVEFORMATEX format_;
  SampleBlock block_;
  SampleBlock working_;
  std::uint8_t* data_;
  DWORD bytes_;
  // Host-side copies; the voice holds what the mixer needs of them.
  LONG volume_ = 0;
  LONG pan_ = 0;
  ULONG refs_ = 1;
  // On a cache line of its own: the mix reads little else of a buffer.
  alignas(64) Voice voice_;
  // Lock held for all of the rest. Playing, as far as the host is told; the voice itself may
  // still be fading out after a stop, or be mixed to its end while the listener hears the
  // rest.
  bool active_ = false;
  // The position answered while not active (32.32).
  std::uint64_t held_ = 0;
  // The output frame from which the voice has played on from a position of its own (a start
  // from stopped, or a set): the listener is never before it.
  std::uint64_t startFrame_ = 0;
  // A one-shot mixed to its end and the output frame after its last one.
  bool ending_ = false;
  std::uint64_t endFrame_ = 0;
  // Set by a stop: the next play goes on with the mix where it left off, so the frames the
  // listener had still to hear at the stop are not heard twice. A move in between, to any
  // position but the one answered for the stop (or answered just before it, as a pause reads
  // it), clears it; so does a move to frame 0, which is always a start from the beginning.
  bool resumable_ = false;
  std::uint32_t stoppedFrame_ = 0;
  bool answeredAtStop_ = false;
  // The last position answered while playing, and the output frames mixed by then.
  bool answered_ = false;
  std::uint32_t answeredFrame_ = 0;
  std::uint64_t answeredAt_ = 0;
  // Released by the host; kept only while its fade-out sounds.
  bool released_ = false;
};

// The primary buffer stands for the output itself: it is created, released and otherwise
// left alone by the library, so it only answers.
class PrimaryBuffer final : public SoundBuffer {
 public:
  explicit PrimaryBuffer(Device* device) : device_(device) {}
  HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override {
    return DSERR_INVALIDCALL;
  }
  HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
    playing_ = true;
    return DS_OK;
  }
  HRESULT Stop() override {
    playing_ = false;
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    if (play != nullptr) *play = 0;
    if (write != nullptr) *write = 0;
    return DS_OK;
  }
  HRESULT GetStatus(DWORD* status) override {
    if (status == nullptr) return DSERR_INVALIDPARAM;
    *status = playing_ ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
    return DS_OK;
  }
  HRESULT GetVolume(LONG* volume) override {
    if (volume == nullptr) return DSERR_INVALIDPARAM;
    *volume = 0;
    return DS_OK;
  }
  HRESULT SetVolume(LONG volume) override {
    return volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX ? DSERR_INVALIDPARAM : DS_OK;
  }
  HRESULT GetPan(LONG* pan) override {
    if (pan == nullptr) return DSERR_INVALIDPARAM;
    *pan = 0;
    return DS_OK;
  }
  HRESULT SetPan(LONG pan) override {
    return pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT ? DSERR_INVALIDPARAM : DS_OK;
  }
  HRESULT GetFrequency(DWORD*) override { return DSERR_INVALIDCALL; }
  HRESULT SetFrequency(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Restore() override { return DS_OK; }
  ULONG Release() override;

  void addRef() { ++refs_; }
  ULONG refs_ = 1;

 private:
  Device* device_;
  bool playing_ = false;
};

class Device final : public SoundDevice, public portable::MixSource {
 public:
  explicit Device(Output* output) : output_(output) { output_->addSource(this); }
  ~Device() override {
    output_->removeSource(this);
    for (Buffer* buffer : buffers_) delete buffer;
    delete primary_;
    // A retired device gave its use of the output back when it was retired.
    if (!retired_) Output::release(output_);
  }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    return level >= DSSCL_NORMAL && level <= 3 ? DS_OK : DSERR_INVALIDPARAM;
  }
  HRESULT CreateSoundBuffer(const DSBufferDesc* desc, SoundBuffer** buffer, void* outer) override;
  ULONG Release() override;

  void mixInto(float* out, std::uint32_t frames, std::uint32_t rate) noexcept override {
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
  bool finished() const noexcept override {
    return std::none_of(buffers_.begin(), buffers_.end(),
                        [](const Buffer* b) { return b->sounding(); });
  }

  std::mutex& lock() { return output_->lock(); }
  Output& output() { return *output_; }

  // A buffer the host has released: gone now if silent, else once its fade-out has sounded.
  void release(Buffer* buffer);
  void forgetPrimary() { primary_ = nullptr; }

 private:
  // Frees the released buffers whose fade has ended, one at a time: out of the list under the
  // lock, freed outside it, so the mix never waits on a large block going back.
  void freeFaded();

  Output* output_;
  ULONG refs_ = 1;
  std::vector<Buffer*> buffers_;  // changed under the output's lock
  PrimaryBuffer* primary_ = nullptr;
  bool retired_ = false;
};

std::mutex& Buffer::lock() { return device_->lock(); }

void Buffer::convert(const void* audio, DWORD bytes) {
  if (working_.data() == nullptr || audio == nullptr || bytes == 0) return;
  const auto* at = static_cast<const std::uint8_t*>(audio);
  if (at < data_ || at >= data_ + bytes_) return;
  const auto offset = static_cast<DWORD>(at - data_);
  const DWORD to = bytes > bytes_ - offset ? bytes_ : offset + bytes;
  const DWORD block = format_.nBlockAlign;
  const DWORD first = offset / block;
  const DWORD last = (to + block - 1) / block;  // one past the last frame touched
  portable::convertFrames(
      data_ + std::size_t{first} * block,
      working_.data() + portable::workingBytes(format_.nChannels, format_.wBitsPerSample, first),
      format_.nChannels, format_.wBitsPerSample, last - first);
}

Output& Buffer::output() { return device_->output(); }

Buffer::Heard Buffer::heard() {
  if (!active_) return {false, held_};
  Output& out = output();
  const std::uint64_t heardAt = out.heardFrames();
  const std::uint64_t step = portable::stepFor(voice_.frequency, out.rate());
  if (ending_) {
    if (heardAt >= endFrame_) {
      // The listener has reached the end of a one-shot: it rewinds.
      ending_ = false;
      active_ = false;
      held_ = 0;
      return {false, held_};
    }
    const std::uint64_t end = std::uint64_t{voice_.frames} << 32;
    return {true, portable::heardPosition(end, step, endFrame_ - heardAt, endFrame_ - startFrame_,
                                          voice_.frames, false)};
  }
  const std::uint64_t mixedAt = out.mixedFrames();
  const std::uint64_t run = mixedAt > startFrame_ ? mixedAt - startFrame_ : 0;
  return {true, portable::heardPosition(voice_.position, step, mixedAt - heardAt, run,
                                        voice_.frames, voice_.looping)};
}

std::uint64_t Buffer::outputFramesBetween(std::uint64_t from, std::uint64_t to) {
  const std::uint64_t end = std::uint64_t{voice_.frames} << 32;
  std::uint64_t distance = 0;
  if (to >= from) {
    distance = to - from;
  } else if (voice_.looping) {
    distance = to + end - from;
  }
  return distance / portable::stepFor(voice_.frequency, output().rate());
}

HRESULT Buffer::Play(DWORD, DWORD, DWORD flags) {
  std::lock_guard guard(lock());
  const bool looping = (flags & DSBPLAY_LOOPING) != 0;
  if (heard().sounding) {
    // Playing on with new flags; a one-shot mixed to its end loops on from its start.
    if (ending_ && looping) {
      ending_ = false;
      voice_.playing = true;
    }
    voice_.looping = looping;
    return DS_OK;
  }
  const std::uint32_t rate = output().rate();
  const std::uint64_t mixedAt = output().mixedFrames();
  if (resumable_ && voice_.playing) {
    // Stopped so lately that its fade is still sounding: the mix never stopped, the fade
    // turns back up.
    portable::fadeBackIn(voice_);
  } else if (resumable_) {
    // On from where the mix left off; a one-shot that was mixed to its end stays there.
    std::uint64_t from = voice_.position;
    if (from == 0 && !voice_.looping) from = std::uint64_t{voice_.frames} << 32;
    portable::moveTo(voice_, from, rate, true);
    // The listener, still before that, is taken to be no earlier than the stop's position.
    startFrame_ = mixedAt - std::min(mixedAt, outputFramesBetween(held_, from));
  } else {
    portable::moveTo(voice_, held_, rate, true);
    startFrame_ = mixedAt;
  }
  resumable_ = false;
  answered_ = false;
  active_ = true;
  voice_.looping = looping;
  return DS_OK;
}

HRESULT Buffer::Stop() {
  std::lock_guard guard(lock());
  // The host is told where the listener was; the mix fades out from where it had got to.
  const Heard now = heard();
  if (!now.sounding) return DS_OK;
  Output& out = output();
  const std::uint64_t mixedAt = out.mixedFrames();
  held_ = now.position;
  resumable_ = true;
  stoppedFrame_ = static_cast<std::uint32_t>(held_ >> 32) % voice_.frames;
  // A position read within the device's lag before the stop is the one a pause stores.
  answeredAtStop_ = answered_ && mixedAt - answeredAt_ <= mixedAt - out.heardFrames();
  answered_ = false;
  active_ = false;
  ending_ = false;
  portable::fadeOut(voice_, out.rate());
  return DS_OK;
}

HRESULT Buffer::SetCurrentPosition(DWORD position) {
  if (position >= bytes_) return DSERR_INVALIDPARAM;
  std::lock_guard guard(lock());
  const std::uint32_t frame = position / voice_.blockAlign;
  const std::uint64_t at = std::uint64_t{frame} << 32;
  if (!heard().sounding) {
    const bool unmoved =
        frame != 0 && (frame == stoppedFrame_ || (answeredAtStop_ && frame == answeredFrame_));
    if (!unmoved) resumable_ = false;
    held_ = at;
    return DS_OK;
  }
  // Still playing as far as the host knows: it plays on from here, also after a one-shot's
  // end was mixed.
  portable::moveTo(voice_, at, output().rate(), false);
  startFrame_ = output().mixedFrames();
  ending_ = false;
  answered_ = false;
  return DS_OK;
}

HRESULT Buffer::GetCurrentPosition(DWORD* play, DWORD* write) {
  std::uint32_t frame;
  bool playing;
  {
    std::lock_guard guard(lock());
    const Heard now = heard();
    frame = static_cast<std::uint32_t>(now.position >> 32) % voice_.frames;
    playing = now.sounding;
    if (playing) {
      answered_ = true;
      answeredFrame_ = frame;
      answeredAt_ = output().mixedFrames();
    }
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
  *status = heard().sounding ? (DSBSTATUS_PLAYING | (voice_.looping ? DSBSTATUS_LOOPING : 0)) : 0;
  return DS_OK;
}

HRESULT Buffer::SetVolume(LONG volume) {
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard guard(lock());
  volume_ = volume;
  portable::rampGains(voice_, volume_, pan_, output().rate());
  return DS_OK;
}

HRESULT Buffer::SetPan(LONG pan) {
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  std::lock_guard guard(lock());
  pan_ = pan;
  portable::rampGains(voice_, volume_, pan_, output().rate());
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
  portable::prepareFrequency(frequency, output().rate());
  std::lock_guard guard(lock());
  voice_.frequency = frequency;
  return DS_OK;
}

ULONG Buffer::Release() {
  if (--refs_ > 0) return refs_;
  device_->release(this);
  return 0;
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

ULONG Device::Release() {
  if (--refs_ > 0) return refs_;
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
    return 0;
  }
  // The output mixes the fades to their end and then deletes the device.
  retired_ = true;
  Output::retire(this);
  return 0;
}

ULONG PrimaryBuffer::Release() {
  if (--refs_ > 0) return refs_;
  device_->forgetPrimary();
  delete this;
  return 0;
}

bool validPcm(const WAVEFORMATEX& f) {
  if (f.nChannels != 1 && f.nChannels != 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
      f.wBitsPerSample != 32)
    return false;
  if (f.nSamplesPerSec < kMinRate || f.nSamplesPerSec > kMaxRate) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nAvgBytesPerSec != 0;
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
      primary_->addRef();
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
  SampleBlock samples;
  if (!samples.allocate(bytes)) return DSERR_OUTOFMEMORY;
  if (format.wBitsPerSample == 8) std::memset(samples.data(), 0x80, bytes);  // 8-bit silence
  // Zeroed like the samples: silence in every working form.
  SampleBlock working;
  if (portable::needsConversion(format.wBitsPerSample) &&
      !working.allocate(
          portable::workingBytes(format.nChannels, format.wBitsPerSample, bytes / block))) {
    samples.free();
    return DSERR_OUTOFMEMORY;
  }
  auto* created = new (std::nothrow) Buffer(this, format, samples, working, bytes);
  if (created == nullptr) {
    samples.free();
    working.free();
    return DSERR_OUTOFMEMORY;
  }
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

}  // namespace

namespace platform {

// A buffer's block comes from allocateBlock, that is calloc: a large one is fresh anonymous
// pages that the kernel zero-fills on first touch and glibc does not clear again, so pages
// left unwritten commit nothing. 8-bit buffers are filled with their silence, 0x80.
bool newBufferHoldsZeros(const WAVEFORMATEX& format) { return format.wBitsPerSample != 8; }

HRESULT DirectSoundCreate(const void*, SoundDevice** device, void* outer) {
  if (device == nullptr) return DSERR_INVALIDPARAM;
  *device = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // Before the output runs, so that the first buffer is made as fast as any other.
  try {
    portable::prepareMixer();
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  Output* output = Output::acquire();
  if (output == nullptr) return DSERR_NODRIVER;
  auto* created = new (std::nothrow) Device(output);
  if (created == nullptr) {
    Output::release(output);
    return DSERR_OUTOFMEMORY;
  }
  *device = created;
  return DS_OK;
}

}  // namespace platform
}  // namespace velmora
