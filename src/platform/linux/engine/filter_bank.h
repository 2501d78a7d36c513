// The mixer's filter bank: one windowed-sinc table for each range of steps, designed once a
// process, its integer rows built on the host's threads as voices are set to their steps.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora::engine::kernel {

// The taps of the filter at a step of at most 1; wider filters have more.
inline constexpr unsigned kBaseTaps = 24;

// One table of the filter bank: a windowed sinc for one range of steps, sampled at
// 2^phaseBits phases of a source frame. A nearest table (the one for steps up to 1, which
// most voices play at, and once built those up to 2, which decimated copies play at too) has
// so many phases that each position takes the nearest one's row of taps: row j is the phase
// j / 2^phaseBits, and one more row, for phase 1, ends it. The other tables (and those up to
// 2 until their nearest ones are built) have fewer phases and interpolate: row j holds the
// taps at phase j and then their differences to phase j + 1. Tap k of an output frame at
// source frame i weighs source frame i - (taps / 2 - 1) + k.
// Every table also comes in 16-bit integers (`fixed`), which 16-bit samples multiply exactly:
// 2^fixedBits + 1 rows of taps at the nearest phase, each summing to fixedOne (30000 for the
// table up to a step of 1, at most 32768 for the wider ones: every row's sum of magnitudes
// stays below 65536, so a window of full-scale samples cannot overflow 32 bits). The step-1
// table's are there from the start; the others are built on the host's threads for the steps
// voices are set to (prepareFrequency), and until then 16-bit samples take the float rows.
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

// The modified Bessel function I0, for the Kaiser windows of the filter designs.
double besselI0(double x);
// Rounds a row of `taps` coefficients summing to 1 into 16-bit taps summing to `one` exactly:
// the largest tap takes what rounding left over, so a constant still passes unchanged.
void roundRow(const double* c, unsigned taps, std::int32_t one, std::int16_t* row);
// Builds the integer rows of the table for a step; not on the audio thread.
void prepareStep(std::uint64_t step);

}  // namespace velmora::engine::kernel
