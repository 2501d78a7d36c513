// A host that starts and ends the music over and over, playing MIDI each time: the resident
// size after the first cycle and after the last, which must stay flat.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/devices/manual_device.h"
#include "platform/linux/engine/output.h"
#include "velmora.h"

namespace {

namespace fs = std::filesystem;

// A quarter note of middle C at 96 to the quarter, then a quarter's rest.
fs::path tune() {
  const fs::path path = fs::temp_directory_path() / "velmora-cycle.mid";
  const std::string track = {0x00,
                             static_cast<char>(0xC0),
                             0x00,
                             0x00,
                             static_cast<char>(0x90),
                             0x3C,
                             0x64,
                             0x60,
                             static_cast<char>(0x80),
                             0x3C,
                             0x00,
                             0x60,
                             static_cast<char>(0xFF),
                             0x2F,
                             0x00};
  std::string file = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                      1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<char>(track.size())};
  file += track;
  std::ofstream(path, std::ios::binary)
      .write(file.data(), static_cast<std::streamsize>(file.size()));
  return path;
}

long residentKb() {
  malloc_trim(0);
  long pages = 0;
  long resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

bool cycle(const fs::path& midi, std::vector<float>& out) {
  if (DMInit() != 0 || DMLoad(midi.c_str()) != 0 || DMPlay() != 0) return false;
  velmora::engine::renderManual(out.data(), static_cast<std::uint32_t>(out.size() / 2));
  return DMBye() == 0;
}

// Argument: cycles (20 is for a run under valgrind). Each is DMInit, DMLoad of a MIDI file,
// DMPlay, 100 ms rendered, DMBye.
void BM_MusicInitByeCycles(benchmark::State& state) {
  velmora::engine::useManualOutput(48000);
  const fs::path midi = tune();
  std::vector<float> out(2 * 4800);
  const auto cycles = static_cast<long>(state.range(0));
  long first = 0;
  long last = 0;
  for (auto _ : state) {
    if (!cycle(midi, out)) {
      state.SkipWithError("a cycle failed");
      break;
    }
    first = residentKb();
    for (long i = 1; i < cycles; ++i) {
      if (!cycle(midi, out)) {
        state.SkipWithError("a cycle failed");
        break;
      }
    }
    last = residentKb();
  }
  state.counters["cycles"] = static_cast<double>(cycles);
  state.counters["rss_first_kB"] = static_cast<double>(first);
  state.counters["rss_last_kB"] = static_cast<double>(last);
  state.counters["rss_growth_kB"] = static_cast<double>(last - first);
  velmora::engine::useDeviceOutput();
  fs::remove(midi);
}

BENCHMARK(BM_MusicInitByeCycles)->Arg(20)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
