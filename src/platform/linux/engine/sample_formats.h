// The forms the mixer's kernels read samples in, and the conversion of every source format
// into them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::engine {

// How the kernels read a voice's samples: 16-bit integers (16-bit sources as they are, 8-bit
// ones widened) or floats in [-1, 1) (24- and 32-bit sources).
enum class WorkingForm : std::uint8_t { s16, f32 };

// The working form the mixer plays a source format in; 16-bit sources need no conversion.
WorkingForm workingFormOf(unsigned bitsPerSample);
inline bool needsConversion(unsigned bitsPerSample) { return bitsPerSample != 16; }
// Bytes of working form that `frames` frames of `channels` channels take.
std::size_t workingBytes(unsigned channels, unsigned bitsPerSample, std::uint32_t frames);
// Converts `count` whole source frames from `source` (the first of them) into the working
// form at `working` (the same frame).
void convertFrames(const std::uint8_t* source, std::uint8_t* working, unsigned channels,
                   unsigned bitsPerSample, std::uint32_t count);
// Unsigned 8-bit samples as 16-bit ones (0x80 is 0, each step 256): the one widening, for the
// mixer's working form and the music's wave images alike.
void widen8(const std::uint8_t* from, std::int16_t* to, std::size_t samples);

}  // namespace velmora::engine
