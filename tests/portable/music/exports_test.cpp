// The music exports end to end over the portable music and the device-less output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "fixtures.h"
#include "platform/portable/music/soundfont.h"
#include "velmora.h"

namespace velmora::testing {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 480;  // the device's mixer period

std::vector<std::int16_t> distinct(std::size_t count) {
  std::vector<std::int16_t> s(count);
  for (std::size_t i = 0; i < count; ++i)
    s[i] = static_cast<std::int16_t>(static_cast<int>(i * 101 % 50000) - 25000);
  return s;
}

MUSIC_TIME ticksAfter(std::uint64_t frames) {
  return static_cast<MUSIC_TIME>(frames * 1536 / kRate);
}

class MusicExports : public ManualMusicExports {
 protected:
  // A mono 16-bit wave at the output's rate, loaded as the current piece.
  void loadWave(const std::vector<std::int16_t>& samples) {
    file_ = std::make_unique<TempFile>("piece.wav", makeWave({}, pcm16(samples)));
    ASSERT_EQ(DMLoad(file_->path().c_str()), 0);
  }
  std::unique_ptr<TempFile> file_;
};

TEST_F(MusicExports, WavePieceLoopsWithoutAGap) {
  const std::vector<std::int16_t> samples = distinct(4800);
  loadWave(samples);
  ASSERT_EQ(DMPlay(), 0);
  const auto out = render(3 * 4800 + 7);
  for (std::size_t f = 0; f < out.size() / 2; ++f) {
    ASSERT_EQ(out[2 * f], samples[f % samples.size()] / 32768.0f) << "frame " << f;
    ASSERT_EQ(out[2 * f + 1], out[2 * f]) << "frame " << f;
  }
  EXPECT_EQ(DMState(), 1);
}

TEST_F(MusicExports, PositionFollowsTheRenderedFrames) {
  loadWave(distinct(2 * kRate));
  ASSERT_EQ(DMPlay(), 0);
  std::uint64_t rendered = 0;
  for (int period = 0; period < 250; ++period) {  // two and a half seconds: past one repeat
    render(kPeriod);
    rendered += kPeriod;
    ASSERT_EQ(DMPos(), ticksAfter(rendered % (2 * kRate))) << "after " << rendered;
  }
}

TEST_F(MusicExports, PauseResumesWhereItWasAndStopStartsAgainAtZero) {
  const std::vector<std::int16_t> samples = distinct(2 * kRate);
  loadWave(samples);
  ASSERT_EQ(DMPlay(), 0);
  render(30000);
  ASSERT_EQ(DMPause(), 0);
  const MUSIC_TIME paused = DMPos();
  EXPECT_EQ(paused, ticksAfter(30000));
  EXPECT_EQ(DMState(), 0);
  const auto silent = render(kPeriod);
  EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f);

  ASSERT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMPos(), paused);
  // It resumes at the first sample at or after the paused tick.
  const std::size_t resume = (static_cast<std::size_t>(paused) * kRate + 1535) / 1536;
  const auto out = render(kPeriod);
  EXPECT_EQ(out[0], samples[resume] / 32768.0f);
  EXPECT_EQ(DMPos(), ticksAfter(resume + kPeriod));
  ASSERT_EQ(DMPlay(), 0);  // no pause between: the same point again
  EXPECT_EQ(DMPos(), paused);

  ASSERT_EQ(DMStop(), 0);
  EXPECT_EQ(DMState(), 0);
  ASSERT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMPos(), 0);
  EXPECT_EQ(DMState(), 1);
  EXPECT_EQ(render(1)[0], samples[0] / 32768.0f);
}

