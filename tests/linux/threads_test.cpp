// A host's threads at once, as a game has them: three call the sound exports on one table of
// slots (a main thread, a loader, an audio thread of its own) while a fourth runs the music
// transport, over the real backend and SDL's dummy device, which mixes on a thread of its own.
// Nothing may crash, every answer must be one the call can give, and under the thread
// sanitizer nothing may race.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "riff.h"
#include "velmora.h"

namespace velmora::test {
namespace {

constexpr std::int32_t kSlots = 4;
constexpr int kCallsPerThread = 10000;

Bytes tone(std::uint32_t frames) {
  Bytes samples;
  for (std::uint32_t i = 0; i < frames; ++i)
    put16(samples, static_cast<std::uint16_t>((i * 997) & 0x3FFF));
  return pcmWave({.channels = 1, .rate = 22050, .bits = 16}, samples);
}

bool isDsAnswer(std::int32_t r) {
  return r >= 0 || r == VELMORA_SLOT_EMPTY || r == static_cast<std::int32_t>(0x80070057u);
}

// One host thread of sound calls, its choices from its own seed: every answer is either a
// value, or success, or the refusal of an empty slot or a bad value.
std::vector<std::string> soundThread(unsigned seed, const std::string& file) {
  std::vector<std::string> wrong;
  std::mt19937 random(seed);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  for (int i = 0; i < kCallsPerThread; ++i) {
    const auto slot = static_cast<std::int32_t>(pick(kSlots));
    const std::uint32_t op = pick(15);
    std::int32_t r = 0;
    switch (op) {
      case 0: r = DSLoad(file.c_str(), slot); break;
      case 1: r = DSClose(slot); break;
      case 2: r = DSPlay(slot); break;
      case 3: r = DSLoop(slot); break;
      case 4: r = DSPause(slot); break;
      case 5: r = DSStop(slot); break;
      case 6: r = DSStatus(slot); break;
      case 7: r = DSGetPos(slot); break;
      case 8: r = DSSetVol(slot, -static_cast<std::int32_t>(pick(3000))); break;
      case 9: r = DSSetPan(slot, static_cast<std::int32_t>(pick(2001)) - 1000); break;
      case 10: r = DSSetFreq(slot, 11025 + pick(30000)); break;
      case 11: r = DSSetPos(slot, pick(2000)); break;
      case 12: r = DSGetVol(slot); break;
      case 13: r = DSGetPan(slot); break;
      default: r = DSGetLen(slot) == 4410 || DSGetLen(slot) == 0 ? 0 : -1; break;
    }
    bool good = isDsAnswer(r);
    if (op == 0) good = r == 0;
    if (op == 6 && r >= 0) good = r == 0 || r == 1 || r == 5;
    if (op == 12) good = r == VELMORA_SLOT_EMPTY || (r >= -10000 && r <= 0);
    if (op == 13) good = r == VELMORA_SLOT_EMPTY || (r >= -10000 && r <= 10000);
    if (!good) wrong.push_back("call " + std::to_string(op) + " answered " + std::to_string(r));
  }
  return wrong;
}

std::vector<std::string> musicThread(unsigned seed, const std::string& file) {
  std::vector<std::string> wrong;
  std::mt19937 random(seed);
  for (int i = 0; i < kCallsPerThread; ++i) {
    std::int32_t r = 0;
    bool good = true;
    switch (random() % 8u) {
      case 0: good = (r = DMLoad(file.c_str())) == 0; break;
      case 1: good = (r = DMPlay()) == 0 || r == 1; break;
      case 2: good = (r = DMPause()) == 0 || r == 1; break;
      case 3: good = (r = DMStop()) == 0 || r == 1; break;
      case 4: good = (r = DMState()) >= 0 && r <= 2; break;
      case 5: good = (r = DMPos()) >= 0; break;
      case 6: good = (r = DMLen()) == 0 || r == 1536; break;
      default: good = (r = DMClose()) == 0 || r == 1; break;
    }
    if (!good) wrong.push_back("music call answered " + std::to_string(r));
  }
  return wrong;
}

TEST(HostThreads, ThreeOnTheSoundsAndOneOnTheMusic) {
  // 1 s of music at 22050 Hz: 1536 ticks.
  const TempFile sound("short.wav", tone(2205));
  const TempFile music("music.wav", tone(22050));
  ASSERT_EQ(DSInit(kSlots, 0, nullptr), 0) << "no device: SDL_AUDIODRIVER=dummy is needed";
  ASSERT_EQ(DMInit(), 0);

  std::vector<std::string> wrong[4];
  {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 3; ++t)
      threads.emplace_back([&, t] { wrong[t] = soundThread(101 + t, sound.path()); });
    threads.emplace_back([&] { wrong[3] = musicThread(7, music.path()); });
    for (std::thread& t : threads) t.join();
  }
  for (const auto& w : wrong) EXPECT_EQ(w, std::vector<std::string>{});

  EXPECT_EQ(DMBye(), 0);
  EXPECT_EQ(DSBye(), 0);
}

}  // namespace
}  // namespace velmora::test
