#include "platform/linux/engine/filter_bank.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/linux/engine/halves.h"
#include "platform/linux/engine/mixer.h"

namespace velmora::engine {
namespace kernel {

void roundRow(const double* c, unsigned taps, std::int32_t one, std::int16_t* row) {
  std::int32_t sum = 0;
  unsigned largest = 0;
  for (unsigned k = 0; k < taps; ++k) {
    row[k] = static_cast<std::int16_t>(std::lround(c[k] * one));
    sum += row[k];
    if (std::fabs(c[k]) > std::fabs(c[largest])) largest = k;
  }
  row[largest] = static_cast<std::int16_t>(row[largest] + one - sum);
}

double besselI0(double x) {
  const double q = x * x / 4.0;
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50 && term > 1e-17 * sum; ++k) {
    term *= q / (k * k);
    sum += term;
  }
  return sum;
}

namespace {
// The filter at a step of at most 1: kBaseTaps taps, designed below by weighted least squares.
// Its passband is flat within 0.07 dB up to 0.816 of the source's Nyquist frequency (18 kHz at
// 44100 Hz) and within 0.0005% below half of it; from 1.184 of it on (where an 18 kHz tone's
// image lies) it is at least 77 dB down, from 1.32 on 89 dB and from 1.6 on 114 dB.
// The nearest of 4096 phases is within 1/8192 of a frame: for a 15 kHz tone at 44100 Hz the
// error is 76 dB down.
constexpr unsigned kNearestPhaseBits = 12;
// Steps above 1 up to 2 (and decimated copies, played at such steps) take the same design
// stretched by the step, its band edges at the same fractions of the output's Nyquist
// frequency, over 32 or 40 taps (tapsOf). The nearest of 8192 phases, built the first time a voice
// is set to the table's step; until then the wider Kaiser table below serves.
constexpr unsigned kFinePhaseBits = 13;
constexpr unsigned kFineTables = 16;
// The wider tables: the Kaiser-windowed sinc (beta 8) stretched by the step, its transition
// centred on the output's Nyquist frequency; they interpolate between 64 phases (fewer as they
// widen).
constexpr double kBeta = 8.0;
constexpr unsigned kPhaseBits = 6;
// Steps above 1 take the table of the next scale up, in sixteenths of an octave: table j is
// for scale 2^(j / 16) ... exactly, 2^(j >> 4) * (1 + (j & 15) / 16). The last one is for a
// 4.5 times faster voice (200000 Hz against 44100 Hz); beyond it the cut-off stays there.
constexpr unsigned kScales = 35;
constexpr double kPi = std::numbers::pi;

// An even kernel on |t| < half, a sum of cosines whose weights minimise the weighted squared
// error of its spectrum against 1 in the passband and 0 in the stopband. Frequencies are in
// units of its Nyquist frequency. The passband's weight is highest below half of it (so that
// tones there keep their level within 0.0005%), the stopband's far from the edge (so that the
// images of low tones, which land there, are the lowest).
class LeastSquares {
 public:
  explicit LeastSquares(double half)
      : half_(half),
        terms_(static_cast<unsigned>(std::ceil(40.0 * half / 12.0)) + 1),
        weights_(terms_) {
    constexpr double kPassEdge = 0.816, kStopEdge = 1.184, kStopEnd = 12.0, kGrid = 0.004;
    const unsigned n = terms_;
    std::vector<double> normal(std::size_t{n} * n), right(n), basis(n);
    auto add = [&](double nu, double want, double weight) {
      for (unsigned m = 0; m < n; ++m) basis[m] = term(m, nu);
      for (unsigned i = 0; i < n; ++i) {
        right[i] += weight * basis[i] * want;
        for (unsigned j = 0; j < n; ++j)
          normal[std::size_t{i} * n + j] += weight * basis[i] * basis[j];
      }
    };
    for (double nu = 0.0; nu <= kPassEdge; nu += kGrid) add(nu, 1.0, nu < 0.5 ? 900.0 : 1.0);
    for (double nu = kStopEdge; nu <= kStopEnd; nu += kGrid)
      add(nu, 0.0, nu < 1.5 ? 900.0 : 90000.0);
    // Gauss-Jordan with partial pivoting: a small, well-conditioned system.
    auto at = [&](unsigned r, unsigned c) -> double& { return normal[std::size_t{r} * n + c]; };
    for (unsigned i = 0; i < n; ++i) {
      unsigned pivot = i;
      for (unsigned r = i + 1; r < n; ++r)
        if (std::fabs(at(r, i)) > std::fabs(at(pivot, i))) pivot = r;
      for (unsigned c = 0; c < n; ++c) std::swap(at(i, c), at(pivot, c));
      std::swap(right[i], right[pivot]);
      for (unsigned r = 0; r < n; ++r) {
        if (r == i) continue;
        const double f = at(r, i) / at(i, i);
        for (unsigned c = i; c < n; ++c) at(r, c) -= f * at(i, c);
        right[r] -= f * right[i];
      }
    }
    for (unsigned m = 0; m < n; ++m) weights_[m] = right[m] / at(m, m);
  }
  // The kernel at t from its centre.
  double operator()(double t) const {
    if (std::fabs(t) >= half_) return 0.0;
    // cos(m x) by the recurrence cos((m + 1) x) = 2 cos x cos(m x) - cos((m - 1) x)
    const double x = kPi * t / half_;
    const double c1 = std::cos(x);
    double before = 1.0, now = c1, sum = weights_[0];
    for (unsigned m = 1; m < terms_; ++m) {
      sum += weights_[m] * now;
      const double next = 2.0 * c1 * now - before;
      before = now;
      now = next;
    }
    return sum;
  }

