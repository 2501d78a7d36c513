// The forms of the samples the mixer's kernels read: the source's own bytes, at every depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora::engine {

// How a voice's samples are held: unsigned 8-bit, signed 16-bit, packed little-endian 24-bit
// or signed 32-bit, channels interleaved, as the host wrote them.
enum class SampleForm : std::uint8_t { u8, s16, s24, s32 };

// The form of `bitsPerSample` (8, 16, 24 or 32).
SampleForm sampleFormOf(unsigned bitsPerSample);
// Bytes one sample of the form takes.
inline std::size_t sampleBytes(SampleForm form) {
  return form == SampleForm::u8 ? 1 : form == SampleForm::s16 ? 2 : form == SampleForm::s24 ? 3 : 4;
}
// Whether the kernels sum the form in 16-bit integers (8-bit samples widened as they are read)
// rather than in floats (24- and 32-bit samples as 32-bit integers).
inline bool readsAsInt16(SampleForm form) {
  return form == SampleForm::u8 || form == SampleForm::s16;
}

// One 24-bit sample as it lies in the block: three bytes, least significant first.
struct Packed24 {
  std::uint8_t b[3];
};
static_assert(sizeof(Packed24) == 3 && alignof(Packed24) == 1);
// One 32-bit sample, wherever the block puts it: a file's data chunk may begin on any even
// byte.
struct Packed32 {
  std::uint8_t b[4];
};
static_assert(sizeof(Packed32) == 4 && alignof(Packed32) == 1);

// A sample's value in the units the kernels sum it in: 8-bit ones widened to 16 (0x80 is 0,
// each step 256), 24-bit ones in the top three bytes of 32; floats (decimated copies, seams)
// as they are.
inline std::int32_t valueOf(std::uint8_t x) { return (x - 128) * 256; }
inline std::int32_t valueOf(std::int16_t x) { return x; }
inline std::int32_t valueOf(Packed24 x) {
  const std::uint32_t u =
      std::uint32_t{x.b[0]} << 8 | std::uint32_t{x.b[1]} << 16 | std::uint32_t{x.b[2]} << 24;
  return static_cast<std::int32_t>(u);
}
inline std::int32_t valueOf(Packed32 x) {
  std::int32_t v;
  std::memcpy(&v, x.b, sizeof v);
  return v;
}
inline float valueOf(float x) { return x; }

// Unsigned 8-bit samples as 16-bit ones (valueOf's widening), for the music's wave images.
void widen8(const std::uint8_t* from, std::int16_t* to, std::size_t samples);

}  // namespace velmora::engine
