#include "platform/linux/engine/halves.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/linux/engine/mixer.h"
#include "platform/linux/engine/filter_bank.h"
#include "platform/linux/engine/kernels.h"

namespace velmora::engine {
namespace {

constexpr double kPi = std::numbers::pi;
using kernel::besselI0;

// ---- The halving filter ----

// A Kaiser-windowed sinc of 129 taps (beta 10), flat to 0.8 of the halved rate's Nyquist
// frequency and about 100 dB down from the Nyquist frequency itself: what folds back lands
// above it, and every copy's table (a step of 1 to 2) keeps to 0.8 of it or less. Not a
// half-band filter: one with its transition centred on the Nyquist frequency would fold a tone
// just above it back to just below, where a copy played at a step a little over 1 carries it.
constexpr int kHalfReach = 64;

struct HalfBand {
  float taps[kHalfReach + 1];  // taps[m] weighs the frames m either side
  HalfBand() {
    const double beta = 10.0, cutoff = 0.225;  // cycles a frame: between 0.2 and 0.25
    double sum = 0.0, h[kHalfReach + 1];
    for (int m = 0; m <= kHalfReach; ++m) {
      const double r = m / (kHalfReach + 1.0);
      const double window = besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
      const double x = 2.0 * kPi * cutoff * m;
      h[m] = (m == 0 ? 1.0 : std::sin(x) / x) * window;
      sum += m == 0 ? h[m] : 2.0 * h[m];
    }
    // The taps sum to 1, so a constant passes unchanged.
    for (int m = 0; m <= kHalfReach; ++m) taps[m] = static_cast<float>(h[m] / sum);
  }
};

const HalfBand& halfBand() {
  static const HalfBand h;
  return h;
}

template <class S>
S stored(float x) {
  if constexpr (std::is_same_v<S, std::int16_t>) {
    // A copy of a sound near full scale may ring past it: it saturates.
    return static_cast<std::int16_t>(std::lrint(std::clamp(x, -32768.0f, 32767.0f)));
  } else {
    return x;
  }
}

// Halves `frames` frames of C channels at `in` into (frames + 1) / 2 at `out`, in valueOf's
// units. Frames past the input are `tail` and before it 0: the copy is exact only where its
// window lies inside.
template <class In, class S, unsigned C>
void halve(const In* in, std::uint32_t frames, float tail, S* out) {
  const HalfBand& h = halfBand();
  const std::int64_t n = frames;
  auto at = [&](std::int64_t i, unsigned c) -> float {
    if (i < 0) return 0.0f;
    if (i >= n) return tail;
    return static_cast<float>(valueOf(in[C * static_cast<std::size_t>(i) + c]));
  };
  // A copy frame near either end, its window read through `at`.
  auto edge = [&](std::int64_t j, unsigned c) {
    const std::int64_t i = 2 * j;
    float sum = 0.0f;
    for (int m = 1; m <= kHalfReach; ++m) sum += h.taps[m] * (at(i - m, c) + at(i + m, c));
    sum += h.taps[0] * at(i, c);
    out[C * static_cast<std::size_t>(j) + c] = stored<S>(sum);
  };
  const std::int64_t copies = (n + 1) / 2;
  // Copy frames whose whole window lies inside: 2j - 64 >= 0 and 2j + 64 < n.
  constexpr std::int64_t kFirst = kHalfReach / 2;
  const std::int64_t last = n > 2 * kHalfReach ? (n - kHalfReach - 1) / 2 : kFirst - 1;
  for (std::int64_t j = 0; j < std::min(kFirst, copies); ++j)
    for (unsigned c = 0; c < C; ++c) edge(j, c);
  // The inside a block of copy frames at a time, each channel's window frames split into the
  // even and the odd ones, so that every tap is one run over the block in vectors. Each frame
  // sums its taps in the same order as edge does, and comes out the same.
  constexpr int kBlock = 64;
  constexpr int kSpan = kBlock + kHalfReach;
  for (std::int64_t first = kFirst; first <= last; first += kBlock) {
    const int count = static_cast<int>(std::min<std::int64_t>(kBlock, last - first + 1));
    // Window frame 2 * first - 64 + t is even[t / 2] or odd[t / 2]; frames past the inside
    // that a block's tail reads are never stored.
    const std::int64_t base = 2 * first - kHalfReach;
    for (unsigned c = 0; c < C; ++c) {
      float even[kSpan], odd[kSpan], sum[kBlock];
      for (int t = 0; t < kSpan; ++t) {
        even[t] = at(base + 2 * t, c);
        odd[t] = at(base + 2 * t + 1, c);
      }
      for (int q = 0; q < kBlock; ++q) sum[q] = 0.0f;
      for (int m = 1; m <= kHalfReach; ++m) {
        const float tap = h.taps[m];
        const int r = m / 2;
        // Frames 2q + 64 - m and 2q + 64 + m of the window.
        const float* before = m % 2 == 0 ? even + kFirst - r : odd + kFirst - 1 - r;
        const float* after = m % 2 == 0 ? even + kFirst + r : odd + kFirst + r;
        for (int q = 0; q < kBlock; ++q) sum[q] += tap * (before[q] + after[q]);
      }
      for (int q = 0; q < count; ++q) {
        const float total = sum[q] + h.taps[0] * even[kFirst + q];
        out[C * static_cast<std::size_t>(first + q) + c] = stored<S>(total);
      }
    }
  }
  for (std::int64_t j = std::max(kFirst, last + 1); j < copies; ++j)
    for (unsigned c = 0; c < C; ++c) edge(j, c);
}

// The copy a step above 2 reads: k for a step in [2^k, 2^(k + 1)).
unsigned levelOf(std::uint64_t step) {
  return static_cast<unsigned>(63 - __builtin_clzll(step)) - 32;
}

// The kernels of the voice's set over a given table, for copies held as Copy.
template <class S, class Copy, unsigned C>
kernel::RenderOver overOf(RenderRun run) {
#ifdef VELMORA_MIXER_X86
  if (run == kernel::runAvx2<S, C>) return kernel::runAvx2Over<Copy, C>;
  if (run == kernel::runSse41<S, C>) return kernel::runSse41Over<Copy, C>;
#endif
  if (run == kernel::runPlain<S, C>) return kernel::runPlainOver<Copy, C>;
  return nullptr;
}

// Those that play the voice's copies: 16-bit integers for 8- and 16-bit samples, floats for
// 24- and 32-bit ones.
kernel::RenderOver overFor(const Voice& voice) {
  const bool mono = voice.channels == 1;
  switch (voice.form) {
    case SampleForm::u8:
      return (mono ? overOf<std::uint8_t, std::int16_t, 1>
                   : overOf<std::uint8_t, std::int16_t, 2>)(voice.run);
    case SampleForm::s16:
      return (mono ? overOf<std::int16_t, std::int16_t, 1>
                   : overOf<std::int16_t, std::int16_t, 2>)(voice.run);
    case SampleForm::s24:
      return (mono ? overOf<Packed24, float, 1> : overOf<Packed24, float, 2>)(voice.run);
    case SampleForm::s32:
      return (mono ? overOf<Packed32, float, 1> : overOf<Packed32, float, 2>)(voice.run);
  }
  return nullptr;
}

// Halves `frames` frames of the voice's samples or of a copy (`in`, held as In) into `out`.
template <class In, class S>
void halveAll(const std::uint8_t* in, unsigned channels, std::uint32_t frames, float tail,
              std::uint8_t* out) {
  const auto* from = reinterpret_cast<const In*>(in);
  auto* to = reinterpret_cast<S*>(out);
  (channels == 1 ? halve<In, S, 1> : halve<In, S, 2>)(from, frames, tail, to);
}

// The first copy from the voice's own samples, as the copies hold them (S).
template <class S>
void halveSamples(const Voice& voice, std::uint32_t frames, std::uint8_t* out) {
  const unsigned channels = voice.channels;
  switch (voice.form) {
    case SampleForm::u8:
      halveAll<std::uint8_t, S>(voice.data, channels, frames, voice.tail, out);
      break;
    case SampleForm::s16:
      halveAll<std::int16_t, S>(voice.data, channels, frames, voice.tail, out);
      break;
    case SampleForm::s24:
      halveAll<Packed24, S>(voice.data, channels, frames, voice.tail, out);
      break;
    case SampleForm::s32:
      halveAll<Packed32, S>(voice.data, channels, frames, voice.tail, out);
      break;
  }
}

}  // namespace

// One copy: its frames (16-bit integers for 8- and 16-bit voices, else floats, in valueOf's
// units), and the frames [from, to) it holds exactly.
struct Halves::Level {
  std::unique_ptr<std::uint8_t[]> data;
  std::uint32_t frames = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

Halves::~Halves() = default;

std::unique_ptr<Halves> Halves::make(const Voice& voice, std::uint64_t step) {
  if (step <= (std::uint64_t{2} << 32) || voice.data == nullptr || voice.frames == 0)
    return nullptr;
  prepareHalvesFor(step);
  const unsigned count = levelOf(step);
  const unsigned channels = voice.channels;
  const bool integers = readsAsInt16(voice.form);
  const std::size_t sample = integers ? 2 : 4;
  std::unique_ptr<Halves> halves(new (std::nothrow) Halves);
  if (halves == nullptr) return nullptr;
  halves->levels_.reset(new (std::nothrow) Level[count]);
  if (halves->levels_ == nullptr) return nullptr;
  halves->count_ = count;
  halves->run_ = overFor(voice);
  if (halves->run_ == nullptr) return nullptr;
  const std::uint8_t* in = voice.data;
  std::uint32_t frames = std::min(voice.held, voice.frames);
  std::uint32_t from = 0, to = frames;
  float tail = voice.tail;
  for (unsigned k = 0; k < count; ++k) {
    Level& level = halves->levels_[k];
    level.frames = (frames + 1) / 2;
    const std::size_t bytes = std::size_t{level.frames} * channels * sample;
    level.data.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (level.data == nullptr) return nullptr;
    halves->bytes_ += bytes;
    std::uint8_t* out = level.data.get();
    if (k == 0) {
      (integers ? halveSamples<std::int16_t> : halveSamples<float>)(voice, frames, out);
    } else if (integers) {
      halveAll<std::int16_t, std::int16_t>(in, channels, frames, tail, out);
    } else {
      halveAll<float, float>(in, channels, frames, tail, out);
    }
    // Copy frame j reads frames 2j - 64 to 2j + 64 of the one before.
    level.from = (from + kHalfReach + 1) / 2;
    level.to = to >= kHalfReach + 1 ? (to - kHalfReach - 1) / 2 + 1 : 0;
    level.to = std::max(level.to, level.from);
    from = level.from;
    to = level.to;
    in = out;
    frames = level.frames;
  }
  return halves;
}

bool Halves::covers(std::uint64_t step) const { return levelOf(step) <= count_; }

std::size_t Halves::bytes() const { return bytes_; }

Halves::Copy Halves::copyFor(const Voice& voice, std::uint64_t step) const {
  const unsigned k = levelOf(step);
  if (k == 0 || k > count_) return {};
  const Level& level = levels_[k - 1];
  const std::size_t sample = readsAsInt16(voice.form) ? 2 : 4;
  return {level.data.get(), level.frames, sample * voice.channels, k};
}

std::uint32_t Halves::render(const Voice& voice, float* out, std::uint32_t frames,
                             std::uint64_t position, std::uint64_t step,
                             std::uint32_t& until) const {
  until = frames;
  const unsigned k = levelOf(step);
  if (k == 0 || k > count_) return 0;
  // A copy plays through a table of nearest rows (until one is built for its step: none).
  const kernel::Filter& filter = kernel::filterFor(step >> k);
  if (!filter.nearest) return 0;
  const Level& level = levels_[k - 1];
  const std::uint64_t at = position >> k;
  const std::uint64_t by = step >> k;
  // Positions whose whole window lies inside what the copy holds exactly.
  const std::uint64_t lo = std::uint64_t{level.from + filter.taps / 2 - 1} << 32;
  if (level.to < filter.taps / 2) return 0;
  const std::uint64_t hi = std::uint64_t{level.to - filter.taps / 2} << 32;
  if (at >= hi) return 0;
  if (at < lo) {
    // The sound itself serves up to where the copy begins to, not the whole span: its
    // table for this step has far fewer phases than the copy's.
    until = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, (lo - at + by - 1) / by));
    return 0;
  }
  const auto n =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, (hi - 1 - at) / by + 1));
  Voice copy = voice;
  copy.data = level.data.get();
  copy.frames = level.frames;
  copy.held = level.frames;
  run_(copy, filter, out, n, at, by);
  return n;
}

void prepareHalvesFor(std::uint64_t step) {
  if (step <= (std::uint64_t{2} << 32)) return;
  kernel::prepareStep(step >> levelOf(step));
}

}  // namespace velmora::engine
