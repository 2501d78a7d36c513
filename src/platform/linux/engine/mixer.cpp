#include "platform/linux/engine/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/linux/engine/halves.h"
#include "platform/linux/engine/mixer_kernel.h"

namespace velmora::portable {
namespace kernel {
namespace {

// The filter at a step of at most 1: kBaseTaps taps, designed below by weighted least squares.
// Its passband is flat within 0.07 dB up to 0.816 of the source's Nyquist frequency (18 kHz at
// 44100 Hz) and within 0.0005% below half of it; from 1.184 of it on (where an 18 kHz tone's
// image lies) it is at least 77 dB down, from 1.32 on 89 dB and from 1.6 on 114 dB.
// The nearest of 4096 phases is within 1/8192 of a frame: for a 15 kHz tone at 44100 Hz the
// error is 76 dB down.
constexpr unsigned kNearestPhaseBits = 12;
// The wider tables: the Kaiser-windowed sinc (beta 8) stretched by the step, its transition
// centred on the output's Nyquist frequency; they interpolate between 64 phases (fewer as they
// widen).
constexpr double kBeta = 8.0;
constexpr unsigned kPhaseBits = 6;
// Steps above 1 take the table of the next scale up, in sixteenths of an octave: table j is
// for scale 2^(j / 16) ... exactly, 2^(j >> 4) * (1 + (j & 15) / 16). The last one is for a
// 4.5 times faster voice (200000 Hz against 44100 Hz); beyond it the cut-off stays there.
constexpr unsigned kScales = 35;
constexpr double kPi = 3.14159265358979323846;

double besselI0(double x) {
  const double q = x * x / 4.0;
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50 && term > 1e-17 * sum; ++k) {
    term *= q / (k * k);
    sum += term;
  }
  return sum;
}

// The base kernel: an even function on the taps' span (|t| < kBaseTaps / 2 source frames), a
// sum of cosines whose weights minimise the weighted squared error of its spectrum against 1
// in the passband and 0 in the stopband. Frequencies are in units of the source's Nyquist
// frequency. The passband's weight is highest below half of it (so that tones there keep their
// level within 0.0005%), the stopband's far from the edge (so that the images of low tones,
// which land there, are the lowest).
class BaseKernel {
 public:
  BaseKernel() {
    constexpr double kPassEdge = 0.816, kStopEdge = 1.184, kStopEnd = 12.0, kGrid = 0.004;
    constexpr unsigned n = kTerms;
    double normal[n][n] = {};
    double right[n] = {};
    auto add = [&](double nu, double want, double weight) {
      double basis[n];
      for (unsigned m = 0; m < n; ++m) basis[m] = term(m, nu);
      for (unsigned i = 0; i < n; ++i) {
        right[i] += weight * basis[i] * want;
        for (unsigned j = 0; j < n; ++j) normal[i][j] += weight * basis[i] * basis[j];
      }
    };
    for (double nu = 0.0; nu <= kPassEdge; nu += kGrid) add(nu, 1.0, nu < 0.5 ? 900.0 : 1.0);
    for (double nu = kStopEdge; nu <= kStopEnd; nu += kGrid)
      add(nu, 0.0, nu < 1.5 ? 900.0 : 90000.0);
    // Gauss-Jordan with partial pivoting: a small, well-conditioned system.
    for (unsigned i = 0; i < n; ++i) {
      unsigned pivot = i;
      for (unsigned r = i + 1; r < n; ++r)
        if (std::fabs(normal[r][i]) > std::fabs(normal[pivot][i])) pivot = r;
      std::swap(normal[i], normal[pivot]);
      std::swap(right[i], right[pivot]);
      for (unsigned r = 0; r < n; ++r) {
        if (r == i) continue;
        const double f = normal[r][i] / normal[i][i];
        for (unsigned c = i; c < n; ++c) normal[r][c] -= f * normal[i][c];
        right[r] -= f * right[i];
      }
    }
    for (unsigned m = 0; m < n; ++m) weights_[m] = right[m] / normal[m][m];
  }
  // The kernel at t source frames from the position.
  double operator()(double t) const {
    if (std::fabs(t) >= kHalf) return 0.0;
    // cos(m x) by the recurrence cos((m + 1) x) = 2 cos x cos(m x) - cos((m - 1) x)
    const double x = kPi * t / kHalf;
    const double c1 = std::cos(x);
    double before = 1.0, now = c1, sum = weights_[0];
    for (unsigned m = 1; m < kTerms; ++m) {
      sum += weights_[m] * now;
      const double next = 2.0 * c1 * now - before;
      before = now;
      now = next;
    }
    return sum;
  }

