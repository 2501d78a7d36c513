#include "platform/linux/engine/sample_formats.h"

#include <cstring>

namespace velmora::engine {

void widen8(const std::uint8_t* from, std::int16_t* to, std::size_t samples) {
  for (std::size_t k = 0; k < samples; ++k)
    to[k] = static_cast<std::int16_t>((from[k] - 128) * 256);
}

WorkingForm workingFormOf(unsigned bitsPerSample) {
  return bitsPerSample <= 16 ? WorkingForm::s16 : WorkingForm::f32;
}

std::size_t workingBytes(unsigned channels, unsigned bitsPerSample, std::uint32_t frames) {
  const std::size_t sample = workingFormOf(bitsPerSample) == WorkingForm::s16 ? 2 : 4;
  return sample * channels * frames;
}

void convertFrames(const std::uint8_t* source, std::uint8_t* working, unsigned channels,
                   unsigned bitsPerSample, std::uint32_t count) {
  const std::size_t samples = std::size_t{count} * channels;
  switch (bitsPerSample) {
    case 8: widen8(source, reinterpret_cast<std::int16_t*>(working), samples); break;
    case 16: std::memmove(working, source, 2 * samples); break;
    case 24: {
      auto* to = reinterpret_cast<float*>(working);
      for (std::size_t k = 0; k < samples; ++k) {
        const std::uint8_t* b = source + 3 * k;
        const auto u = static_cast<std::uint32_t>(b[0]) << 8 |
                       static_cast<std::uint32_t>(b[1]) << 16 |
                       static_cast<std::uint32_t>(b[2]) << 24;
        to[k] = static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
      }
      break;
    }
    case 32: {
      auto* to = reinterpret_cast<float*>(working);
      for (std::size_t k = 0; k < samples; ++k) {
        std::int32_t s;
        std::memcpy(&s, source + 4 * k, sizeof s);
        to[k] = static_cast<float>(s) * (1.0f / 2147483648.0f);
      }
      break;
    }
    default: break;
  }
}

}  // namespace velmora::engine
