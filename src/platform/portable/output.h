// The portable backend's one audio output: a mixer of sources behind an SDL2 device,
// or behind nothing at all when a test renders it by hand.
#pragma once

#include <cstdint>
#include <mutex>

namespace velmora::portable {

// Something that adds sound to the mix. mixInto runs on the audio thread with the output's
// lock held: it must not allocate, free, read files or wait.
class MixSource {
 public:
  virtual ~MixSource() = default;
  // Adds `frames` interleaved stereo float frames (L, R) at `rate` frames a second into out.
  virtual void mixInto(float* out, std::uint32_t frames, std::uint32_t rate) noexcept = 0;
};

class Output {
 public:
  // The process's output, opened on the first acquire and closed with the last release;
  // null when no output can be opened.
  static Output* acquire();
  static void release(Output* output);

  std::uint32_t rate() const;
  // Guards every source's state that mixInto reads; hold it for microseconds only.
  std::mutex& lock();
  // Both take the lock themselves.
  void addSource(MixSource* source);
  void removeSource(MixSource* source);
};

// For tests and offline rendering: every later acquire gets a device-less output at `rate`,
// which only renderManual advances. useDeviceOutput goes back to SDL2.
void useManualOutput(std::uint32_t rate);
void useDeviceOutput();
// Renders `frames` stereo float frames of the manual output into out, clipped to [-1, 1].
void renderManual(float* out, std::uint32_t frames);

}  // namespace velmora::portable