 private:
  static constexpr unsigned kTerms = 41;
  static constexpr double kHalf = kBaseTaps / 2.0;
  // The spectrum of cos(pi m t / kHalf) on |t| < kHalf at frequency nu.
  static double term(unsigned m, double nu) {
    auto span = [](double a) {
      return std::fabs(a) < 1e-12 ? 2.0 * kHalf : 2.0 * std::sin(kPi * a * kHalf) / (kPi * a);
    };
    const double f = m / kHalf;
    return 0.5 * (span(nu - f) + span(nu + f));
  }
  double weights_[kTerms];
};

double scaleOf(unsigned j) { return std::ldexp(1.0 + (j & 15) / 16.0, static_cast<int>(j >> 4)); }

unsigned tapsOf(unsigned j) {
  const auto wanted = static_cast<unsigned>(std::ceil(kBaseTaps * scaleOf(j) - 1e-9));
  return (wanted + 7) / 8 * 8;
}

// The coefficients of table j at `phase` of `phases`, summing to 1 (so that a constant passes
// unchanged at every position): tap k at k - (taps / 2 - 1) - phase / phases source frames.
void coefficients(unsigned j, unsigned phase, unsigned phases, std::vector<double>& c) {
  static const BaseKernel base;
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
      std::int32_t sum = 0, magnitudes = 0;
      unsigned largest = 0;
      for (unsigned k = 0; k < taps; ++k) {
        row[k] = static_cast<std::int16_t>(std::lround(c[k] * one));
        sum += row[k];
        if (std::fabs(c[k]) > std::fabs(c[largest])) largest = k;
      }
      row[largest] = static_cast<std::int16_t>(row[largest] + one - sum);
      for (unsigned k = 0; k < taps; ++k) magnitudes += std::abs(row[k]);
      // A window of full-scale samples must not overflow 32 bits; never so for these kernels,
      // but the float rows would stay if it were.
      if (magnitudes >= 2 * 32768) return;
      // The kernel is even: phase phases - p is phase p's taps the other way round.
      std::int16_t* mirror = fixed_[j].data() + std::size_t{phases - p} * taps;
      for (unsigned k = 0; k < taps; ++k) mirror[taps - 1 - k] = row[k];
    }
    // Every four taps twice over, as stereo frames meet them: left four, right four.
    std::int16_t* pairs = fixed_[j].data() + rows * taps + 16;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::int16_t* row = fixed_[j].data() + r * taps;
      for (unsigned k = 0; k < taps; k += 4) {
        std::copy(row + k, row + k + 4, pairs + r * 2 * taps + 2 * k);
        std::copy(row + k, row + k + 4, pairs + r * 2 * taps + 2 * k + 4);
      }
    }
    filter.fixed.store(fixed_[j].data(), std::memory_order_release);
  }

  static bool nearestOf(unsigned j) { return j == 0; }
  // A wider kernel is smoother: fewer phases keep its interpolation as close.
  static unsigned phaseBitsOf(unsigned j) {
    return nearestOf(j) ? kNearestPhaseBits : kPhaseBits - (j >> 4);
  }
  // The nearest phase's error shrinks as the kernel widens too: half the phases an octave.
  static unsigned fixedBitsOf(unsigned j) {
    return nearestOf(j) ? kNearestPhaseBits : 11 - ((j + 15) >> 4);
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

const Filter& filterFor(std::uint64_t step) { return bank()[scaleIndex(step)]; }

void prepareStep(std::uint64_t step) { bank().buildFixed(scaleIndex(step)); }

template <class S, unsigned C>
void runPlain(const Voice& v, float* out, std::uint32_t frames, std::uint64_t p,
              std::uint64_t step) {
  runPlainOver<S, C>(v, filterFor(step), out, frames, p, step);
}

template <class S, unsigned C>
void runPlainOver(const Voice& v, const Filter& filter, float* __restrict out,
                  std::uint32_t frames, std::uint64_t p, std::uint64_t step) {
  const unsigned taps = filter.taps;
  const S* __restrict d = reinterpret_cast<const S*>(v.data);
  const float gl = v.gainLeft;
  const float gr = v.gainRight;
  const Fixed fixed = fixedOf(filter);
  if (std::is_same_v<S, std::int16_t> && fixed.rows != nullptr) {
    // Exact integer sums, as the vector kernels take them.
    const float fl = gl * fixed.unit;
    const float fr = gr * fixed.unit;
    // The common table's tap count known at compile time, which the compiler vectorises.
    auto run = [&](auto n) {
      for (std::uint32_t i = 0; i < frames; ++i) {
        const FixedWindow w = fixedWindowOf<decltype(n)::value>(fixed, p);
        const S* s = d + C * w.start;
        std::int32_t sum[C] = {};
        for (unsigned k = 0; k < (n() != 0 ? n() : taps); ++k)
          for (unsigned c = 0; c < C; ++c)
            sum[c] += w.row[k] * static_cast<std::int32_t>(s[C * k + c]);
        out[2 * i] += static_cast<float>(sum[0]) * fl;
        out[2 * i + 1] += static_cast<float>(sum[C - 1]) * fr;
        p += step;
      }
    };
    if (taps == kBaseTaps) {
      run(std::integral_constant<unsigned, kBaseTaps>{});
    } else {
      run(std::integral_constant<unsigned, 0>{});
    }
    return;
  }
  for (std::uint32_t i = 0; i < frames; ++i) {
    const Window w = windowOf(filter, p);
    const S* s = d + C * w.start;
    const float* c = w.row;
    float l = 0.0f, r = 0.0f;
    if (filter.nearest) {
      for (unsigned k = 0; k < taps; ++k) {
        l += c[k] * static_cast<float>(s[C * k]);
        if constexpr (C == 2) r += c[k] * static_cast<float>(s[2 * k + 1]);
      }
    } else {
      const float* dc = c + taps;
      for (unsigned k = 0; k < taps; ++k) {
        const float weight = c[k] + w.between * dc[k];
        l += weight * static_cast<float>(s[C * k]);
        if constexpr (C == 2) r += weight * static_cast<float>(s[2 * k + 1]);
      }
    }
    out[2 * i] += l * gl;
    out[2 * i + 1] += (C == 2 ? r : l) * gr;
    p += step;
  }
}

template void runPlain<std::int16_t, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runPlain<std::int16_t, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runPlain<float, 1>(const Voice&, float*, std::uint32_t, std::uint64_t, std::uint64_t);
template void runPlain<float, 2>(const Voice&, float*, std::uint32_t, std::uint64_t, std::uint64_t);
template void runPlainOver<std::int16_t, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                            std::uint64_t, std::uint64_t);
template void runPlainOver<std::int16_t, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                            std::uint64_t, std::uint64_t);
template void runPlainOver<float, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                     std::uint64_t, std::uint64_t);
template void runPlainOver<float, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                     std::uint64_t, std::uint64_t);

}  // namespace kernel

