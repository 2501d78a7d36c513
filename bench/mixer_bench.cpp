// Mixer cost per voice per output frame, and the resampler's quality: the portable mixer
// (through the manual output, and its kernel sets driven directly) beside OpenAL Soft's
// loopback device with its linear and its 24-tap band-limited sinc resampler, in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mixer_scenario.h"
#include "spectrum.h"

namespace {

using namespace velmora;
using namespace velmora::bench;

const char* const kResamplers[] = {"Linear", "23rd order Sinc"};
const char* const kResamplerLabels[] = {"linear", "bsinc24"};
const engine::KernelSet kKernelSets[] = {engine::KernelSet::plain, engine::KernelSet::sse41,
                                         engine::KernelSet::avx2};
const char* const kKernelLabels[] = {"plain", "sse4.1", "avx2"};

Scenario scenarioOf(const benchmark::State& state) {
  return Scenario{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                  static_cast<int>(state.range(2)), static_cast<double>(state.range(3)) / 100.0};
}

// The time per voice per output frame, in nanoseconds (counted in billions, inverted rate).
void perVoiceFrame(benchmark::State& state, int voices) {
  state.counters["ns_per_voice_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * voices * kPeriod / 1e9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Mix>
void timeRenders(benchmark::State& state, Mix& mix, int voices) {
  std::vector<float> out(2 * kPeriod);
  for (auto _ : state) {
    mix.render(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  perVoiceFrame(state, voices);
}

// Args: voices, channels, bits, step in hundredths.
void BM_Portable(benchmark::State& state) {
  const Scenario s = scenarioOf(state);
  auto mix = std::make_unique<PortableDevice>();
  if (!mix->open(s)) {
    state.SkipWithError("no manual output");
    return;
  }
  timeRenders(state, *mix, s.voices);
}

// The same with every voice's pan changed before every period: what gain ramps cost.
void BM_PortablePanEveryPeriod(benchmark::State& state) {
  const Scenario s = scenarioOf(state);
  auto mix = std::make_unique<PortableDevice>();
  if (!mix->open(s)) {
    state.SkipWithError("no manual output");
    return;
  }
  std::vector<float> out(2 * kPeriod);
  for (auto _ : state) {
    mix->swingPans();
    mix->render(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  perVoiceFrame(state, s.voices);
}

// Args: voices, channels, bits, step in hundredths, kernel set (plain, sse4.1, avx2).
void BM_PortableKernels(benchmark::State& state) {
  const Scenario s = scenarioOf(state);
  PortableVoices mix(s, kKernelSets[state.range(4)]);
  timeRenders(state, mix, s.voices);
  state.SetLabel(kKernelLabels[state.range(4)]);
}

// Args: voices, channels, bits, step in hundredths, resampler (linear, bsinc24).
void BM_OpenALSoft(benchmark::State& state) {
  const Scenario s = scenarioOf(state);
  auto mix = std::make_unique<OpenAL>();
  if (!mix->open(s, kResamplers[state.range(4)])) {
    state.SkipWithError("OpenAL Soft set-up failed");
    return;
  }
  timeRenders(state, *mix, s.voices);
  state.SetLabel(kResamplerLabels[state.range(4)]);
}

// Every format at 512 voices and every step, the widest tables of each octave (1.9, 3.8)
// among them; every voice count for 16-bit at 0.95.
void portableArgs(benchmark::internal::Benchmark* b) {
  for (int channels : {1, 2})
    for (int bits : {8, 16, 24, 32})
      for (int step : {50, 95, 150, 190, 250, 380, 400}) b->Args({512, channels, bits, step});
  for (int channels : {1, 2})
    for (int voices : {1, 8, 64, 3072, 8192}) b->Args({voices, channels, 16, 95});
  b->ArgNames({"voices", "channels", "bits", "step"});
}
void kernelArgs(benchmark::internal::Benchmark* b) {
  for (int set = 0; set < 3; ++set)
    for (int channels : {1, 2})
      for (int bits : {8, 16, 24, 32}) b->Args({512, channels, bits, 95, set});
  b->ArgNames({"voices", "channels", "bits", "step", "kernels"});
}
void openalArgs(benchmark::internal::Benchmark* b) {
  for (int resampler = 0; resampler < 2; ++resampler) {
    for (int channels : {1, 2}) {
      for (int step : {50, 95, 150, 250, 400}) b->Args({512, channels, 16, step, resampler});
      for (int voices : {1, 8, 64, 3072, 8192}) b->Args({voices, channels, 16, 95, resampler});
    }
  }
  b->ArgNames({"voices", "channels", "bits", "step", "resampler"});
}

BENCHMARK(BM_Portable)->Apply(portableArgs);
BENCHMARK(BM_PortablePanEveryPeriod)
    ->Args({512, 1, 16, 95})
    ->Args({512, 2, 16, 95})
    ->ArgNames({"voices", "channels", "bits", "step"});
BENCHMARK(BM_PortableKernels)->Apply(kernelArgs);
BENCHMARK(BM_OpenALSoft)->Apply(openalArgs);

// Quality, measured on the output as the tests measure it: a 16-bit 44100 Hz sine looped and
// played at `frequency` into the 48000 Hz output, its left channel after 1000 frames.
constexpr double kToneAmplitude = 30000.0;

std::vector<std::uint8_t> toneBytes(double hz) {
  std::vector<std::uint8_t> bytes(2 * kSourceRate);
  for (std::uint32_t i = 0; i < kSourceRate; ++i) {
    const auto s = static_cast<std::int16_t>(std::lround(
        kToneAmplitude * std::sin(2.0 * 3.14159265358979323846 * hz * i / kSourceRate)));
    std::memcpy(bytes.data() + 2 * i, &s, 2);
  }
  return bytes;
}

std::vector<double> leftOf(const std::vector<float>& stereo) {
  std::vector<double> left(stereo.size() / 2);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
  return left;
}

// engine 0: the portable mixer; 1, 2: OpenAL Soft's linear and bsinc24 resamplers.
std::vector<double> playedTone(int engine, double hz, DWORD frequency, std::uint32_t frames) {
  const std::vector<std::uint8_t> bytes = toneBytes(hz);
  const Scenario s{1, 1, 16, static_cast<double>(frequency) / kOutputRate};
  std::vector<float> out(2 * std::size_t{frames + 1000});
  auto renderAll = [&](auto& mix) {
    for (std::uint32_t at = 0; at < frames + 1000; at += kPeriod)
      mix.render(out.data() + 2 * std::size_t{at}, std::min(kPeriod, frames + 1000 - at));
  };
  if (engine == 0) {
    PortableDevice mix;
    if (mix.open(s, &bytes)) renderAll(mix);
  } else {
    OpenAL mix;
    if (mix.open(s, kResamplers[engine - 1], &bytes)) renderAll(mix);
  }
  out.erase(out.begin(), out.begin() + 2000);
  return leftOf(out);
}

// Counters: THD+N of a 1 kHz, a 15 kHz and an 18 kHz sine at 45600 Hz (0.95 of the output
// rate) and of a 3 kHz one at 200000 Hz (13.6 kHz once played), the
// level of an 18 kHz sine against a 1 kHz one there, and at 200000 Hz (4.17 times the output
// rate) the level of a 9 kHz sine (40.8 kHz once played, which a 48 kHz output cannot carry:
// what comes out is its alias) against a 3 kHz one (13.6 kHz). Args: the engine.
void BM_Quality(benchmark::State& state) {
  const int engine = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double ref = test::toneGainDb(playedTone(engine, 1000.0, 45600, 16384), 1.0);
    state.counters["thdn_1k_dB"] = test::thdPlusNoiseDb(playedTone(engine, 1000.0, 45600, 65536));
    state.counters["thdn_15k_dB"] = test::thdPlusNoiseDb(playedTone(engine, 15000.0, 45600, 65536));
    state.counters["thdn_18k_dB"] = test::thdPlusNoiseDb(playedTone(engine, 18000.0, 45600, 65536));
    state.counters["thdn_3k_at_200000_dB"] =
        test::thdPlusNoiseDb(playedTone(engine, 3000.0, 200000, 65536));
    state.counters["gain_18k_dB"] =
        test::toneGainDb(playedTone(engine, 18000.0, 45600, 16384), 1.0) - ref;
    const double kept = test::toneGainDb(playedTone(engine, 3000.0, 200000, 16384), 1.0);
    state.counters["alias_9k_at_200000_dB"] =
        test::toneGainDb(playedTone(engine, 9000.0, 200000, 16384), 1.0) - kept;
  }
  state.SetLabel(engine == 0 ? "portable" : kResamplerLabels[engine - 1]);
}
BENCHMARK(BM_Quality)->DenseRange(0, 2)->ArgName("engine")->Iterations(1);

}  // namespace
