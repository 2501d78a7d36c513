// The device that plays the output's mix: SDL2's, or the manual one a test renders by hand.
// One is open at a time; the output core opens it with its first use and closes it with the
// last, and asks it how far the listener has got.
#pragma once

#include <cstdint>

namespace velmora::engine {

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Frames a second the device plays the mix at.
  virtual std::uint32_t rate() const = 0;
  // Of the first `mixed` output frames, those the listener has heard: the device still holds
  // the rest. Called with the output's lock held.
  virtual std::uint64_t heard(std::uint64_t mixed) const = 0;
  // Told, with the output's lock held, that a render of `frames` frames for it has ended with
  // `mixed` output frames mixed since the output opened.
  virtual void rendered(std::uint32_t /*frames*/, std::uint64_t /*mixed*/) {}
  // Whether it is playing the mix by itself, on a thread of its own: then a closing output
  // lets it play out what was retired first.
  virtual bool playing() const = 0;
  // Stops the device: no mix runs for it once this returns. Called without the output's locks.
  virtual void close() = 0;
};

// The manual device when a test asked for it (useManualOutput), opened; null otherwise.
AudioDevice* openManualDevice();
// The system's device through SDL2, playing; null when none can be opened.
AudioDevice* openSdlDevice();

}  // namespace velmora::engine