namespace {

#ifdef VELMORA_MIXER_X86
bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}
bool haveSse41() {
  static const bool have = __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

template <class S, unsigned C>
RenderRun pick([[maybe_unused]] KernelSet set) {
#ifdef VELMORA_MIXER_X86
  const bool any = set == KernelSet::best;
  if ((any || set == KernelSet::avx2) && haveAvx2()) return kernel::runAvx2<S, C>;
  if ((any || set == KernelSet::sse41) && haveSse41()) return kernel::runSse41<S, C>;
#endif
  return kernel::runPlain<S, C>;
}

// 10^(-hundredthsOfDb / 2000); -10000 and below are silence.
float attenuation(std::int32_t hundredthsOfDb) {
  if (hundredthsOfDb <= -10000) return 0.0f;
  if (hundredthsOfDb >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredthsOfDb / 2000.0));
}

// A position at or past the end goes back into the block for every repeat it passed, counted
// down in the voice. False when it passed its last end.
bool wrap(Voice& voice, std::uint64_t& p, std::uint64_t end) {
  const std::uint64_t wraps = p / end;
  if (!voice.looping || (voice.repeatsLeft != kRepeatEndlessly && wraps > voice.repeatsLeft))
    return false;
  if (voice.repeatsLeft != kRepeatEndlessly) voice.repeatsLeft -= static_cast<std::uint32_t>(wraps);
  p -= wraps * end;
  return true;
}

// Source frames a seam's windows are assembled in: room for the widest filter and a run of
// output frames past it.
constexpr std::uint32_t kSeamFrames = 512;

