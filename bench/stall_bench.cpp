// How long the exports take while a hostile MIDI file plays on a real output (SDL's dummy
// driver, whose thread mixes in real time): every track a note at tick 0 and nothing else, so
// the whole piece is one tick long and every event falls at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/devices/manual_device.h"
#include "platform/linux/engine/output.h"
#include "velmora.h"

namespace {

namespace fs = std::filesystem;

void putBe16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void putBe32(std::string& out, std::uint32_t v) {
  putBe16(out, v >> 16);
  putBe16(out, v & 0xFFFF);
}

// `tracks` tracks, each of `notes` note-ons at tick 0 (running status after the first) and an
// end of track: 65535 tracks of one note are a 1 MB file, of 81 notes 16 MiB.
fs::path hostileMidi(std::uint32_t tracks, std::uint32_t notes) {
  const std::string name =
      "velmora-stall-" + std::to_string(tracks) + "x" + std::to_string(notes) + ".mid";
  const fs::path path = fs::temp_directory_path() / name;
  std::string body = {0x00, static_cast<char>(0x90), 0x3C, 0x64};
  for (std::uint32_t i = 1; i < notes; ++i) body += {0x00, 0x3C, 0x64};
  body += {0x00, static_cast<char>(0xFF), 0x2F, 0x00};
  std::string file = "MThd";
  putBe32(file, 6);
  putBe16(file, 1);
  putBe16(file, tracks);
  putBe16(file, 96);
  for (std::uint32_t t = 0; t < tracks; ++t) {
    file += "MTrk";
    putBe32(file, static_cast<std::uint32_t>(body.size()));
    file += body;
  }
  std::ofstream(path, std::ios::binary)
      .write(file.data(), static_cast<std::streamsize>(file.size()));
  return path;
}

// A looping sound in slot 0 for the sound side's calls to read.
fs::path toneWave() {
  const fs::path path = fs::temp_directory_path() / "velmora-stall-tone.wav";
  std::string data;
  for (int i = 0; i < 48000; ++i) putBe16(data, static_cast<std::uint32_t>(i * 7919) & 0xFFFF);
  std::string file = "RIFF";
  auto le32 = [&file](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
  };
  le32(36 + static_cast<std::uint32_t>(data.size()));
  file += "WAVEfmt ";
  le32(16);
  const char format[] = {
      1, 0, 1,  0, static_cast<char>(0x80), static_cast<char>(0xBB), 0, 0, 0, 0x77, 1, 0,
      2, 0, 16, 0};
  file.append(format, sizeof format);
  file += "data";
  le32(static_cast<std::uint32_t>(data.size()));
  file += data;
  std::ofstream(path, std::ios::binary)
      .write(file.data(), static_cast<std::streamsize>(file.size()));
  return path;
}

// The calls a host makes while music plays, in turn; DMPause and DMPlay together every 100th.
std::int32_t oneCall(std::size_t i) {
  switch (i % 8) {
    case 0: return DSGetPos(0);
    case 1: return DSStatus(0);
    case 2: return DMPos();
    case 3: return DMState();
    case 4: return DSGetVol(0);
    case 5: return DSSetPan(0, static_cast<std::int32_t>(i % 2000) - 1000);
    case 6: return DMLen();
    default: return i % 100 == 7 ? DMPause() + DMPlay() : DSGetFreq(0);
  }
}

// Arguments: tracks, notes a track, calls. Reports the calls' latency percentiles in ms, how
// far the music got, and how long DMBye and DSBye then took together.
void BM_ExportsWhileHostileMidiPlays(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const fs::path midi = hostileMidi(static_cast<std::uint32_t>(state.range(0)),
                                    static_cast<std::uint32_t>(state.range(1)));
  const fs::path tone = toneWave();
  const auto calls = static_cast<std::size_t>(state.range(2));
  std::vector<double> ms(calls);
  for (auto _ : state) {
    if (DSInit(4, 0, nullptr) != 0 || DSLoad(tone.c_str(), 0) != 0 || DSLoop(0) != 0 ||
        DMInit() != 0 || DMLoad(midi.c_str()) != 0 || DMPlay() != 0) {
      state.SkipWithError("setup failed");
      break;
    }
    for (std::size_t i = 0; i < calls; ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(oneCall(i));
      ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
      // Spread over the playing: 10,000 calls take about three seconds.
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    state.counters["music_ticks"] = DMPos();
    const auto bye = std::chrono::steady_clock::now();
    DMBye();
    DSBye();
    state.counters["bye_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - bye).count();
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&ms](double q) {
    const auto i = static_cast<std::size_t>(q * static_cast<double>(ms.size()));
    return ms[std::min(ms.size() - 1, i)];
  };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["p999_ms"] = at(0.999);
  state.counters["max_ms"] = ms.back();
  state.counters["file_MB"] = static_cast<double>(fs::file_size(midi)) / 1e6;
  fs::remove(midi);
  fs::remove(tone);
}

// Arguments as above, without the calls: one second of the same music rendered through the
// manual output in device periods, and how much faster than the listener hears it that went.
void BM_RenderHostileMidi(benchmark::State& state) {
  const fs::path midi = hostileMidi(static_cast<std::uint32_t>(state.range(0)),
                                    static_cast<std::uint32_t>(state.range(1)));
  velmora::engine::useManualOutput(48000);
  std::vector<float> out(2 * 480);
  double seconds = 0;
  for (auto _ : state) {
    if (DMInit() != 0 || DMLoad(midi.c_str()) != 0 || DMPlay() != 0) {
      state.SkipWithError("setup failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int period = 0; period < 100; ++period) velmora::engine::renderManual(out.data(), 480);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DMBye();
  }
  state.counters["realtime_factor"] = seconds > 0 ? 1.0 / seconds : 0;
  velmora::engine::useDeviceOutput();
  fs::remove(midi);
}

BENCHMARK(BM_RenderHostileMidi)
    ->Args({65535, 1})
    ->Args({65535, 81})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_ExportsWhileHostileMidiPlays)
    ->Args({65535, 1, 10000})
    ->Args({65535, 81, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
