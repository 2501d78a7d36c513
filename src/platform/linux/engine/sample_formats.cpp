/*
 * Widens 8-bit samples and picks the sample form for a bit depth.
 */
#include "platform/linux/engine/sample_formats.h"

namespace velmora::engine {

void widen8(const std::uint8_t* from, std::int16_t* to, std::size_t samples) {
  // 0 gives -32768 and 255 gives 32512, so the cast loses nothing.
  for (std::size_t k = 0; k < samples; ++k) to[k] = static_cast<std::int16_t>(valueOf(from[k]));
}

SampleForm sampleFormOf(unsigned bitsPerSample) {
  switch (bitsPerSample) {
    case 8: return SampleForm::u8;
    case 24: return SampleForm::s24;
    case 32: return SampleForm::s32;
    // 16 lands here, as does any unlisted depth.
    default: return SampleForm::s16;
  }
}

}  // namespace velmora::engine