// Frame i of what the voice plays around its block (i may lie before or past it), into
// channels floats at `to`, unscaled as the working form holds it.
void seamFrame(const Voice& v, std::int64_t i, float* to) {
  const unsigned channels = v.channels;
  const std::int64_t n = v.frames;
  std::int64_t at = i;
  if (i < 0 || i >= n) {
    const bool repeats = i < 0 || v.repeatsLeft == kRepeatEndlessly ||
                         static_cast<std::uint64_t>(i / n) <= v.repeatsLeft;
    if (!v.looping || !repeats) {
      std::fill(to, to + channels, 0.0f);
      return;
    }
    at = ((i % n) + n) % n;
  }
  if (at >= v.held) {
    std::fill(to, to + channels, v.tail);
    return;
  }
  const auto k = static_cast<std::size_t>(at) * channels;
  for (unsigned c = 0; c < channels; ++c) {
    to[c] = v.form == WorkingForm::s16
                ? static_cast<float>(reinterpret_cast<const std::int16_t*>(v.data)[k + c])
                : reinterpret_cast<const float*>(v.data)[k + c];
  }
}

// Output frames from position p (inside the block) whose windows reach past either end of
// it, through a window assembled as seamFrame says; stops where the straight run can take
// over or at the end of the block. Returns the frames rendered, at least 1.
std::uint32_t renderSeam(const Voice& v, float* out, std::uint32_t frames, std::uint64_t p,
                         std::uint64_t step, const kernel::Filter& filter) {
  const std::uint32_t before = filter.taps / 2 - 1;
  const std::uint32_t after = filter.taps / 2;
  const std::int64_t first = static_cast<std::int64_t>(p >> 32) - before;
  const std::uint64_t end = std::uint64_t{v.frames} << 32;
  const std::int64_t lastHeld = first + kSeamFrames - 1;
  std::uint32_t n = 0;
  std::uint64_t q = p;
  while (n < frames && q < end) {
    const auto i = static_cast<std::int64_t>(q >> 32);
    if (i + after > lastHeld) break;
    if (n > 0 && i >= before && i + after < std::min(v.held, v.frames)) break;
    if (n > 0 && i >= v.held + std::int64_t{before} && i + after < v.frames) break;
    ++n;
    q += step;
  }
  const auto last = static_cast<std::int64_t>((p + (n - 1) * step) >> 32) + after;
  float window[2 * kSeamFrames];
  for (std::int64_t i = first; i <= last; ++i) seamFrame(v, i, window + (i - first) * v.channels);
  Voice held = v;
  held.data = reinterpret_cast<const std::uint8_t*>(window);
  held.frames = static_cast<std::uint32_t>(last - first + 1);
  const std::uint64_t at = (std::uint64_t{before} << 32) | (p & 0xFFFFFFFFu);
  if (v.channels == 2) {
    kernel::runPlain<float, 2>(held, out, n, at, step);
  } else {
    kernel::runPlain<float, 1>(held, out, n, at, step);
  }
  return n;
}

}  // namespace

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
    case 8: {
      auto* to = reinterpret_cast<std::int16_t*>(working);
      for (std::size_t k = 0; k < samples; ++k)
        to[k] = static_cast<std::int16_t>((source[k] - 128) * 256);
      break;
    }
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

void prepareMixer() { kernel::filterFor(0); }

void prepareFrequency(std::uint32_t frequency, std::uint32_t rate) {
  kernel::prepareStep(stepFor(frequency, rate));
}

bool bindFormat(Voice& voice, unsigned channels, unsigned bitsPerSample, KernelSet kernels) {
  if (channels != 1 && channels != 2) return false;
  if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
    return false;
  prepareMixer();  // here rather than on the audio thread
  const bool mono = channels == 1;
  voice.channels = static_cast<std::uint8_t>(channels);
  voice.form = workingFormOf(bitsPerSample);
  if (voice.form == WorkingForm::s16) {
    voice.run = mono ? pick<std::int16_t, 1>(kernels) : pick<std::int16_t, 2>(kernels);
    voice.formatScale = 1.0f / 32768.0f;
  } else {
    voice.run = mono ? pick<float, 1>(kernels) : pick<float, 2>(kernels);
    voice.formatScale = 1.0f;
  }
  return true;
}

std::uint32_t windowBefore(std::uint64_t step) { return kernel::filterFor(step).taps / 2 - 1; }
std::uint32_t windowAfter(std::uint64_t step) { return kernel::filterFor(step).taps / 2; }

