// What the mixer's per-instruction-set files share. The inline helpers have internal linkage:
// each file compiles its own copy for its own instruction set, so the linker can never hand
// a copy built for AVX2 to the plain loops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/linux/engine/filter_bank.h"
#include "platform/linux/engine/mixer.h"

namespace velmora::engine::kernel {

namespace {

// Where an output frame at a 32.32 position reads: its window's first source frame, its row
// of coefficients, and how far the position lies toward the next phase's row, as a float in
// [0, 1) (exact: 24 bits; 0 for a nearest table). N is the tap count of the nearest table
// where the caller knows it at compile time, else 0.
struct Window {
  std::size_t start;
  const float* row;
  float between;
};
template <unsigned N = 0>
inline Window windowOf(const Filter& filter, std::uint64_t position) {
  const std::size_t start = static_cast<std::size_t>(position >> 32) - (filter.taps / 2 - 1);
  const auto fraction = static_cast<std::uint32_t>(position);
  const unsigned bits = filter.phaseBits;
  if (N != 0 || filter.nearest) {
    const unsigned taps = N != 0 ? N : filter.taps;
    const auto j = static_cast<std::size_t>(
        (std::uint64_t{fraction} + (std::uint32_t{1} << (31 - bits))) >> (32 - bits));
    return {start, filter.rows + j * taps, 0.0f};
  }
  const std::uint32_t j = fraction >> (32 - bits);
  const auto rest = static_cast<std::int32_t>((fraction << bits) >> 8);
  return {start, filter.rows + std::size_t{j} * 2 * filter.taps,
          static_cast<float>(rest) * (1.0f / 16777216.0f)};
}

// A filter's integer rows, taken once per run (null: not built yet), what one of their units
// weighs, and the same rows for stereo frames: every four taps twice over.
struct Fixed {
  const std::int16_t* rows;
  const std::int16_t* pairs;
  std::uint32_t taps;
  std::uint32_t bits;
  float unit;
};
inline Fixed fixedOf(const Filter& filter) {
  const std::int16_t* rows = filter.fixed.load(std::memory_order_acquire);
  const std::size_t count = (std::size_t{1} << filter.fixedBits) + 1;
  return {rows, rows != nullptr ? rows + count * filter.taps + 16 : nullptr, filter.taps,
          filter.fixedBits, 1.0f / static_cast<float>(filter.fixedOne)};
}

// Where an output frame reads in the integer rows: its window's first source frame and the
// nearest phase's row, in both layouts. N as for windowOf.
struct FixedWindow {
  std::size_t start;
  const std::int16_t* row;
  const std::int16_t* pairs;
};
template <unsigned N = 0>
inline FixedWindow fixedWindowOf(const Fixed& fixed, std::uint64_t position) {
  const unsigned taps = N != 0 ? N : fixed.taps;
  const unsigned bits = fixed.bits;
  const auto fraction = static_cast<std::uint32_t>(position);
  const auto j = static_cast<std::size_t>(
      (std::uint64_t{fraction} + (std::uint32_t{1} << (31 - bits))) >> (32 - bits));
  return {static_cast<std::size_t>(position >> 32) - (taps / 2 - 1), fixed.rows + j * taps,
          fixed.pairs + j * 2 * taps};
}

// Whether samples of type S are summed through the integer rows: 16-bit ones, and 8-bit ones
// widened to 16 as they are read. The others (24- and 32-bit as 32-bit integers, a copy's or
// a seam's floats) go through the float rows.
template <class S>
inline constexpr bool kIntegerSamples =
    std::is_same_v<S, std::int16_t> || std::is_same_v<S, std::uint8_t>;

}  // namespace

// The plain loops (kernels_plain.cpp), over samples of type S (std::uint8_t, std::int16_t,
// Packed24, Packed32 as the source holds them, or float) of C channels; the vector kernels
// finish with them.
template <class S, unsigned C>
void runPlain(const Voice& voice, float* out, std::uint32_t frames, std::uint64_t position,
              std::uint64_t step);

// kernels_sse41.cpp, built for SSE4.1: call only where the processor has it.
template <class S, unsigned C>
void runSse41(const Voice& voice, float* out, std::uint32_t frames, std::uint64_t position,
              std::uint64_t step);

// kernels_avx2.cpp, built for AVX2 and FMA: call only where the processor has both.
template <class S, unsigned C>
void runAvx2(const Voice& voice, float* out, std::uint32_t frames, std::uint64_t position,
             std::uint64_t step);

// The same runs over a table the caller gives, of nearest rows: a decimated copy's
// (halves.cpp).
using RenderOver = void (*)(const Voice& voice, const Filter& filter, float* out,
                            std::uint32_t frames, std::uint64_t position, std::uint64_t step);
template <class S, unsigned C>
void runPlainOver(const Voice& voice, const Filter& filter, float* out, std::uint32_t frames,
                  std::uint64_t position, std::uint64_t step);
template <class S, unsigned C>
void runSse41Over(const Voice& voice, const Filter& filter, float* out, std::uint32_t frames,
                  std::uint64_t position, std::uint64_t step);
template <class S, unsigned C>
void runAvx2Over(const Voice& voice, const Filter& filter, float* out, std::uint32_t frames,
                 std::uint64_t position, std::uint64_t step);

namespace {

// The vector kernels' plan, written once for each instruction set's vectors. V says what
// they are: kLanes floats a vector (Float; Int the same width of 32-bit integers) and the
// operations the plan calls. A block of output frames is kLanes mono frames or kLanes / 2
// stereo ones, their window sums gathered into one vector at once. Each run renders whole
// blocks, advances p past them and returns how many frames; T is the nearest table's taps
// where known at compile time, else 0.

// 8- and 16-bit samples through integer rows, summed exactly in 32 bits.
template <class V, unsigned T, class S, unsigned C>
std::uint32_t runFixed(const Voice& v, const Fixed& fixed, float* __restrict out,
                       std::uint32_t frames, std::uint64_t& p,
                       std::uint64_t step) requires kIntegerSamples<S> {
  const S* d = reinterpret_cast<const S*>(v.data);
  const unsigned n = T != 0 ? T : fixed.taps;
  const float unit = fixed.unit;
  std::uint32_t i = 0;
  if constexpr (C == 1) {
    const typename V::Float gl = V::set1(v.gainLeft * unit);
    const typename V::Float gr = V::set1(v.gainRight * unit);
    for (; i + V::kLanes <= frames; i += V::kLanes) {
      typename V::Int a[V::kLanes];
#pragma GCC unroll 8
      for (auto& sum : a) {
        const FixedWindow w = fixedWindowOf<T>(fixed, p);
        sum = V::dotFixedMono(d + w.start, w.row, n);
        p += step;
      }
      V::addMono(out + 2 * std::size_t{i}, V::sums(a), gl, gr);
    }
  } else {
    const typename V::Float g = V::pairs(v.gainLeft * unit, v.gainRight * unit);
    const typename V::Int split = V::stereoSplit();
    for (; i + V::kLanes / 2 <= frames; i += V::kLanes / 2) {
      typename V::Int a[V::kLanes / 2];
#pragma GCC unroll 8
      for (auto& sum : a) {
        const FixedWindow w = fixedWindowOf<T>(fixed, p);
        sum = V::dotFixedStereo(d + 2 * w.start, w.pairs, n, split);
        p += step;
      }
      V::addStereo(out + 2 * std::size_t{i}, V::stereoSums(a), g);
    }
  }
  return i;
}

// Other samples have no integer rows: no frames.
template <class V, unsigned T, class S, unsigned C>
std::uint32_t runFixed(const Voice&, const Fixed&, float*, std::uint32_t, std::uint64_t&,
                       std::uint64_t) {
  return 0;
}

// The float rows, samples of any type.
template <class V, unsigned T, class S, unsigned C>
std::uint32_t runBlocks(const Voice& v, const Filter& filter, float* __restrict out,
                        std::uint32_t frames, std::uint64_t& p, std::uint64_t step) {
  const S* d = reinterpret_cast<const S*>(v.data);
  const unsigned taps = filter.taps;
  std::uint32_t i = 0;
  if constexpr (C == 1) {
    const typename V::Float gl = V::set1(v.gainLeft);
    const typename V::Float gr = V::set1(v.gainRight);
    for (; i + V::kLanes <= frames; i += V::kLanes) {
      typename V::Float a[V::kLanes];
#pragma GCC unroll 8
      for (auto& sum : a) {
        const Window w = windowOf<T>(filter, p);
        sum = V::template dotMono<T>(d + w.start, w.row, taps, V::set1(w.between));
        p += step;
      }
      V::addMono(out + 2 * std::size_t{i}, V::sums(a), gl, gr);
    }
  } else {
    const typename V::Float g = V::pairs(v.gainLeft, v.gainRight);
    for (; i + V::kLanes / 2 <= frames; i += V::kLanes / 2) {
      typename V::Float a[V::kLanes];  // left and right of each frame in turn
#pragma GCC unroll 8
      for (unsigned f = 0; f < V::kLanes; f += 2) {
        const Window w = windowOf<T>(filter, p);
        V::template dotStereo<T>(d + 2 * w.start, w.row, taps, V::set1(w.between), a[f], a[f + 1]);
        p += step;
      }
      V::addStereo(out + 2 * std::size_t{i}, V::sums(a), g);
    }
  }
  return i;
}

// Calls run with the tap count of a nearest table as a compile-time constant where it is one
// of the tables' own (24 up to a step of 1, then 32 or 40 up to 2), else 0.
template <class Run>
inline std::uint32_t withTaps(unsigned taps, Run run) {
  switch (taps) {
    case kBaseTaps: return run(std::integral_constant<unsigned, kBaseTaps>{});
    case 32: return run(std::integral_constant<unsigned, 32>{});
    case 40: return run(std::integral_constant<unsigned, 40>{});
    default: return run(std::integral_constant<unsigned, 0>{});
  }
}

// A vector kernel file's run over V's blocks through the given table; the plain loops finish.
template <class V, class S, unsigned C>
inline void runVectorOver(const Voice& v, const Filter& filter, float* out, std::uint32_t frames,
                          std::uint64_t p, std::uint64_t step) {
  const Fixed fixed = fixedOf(filter);
  std::uint32_t done;
  if (kIntegerSamples<S> && fixed.rows != nullptr) {
    done = withTaps(fixed.taps, [&](auto taps) {
      return runFixed<V, decltype(taps)::value, S, C>(v, fixed, out, frames, p, step);
    });
  } else if (filter.nearest) {
    done = withTaps(filter.taps, [&](auto taps) {
      return runBlocks<V, decltype(taps)::value, S, C>(v, filter, out, frames, p, step);
    });
  } else {
    done = runBlocks<V, 0, S, C>(v, filter, out, frames, p, step);
  }
  if (done < frames)
    runPlainOver<S, C>(v, filter, out + 2 * std::size_t{done}, frames - done, p, step);
}

// The same through the table for the step.
template <class V, class S, unsigned C>
inline void runVector(const Voice& v, float* out, std::uint32_t frames, std::uint64_t p,
                      std::uint64_t step) {
  runVectorOver<V, S, C>(v, filterFor(step), out, frames, p, step);
}

}  // namespace

}  // namespace velmora::engine::kernel