 private:
  // The spectrum of cos(pi m t / half) on |t| < half at frequency nu.
  double term(unsigned m, double nu) const {
    auto span = [this](double a) {
      return std::fabs(a) < 1e-12 ? 2.0 * half_ : 2.0 * std::sin(kPi * a * half_) / (kPi * a);
    };
    const double f = m / half_;
    return 0.5 * (span(nu - f) + span(nu + f));
  }
  double half_;
  unsigned terms_;
  std::vector<double> weights_;
};

double scaleOf(unsigned j) { return std::ldexp(1.0 + (j & 15) / 16.0, static_cast<int>(j >> 4)); }

// 24 * scale rounded up to 8, but at most 40 up to a step of 2: the least-squares design keeps
// its stopband over the last sixteenths of the octave with a slightly wider transition, and a
// fast voice's cost stays within 1.5 times a slow one's.
unsigned tapsOf(unsigned j) {
  const auto wanted = static_cast<unsigned>(std::ceil(kBaseTaps * scaleOf(j) - 1e-9));
  const unsigned taps = (wanted + 7) / 8 * 8;
  return j <= kFineTables ? std::min(taps, 40u) : taps;
}

// The coefficients of table j at `phase` of `phases`, summing to 1 (so that a constant passes
// unchanged at every position): tap k at k - (taps / 2 - 1) - phase / phases source frames.
void coefficients(unsigned j, unsigned phase, unsigned phases, std::vector<double>& c) {
  static const LeastSquares base(kBaseTaps / 2.0);
  const unsigned taps = tapsOf(j);
  const double scale = scaleOf(j);
  const double half = taps / 2.0;
  const double norm = besselI0(kBeta);
  c.resize(taps);
  double sum = 0.0;
  for (unsigned k = 0; k < taps; ++k) {
    const double t = static_cast<double>(k) - (half - 1.0) - static_cast<double>(phase) / phases;
    double h = 0.0;
    if (j == 0) {
      h = base(t);
    } else if (t == 0.0) {
      h = 1.0;
    } else if (std::fabs(t) < half) {
      const double r = t / half;
      const double x = kPi * t / scale;
      h = std::sin(x) / x * besselI0(kBeta * std::sqrt(1.0 - r * r)) / norm;
    }
    c[k] = h;
    sum += h;
  }
  for (double& v : c) v /= sum;
}

// Lays `rows` integer rows of `taps` (at `fixed`) out again behind them for stereo frames,
// every four taps twice over as such frames meet them: left four, right four.
void layPairs(std::int16_t* fixed, std::size_t rows, unsigned taps) {
  std::int16_t* pairs = fixed + rows * taps + 16;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int16_t* row = fixed + r * taps;
    for (unsigned k = 0; k < taps; k += 4) {
      std::copy(row + k, row + k + 4, pairs + r * 2 * taps + 2 * k);
      std::copy(row + k, row + k + 4, pairs + r * 2 * taps + 2 * k + 4);
    }
  }
}

class Bank {
 public:
  Bank() {
    std::size_t total = 0;
    for (unsigned j = 0; j < kScales; ++j) total += rowsFloats(j);
    storage_.resize(total);
    float* at = storage_.data();
    for (unsigned j = 0; j < kScales; ++j) {
      build(j, at);
      at += rowsFloats(j);
    }
    buildFixed(0);
  }
  Filter& operator[](unsigned j) { return filters_[j]; }

  // Table j's integer rows, built once by whichever host thread asks first; without the
  // memory for them the float rows stay.
  void buildFixed(unsigned j) noexcept {
    try {
      std::lock_guard guard(building_);
      buildFixedLocked(j);
    } catch (const std::exception&) {
    }
  }