namespace {

// A voice at the output's rate on whole frames: every output frame is one source frame as it
// is, with nothing of its neighbours, so a 16-bit sound at full volume comes out unchanged.
template <class S, unsigned C>
void runUnity(const Voice& v, float* __restrict out, std::uint32_t frames, std::size_t first) {
  const S* __restrict s = reinterpret_cast<const S*>(v.data) + C * first;
  const float gl = v.gainLeft;
  const float gr = v.gainRight;
  for (std::uint32_t i = 0; i < frames; ++i) {
    out[2 * i] += static_cast<float>(s[C * i]) * gl;
    out[2 * i + 1] += static_cast<float>(s[C * i + C - 1]) * gr;
  }
}

// Adds the same frame to every one of `frames`.
void addConstant(float* out, std::uint32_t frames, float left, float right) {
  for (std::uint32_t i = 0; i < frames; ++i) {
    out[2 * i] += left;
    out[2 * i + 1] += right;
  }
}

}  // namespace

std::uint32_t renderSpan(const Voice& voice, float* out, std::uint32_t frames,
                         std::uint64_t position, std::uint64_t step) {
  const std::uint64_t end = std::uint64_t{voice.frames} << 32;
  const std::uint32_t held = std::min(voice.held, voice.frames);
  if (step == std::uint64_t{1} << 32 && (position & 0xFFFFFFFFu) == 0) {
    if (position >= end) return 0;
    const auto first = static_cast<std::uint32_t>(position >> 32);
    if (first >= held) {
      const auto n = std::min(frames, voice.frames - first);
      addConstant(out, n, voice.tail * voice.gainLeft, voice.tail * voice.gainRight);
      return n;
    }
    const auto n = std::min(frames, held - first);
    const bool mono = voice.channels == 1;
    if (voice.form == WorkingForm::s16) {
      (mono ? runUnity<std::int16_t, 1> : runUnity<std::int16_t, 2>)(voice, out, n, first);
    } else {
      (mono ? runUnity<float, 1> : runUnity<float, 2>)(voice, out, n, first);
    }
    return n;
  }
  const kernel::Filter& filter = kernel::filterFor(step);
  // Positions whose whole window lies inside what the block holds, and inside its tail.
  const std::uint32_t before = filter.taps / 2 - 1;
  const std::uint64_t straightFrom = std::uint64_t{before} << 32;
  const std::uint32_t after = filter.taps / 2;
  const std::uint64_t straightTo = held > after ? std::uint64_t{held - after} << 32 : 0;
  const std::uint64_t tailFrom = (std::uint64_t{held} + before) << 32;
  const std::uint64_t tailTo = voice.frames > after ? std::uint64_t{voice.frames - after} << 32 : 0;
  std::uint64_t p = position;
  std::uint32_t done = 0;
  while (done < frames && p < end) {
    std::uint32_t n;
    if (p >= straightFrom && p < straightTo) {
      const std::uint64_t straight = (straightTo - 1 - p) / step + 1;
      n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, straight));
      // A fast voice reads a decimated copy where the copy holds its windows.
      const std::uint32_t halved = step > (std::uint64_t{2} << 32) && voice.halves != nullptr
                                       ? voice.halves->render(voice, out, n, p, step)
                                       : 0;
      if (halved > 0) {
        n = halved;
      } else {
        voice.run(voice, out, n, p, step);
      }
    } else if (p >= tailFrom && p < tailTo) {
      // A window of one value sums to it: the taps sum to 1.
      const std::uint64_t constant = (tailTo - 1 - p) / step + 1;
      n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, constant));
      addConstant(out, n, voice.tail * voice.gainLeft, voice.tail * voice.gainRight);
    } else {
      n = renderSeam(voice, out, frames - done, p, step, filter);
    }
    p += n * step;
    out += 2 * std::size_t{n};
    done += n;
  }
  return done;
}

namespace {

// Adds `frames` output frames of v from v.position into out at v's gains, moving v.position
// and v.repeatsLeft on (v.playing is the caller's). Returns the frames filled, fewer than
// asked when the read ended; `ended` says whether it did, also on the last frame asked.
std::uint32_t renderRead(Voice& v, float* out, std::uint32_t frames, std::uint64_t step,
                         bool& ended) {
  const std::uint32_t asked = frames;
  const std::uint64_t end = std::uint64_t{v.frames} << 32;
  std::uint64_t p = v.position;
  ended = false;
  while (frames > 0) {
    if (p >= end && !wrap(v, p, end)) {
      ended = true;
      v.position = p;
      return asked - frames;
    }
    const std::uint32_t n = renderSpan(v, out, frames, p, step);
    p += n * step;
    out += 2 * std::size_t{n};
    frames -= n;
  }
  // A read that ended exactly on this call's last frame ends now, not on the next.
  if (p >= end && !wrap(v, p, end)) ended = true;
  v.position = p;
  return asked;
}

std::uint16_t framesOf(std::uint32_t ms, std::uint32_t rate) {
  const std::uint64_t n = std::uint64_t{rate} * ms / 1000;
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(n, 1, 0xFFFF));
}

