// What voice rendering (voice_render.cpp) and shaping (shaping.cpp) share inside the engine.
#pragma once

#include <cstdint>

#include "platform/linux/engine/mixer.h"

namespace velmora::engine {

// Adds `frames` output frames of v from v.position into out at v's gains, moving v.position
// and v.repeatsLeft on (v.playing is the caller's). Returns the frames filled, fewer than
// asked when the read ended; `ended` says whether it did, also on the last frame asked.
std::uint32_t renderRead(Voice& v, float* out, std::uint32_t frames, std::uint64_t step,
                         bool& ended);

// The voice stops at `position`, its gains where a ramp under way was going.
void stopVoice(Voice& voice, std::uint64_t position);

// Frames of a voice whose shaping is under way, up to where it all ends (the rest is the
// plain run's) or the voice stops: each read through the kernels at unit gain into scratch,
// then added at the ramped gains and fade levels.
std::uint32_t renderShaped(Voice& voice, float* out, std::uint32_t frames, std::uint64_t step);

}  // namespace velmora::engine
