// Renders a fixed number of periods of one mixer benchmark set-up, for counting its
// instructions with callgrind (bench/callgrind.sh): only renderPeriods is counted.
//   velmora_bench_mixer_periods ENGINE VOICES CHANNELS BITS STEP_HUNDREDTHS PERIODS
// ENGINE: portable (the device on the manual output), plain, sse4.1, avx2 (the mixer's voices
// with that kernel set), linear, bsinc24 (OpenAL Soft).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mixer_scenario.h"

namespace {

using namespace velmora;
using namespace velmora::bench;

template <class Mix>
__attribute__((noinline)) void renderPeriods(Mix& mix, float* out, int periods) {
  for (int i = 0; i < periods; ++i) mix.render(out);
}

template <class Mix>
int run(Mix& mix, int periods) {
  std::vector<float> out(2 * kPeriod);
  mix.render(out.data());  // first touches outside the count
  renderPeriods(mix, out.data(), periods);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s ENGINE VOICES CHANNELS BITS STEP_HUNDREDTHS PERIODS\n",
                 argv[0]);
    return 2;
  }
  const std::string engine = argv[1];
  const Scenario s{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                   std::atoi(argv[5]) / 100.0};
  const int periods = std::atoi(argv[6]);
  if (engine == "portable") {
    auto mix = std::make_unique<PortableDevice>();
    if (!mix->open(s)) return 1;
    return run(*mix, periods);
  }
  if (engine == "linear" || engine == "bsinc24") {
    auto mix = std::make_unique<OpenAL>();
    if (!mix->open(s, engine == "linear" ? "Linear" : "23rd order Sinc")) return 1;
    return run(*mix, periods);
  }
  const engine::KernelSet set = engine == "plain"    ? engine::KernelSet::plain
                                : engine == "sse4.1" ? engine::KernelSet::sse41
                                                     : engine::KernelSet::avx2;
  PortableVoices mix(s, set);
  return run(mix, periods);
}
