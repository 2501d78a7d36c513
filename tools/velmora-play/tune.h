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

// A Standard MIDI File, format 0: tempo, programs, a few bars of melody over a bass line.
std::string makeTune();
// Its length in quarter notes.
constexpr int kTuneQuarters = 16;

}  // namespace velmora::play
