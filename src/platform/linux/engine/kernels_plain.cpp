// The plain loops: every processor's kernels, and the vector kernels' finish. Built at -O3,
// where the compiler vectorises them for the baseline instruction set.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/linux/engine/kernels.h"

namespace velmora::engine::kernel {

// Adds resampled mono or stereo source frames into an interleaved stereo float buffer, keeping
// what other voices have already put there. The entry without a filter looks one up from the step
// and hands everything to the one that takes it. That one uses integer weights when the sample
// type allows them and the filter has such rows, otherwise float weights. Position moves on by the
// step after each output frame, in a by-value copy, so the caller has to advance its own.
template <class S, unsigned C>
void runPlain(const Voice& v, float* out, std::uint32_t frames, std::uint64_t p,
              std::uint64_t step) {
  runPlainOver<S, C>(v, filterFor(step), out, frames, p, step);
}

// Nothing here checks a window against the voice's length, so the caller must pass only positions
// whose whole window can be read. out needs room for 2 * frames floats and must not overlap the
// samples.
template <class S, unsigned C>
void runPlainOver(const Voice& v, const Filter& filter, float* __restrict out, std::uint32_t frames,
                  std::uint64_t p, std::uint64_t step) {
  const unsigned taps = filter.taps;
  const S* __restrict d = reinterpret_cast<const S*>(v.data);
  const float gl = v.gainLeft;
  const float gr = v.gainRight;
  if constexpr (kIntegerSamples<S>) {
    // Taken once before the loop, so every frame of a call uses the same rows.
    const Fixed fixed = fixedOf(filter);
    if (fixed.rows != nullptr) {
      // Exact integer sums, as the vector kernels take them.
      const float fl = gl * fixed.unit;
      // The unit is folded into the gains, leaving one multiply per channel and frame.
      const float fr = gr * fixed.unit;
      // The common table's tap count known at compile time, which the compiler vectorises.
      auto run = [&](auto n) {
        for (std::uint32_t i = 0; i < frames; ++i) {
          const FixedWindow w = fixedWindowOf<decltype(n)::value>(fixed, p);
          const S* s = d + C * w.start;
          // The sums have 32 bits. For samples of magnitude up to 32768, a row's weight magnitudes
          // must total less than 65536: 65535 * 32768 = 2147450880 still fits.
          std::int32_t sum[C] = {};
          for (unsigned k = 0; k < (n() != 0 ? n() : taps); ++k)
            for (unsigned c = 0; c < C; ++c) sum[c] += w.row[k] * valueOf(s[C * k + c]);
          out[2 * i] += static_cast<float>(sum[0]) * fl;
          // C - 1 is 1 for stereo and 0 for mono, so a mono sum feeds both sides.
          out[2 * i + 1] += static_cast<float>(sum[C - 1]) * fr;
          p += step;
        }
      };
      if (taps == kBaseTaps) {
        run(std::integral_constant<unsigned, kBaseTaps>{});
      } else {
        // Zero makes the loop take its bound from taps at run time; the arithmetic is the same.
        run(std::integral_constant<unsigned, 0>{});
      }
      // Going on to the float loop would add the voice a second time, from a p that run has
      // already advanced.
      return;
    }
  }
  // Reached by float samples, and by integer ones while the filter has no integer rows.
  for (std::uint32_t i = 0; i < frames; ++i) {
    const Window w = windowOf(filter, p);
    const S* s = d + C * w.start;
    const float* c = w.row;
    float l = 0.0f, r = 0.0f;
    if (filter.nearest) {
      for (unsigned k = 0; k < taps; ++k) {
        l += c[k] * static_cast<float>(valueOf(s[C * k]));
        if constexpr (C == 2) r += c[k] * static_cast<float>(valueOf(s[2 * k + 1]));
      }
    } else {
      // Here a row holds taps weights followed by taps differences.
      const float* dc = c + taps;
      for (unsigned k = 0; k < taps; ++k) {
        // With a weight of 0.50, a difference of 0.02 and between at 0.25, the tap weighs 0.505.
        const float weight = c[k] + w.between * dc[k];
        l += weight * static_cast<float>(valueOf(s[C * k]));
        if constexpr (C == 2) r += weight * static_cast<float>(valueOf(s[2 * k + 1]));
      }
    }
    out[2 * i] += l * gl;
    out[2 * i + 1] += (C == 2 ? r : l) * gr;
    p += step;
  }
}

// The templates are defined in this source file, so a new sample type needs its own lines here and
// below to link from elsewhere.
template void runPlain<std::uint8_t, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runPlain<std::uint8_t, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runPlain<std::int16_t, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runPlain<std::int16_t, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runPlain<Packed24, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                    std::uint64_t);
template void runPlain<Packed24, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                    std::uint64_t);
template void runPlain<Packed32, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                    std::uint64_t);
template void runPlain<Packed32, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                    std::uint64_t);
template void runPlain<float, 1>(const Voice&, float*, std::uint32_t, std::uint64_t, std::uint64_t);
template void runPlain<float, 2>(const Voice&, float*, std::uint32_t, std::uint64_t, std::uint64_t);
template void runPlainOver<std::uint8_t, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                            std::uint64_t, std::uint64_t);
template void runPlainOver<std::uint8_t, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                            std::uint64_t, std::uint64_t);
template void runPlainOver<std::int16_t, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                            std::uint64_t, std::uint64_t);
template void runPlainOver<std::int16_t, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                            std::uint64_t, std::uint64_t);
template void runPlainOver<Packed24, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                        std::uint64_t, std::uint64_t);
template void runPlainOver<Packed24, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                        std::uint64_t, std::uint64_t);
template void runPlainOver<Packed32, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                        std::uint64_t, std::uint64_t);
template void runPlainOver<Packed32, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                        std::uint64_t, std::uint64_t);
template void runPlainOver<float, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                     std::uint64_t, std::uint64_t);
template void runPlainOver<float, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                     std::uint64_t, std::uint64_t);

}  // namespace velmora::engine::kernel