// A raised cosine: the level of a fade at `x` of its length, 0 to 1, its slope 0 at both ends,
// so a fade starts and ends without a corner.
float fadeCurve(float x) { return 0.5f - 0.5f * std::cos(3.14159265f * x); }

// Adds n frames of `from` into out, frame i at gains g + d * (i + 1): two frames a step in one
// vector. The frame number is counted in floats, exactly, rather than the gains summed, so a
// ramp comes out the same however the output splits it.
void addRamped(float* __restrict out, const float* __restrict from, std::uint32_t n, float gl,
               float gr, float dl, float dr) {
  typedef float TwoFrames __attribute__((vector_size(16)));
  const TwoFrames base = {gl, gr, gl, gr};
  const TwoFrames slope = {dl, dr, dl, dr};
  const TwoFrames two = {2.0f, 2.0f, 2.0f, 2.0f};
  TwoFrames k = {1.0f, 1.0f, 2.0f, 2.0f};
  std::uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    TwoFrames s, o;
    std::memcpy(&s, from + 2 * std::size_t{i}, sizeof s);
    std::memcpy(&o, out + 2 * std::size_t{i}, sizeof o);
    o += s * (base + slope * k);
    std::memcpy(out + 2 * std::size_t{i}, &o, sizeof o);
    k += two;
  }
  if (i < n) {
    const auto last = static_cast<float>(i + 1);
    out[2 * i] += from[2 * i] * (gl + dl * last);
    out[2 * i + 1] += from[2 * i + 1] * (gr + dr * last);
  }
}

void stopVoice(Voice& voice, std::uint64_t position) {
  voice.playing = false;
  voice.position = position;
  if (voice.shaping & kShapeRamp) {
    voice.gainLeft = voice.shape.targetLeft;
    voice.gainRight = voice.shape.targetRight;
  }
  voice.shaping = 0;
}