TEST_F(MusicExports, PauseInTheLastTickResumesThere) {
  // 48047 frames: the core states 1000 ms, 1536 ticks; the samples run on to 1537.5.
  const std::vector<std::int16_t> samples = distinct(48047);
  loadWave(samples);
  ASSERT_EQ(DMLen(), 1536);
  ASSERT_EQ(DMPlay(), 0);
  render(48040);
  EXPECT_EQ(DMPos(), 1536);  // not past the stated length
  ASSERT_EQ(DMPause(), 0);
  ASSERT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMPos(), 1536);
  // From the start of the last tick, frame 48000: the rest of the samples, then the loop.
  const auto out = render(100);
  for (std::size_t f = 0; f < 100; ++f)
    ASSERT_EQ(out[2 * f], samples[(48000 + f) % samples.size()] / 32768.0f) << "frame " << f;
  EXPECT_EQ(DMPos(), ticksAfter(100 - 47));
}

TEST_F(MusicExports, StateFollowsPlayAndStop) {
  EXPECT_EQ(DMState(), 2);
  loadWave(distinct(kRate));
  EXPECT_EQ(DMState(), 0);
  ASSERT_EQ(DMPlay(), 0);
  render(kPeriod);
  EXPECT_EQ(DMState(), 1);
  ASSERT_EQ(DMStop(), 0);
  EXPECT_EQ(DMState(), 0);
  ASSERT_EQ(DMClose(), 0);
  EXPECT_EQ(DMState(), 2);
}

TEST_F(MusicExports, MidiPieceHasItsLengthAndSounds) {
  // 960 ticks at 240 to the quarter: 960 * 768 / 240 + 1; notes from the second quarter.
  const TempFile midi("tune.mid", smallTune(240, 240, 960));
  ASSERT_EQ(DMLoad(midi.path().c_str()), 0);
  EXPECT_EQ(DMLen(), 960 * 768 / 240 + 1);
  ASSERT_EQ(DMPlay(), 0);
  const auto out = render(kRate);
  double early = 0;
  double late = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    (i < out.size() / 2 ? early : late) += static_cast<double>(out[i]) * out[i];
  EXPECT_LT(early, 1e-6);  // silent until the first note
  EXPECT_GT(std::sqrt(late / static_cast<double>(out.size() / 2)), 0.01);
  EXPECT_EQ(DMPos(), 1536);
  EXPECT_EQ(DMState(), 1);
}

TEST_F(MusicExports, NonUtf8NamesLoadExactlyTheHostsBytes) {
  // Two Latin-1 names that differ only in a byte that is not UTF-8: each load must open its
  // own file. A name that has no file fails.
  const std::filesystem::path dir = wavetest::tempDir() / "latin1";
  std::filesystem::create_directories(dir);
  const std::string e_acute = (dir / "tune\xE9.mid").string();
  const std::string e_grave = (dir / "tune\xE8.mid").string();
  wavetest::writeBytes(e_acute, smallTune(96, 0, 480));
  wavetest::writeBytes(e_grave, smallTune(96, 0, 960));

  EXPECT_EQ(DMLoad(e_acute.c_str()), 0);
  EXPECT_EQ(DMLen(), 480 * 768 / 96 + 1);
  EXPECT_EQ(DMLoad(e_grave.c_str()), 0);
  EXPECT_EQ(DMLen(), 960 * 768 / 96 + 1);
  EXPECT_EQ(DMLoad(e_acute.c_str()), 0);
  EXPECT_EQ(DMLen(), 480 * 768 / 96 + 1);
  EXPECT_EQ(DMLoad((dir / "tune\xEA.mid").string().c_str()), 2);
  std::filesystem::remove_all(dir);
}

TEST_F(MusicExports, MidiWithoutASoundFontIsRefused) {
  const auto empty = tempPath("no-sf2");
  std::filesystem::create_directories(empty);
  portable::music::useSoundFontDirectory(empty.string());
  const TempFile midi("tune.mid", smallTune(96, 0, 480));
  EXPECT_EQ(DMLoad(midi.path().c_str()), 2);
  portable::music::useSoundFontDirectory("");
  std::filesystem::remove(empty);
  EXPECT_EQ(DMLoad(midi.path().c_str()), 0);
}

}  // namespace
}  // namespace velmora::testing
