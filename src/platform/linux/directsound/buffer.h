// A static sound buffer over one voice of the mixer. The voice is what the audio thread
// renders under the output's lock; every call here takes that lock for as long as it reads or
// changes the voice or the play cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/file.h"
#include "platform/linux/counted.h"
#include "platform/linux/directsound/play_cursor.h"
#include "platform/linux/engine/halves.h"
#include "platform/linux/engine/mixer.h"
#include "platform/linux/engine/output.h"
#include "platform/sound.h"

namespace velmora::engine::directsound {

class Device;

class Buffer final : public SoundBuffer, public Counted<Buffer> {
 public:
  // The mixer reads `block` as it is, at every depth.
  Buffer(Device* device, const WAVEFORMATEX& format, Block block, DWORD bytes);

  // Asks the caches for what mix() will read.
  void prefetch(std::uint32_t frames, std::uint32_t rate) const {
    prefetchVoice(voice_, frames, rate);
  }
  const void* voiceState() const { return &voice_; }

  // Mixes the voice into out; `start` is the output frame of out's first frame.
  void mix(float* out, std::uint32_t frames, std::uint32_t rate, std::uint64_t start) {
    if (!voice_.playing) return;
    const std::uint32_t filled = renderVoice(voice_, out, frames, rate);
    cursor_.rendered(voice_, filled, start);
  }

  // Lock held. The host has let go: true when the voice still sounds and fades out first (the
  // buffer stays until it is silent), false when it can go now.
  bool letGo();
  // Lock held. Let go of by the host and silent.
  bool gone() const { return released_ && !voice_.playing; }
  bool sounding() const { return voice_.playing; }

  // The host's samples, in place of a Lock, a copy and an Unlock (platform::adoptSamples).
  bool adopt(Block& samples, std::size_t room, DWORD bytes, DWORD present);

  HRESULT Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2,
               DWORD* bytes2, DWORD flags) override;
  HRESULT Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) override;
  HRESULT Play(DWORD, DWORD, DWORD flags) override;
  HRESULT Stop() override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override;
  HRESULT GetStatus(DWORD* status) override;
  HRESULT GetVolume(LONG* volume) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT GetPan(LONG* pan) override;
  HRESULT SetPan(LONG pan) override;
  HRESULT GetFrequency(DWORD* frequency) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Restore() override { return DS_OK; }
  ULONG Release() override { return releaseOne(); }

 private:
  friend class Counted<Buffer>;
  friend class Device;
  ~Buffer() = default;
  // The last reference has gone: the device frees the buffer once its fade-out has sounded.
  void lastReleased();

  std::mutex& lock();
  Output& output();
  // The voice plays the frames of [audio, audio + bytes) that lie in the block (and any before
  // them that it played as its tail) as they are now.
  void hold(const void* audio, DWORD bytes);
  // Makes the decimated copies a voice at `step` reads from the samples as they are now, in
  // place of any it had.
  void makeHalves(std::uint64_t step);

  Device* device_;
  WAVEFORMATEX format_;
  Block block_;
  std::uint8_t* data_;
  DWORD bytes_;
  // Locked or adopted: the block holds the host's bytes or the buffer's silence.
  bool touched_ = false;
  // The voice's decimated copies, once it is set faster than twice the output's rate, and the
  // fastest step they were made for; kept with the samples, made again when they change.
  std::unique_ptr<Halves> halves_;
  std::uint64_t halvesStep_ = 0;
  // Host-side copies; the voice holds what the mixer needs of them.
  LONG volume_ = 0;
  LONG pan_ = 0;
  // On a cache line of its own: the mix reads little else of a buffer.
  alignas(64) Voice voice_;
  // Lock held for the rest.
  PlayCursor cursor_;
  // Released by the host; kept only while its fade-out sounds.
  bool released_ = false;
};

}  // namespace velmora::engine::directsound
