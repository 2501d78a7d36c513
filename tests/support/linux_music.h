// Test material made in code for the Linux music: waves, a small tune, rendering, and the
// music exports on the device-less output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "linux_backend.h"
#include "manual_music.h"
#include "platform/music.h"
#include "platform/linux/devices/manual_device.h"
#include "platform/linux/engine/output.h"
#include "riff.h"
#include "smf.h"
#include "velmora.h"

namespace velmora::test {

// A mono 16-bit wave at the output's rate, the music tests' usual piece.
inline const Format kMonoWave{.tag = 1, .channels = 1, .rate = kRate, .bits = 16};

inline Bytes pcm16(const std::vector<std::int16_t>& samples) {
  Bytes b;
  for (std::int16_t s : samples) put16(b, static_cast<std::uint16_t>(s));
  return b;
}

// A tune on two tracks: piano and a drum hit from tick `first` on, ending at `end` ticks.
inline Bytes smallTune(std::uint16_t division, std::uint32_t first, std::uint32_t end) {
  Track conductor;
  conductor.tempo(0, 500000).end(end);
  Track notes;
  notes
      .event(0, {0xC0, 0})  // piano on channel 1
      .event(first, {0x90, 60, 100})
      .event(0, {0x99, 38, 110})  // snare on the drum channel
      .event(division, {0x80, 60, 0})
      .event(0, {0x89, 38, 0})
      .event(0, {0x90, 64, 100})
      .event(division, {0x90, 64, 0})  // note-on at velocity 0 ends a note
      .end(end - first - 2 * division);
  return makeSmf(1, division, {conductor, notes});
}

inline constexpr std::uint32_t kPeriod = 480;  // the device's mixer period
// A stop fades out within 3 ms.
inline constexpr std::size_t kLongestFade = kRate * 3 / 1000;

// Samples that differ over 50000 frames, none of them 0: a frame faded to a fraction of
// itself is still told from silence.
inline std::vector<std::int16_t> distinct(std::size_t count) {
  std::vector<std::int16_t> s(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int v = static_cast<int>(i * 101 % 50000) - 25000;
    s[i] = static_cast<std::int16_t>(v >= 0 ? v + 1 : v);
  }
  return s;
}

// Frames a stop takes to fade out: those before the silence that follows it in `out`.
inline std::size_t fadeLength(const std::vector<float>& out) {
  std::size_t f = 0;
  while (2 * f < out.size() && out[2 * f] != 0.0f) ++f;
  return f;
}

// Music time at 120 quarter notes a minute, as a wave at kRate plays.
inline MUSIC_TIME ticksAfter(std::uint64_t frames) {
  return static_cast<MUSIC_TIME>(frames * 1536 / kRate);
}

// The music exports, initialised, on the device-less output at kRate frames a second.
class ManualMusicExports : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::useManualOutput(kRate);
    ASSERT_EQ(DMInit(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(DMBye(), 0);
    engine::useDeviceOutput();
  }
  // A mono 16-bit wave at the output's rate, loaded as the current piece.
  void loadWave(const std::vector<std::int16_t>& samples) {
    file_ = std::make_unique<TempFile>("piece.wav", pcmWave(kMonoWave, pcm16(samples)));
    ASSERT_EQ(DMLoad(file_->path().c_str()), 0);
  }
  std::unique_ptr<TempFile> file_;
};

}  // namespace velmora::test
