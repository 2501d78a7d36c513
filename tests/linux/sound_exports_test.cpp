// The sound-effect exports over the real backend, rendered by hand: what a host hears
// through play, pause, resume, stop and loop, and MP3 waves loaded through the codec.
#include "mp3_fixture.h"
#include "velmora.h"
#include "wave/wave_file.h"

namespace velmora::test {
namespace {

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::useManualOutput(kRate);
    ASSERT_EQ(DSInit(4, 0, nullptr), 0);
  }
  void TearDown() override {
    EXPECT_EQ(DSBye(), 0);
    engine::useDeviceOutput();
  }
};

// A mono 16-bit ramp at the output rate: frame i holds 4 * i, so a sample tells its frame.
std::filesystem::path rampWave(std::uint32_t frames) {
  std::vector<std::int16_t> ramp(frames);
  for (std::uint32_t i = 0; i < frames; ++i) ramp[i] = static_cast<std::int16_t>(4 * i);
  const WAVEFORMATEX f = pcmFormat(1, 16, kRate);
  auto path = tempPath("ramp.wav");
  writeWave(path, &f, 16, ramp.data(), frames * 2);
  return path;
}

float rampAt(std::uint32_t frame) { return static_cast<float>(4 * frame) / 32768.0f; }

TEST_F(ExportsTest, PauseResumesWhereItStoppedAndStopStartsAgain) {
  ASSERT_EQ(DSLoad(rampWave(5000).c_str(), 1), 0);
  EXPECT_EQ(DSGetLen(1), 10000);
  EXPECT_EQ(DSGetFreqBase(1), static_cast<std::int32_t>(kRate));

  ASSERT_EQ(DSPlay(1), 0);
  EXPECT_FLOAT_EQ(render(1000)[0], rampAt(0));
  EXPECT_EQ(DSGetPos(1), 2000);
  EXPECT_EQ(DSStatus(1), 1);

  // A pause fades out over frames 1000 to 1095 and then is silent; the position stays where
  // the pause was asked.
  ASSERT_EQ(DSPause(1), 0);
  EXPECT_EQ(DSStatus(1), 0);
  const auto paused = render(300);
  EXPECT_LT(paused[2 * (kFadeFrames - 1)], rampAt(1000 + kFadeFrames - 1) * 0.01f);
  for (std::size_t i = 2 * kFadeFrames; i < paused.size(); ++i) ASSERT_EQ(paused[i], 0.0f) << i;
  EXPECT_EQ(DSGetPos(1), 2000);

  // The resume goes on from the frame after the fade-out, fading in, so no frame sounds twice.
  ASSERT_EQ(DSPlay(1), 0);
  const auto resumed = render(500);
  EXPECT_FLOAT_EQ(resumed[2 * kFadeFrames], rampAt(1000 + 2 * kFadeFrames));
  EXPECT_EQ(DSGetPos(1), 2 * (1500 + static_cast<std::int32_t>(kFadeFrames)));

  ASSERT_EQ(DSStop(1), 0);
  EXPECT_EQ(DSStatus(1), 0);
  ASSERT_EQ(DSPlay(1), 0);  // from the start again, at full level, while the old place fades
  const auto again = render(kFadeFrames + 1);
  EXPECT_GT(again[0], rampAt(0));
  EXPECT_FLOAT_EQ(again[2 * kFadeFrames], rampAt(kFadeFrames));

  // A one-shot runs out and stops; the loop wraps to the start.
  render(5000);
  EXPECT_EQ(DSStatus(1), 0);
  ASSERT_EQ(DSLoop(1), 0);
  EXPECT_EQ(DSStatus(1), 5);
  const auto out = render(5010);
  EXPECT_FLOAT_EQ(out[2 * 5000], rampAt(0));
  EXPECT_FLOAT_EQ(out[2 * 5009], rampAt(9));
  EXPECT_EQ(DSGetPos(1), 20);
}

TEST_F(ExportsTest, SettersAndQueriesPassTheDevicesAnswers) {
  ASSERT_EQ(DSLoad(rampWave(100).c_str(), 0), 0);
  EXPECT_EQ(DSSetVol(0, -600), 0);
  EXPECT_EQ(DSSetVol(0, 1), static_cast<std::int32_t>(DSERR_INVALIDPARAM));
  EXPECT_EQ(DSGetVol(0), -600);
  EXPECT_EQ(DSSetPan(0, -10001), static_cast<std::int32_t>(DSERR_INVALIDPARAM));
  EXPECT_EQ(DSSetPan(0, 2500), 0);
  EXPECT_EQ(DSGetPan(0), 2500);
  EXPECT_EQ(DSSetFreq(0, kRate / 2), 0);
  EXPECT_EQ(DSGetFreq(0), static_cast<std::int32_t>(kRate / 2));
  EXPECT_EQ(DSGetFreqBase(0), static_cast<std::int32_t>(kRate));
  EXPECT_EQ(DSSetPos(0, 200), static_cast<std::int32_t>(DSERR_INVALIDPARAM));
  EXPECT_EQ(DSSetPos(0, 51), 0);
  EXPECT_EQ(DSGetPos(0), 50);
  EXPECT_EQ(DSPlay(2), VELMORA_SLOT_EMPTY);
}

