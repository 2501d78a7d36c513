// The system's audio device, through SDL2: it plays the mix in periods on SDL's thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::engine {

// The rate the device is opened at.
inline constexpr std::uint32_t kDeviceRate = 48000;

// Frames a device still holds, not yet heard, `sinceHandover` after its callback took
// `period` frames: that period, and before it what is left of the one it is playing (a whole
// period at first, none once a period's time has passed).
std::uint32_t deviceLag(std::uint32_t period, std::chrono::nanoseconds sinceHandover,
                        std::uint32_t rate);

}  // namespace velmora::engine