// Frames of a voice whose shaping is under way, up to where it all ends (the rest is the
// plain run's) or the voice stops: each read through the kernels at unit gain into scratch,
// then added at the ramped gains and fade levels.
std::uint32_t renderShaped(Voice& voice, float* out, std::uint32_t frames, std::uint64_t step) {
  constexpr std::uint32_t kChunk = 256;
  alignas(32) float now[2 * kChunk];
  alignas(32) float old[2 * kChunk];
  // Copies of the voice at unit gain, for its own read and for one a move left behind.
  Voice unit = voice;
  unit.gainLeft = unit.gainRight = 1.0f;
  Voice left = unit;
  VoiceShaping& s = voice.shape;
  const float perFrame = 1.0f / static_cast<float>(s.fadeFrames == 0 ? 1 : s.fadeFrames);
  std::uint32_t done = 0;
  while (done < frames && voice.shaping != 0) {
    // A chunk never crosses the end of a ramp or fade, so each is one straight line in it.
    std::uint32_t n = std::min(frames - done, kChunk);
    if (voice.shaping & kShapeRamp) n = std::min(n, s.rampLeft);
    if (voice.shaping & kShapeFade)
      n = std::min<std::uint32_t>(n, s.direction < 0 ? s.level : s.fadeFrames - s.level);
    if (voice.shaping & kShapeOld) n = std::min<std::uint32_t>(n, s.oldLevel);
    if (n == 0) break;  // nothing left to shape; the setters keep this from happening

    std::fill(now, now + 2 * n, 0.0f);
    unit.position = voice.position;
    unit.repeatsLeft = voice.repeatsLeft;
    bool ended = false;
    const std::uint32_t filled = renderRead(unit, now, n, step, ended);
    bool oldEnded = false;
    if (voice.shaping & kShapeOld) {
      std::fill(old, old + 2 * n, 0.0f);
      left.position = s.oldPosition;
      left.repeatsLeft = s.oldRepeats;
      renderRead(left, old, n, step, oldEnded);
      s.oldPosition = left.position;
      s.oldRepeats = left.repeatsLeft;
    }
    float gl = voice.gainLeft, gr = voice.gainRight;
    float dl = 0.0f, dr = 0.0f;
    if (voice.shaping & kShapeRamp) {
      dl = (s.targetLeft - gl) / static_cast<float>(s.rampLeft);
      dr = (s.targetRight - gr) / static_cast<float>(s.rampLeft);
    }
    float* o = out + 2 * std::size_t{done};
    if ((voice.shaping & (kShapeFade | kShapeOld)) == 0) {
      addRamped(o, now, n, gl, gr, dl, dr);
    } else {
      const bool fading = (voice.shaping & kShapeFade) != 0;
      const bool leaving = (voice.shaping & kShapeOld) != 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        const auto k = static_cast<float>(i + 1);
        // Levels at the middle of each frame's step, so a fade's first and last frames are
        // neither silent nor full.
        float level = 1.0f;
        if (fading) {
          const float at = static_cast<float>(s.level) +
                           static_cast<float>(s.direction) * (static_cast<float>(i) + 0.5f);
          level = fadeCurve(at * perFrame);
        }
        o[2 * i] += now[2 * i] * (gl + dl * k) * level;
        o[2 * i + 1] += now[2 * i + 1] * (gr + dr * k) * level;
        if (leaving) {
          const float away =
              fadeCurve((static_cast<float>(s.oldLevel) - static_cast<float>(i) - 0.5f) * perFrame);
          o[2 * i] += old[2 * i] * s.oldGainLeft * away;
          o[2 * i + 1] += old[2 * i + 1] * s.oldGainRight * away;
        }
      }
    }

    if (voice.shaping & kShapeRamp) {
      s.rampLeft -= n;
      if (s.rampLeft == 0) {
        voice.gainLeft = s.targetLeft;
        voice.gainRight = s.targetRight;
        voice.shaping &= static_cast<std::uint8_t>(~kShapeRamp);
      } else {
        voice.gainLeft = gl + dl * static_cast<float>(n);
        voice.gainRight = gr + dr * static_cast<float>(n);
      }
    }
    if (voice.shaping & kShapeOld) {
      s.oldLevel = static_cast<std::uint16_t>(s.oldLevel - n);
      if (s.oldLevel == 0 || oldEnded) voice.shaping &= static_cast<std::uint8_t>(~kShapeOld);
    }
    voice.repeatsLeft = unit.repeatsLeft;
    if (ended) {
      stopVoice(voice, 0);
      return done + filled;
    }
    voice.position = unit.position;
    done += n;
    if (voice.shaping & kShapeFade) {
      s.level = static_cast<std::uint16_t>(s.level + s.direction * static_cast<int>(n));
      if (s.direction < 0 && s.level == 0) {
        stopVoice(voice, voice.position);
        return done;
      }
      if (s.direction > 0 && s.level == s.fadeFrames)
        voice.shaping &= static_cast<std::uint8_t>(~kShapeFade);
    }
  }
  return done;
}

}  // namespace

namespace {

void targetGains(Voice& voice, std::int32_t volume, std::int32_t pan, float& left, float& right) {
  const float amplitude = attenuation(volume) * voice.formatScale;
  left = amplitude * (pan > 0 ? attenuation(-pan) : 1.0f);
  right = amplitude * (pan < 0 ? attenuation(pan) : 1.0f);
}

// The fade's length at `rate`, and the level of a read that is not fading: full.
void fadeLength(Voice& voice, std::uint32_t rate) {
  voice.shape.fadeFrames = framesOf(kFadeMs, rate);
  if (!(voice.shaping & kShapeFade)) voice.shape.level = voice.shape.fadeFrames;
}

}  // namespace

void setGains(Voice& voice, std::int32_t volume, std::int32_t pan) {
  targetGains(voice, volume, pan, voice.gainLeft, voice.gainRight);
  voice.shape.targetLeft = voice.gainLeft;
  voice.shape.targetRight = voice.gainRight;
  voice.shaping &= static_cast<std::uint8_t>(~kShapeRamp);
}

void rampGains(Voice& voice, std::int32_t volume, std::int32_t pan, std::uint32_t rate) {
  if (!voice.playing) {
    setGains(voice, volume, pan);
    return;
  }
  VoiceShaping& s = voice.shape;
  targetGains(voice, volume, pan, s.targetLeft, s.targetRight);
  if (s.targetLeft == voice.gainLeft && s.targetRight == voice.gainRight) {
    voice.shaping &= static_cast<std::uint8_t>(~kShapeRamp);
    return;
  }
  s.rampLeft = framesOf(kGainRampMs, rate);
  voice.shaping |= kShapeRamp;
}

