// The one audio output: a mix of sources (sound devices, music performances) played by one
// device (devices/), retirement of the sources that leave, and the heard clock every position
// a host reads is told by.
#pragma once

#include <cstdint>
#include <mutex>

namespace velmora::engine {

class AudioDevice;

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

// The heard clock's one rule, for something mixed from output frame `from` up to `mixedTo`
// with `heard` output frames heard: how far the listener is behind it. The device's lag, but
// never back past `from`: what was started or moved there is heard from there.
inline std::uint64_t heardLag(std::uint64_t mixedTo, std::uint64_t from, std::uint64_t heard) {
  const std::uint64_t at = heard > from ? heard : from;
  return mixedTo > at ? mixedTo - at : 0;
}

// ---- For the devices (devices/) ----

// Mixes the next `frames` stereo float frames into out, clipped to [-1, 1], when `device` is
// the open one, and tells the device (rendered) with the lock held; false, out untouched,
// when it is not. Holds the render lock throughout: sources are neither added nor removed
// meanwhile.
bool mixFor(AudioDevice* device, float* out, std::uint32_t frames);
// Deletes the retired sources that have finished. Never on the audio thread.
void deleteFinishedSources();

}  // namespace velmora::engine