 private:
  void buildFixedLocked(unsigned j) {
    Filter& filter = filters_[j];
    if (filter.fixed.load(std::memory_order_relaxed) != nullptr) return;
    const unsigned taps = filter.taps;
    const unsigned phases = 1u << filter.fixedBits;
    // One row more, for the phase of the next frame, and room for a kernel's last load past it;
    // then the same rows laid out for stereo frames.
    const std::size_t rows = std::size_t{phases} + 1;
    fixed_[j].assign(3 * rows * taps + 32, 0);
    const auto one = static_cast<std::int32_t>(filter.fixedOne);
    std::vector<double> c;
    for (unsigned p = 0; p <= phases / 2; ++p) {
      coefficients(j, p, phases, c);
      std::int16_t* row = fixed_[j].data() + std::size_t{p} * taps;
      roundRow(c.data(), taps, one, row);
      std::int32_t magnitudes = 0;
      for (unsigned k = 0; k < taps; ++k) magnitudes += std::abs(row[k]);
      // A window of full-scale samples must not overflow 32 bits; never so for these kernels,
      // but the float rows would stay if it were.
      if (magnitudes >= 2 * 32768) return;
      // The kernel is even: phase phases - p is phase p's taps the other way round.
      std::int16_t* mirror = fixed_[j].data() + std::size_t{phases - p} * taps;
      for (unsigned k = 0; k < taps; ++k) mirror[taps - 1 - k] = row[k];
    }
    layPairs(fixed_[j].data(), rows, taps);
    filter.fixed.store(fixed_[j].data(), std::memory_order_release);
  }

  static bool nearestOf(unsigned j) { return j == 0; }
  // A wider kernel is smoother: fewer phases keep its interpolation as close.
  static unsigned phaseBitsOf(unsigned j) {
    return nearestOf(j) ? kNearestPhaseBits : kPhaseBits - (j >> 4);
  }
  // The nearest phase's error shrinks as the kernel widens too: half the phases an octave.
  static unsigned fixedBitsOf(unsigned j) {
    return nearestOf(j) ? kNearestPhaseBits : 12 - ((j + 15) >> 4);
  }
  // What 1 is in the integer taps. The nearest table's rows sum magnitudes up to 2.14, so
  // 30000 keeps their window of full-scale samples inside 32 bits (2^31 / 32768 / 2.14 is
  // 30600); its centre tap reaches 1, which a voice on whole frames at the output's rate does
  // not meet (it is played apart, runUnity). The wider tables' sums stay below 2.
  static std::uint32_t fixedOneOf(unsigned j) { return nearestOf(j) ? 30000 : 32768; }
  static std::size_t rowsFloats(unsigned j) {
    const std::size_t phases = std::size_t{1} << phaseBitsOf(j);
    return nearestOf(j) ? (phases + 1) * tapsOf(j) : phases * 2 * tapsOf(j);
  }

  void build(unsigned j, float* rows) {
    const unsigned taps = tapsOf(j);
    const unsigned bits = phaseBitsOf(j);
    const unsigned phases = 1u << bits;
    std::vector<double> now, next;
    if (nearestOf(j)) {
      for (unsigned p = 0; p <= phases / 2; ++p) {
        coefficients(j, p, phases, now);
        for (unsigned k = 0; k < taps; ++k) {
          rows[std::size_t{p} * taps + k] = static_cast<float>(now[k]);
          rows[std::size_t{phases - p} * taps + taps - 1 - k] = static_cast<float>(now[k]);
        }
      }
    } else {
      coefficients(j, 0, phases, now);
      for (unsigned p = 0; p < phases; ++p) {
        coefficients(j, p + 1, phases, next);
        float* row = rows + std::size_t{p} * 2 * taps;
        for (unsigned k = 0; k < taps; ++k) {
          row[k] = static_cast<float>(now[k]);
          row[taps + k] = static_cast<float>(next[k] - now[k]);
        }
        now.swap(next);
      }
    }
    Filter& filter = filters_[j];
    filter.rows = rows;
    filter.taps = taps;
    filter.phaseBits = bits;
    filter.nearest = nearestOf(j);
    filter.fixedBits = fixedBitsOf(j);
    filter.fixedOne = fixedOneOf(j);
  }

  std::vector<float> storage_;
  std::mutex building_;
  std::vector<std::int16_t> fixed_[kScales];
  Filter filters_[kScales];
};

// Never destroyed: an audio thread still mixing while the process exits reads it.
Bank& bank() {
  static Bank& built = *new Bank;
  return built;
}

// The stretched least-squares tables for steps above 1 up to 2 (table j for scale 1 + j / 16),
// each built whole by the first host thread that asks and then only read.
class Fine {
 public:
  const Filter* ready(unsigned j) const {
    return ready_[j].load(std::memory_order_acquire) ? &filters_[j] : nullptr;
  }
  void build(unsigned j) noexcept {
    try {
      std::lock_guard guard(building_);
      if (!ready_[j].load(std::memory_order_relaxed)) buildLocked(j);
    } catch (const std::exception&) {
      // Without the memory the Kaiser table stays.
    }
  }

