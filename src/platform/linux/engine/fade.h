// The one fade of the engine: how long a stop, a resume or a move takes to fade, and the curve
// its level follows. Sound buffers and music fade alike.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora::engine {

inline constexpr std::uint32_t kFadeMilliseconds = 2;

// A fade's length in output frames at `rate`: at least one.
inline std::uint32_t fadeFramesAt(std::uint32_t rate) {
  return static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::uint64_t{rate} * kFadeMilliseconds / 1000));
}

// A raised cosine: the level of a fade at `x` of its length, 0 to 1, its slope 0 at both ends,
// so a fade starts and ends without a corner.
inline float fadeLevel(float x) { return 0.5f - 0.5f * std::cos(3.14159265f * x); }

}  // namespace velmora::engine
