// The demo's own sounds: a chime, a tone that loops seamlessly, and a short MIDI tune.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::play {

constexpr std::uint32_t kDemoRate = 44100;

// Mono 16-bit at kDemoRate.
std::vector<std::int16_t> makeChime();
// Exactly one second, every partial a whole number of cycles, so the loop has no seam.
std::vector<std::int16_t> makeLoopTone();

// The tune: four bars of melody over a bass line at 120 quarter notes a minute, then a rest in
// which its last notes die away before the piece ends.
constexpr int kTuneBars = 4;
constexpr int kTuneRestQuarters = 3;
constexpr int tuneQuarters(int bars) { return 4 * bars + kTuneRestQuarters; }
// The whole tune's length in quarter notes.
constexpr int kTuneQuarters = tuneQuarters(kTuneBars);

// A Standard MIDI File, format 0: tempo, programs, and the tune's last `bars` bars (1 to 4),
// so that a shorter one still ends on its closing bar.
std::string makeTune(int bars = kTuneBars);

}  // namespace velmora::play
