// What the mixer's per-instruction-set files share. The inline helpers have internal linkage:
// each file compiles its own copy for its own instruction set, so the linker can never hand
// a copy built for AVX2 to the plain loops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/linux/engine/mixer.h"

namespace velmora::portable::kernel {

// The taps of the filter at a step of at most 1; wider filters have more.
inline constexpr unsigned kBaseTaps = 24;

// One table of the filter bank: a Kaiser-windowed sinc for one range of steps, sampled at
// 2^phaseBits phases of a source frame. A nearest table (the one for steps up to 1, which
// most voices play at) has so many phases that each position takes the nearest one's row of
// taps: row j is the phase j / 2^phaseBits, and one more row, for phase 1, ends it. The
// other tables have fewer phases and interpolate: row j holds the taps at phase j and then
// their differences to phase j + 1. Tap k of an output frame at source frame i weighs source
// frame i - (taps / 2 - 1) + k.
// Every table also comes in 16-bit integers (`fixed`), which 16-bit samples multiply exactly:
// 2^fixedBits + 1 rows of taps at the nearest phase, each summing to fixedOne (30000 for the
// nearest table, 32768 for the wider ones: every row's sum of magnitudes stays below 65536,
// so a window of full-scale samples cannot overflow 32 bits). The nearest table's are there from
// the start; the others are built on the host's threads for the steps voices are set to
// (prepareFrequency), and until then 16-bit samples take the float rows.
struct Filter {
  const float* rows;
  std::uint32_t taps;  // a multiple of 8
  std::uint32_t phaseBits;
  bool nearest;
  std::uint32_t fixedBits;
  std::uint32_t fixedOne;
  std::atomic<const std::int16_t*> fixed{nullptr};
};

// The table for a step (32.32): the cut-off at the source's Nyquist frequency up to a step of
// 1, at the output's above it, its taps growing with the step.
const Filter& filterFor(std::uint64_t step);
// Builds the integer rows of the table for a step; not on the audio thread.
void prepareStep(std::uint64_t step);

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

}  // namespace

// The plain loops (mixer.cpp), over 16-bit or float samples of C channels; the vector
// kernels finish with them.
template <class S, unsigned C>
void runPlain(const Voice& voice, float* out, std::uint32_t frames, std::uint64_t position,
              std::uint64_t step);

// mixer_sse41.cpp, built for SSE4.1: call only where the processor has it.
template <class S, unsigned C>
void runSse41(const Voice& voice, float* out, std::uint32_t frames, std::uint64_t position,
              std::uint64_t step);

// mixer_avx2.cpp, built for AVX2 and FMA: call only where the processor has both.
template <class S, unsigned C>
void runAvx2(const Voice& voice, float* out, std::uint32_t frames, std::uint64_t position,
             std::uint64_t step);

// The same runs over a table the caller gives, of nearest rows of 32, 40 or 48 taps: a
// decimated copy's (halves.cpp).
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

// What each vector kernel file defines for its own instruction set: runFixed<T, C> for 16-bit
// samples through integer rows, runBlocks<T, S, C> for the float rows (T the nearest table's
// taps where known at compile time, else 0). Each renders whole blocks of output frames,
// advances p past them and returns how many.
template <unsigned T, unsigned C>
std::uint32_t runFixed(const Voice& v, const Fixed& fixed, float* out, std::uint32_t frames,
                       std::uint64_t& p, std::uint64_t step);
template <unsigned T, class S, unsigned C>
std::uint32_t runBlocks(const Voice& v, const Filter& filter, float* out, std::uint32_t frames,
                        std::uint64_t& p, std::uint64_t step);

// A vector kernel file's run over them; the plain loops finish.
template <class S, unsigned C>
inline void runVector(const Voice& v, float* out, std::uint32_t frames, std::uint64_t p,
                      std::uint64_t step) {
  const Filter& filter = filterFor(step);
  std::uint32_t done;
  const Fixed fixed = fixedOf(filter);
  if (std::is_same_v<S, std::int16_t> && fixed.rows != nullptr) {
    done = fixed.taps == kBaseTaps ? runFixed<kBaseTaps, C>(v, fixed, out, frames, p, step)
                                   : runFixed<0, C>(v, fixed, out, frames, p, step);
  } else if (filter.nearest) {
    done = runBlocks<kBaseTaps, S, C>(v, filter, out, frames, p, step);
  } else {
    done = runBlocks<0, S, C>(v, filter, out, frames, p, step);
  }
  if (done < frames) runPlain<S, C>(v, out + 2 * std::size_t{done}, frames - done, p, step);
}

template <class S, unsigned C>
inline void runVectorOver(const Voice& v, const Filter& filter, float* out, std::uint32_t frames,
                          std::uint64_t p, std::uint64_t step) {
  const Fixed fixed = fixedOf(filter);
  auto run = [&](auto taps) -> std::uint32_t {
    constexpr unsigned T = decltype(taps)::value;
    if (std::is_same_v<S, std::int16_t> && fixed.rows != nullptr)
      return runFixed<T, C>(v, fixed, out, frames, p, step);
    return runBlocks<T, S, C>(v, filter, out, frames, p, step);
  };
  const std::uint32_t done = filter.taps == 32   ? run(std::integral_constant<unsigned, 32>{})
                             : filter.taps == 40 ? run(std::integral_constant<unsigned, 40>{})
                                                 : run(std::integral_constant<unsigned, 48>{});
  if (done < frames)
    runPlainOver<S, C>(v, filter, out + 2 * std::size_t{done}, frames - done, p, step);
}

}  // namespace

}  // namespace velmora::portable::kernel