void fadeOut(Voice& voice, std::uint32_t rate) {
  if (!voice.playing) return;
  fadeLength(voice, rate);
  VoiceShaping& s = voice.shape;
  if (s.level == 0) {
    stopVoice(voice, voice.position);
    return;
  }
  s.direction = -1;
  voice.shaping |= kShapeFade;
}

void fadeBackIn(Voice& voice) {
  if (!voice.playing || !(voice.shaping & kShapeFade)) return;
  voice.shape.direction = 1;
  if (voice.shape.level >= voice.shape.fadeFrames)
    voice.shaping &= static_cast<std::uint8_t>(~kShapeFade);
}

void moveTo(Voice& voice, std::uint64_t position, std::uint32_t rate, bool fresh) {
  VoiceShaping& s = voice.shape;
  if (voice.playing) {
    fadeLength(voice, rate);
    const std::uint16_t level = (voice.shaping & kShapeFade) ? s.level : s.fadeFrames;
    // Of two reads already sounding, the louder one is the one kept fading away.
    if (level > 0 && (!(voice.shaping & kShapeOld) || level >= s.oldLevel)) {
      s.oldPosition = voice.position;
      s.oldRepeats = voice.repeatsLeft;
      s.oldLevel = level;
      s.oldGainLeft = voice.gainLeft;
      s.oldGainRight = voice.gainRight;
      voice.shaping |= kShapeOld;
    }
  } else {
    voice.shaping = 0;
    s.fadeFrames = framesOf(kFadeMs, rate);
  }
  if (fresh && (voice.shaping & kShapeRamp)) {
    voice.gainLeft = s.targetLeft;
    voice.gainRight = s.targetRight;
    voice.shaping &= static_cast<std::uint8_t>(~kShapeRamp);
  }
  voice.position = position;
  voice.playing = true;
  if (position >> 32 == 0) {
    voice.shaping &= static_cast<std::uint8_t>(~kShapeFade);
  } else {
    s.level = 0;
    s.direction = 1;
    voice.shaping |= kShapeFade;
  }
}

std::uint32_t renderVoice(Voice& voice, float* out, std::uint32_t frames, std::uint32_t rate) {
  if (!voice.playing || voice.frames == 0 || rate == 0) return 0;
  const std::uint64_t step = stepFor(voice.frequency, rate);
  std::uint32_t done = 0;
  if (voice.shaping != 0) {
    done = renderShaped(voice, out, frames, step);
    if (!voice.playing || done == frames) return done;
    out += 2 * std::size_t{done};
  }
  bool ended = false;
  const std::uint32_t filled = renderRead(voice, out, frames - done, step, ended);
  if (ended) stopVoice(voice, 0);
  return done + filled;
}

void prefetchVoice(const Voice& voice, std::uint32_t frames, std::uint32_t rate) {
  if (!voice.playing || voice.data == nullptr || voice.frames == 0 || rate == 0) return;
  // Every source frame the next `frames` output frames read (up to the block's end: a seam
  // is a few frames). With thousands of voices the hardware's prefetch cannot follow every
  // stream, and each voice's first miss would cost a full trip to memory and a page walk.
  const std::uint64_t step = stepFor(voice.frequency, rate);
  const std::uint64_t span = (std::uint64_t{frames} * step >> 32) + 2 * windowAfter(step);
  const std::size_t frame = std::size_t{voice.channels} * (voice.form == WorkingForm::s16 ? 2 : 4);
  const auto at = static_cast<std::uint32_t>(voice.position >> 32);
  const std::uint32_t before = windowBefore(step);
  const std::uint32_t from = at > before ? at - before : 0;
  const auto to = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::min(voice.held, voice.frames), at + span));
  if (to <= from) return;
  const std::uint8_t* window = voice.data + std::size_t{from} * frame;
  const std::size_t bytes = std::size_t{to - from} * frame;
  for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(window + b);
  __builtin_prefetch(window + bytes - 1);
}

std::uint64_t heardPosition(std::uint64_t mixed, std::uint64_t step, std::uint64_t lag,
                            std::uint64_t run, std::uint32_t frames, bool looping) {
  __extension__ typedef unsigned __int128 Wide;
  const Wide distance = Wide{std::min(lag, run)} * step;
  if (!looping) return mixed > distance ? mixed - static_cast<std::uint64_t>(distance) : 0;
  if (frames == 0) return 0;
  const std::uint64_t end = std::uint64_t{frames} << 32;
  const auto wrapped = static_cast<std::uint64_t>(distance % end);
  const std::uint64_t from = mixed % end;
  return from >= wrapped ? from - wrapped : from + end - wrapped;
}

}  // namespace velmora::portable
