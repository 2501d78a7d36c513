// The portable backend's one audio output: a mixer of sources behind an SDL2 device,
// or behind nothing at all when a test renders it by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace velmora::portable {

// The most frames one mix covers: a longer render is mixed in steps of at most this many.
inline constexpr std::uint32_t kMixFrames = 512;

// Something that adds sound to the mix. Both calls run on the audio thread and must not
// allocate, free, read files or wait: renderAhead first, without the output's lock, for work
// too long to hold it through; then mixInto, with the lock held, for the same frames.
class MixSource {
 public:
  virtual ~MixSource() = default;
  virtual void renderAhead(std::uint32_t /*frames*/, std::uint32_t /*rate*/) noexcept {}
  // Adds `frames` interleaved stereo float frames (L, R) at `rate` frames a second into out.
  virtual void mixInto(float* out, std::uint32_t frames, std::uint32_t rate) noexcept = 0;
  // For a retired source: nothing of it is left to mix. Asked with the output's lock held.
  virtual bool finished() const noexcept { return true; }
};

class Output {
 public:
  // The process's output, opened on the first acquire and closed with the last release;
  // null when no output can be opened.
  static Output* acquire();
  static void release(Output* output);
  // Gives back the use that `source` was added under, and the source itself: the output mixes
  // it until it is finished and then deletes it, never on the audio thread. When that was the
  // last use, a device first plays it to its end (a quarter of a second at most), and a manual
  // output, which nothing renders any more, deletes it at once.
  static void retire(MixSource* source);
  // Takes `source` out of the mix and gives back its use as retire does, but first renders
  // the `frames` (at most kMixFrames) it would have added next, with no mix between: they
  // play out after it (a fade it was asked for, say) unless they are silent. The source is
  // the caller's again, called no more.
  static void retireAfter(MixSource* source, std::uint32_t frames);

  std::uint32_t rate() const;
  // Guards every source's state that mixInto reads; hold it for microseconds only.
  std::mutex& lock();
  // Both take the lock themselves, and wait for a render under way to end: once removed, a
  // source is called no more.
  void addSource(MixSource* source);
  void removeSource(MixSource* source);

  // Output frames mixed since the output opened; during mixInto, those before this mix.
  // Caller holds lock().
  std::uint64_t mixedFrames() const;
  // Output frames the listener has heard: the mixed ones less those the device still holds.
  // Caller holds lock().
  std::uint64_t heardFrames() const;
};

// Frames a device still holds, not yet heard, `sinceHandover` after its callback took
// `period` frames: that period, and before it what is left of the one it is playing (a whole
// period at first, none once a period's time has passed).
std::uint32_t deviceLag(std::uint32_t period, std::chrono::nanoseconds sinceHandover,
                        std::uint32_t rate);

// For tests and offline rendering: every later acquire gets a device-less output at `rate`,
// which only renderManual advances. useDeviceOutput goes back to SDL2.
void useManualOutput(std::uint32_t rate);
void useDeviceOutput();
// Renders `frames` stereo float frames of the manual output into out, clipped to [-1, 1].
void renderManual(float* out, std::uint32_t frames);
// For tests: the open manual output hears `frames` frames behind its mix, as a device
// would. Every manual output opens with none.
void setManualLag(std::uint32_t frames);

}  // namespace velmora::portable
