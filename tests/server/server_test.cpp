// Sound through SDL's pulseaudio driver to the tests' private server, judged by what its null
// sink's monitor records: a tone's frequency and level, two sounds overlapping, their stops.
#include <cstdio>
#include <thread>

#include "monitor.h"
#include "linux_backend.h"
#include "velmora.h"

namespace velmora::test {
namespace {

constexpr float kAmplitude = 0.5f;  // the tones' 16-bit amplitude 16384
const double kToneRms = kAmplitude / std::sqrt(2.0);

// A mono 16-bit wave of `seconds` of a tone of whole cycles, so that it loops without a seam.
std::filesystem::path toneWave(double hz, std::uint32_t rate, double seconds = 1.0) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  const auto samples = sine16(frames, hz, rate, 32768.0 * kAmplitude);
  const WAVEFORMATEX f = pcmFormat(1, 16, rate);
  auto path = tempPath("tone.wav");
  writeWave(path, &f, 16, samples.data(), static_cast<std::uint32_t>(frames * 2));
  return path;
}

// The longest run of frames of `channel` at or below `floor` inside span: a tone crosses zero
// within a frame or two, so a longer run is a gap.
std::size_t longestQuiet(const std::vector<float>& s, unsigned channel, Span span,
                         float floor = 1e-4f) {
  std::size_t longest = 0, run = 0;
  for (std::size_t i = span.begin; i < span.end; ++i) {
    run = std::fabs(s[2 * i + channel]) <= floor ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Holds while `channel` has sounded for `frames` frames.
auto heardFor(unsigned channel, std::size_t frames) {
  return [=](const std::vector<float>& s) { return soundIn(s, channel).size() >= frames; };
}
// Holds once `channel` has sounded and then been silent for the last `frames` frames.
auto silentFor(unsigned channel, std::size_t frames) {
  return [=](const std::vector<float>& s) {
    const Span sound = soundIn(s, channel);
    return sound.size() > 0 && s.size() / 2 - sound.end >= frames;
  };
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portable::useDeviceOutput();
    ASSERT_TRUE(monitor_.running()) << "parec did not start";
    // The recording runs before anything plays.
    ASSERT_TRUE(monitor_.waitFor([](const std::vector<float>& s) { return s.size() >= 2 * 4800; }));
    ASSERT_EQ(DSInit(4, 0, nullptr), 0) << "no output through SDL's pulseaudio driver";
  }
  void TearDown() override { EXPECT_EQ(DSBye(), 0); }

  Monitor monitor_;
};

TEST_F(ServerTest, ALoopedToneArrivesAtItsFrequencyAndLevel) {
  // 441 Hz at 22050 Hz: resampled to the server's 48000 Hz on the way.
  ASSERT_EQ(DSLoad(toneWave(441.0, 22050).c_str(), 0), 0);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(DSLoop(0), 0);
  ASSERT_TRUE(monitor_.waitFor(heardFor(0, 3 * kMonitorRate)));
  EXPECT_EQ(DSStatus(0), 5);
  const auto s = monitor_.samples();
  const Span sound = soundIn(s, 0);
  std::printf(
      "DSLoop to the monitor: %.1f ms\n",
      std::chrono::duration<double, std::milli>(monitor_.timeOf(sound.begin) - asked).count());
  // Past the first frames, two seconds of it: both channels, the tone at its level, unbroken.
  const Span steady{sound.begin + 4800, sound.begin + 4800 + 2 * kMonitorRate};
  for (unsigned channel : {0u, 1u}) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    EXPECT_NEAR(frequencyOf(s, channel, steady), 441.0, 0.5);
    EXPECT_NEAR(rms(s, channel, steady), kToneRms, 0.005);
    EXPECT_NEAR(peakIn(s, channel, steady), kAmplitude, 0.01);
    EXPECT_LE(longestQuiet(s, channel, steady), 2u);
  }
}

// A on the left, then B on the right over it; A stops, then B. Each is found in the recording
// by where its channel sounds.
TEST_F(ServerTest, TwoSoundsOverlapAndEachStopsWithAFade) {
  ASSERT_EQ(DSLoad(toneWave(441.0, 22050).c_str(), 0), 0);
  ASSERT_EQ(DSLoad(toneWave(600.0, 48000).c_str(), 1), 0);
  ASSERT_EQ(DSSetPan(0, -10000), 0);
  ASSERT_EQ(DSSetPan(1, 10000), 0);
  ASSERT_EQ(DSLoop(0), 0);
  ASSERT_TRUE(monitor_.waitFor(heardFor(0, kMonitorRate / 2)));
  ASSERT_EQ(DSLoop(1), 0);
  ASSERT_TRUE(monitor_.waitFor(heardFor(1, kMonitorRate)));
  ASSERT_EQ(DSStop(0), 0);
  EXPECT_EQ(DSStatus(0), 0);
  EXPECT_EQ(DSStatus(1), 5);
  ASSERT_TRUE(monitor_.waitFor(silentFor(0, kMonitorRate / 2)));
  ASSERT_EQ(DSStop(1), 0);
  ASSERT_TRUE(monitor_.waitFor(silentFor(1, kMonitorRate / 2)));

  const auto s = monitor_.samples();
  const Span a = soundIn(s, 0), b = soundIn(s, 1);
  ASSERT_LT(a.begin, b.begin);
  ASSERT_LT(b.begin + kMonitorRate / 2, a.end) << "the two never overlapped for half a second";
  ASSERT_LT(a.end, b.end);
  // Where both play, each is itself: its frequency, its level, no gap.
  const Span both{b.begin + 960, a.end - 960};
  struct Expect {
    unsigned channel;
    Span sound;
    double hz;
  };
  for (const Expect& e : {Expect{0, a, 441.0}, Expect{1, b, 600.0}}) {
    SCOPED_TRACE(e.channel == 0 ? "A, left" : "B, right");
    EXPECT_NEAR(frequencyOf(s, e.channel, both), e.hz, 1.0);
    EXPECT_NEAR(rms(s, e.channel, both), kToneRms, 0.005);
    EXPECT_LE(longestQuiet(s, e.channel, e.sound), 2u);
    // The stop fades out over 2 ms: its last quarter cycle is well below the tone's level,
    // where a cut would leave at least 0.7 of it.
    const Span last{e.sound.end - 25, e.sound.end};
    EXPECT_LT(peakIn(s, e.channel, last), 0.4f * kAmplitude);
    EXPECT_NEAR(peakIn(s, e.channel, {e.sound.end - 400, e.sound.end - 100}), kAmplitude, 0.01);
  }
}

// The server goes away mid-sound and comes back: the sound effect (left) and the music (right)
// are heard again by themselves, within a second of the server's return, with no host call.
TEST_F(ServerTest, SoundAndMusicComeBackWhenTheServerReturns) {
  ASSERT_EQ(DSLoad(toneWave(441.0, 22050).c_str(), 0), 0);
  ASSERT_EQ(DSSetPan(0, -10000), 0);
  ASSERT_EQ(DSLoop(0), 0);
  // The music: a wave piece of 600 Hz on the right, silence on the left.
  const auto right = sine16(48000, 600.0, 48000, 32768.0 * kAmplitude, 2);
  std::vector<std::int16_t> piece(right.size());
  for (std::size_t i = 1; i < piece.size(); i += 2) piece[i] = right[i];
  const WAVEFORMATEX f = pcmFormat(2, 16, 48000);
  const auto music = tempPath("music.wav");
  writeWave(music, &f, 16, piece.data(), static_cast<std::uint32_t>(piece.size() * 2));
  ASSERT_EQ(DMInit(), 0);
  ASSERT_EQ(DMLoad(music.c_str()), 0);
  ASSERT_EQ(DMPlay(), 0);
  ASSERT_TRUE(monitor_.waitFor(heardFor(0, kMonitorRate / 2)));
  ASSERT_TRUE(monitor_.waitFor(heardFor(1, kMonitorRate / 2)));

  ASSERT_TRUE(serverControl("stop"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(serverControl("start"));
  const auto back = std::chrono::steady_clock::now();
  const std::size_t from = monitor_.frames();
  monitor_.restart();
  ASSERT_TRUE(monitor_.running());
  EXPECT_EQ(DSStatus(0), 5);
  EXPECT_EQ(DMState(), 1);
  auto heardAgain = [from](unsigned channel) {
    return [=](const std::vector<float>& s) {
      return soundIn(s, channel, from).size() >= kMonitorRate / 2;
    };
  };
  ASSERT_TRUE(monitor_.waitFor(heardAgain(0), std::chrono::seconds(20)))
      << "the sound effect was never heard again";
  ASSERT_TRUE(monitor_.waitFor(heardAgain(1), std::chrono::seconds(20)))
      << "the music was never heard again";

  const auto s = monitor_.samples();
  for (unsigned channel : {0u, 1u}) {
    SCOPED_TRACE(channel == 0 ? "the sound effect, left" : "the music, right");
    const Span again = soundIn(s, channel, from);
    // Counted in frames from the new parec's start, which was after the server's return (its
    // first blocks come seconds late): a sound back before it shows at its first frame.
    const auto [first, started] = monitor_.recordingStart();
    const double ms = std::chrono::duration<double, std::milli>(started - back).count() +
                      1000.0 * static_cast<double>(again.begin - first) / kMonitorRate;
    std::printf("%s heard again %.0f ms after the server's return\n",
                channel == 0 ? "sound" : "music", ms);
    EXPECT_LE(ms, 1000.0);
    const Span steady{again.begin + 4800, again.begin + kMonitorRate / 2};
    EXPECT_NEAR(rms(s, channel, steady), kToneRms, 0.005);
  }
  EXPECT_EQ(DMBye(), 0);
}

}  // namespace
}  // namespace velmora::test
