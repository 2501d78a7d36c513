// Prints a hash of the mixer's output for every sample form, channel count, step, kernel set
// and mode (one-shot, looped, counted repeats, ramped, moved and faded), one line a case (and
// one more through the decimated copies for steps above 2), and of the manual output mixing
// many voices into a clipped mix. Two builds that print the same lines render the same
// samples, byte for byte:
//   velmora_bench_mixer_reference > before.txt; ...; diff before.txt after.txt
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mixer_scenario.h"
#include "platform/linux/engine/halves.h"

namespace {

using namespace velmora;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 3001;
constexpr std::uint32_t kPeriod = 512;
constexpr std::uint32_t kPeriods = 6;

std::uint64_t hashOf(const std::vector<float>& samples) {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the bytes
  const auto* b = reinterpret_cast<const unsigned char*>(samples.data());
  for (std::size_t i = 0; i < samples.size() * sizeof(float); ++i) {
    h ^= b[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

enum class Mode { once, loop, repeats, shaped };
const char* const kModeNames[] = {"once", "loop", "repeats", "shaped"};

std::vector<float> renderCase(const std::vector<std::uint8_t>& samples, unsigned channels,
                              unsigned bits, std::uint32_t frequency, engine::KernelSet set,
                              Mode mode, bool halved = false) {
  engine::Voice v;
  v.data = samples.data();
  v.frames = kFrames;
  v.blockAlign = channels * bits / 8;
  v.frequency = frequency;
  v.playing = true;
  v.looping = mode != Mode::once;
  v.repeatsLeft = mode == Mode::repeats ? 2 : engine::kRepeatEndlessly;
  v.position = (std::uint64_t{13} << 32) + 0x12345678u;
  engine::bindFormat(v, channels, bits, set);
  engine::prepareFrequency(frequency, kRate);
  engine::setGains(v, -300, 1200);
  // A buffer set this fast plays from decimated copies where they hold its windows.
  const auto halves = halved ? engine::Halves::make(v, engine::stepFor(frequency, kRate)) : nullptr;
  v.halves = halves.get();
  std::vector<float> out(2 * std::size_t{kPeriod} * kPeriods, 0.0f);
  for (std::uint32_t p = 0; p < kPeriods; ++p) {
    if (mode == Mode::shaped) {
      if (p == 1) engine::rampGains(v, 0, -2500, kRate);
      if (p == 2)
        engine::moveTo(v, (std::uint64_t{kFrames - 40} << 32) + 0x80000000u, kRate, false);
      if (p == 4) engine::fadeOut(v, kRate);
    }
    engine::renderVoice(v, out.data() + 2 * std::size_t{p} * kPeriod, kPeriod, kRate);
  }
  return out;
}

}  // namespace

int main() {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(0, 255);
  const engine::KernelSet sets[] = {engine::KernelSet::plain, engine::KernelSet::sse41,
                                    engine::KernelSet::avx2};
  const char* const setNames[] = {"plain", "sse4.1", "avx2"};
  const std::uint32_t frequencies[] = {100,   22050, 24000, 45600,  47999,  48000,  48001,
                                       72000, 95999, 96000, 120000, 130000, 192000, 200000};
  for (unsigned bits : {8u, 16u, 24u, 32u}) {
    for (unsigned channels : {1u, 2u}) {
      std::vector<std::uint8_t> source(std::size_t{kFrames} * channels * bits / 8);
      for (auto& b : source) b = static_cast<std::uint8_t>(byte(random));
      for (std::uint32_t frequency : frequencies) {
        for (int set = 0; set < 3; ++set) {
          for (int mode = 0; mode < 4; ++mode) {
            const auto out =
                renderCase(source, channels, bits, frequency, sets[set], static_cast<Mode>(mode));
            std::printf("voice %2u-bit %uch %6u Hz %-6s %-7s %016llx\n", bits, channels, frequency,
                        setNames[set], kModeNames[mode],
                        static_cast<unsigned long long>(hashOf(out)));
            if (frequency <= 2 * kRate) continue;
            const auto halved = renderCase(source, channels, bits, frequency, sets[set],
                                           static_cast<Mode>(mode), true);
            std::printf("halved %2u-bit %uch %6u Hz %-6s %-7s %016llx\n", bits, channels, frequency,
                        setNames[set], kModeNames[mode],
                        static_cast<unsigned long long>(hashOf(halved)));
          }
        }
      }
    }
  }
  // The output: many loud voices, so the mix clips, in periods the output splits; the buffers
  // filled through Lock and Unlock at every depth.
  for (int bits : {16, 8, 24, 32}) {
    for (int channels : {1, 2}) {
      for (int step : {95, 100, 400}) {
        const bench::Scenario s{64, channels, bits, step / 100.0};
        bench::PortableDevice device;
        if (!device.open(s)) return 1;
        std::vector<float> out(2 * 1500);
        std::vector<float> all;
        for (int p = 0; p < 4; ++p) {
          device.render(out.data(), 1500);
          all.insert(all.end(), out.begin(), out.end());
        }
        // The 16-bit lines as they were before the other depths came in.
        const std::string depth = bits == 16 ? "" : std::to_string(bits) + "-bit ";
        std::printf("output %s%dch step %.2f %016llx\n", depth.c_str(), channels, step / 100.0,
                    static_cast<unsigned long long>(hashOf(all)));
      }
    }
  }
  return 0;
}