 private:
  void buildLocked(unsigned j) {
    const unsigned taps = tapsOf(j);
    const double scale = scaleOf(j);
    const LeastSquares design(taps / (2.0 * scale));
    const unsigned phases = 1u << kFinePhaseBits;
    const std::size_t rows = std::size_t{phases} + 1;
    std::vector<double> c(rows * taps);
    double largest = 0.0;
    // The kernel is even: phase phases - p is phase p's taps the other way round.
    for (unsigned p = 0; p <= phases / 2; ++p) {
      double* row = c.data() + std::size_t{p} * taps;
      double sum = 0.0;
      for (unsigned k = 0; k < taps; ++k) {
        const double t =
            static_cast<double>(k) - (taps / 2.0 - 1.0) - static_cast<double>(p) / phases;
        row[k] = design(t / scale);
        sum += row[k];
      }
      double magnitudes = 0.0;
      for (unsigned k = 0; k < taps; ++k) {
        row[k] /= sum;
        magnitudes += std::fabs(row[k]);
      }
      largest = std::max(largest, magnitudes);
      double* mirror = c.data() + std::size_t{phases - p} * taps;
      for (unsigned k = 0; k < taps; ++k) mirror[taps - 1 - k] = row[k];
    }
    floats_[j].assign(rows * taps, 0.0f);
    for (std::size_t k = 0; k < rows * taps; ++k) floats_[j][k] = static_cast<float>(c[k]);
    // What 1 is in the integer taps: a row's magnitudes times it stay below 65536, so a window
    // of full-scale samples sums inside 32 bits.
    const auto one = static_cast<std::int32_t>(std::min(32768.0, std::floor(65000.0 / largest)));
    fixed_[j].assign(3 * rows * taps + 32, 0);
    for (std::size_t p = 0; p < rows; ++p)
      roundRow(c.data() + p * taps, taps, one, fixed_[j].data() + p * taps);
    layPairs(fixed_[j].data(), rows, taps);
    Filter& f = filters_[j];
    f.rows = floats_[j].data();
    f.taps = taps;
    f.phaseBits = kFinePhaseBits;
    f.nearest = true;
    f.fixedBits = kFinePhaseBits;
    f.fixedOne = static_cast<std::uint32_t>(one);
    f.fixed.store(fixed_[j].data(), std::memory_order_relaxed);
    ready_[j].store(true, std::memory_order_release);
  }

  std::mutex building_;
  std::vector<float> floats_[kFineTables + 1];
  std::vector<std::int16_t> fixed_[kFineTables + 1];
  Filter filters_[kFineTables + 1];
  std::atomic<bool> ready_[kFineTables + 1] = {};
};

// Never destroyed, as the bank.
Fine& fine() {
  static Fine& built = *new Fine;
  return built;
}

unsigned scaleIndex(std::uint64_t step) {
  if (step <= (std::uint64_t{1} << 32)) return 0;
  const float scale = static_cast<float>(step) * (1.0f / 4294967296.0f);
  std::uint32_t bits;
  std::memcpy(&bits, &scale, sizeof bits);
  // Above 1.0f, the float's bits rise by 2^23 an octave: 2^19 is a sixteenth of one.
  const std::uint32_t above = bits - 0x3F800000u;
  return std::min<std::uint32_t>((above + (1u << 19) - 1) >> 19, kScales - 1);
}

}  // namespace

const Filter& filterFor(std::uint64_t step) {
  const unsigned j = scaleIndex(step);
  if (j >= 1 && j <= kFineTables) {
    if (const Filter* f = fine().ready(j)) return *f;
  }
  return bank()[j];
}

void prepareStep(std::uint64_t step) {
  const unsigned j = scaleIndex(step);
  if (j >= 1 && j <= kFineTables) {
    fine().build(j);
  } else {
    bank().buildFixed(j);
  }
}

}  // namespace kernel

void prepareMixer() { kernel::filterFor(0); }

void prepareFrequency(std::uint32_t frequency, std::uint32_t rate) {
  const std::uint64_t step = stepFor(frequency, rate);
  kernel::prepareStep(step);
  prepareHalvesFor(step);
}

std::uint32_t windowBefore(std::uint64_t step) { return kernel::filterFor(step).taps / 2 - 1; }
std::uint32_t windowAfter(std::uint64_t step) { return kernel::filterFor(step).taps / 2; }

}  // namespace velmora::engine