std::filesystem::path mp3Wave(const std::vector<std::uint8_t>& mp3, WORD channels, DWORD rate,
                              const std::string& name) {
  const Layer3Format f = layer3Format(channels, rate, 128);
  auto path = tempPath(name);
  writeWave(path, &f, sizeof f, mp3.data(), static_cast<std::uint32_t>(mp3.size()));
  return path;
}

TEST_F(ExportsTest, Mp3WavesLoadAsTheSourcesPcm) {
  const std::uint32_t frames = 30000;
  for (WORD channels : {WORD{1}, WORD{2}}) {
    SCOPED_TRACE(channels);
    const auto mp3 = encodeMp3(chirp(frames, channels, 44100), channels, 44100, 128, "load");
    ASSERT_FALSE(mp3.empty());
    const auto path = mp3Wave(mp3, channels, 44100, "load.wav");

    WaveFile record;
    ASSERT_TRUE(record.readFromFile(path.c_str()));
    ASSERT_EQ(EnsurePcm(record), 0);
    WAVEFORMATEX pcm;
    std::memcpy(&pcm, record.formatBlock.get(), sizeof pcm);
    EXPECT_EQ(pcm.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(pcm.nChannels, channels);
    EXPECT_EQ(pcm.nSamplesPerSec, 44100u);

    ASSERT_EQ(DSLoad(path.c_str(), 0), 0);
    EXPECT_EQ(DSGetFreqBase(0), 44100);
    // Gapless: the sound is as long as its source, to within one MP3 frame.
    const double loadedFrames = DSGetLen(0) / (2.0 * channels);
    EXPECT_NEAR(loadedFrames, frames, 1152.0);
    EXPECT_EQ(DSGetLen(0) % (2 * channels), 0);
    ASSERT_EQ(DSPlay(0), 0);
    EXPECT_GT(peak(render(4800), 0), 0.2f);
    DSStop(0);
  }
}

// 441 whole cycles of 441 Hz in one second at 44.1 kHz loop seamlessly as PCM; decoded
// gaplessly they still do: no encoder delay or padding silence at the seam.
TEST_F(ExportsTest, ALoopedMp3HasNoGapAtItsSeam) {
  const std::uint32_t frames = 44100;
  const auto mp3 = encodeMp3(sine16(frames, 441.0, 44100, 16000.0), 1, 44100, 128, "seam");
  ASSERT_FALSE(mp3.empty());
  ASSERT_EQ(DSLoad(mp3Wave(mp3, 1, 44100, "seam.wav").c_str(), 0), 0);
  ASSERT_EQ(DSSetFreq(0, kRate), 0);  // one source frame per output frame
  const auto length = static_cast<std::uint32_t>(DSGetLen(0) / 2);
  ASSERT_EQ(DSSetPos(0, 2 * (length - 2000)), 0);
  ASSERT_EQ(DSLoop(0), 0);
  const auto out = render(4000);  // the seam is at frame 2000
  auto rms = [&](std::size_t from, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + n; ++i) sum += double{out[2 * i]} * out[2 * i];
    return std::sqrt(sum / static_cast<double>(n));
  };
  const double steady = rms(0, 1000);
  EXPECT_NEAR(steady, 16000.0 / 32768.0 / std::sqrt(2.0), 0.02);
  for (std::size_t from = 1400; from <= 2400; from += 100) {
    SCOPED_TRACE(from);
    EXPECT_NEAR(rms(from, 200), steady, 0.1 * steady);
  }
}

TEST_F(ExportsTest, DamagedMp3DataLoadsWhatDecodesAndRefusesTheRest) {
  const auto mp3 = encodeMp3(chirp(20000, 2, 44100), 2, 44100, 128, "damaged");
  ASSERT_FALSE(mp3.empty());
  std::vector<std::uint8_t> garbage(4096);
  for (std::size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::int32_t want;
  };
  const Case cases[] = {
      {"a third of the stream", {mp3.begin(), mp3.begin() + static_cast<long>(mp3.size() / 3)}, 0},
      {"three bytes of it", {mp3.begin(), mp3.begin() + 3}, 3},
      {"bytes that are no MP3", garbage, 3},
      {"an empty data chunk", {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = mp3Wave(c.data, 2, 44100, "damaged.wav");
    EXPECT_EQ(DSLoad(path.c_str(), 3), c.want);
    if (c.want == 0) {
      EXPECT_EQ(DSPlay(3), 0);
      EXPECT_GT(peak(render(1000), 0), 0.0f);
    }
  }
}

}  // namespace
}  // namespace velmora::test
