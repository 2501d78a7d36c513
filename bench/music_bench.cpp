// Whether music keeps the output at real time: SDL's disk driver with no delay mixes as fast
// as it can, so the audio seconds it writes per wall second is how much faster than real time
// the output runs (below 1: every sound on it stutters). A sound effect loops throughout.
// Run on one core: taskset -c N build/bench/bench/velmora_bench_music
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

void putVar(std::string& out, std::uint32_t v) {
  char groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n-- > 0) out.push_back(static_cast<char>(groups[n] | (n > 0 ? 0x80 : 0)));
}

void writeSmf(const fs::path& path, std::uint16_t tracks, const std::string& body) {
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
}

// A legal chord of 300 notes held for a minute: 20 keys on each of the 15 melodic channels,
// an organ that sustains them all.
fs::path chordMidi() {
  const fs::path path = fs::temp_directory_path() / "velmora-bench-chord.mid";
  std::string body;
  for (int ch = 0; ch < 16; ++ch) {
    if (ch == 9) continue;
    body += {0x00, static_cast<char>(0xC0 | ch), 19};
    for (int k = 0; k < 20; ++k)
      body += {0x00, static_cast<char>(0x90 | ch), static_cast<char>(40 + k * 2), 90};
  }
  putVar(body, 96 * 2 * 60);  // a minute at 120 quarter notes a minute
  for (int ch = 0; ch < 16; ++ch) {
    if (ch == 9) continue;
    for (int k = 0; k < 20; ++k) {
      body += {static_cast<char>(0x80 | ch), static_cast<char>(40 + k * 2), 0};
      body.push_back(0x00);
    }
  }
  body += {static_cast<char>(0xFF), 0x2F, 0x00};
  writeSmf(path, 1, body);
  return path;
}

// A hostile file: 65,535 tracks of one note-on at tick 0, so the piece is one tick long and
// every note falls at once, again on every repeat.
fs::path hostileMidi() {
  const fs::path path = fs::temp_directory_path() / "velmora-bench-hostile.mid";
  writeSmf(path, 65535,
           std::string{0x00, static_cast<char>(0x90), 0x3C, 0x64, 0x00, static_cast<char>(0xFF),
                       0x2F, 0x00});
  return path;
}

// A second of noise-like 16-bit mono at 48000 Hz, looped as the sound effect.
fs::path effectWave() {
  const fs::path path = fs::temp_directory_path() / "velmora-bench-effect.wav";
  std::string data;
  for (std::uint32_t i = 0; i < 48000; ++i) {
    const std::uint32_t v = (i * 7919u) & 0x3FFF;
    data.push_back(static_cast<char>(v));
    data.push_back(static_cast<char>(v >> 8));
  }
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

// Argument: 0 the chord, 1 the hostile file. Reports audio seconds per wall second over three
// seconds, after half a second for the start.
void BM_MusicOnTheDiskDriver(benchmark::State& state) {
  const fs::path midi = state.range(0) == 0 ? chordMidi() : hostileMidi();
  const fs::path effect = effectWave();
  const fs::path capture = fs::temp_directory_path() / "velmora-bench-music.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  double realtime = 0.0;
  for (auto _ : state) {
    if (DSInit(4, 0, nullptr) != 0 || DSLoad(effect.c_str(), 0) != 0 || DSLoop(0) != 0 ||
        DMInit() != 0 || DMLoad(midi.c_str()) != 0 || DMPlay() != 0) {
      state.SkipWithError("setup failed");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto bytes0 = fs::file_size(capture);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto bytes1 = fs::file_size(capture);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DMBye();
    DSBye();
    realtime = static_cast<double>(bytes1 - bytes0) / (48000.0 * 2 * sizeof(float)) / wall;
  }
  state.counters["audio_s_per_wall_s"] = realtime;
  fs::remove(capture);
  fs::remove(midi);
  fs::remove(effect);
}

BENCHMARK(BM_MusicOnTheDiskDriver)
    ->ArgName("hostile")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
