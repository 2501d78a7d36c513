// The mixer rendered by hand: samples, gains, resampling and the play cursor.
#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "platform/portable/mixer.h"
#include "portable_test.h"

namespace velmora::testing {
namespace {

using MixerTest = ManualDeviceTest;

const float kFullScale16 = 32767.0f / 32768.0f;

TEST_F(MixerTest, VolumeFollowsTheDecibelLaw) {
  const auto sine = sine16(4800, 1000.0, kRate);  // 12 samples a cycle: the peaks are samples
  SoundBuffer* b = create16(sine, 1);
  struct Case {
    LONG volume;
    double gain;
  };
  for (const Case& c : {Case{0, 1.0}, Case{-600, std::pow(10.0, -0.3)},
                        Case{-2000, 0.1}, Case{-9999, std::pow(10.0, -9999.0 / 2000.0)},
                        Case{-10000, 0.0}}) {
    SCOPED_TRACE(c.volume);
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(b->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const auto out = render(4800);
    const double want = c.gain * kFullScale16;
    EXPECT_NEAR(peak(out, 0), want, want * 0.01);
    EXPECT_NEAR(peak(out, 1), want, want * 0.01);
    if (c.volume == -10000) {
      EXPECT_EQ(peak(out, 0), 0.0f);
    }
    b->Stop();
    render(kFadeFrames);  // this case's fade-out, which the next case's start would add to
  }
}

TEST_F(MixerTest, PanLowersTheOtherChannel) {
  SoundBuffer* b = create16(sine16(4800, 1000.0, kRate), 1);
  struct Case {
    LONG pan;
    double left, right;
  };
  const double minus6 = std::pow(10.0, -0.3);
  for (const Case& c : {Case{0, 1, 1}, Case{-10000, 1, 0}, Case{10000, 0, 1},
                        Case{600, minus6, 1}, Case{-600, 1, minus6}}) {
    SCOPED_TRACE(c.pan);
    ASSERT_EQ(b->SetPan(c.pan), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const auto out = render(4800);
    EXPECT_NEAR(peak(out, 0), c.left * kFullScale16, 0.01 * c.left + 1e-9);
    EXPECT_NEAR(peak(out, 1), c.right * kFullScale16, 0.01 * c.right + 1e-9);
    b->Stop();
    render(kFadeFrames);
  }
}

std::size_t zeroCrossings(const std::vector<float>& stereo) {
  std::size_t n = 0;
  for (std::size_t i = 2; i < stereo.size(); i += 2)
    if ((stereo[i - 2] < 0.0f) != (stereo[i] < 0.0f)) ++n;
  return n;
}

TEST_F(MixerTest, HalfTheRateHalvesThePitch) {
  // 1000 Hz for a second of output: about 2000 crossings, 1000 at half the frequency.
  SoundBuffer* b = create16(sine16(4800, 1000.0, kRate, 20000.0), 1);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const std::size_t normal = zeroCrossings(render(kRate));
  ASSERT_EQ(b->SetFrequency(kRate / 2), DS_OK);
  const std::size_t half = zeroCrossings(render(kRate));
  EXPECT_NEAR(static_cast<double>(normal), 2000.0, 4.0);
  EXPECT_NEAR(static_cast<double>(half), 1000.0, 4.0);
}

// A loop of exactly one cycle, resampled at ratios that never land on a sample (below 1,
// between 1 and 2, above 2: each takes its own path through the mixer), must stay on the
// ideal sine through every wrap and every change of frequency. The right channel of a
// stereo source carries the cosine, so crossed or shifted channels show.
struct Resampled {
  WORD channels;
  WORD bits;
  // As the case's name: 2ch16bit.
  std::string name() const {
    return std::to_string(channels) + "ch" + std::to_string(bits) + "bit";
  }
  friend void PrintTo(const Resampled& r, std::ostream* out) { *out << r.name(); }
};

class ResamplingTest : public ManualDeviceTest, public ::testing::WithParamInterface<Resampled> {};

TEST_P(ResamplingTest, StaysOnTheIdealCurveAcrossWrapsAndFrequencyChanges) {
  const Resampled r = GetParam();
  constexpr std::size_t kCycle = 48;
  const double fullScale = std::ldexp(1.0, r.bits - 1);
  const double amplitude = 0.5;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < kCycle; ++i) {
    for (WORD c = 0; c < r.channels; ++c) {
      const double angle = 2.0 * kPi * static_cast<double>(i) / kCycle;
      const double value = amplitude * (c == 0 ? std::sin(angle) : std::cos(angle));
      auto q = static_cast<std::int32_t>(std::lround(value * fullScale));
      if (r.bits == 8) q += 128;
      for (WORD byte = 0; byte < r.bits / 8; ++byte)
        data.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(q) >> (8 * byte)));
    }
  }
  SoundBuffer* b = create(pcmFormat(r.channels, r.bits, kRate), data.data(),
                          static_cast<DWORD>(data.size()));
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  double phase = 0.0;  // in source frames
  double worst = 0.0;
  for (DWORD frequency : {45600u, 47999u, 30011u, 48000u, 70001u, 95999u, 150007u, 200000u}) {
    ASSERT_EQ(b->SetFrequency(frequency), DS_OK);
    const auto out = render(997);
    for (std::size_t i = 0; i < 997; ++i) {
      const double angle = 2.0 * kPi * phase / kCycle;
      worst = std::max(worst, std::fabs(out[2 * i] - amplitude * std::sin(angle)));
      const double right = r.channels == 2 ? std::cos(angle) : std::sin(angle);
      worst = std::max(worst, std::fabs(out[2 * i + 1] - amplitude * right));
      phase += frequency / static_cast<double>(kRate);
    }
  }
  // linear interpolation of 48 samples a cycle is off by at most 0.22% of the amplitude,
  // and the samples themselves by half a step of their resolution
  EXPECT_LT(worst, 0.0025 * amplitude + 1.0 / fullScale);
}

INSTANTIATE_TEST_SUITE_P(Formats, ResamplingTest,
                         ::testing::Values(Resampled{1, 16}, Resampled{2, 16}, Resampled{1, 8},
                                           Resampled{2, 24}, Resampled{1, 32}),
                         [](const auto& param) { return param.param.name(); });

TEST_F(MixerTest, StereoSourcesKeepTheirChannels) {
  std::vector<std::int16_t> frames(2 * 480);
  for (std::size_t i = 0; i < 480; ++i) {
    frames[2 * i] = 16384;
    frames[2 * i + 1] = -8192;
  }
  SoundBuffer* b = create16(frames, 2);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto out = render(100);
  EXPECT_FLOAT_EQ(out[50], 0.5f);
  EXPECT_FLOAT_EQ(out[51], -0.25f);
}

TEST_F(MixerTest, EveryFormatReachesFullScaleAndStartsSilent) {
  struct Case {
    WORD bits;
    std::vector<std::uint8_t> frame;  // one mono frame at about half of full scale
    float want;
  };
  const Case cases[] = {{8, {0xC0}, 0.5f},
                        {16, {0x00, 0x40}, 0.5f},
                        {24, {0x00, 0x00, 0x40}, 0.5f},
                        {32, {0x00, 0x00, 0x00, 0x40}, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const WAVEFORMATEX f = pcmFormat(1, c.bits, kRate);
    SoundBuffer* silent = create(f, nullptr, 64 * f.nBlockAlign);
    ASSERT_EQ(silent->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(peak(render(32), 0), 0.0f);
    silent->Release();

    std::vector<std::uint8_t> data;
    for (int i = 0; i < 64; ++i) data.insert(data.end(), c.frame.begin(), c.frame.end());
    SoundBuffer* b = create(f, data.data(), static_cast<DWORD>(data.size()));
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_FLOAT_EQ(render(32)[20], c.want);
    b->Release();
    render(kFadeFrames);  // the released buffer's fade-out
  }
}

TEST_F(MixerTest, ClipsOnlyTheFinalMix) {
  std::vector<std::int16_t> high(480, 24576), low(480, -24576);  // +-0.75
  SoundBuffer* a = create16(high, 1);
  SoundBuffer* b = create16(high, 1);
  SoundBuffer* c = create16(low, 1);
  for (SoundBuffer* s : {a, b, c}) ASSERT_EQ(s->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_FLOAT_EQ(render(10)[4], 0.75f);  // 0.75 + 0.75 - 0.75, no clip on the way
  c->Stop();
  EXPECT_FLOAT_EQ(render(kFadeFrames + 10)[2 * (kFadeFrames + 5)], 1.0f);
}

TEST_F(MixerTest, OneShotStopsAtItsEndAndRewinds) {
  const auto sine = sine16(1000, 1000.0, kRate, 10000.0, 2);
  SoundBuffer* b = create16(sine, 2);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  render(600);
  DWORD status = 99, play = 99;
  b->GetStatus(&status);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(status, DSBSTATUS_PLAYING);
  EXPECT_EQ(play, 600u * 4);

  const auto out = render(600);
  b->GetStatus(&status);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(play, 0u);
  EXPECT_NE(out[2 * 350], 0.0f);
  for (std::size_t i = 2 * 400; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST_F(MixerTest, LoopWrapsWithoutASeam) {
  // 480 frames hold exactly ten cycles: the looped output is the same sine, unbroken.
  const auto sine = sine16(480, 1000.0, kRate, 10000.0);
  SoundBuffer* b = create16(sine, 1);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto out = render(1500);
  for (std::size_t i = 0; i < 1500; ++i)
    ASSERT_FLOAT_EQ(out[2 * i], sine[i % 480] / 32768.0f) << i;
  DWORD status = 0, play = 0;
  b->GetStatus(&status);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  EXPECT_EQ(play, (1500u % 480) * 2);
}

TEST_F(MixerTest, PositionAdvancesWithFrequencyAndStopsWithStop) {
  SoundBuffer* b = create16(std::vector<std::int16_t>(2 * 10000), 2, 22050);
  DWORD play = 0, write = 0;
  ASSERT_EQ(b->SetFrequency(24000), DS_OK);  // half the output rate
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  render(1001);
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 500u * 4);  // 500.5 frames, rounded down to a block
  EXPECT_EQ(write % 4, 0u);

  ASSERT_EQ(b->Stop(), DS_OK);
  render(1000);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 500u * 4);

  // Play again goes on where the mix left off, after the 48 source frames of the fade-out
  // (96 output frames at half speed), not at the cursor, so none is heard twice; frequency 0
  // is the format's rate again.
  ASSERT_EQ(b->SetFrequency(0), DS_OK);
  DWORD frequency = 0;
  b->GetFrequency(&frequency);
  EXPECT_EQ(frequency, 22050u);
  ASSERT_EQ(b->SetFrequency(48000), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  render(100);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 648u * 4);
}

TEST_F(MixerTest, PlayOnAPlayingBufferReplacesItsFlags) {
  SoundBuffer* b = create16(std::vector<std::int16_t>(100), 1);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render(250);  // wrapped twice
  DWORD status = 0, play = 0;
  b->GetStatus(&status);
  EXPECT_EQ(status, 5u);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  b->GetStatus(&status);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(play, 50u * 2);
  render(60);  // past the end: a one-shot now
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);
}

// A voice with counted repeats plays each pass (toward the first frame across every seam but
// the last, where its last frame is held), ends where its last pass does, and counts every
// end one output frame passes.
TEST(MixerRepeatsTest, CountedRepeatsPlayEachPassThenEnd) {
  const std::int16_t samples[] = {1000, 2000, 3000, 4000};
  struct Case {
    std::uint32_t frames;     // of the voice
    std::uint32_t frequency;  // against the output's 48000
    std::uint32_t repeats;
    std::uint32_t filled;  // of 40 asked, in calls of 3
  };
  const Case cases[] = {
      {4, 24000, 1, 16},   // two passes at half speed
      {4, 24000, 0, 8},    // the pass playing is the last
      {1, 480000, 25, 3},  // ten ends an output frame: 26 passes end in the third
      {4, 48000, 4, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames at " << c.frequency << ", "
                                      << c.repeats << " repeats");
    portable::Voice v;
    v.data = reinterpret_cast<const std::uint8_t*>(samples);
    v.frames = c.frames;
    v.blockAlign = 2;
    v.frequency = c.frequency;
    v.playing = v.looping = true;
    v.repeatsLeft = c.repeats;
    ASSERT_TRUE(portable::bindFormat(v, 1, 16));
    portable::setGains(v, 0, 0);
    std::vector<float> out(2 * 42, 0.0f);
    std::uint32_t filled = 0;
    for (std::uint32_t at = 0; at < 40; at += 3) {
      const std::uint32_t got = portable::renderVoice(v, out.data() + 2 * at, 3, kRate);
      filled += got;
      if (got < 3) break;
    }
    EXPECT_EQ(filled, c.filled);
    EXPECT_FALSE(v.playing);
    EXPECT_EQ(v.position, 0u);
    EXPECT_EQ(out[2 * c.filled], 0.0f);  // nothing after the end
    if (c.frequency == 24000) {
      // Half-way from the last frame: toward the first before a repeat, held after the last.
      for (std::uint32_t pass = 0; pass <= c.repeats; ++pass) {
        const float seam = out[2 * (8 * pass + 7)] * 32768.0f;
        EXPECT_EQ(seam, pass < c.repeats ? 2500.0f : 4000.0f) << "pass " << pass;
      }
    }
  }
}

// Wherever the processor offers faster loops, they must render what the plain loops render:
// the same voice, from the same position (fractions just below a whole frame included), at
// steps on every side of 1 and 2, one-shot and looped, across the block's end.
TEST(MixerPathsTest, FastAndPlainLoopsRenderTheSame) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (unsigned channels : {1u, 2u}) {
    std::vector<std::int16_t> data(channels * 1001);
    for (auto& s : data) s = static_cast<std::int16_t>(sample(random));
    for (std::uint32_t frequency : {100u, 22050u, 47999u, 48000u, 48001u, 95999u, 96000u, 200000u}) {
      for (std::uint32_t fraction : {0x12345678u, 0xFFFFFF80u, 0xFFFFFFFFu})
      for (bool looping : {false, true}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels at " << frequency
                                          << (looping ? " looping" : " once") << " from 13 + "
                                          << fraction << " / 2^32");
        std::vector<float> rendered[2];
        for (int plain = 0; plain < 2; ++plain) {
          portable::Voice v;
          v.data = reinterpret_cast<const std::uint8_t*>(data.data());
          v.frames = 1001;
          v.blockAlign = 2 * channels;
          v.frequency = frequency;
          v.playing = true;
          v.looping = looping;
          v.position = (std::uint64_t{13} << 32) + fraction;
          ASSERT_TRUE(portable::bindFormat(v, channels, 16, plain == 0));
          portable::setGains(v, -300, 1200);
          rendered[plain].assign(2 * 3000, 0.0f);
          for (std::size_t at = 0; at < 3000; at += 750)  // in periods, as the output asks
            portable::renderVoice(v, rendered[plain].data() + 2 * at, 750, kRate);
        }
        for (std::size_t i = 0; i < rendered[0].size(); ++i)
          ASSERT_NEAR(rendered[0][i], rendered[1][i], 2e-5f) << i;  // float positions: -94 dB
      }
    }
  }
}

// A voice ramping its gains, moved (the old place fading away while the new fades in), then
// fading out to a stop: the same samples whether the output asks in one piece or in pieces
// that split every ramp and fade, and through the fast loops as through the plain ones.
TEST(MixerShapingTest, RampsAndFadesRenderTheSameInAnyPiecesAndLoops) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<std::int16_t> data(2 * 1000);
  for (auto& s : data) s = static_cast<std::int16_t>(sample(random));
  std::vector<float> rendered[4];
  for (int run = 0; run < 4; ++run) {
    const bool plain = run % 2 == 1;
    const std::uint32_t piece = run < 2 ? 700 : 7;
    portable::Voice v;
    v.data = reinterpret_cast<const std::uint8_t*>(data.data());
    v.frames = 1000;
    v.blockAlign = 4;
    v.frequency = 44100;
    v.looping = true;
    ASSERT_TRUE(portable::bindFormat(v, 2, 16, !plain));
    portable::setGains(v, -300, 0);
    v.playing = true;
    rendered[run].assign(2 * 700, 0.0f);
    auto renderTo = [&](std::uint32_t from, std::uint32_t to) {
      for (std::uint32_t at = from; at < to; at += piece)
        portable::renderVoice(v, rendered[run].data() + 2 * at, std::min(piece, to - at), kRate);
    };
    renderTo(0, 7);
    portable::rampGains(v, 0, -2500, kRate);
    renderTo(7, 140);  // the move lands inside the ramp
    portable::moveTo(v, (std::uint64_t{500} << 32) + 0x80000000u, kRate, false);
    renderTo(140, 427);
    portable::fadeOut(v, kRate);
    renderTo(427, 700);
    EXPECT_FALSE(v.playing);
  }
  const float scale = 32768.0f;
  for (int run = 1; run < 4; ++run) {
    SCOPED_TRACE(run);
    for (std::size_t i = 0; i < rendered[0].size(); ++i)
      ASSERT_NEAR(rendered[run][i] * scale, rendered[0][i] * scale, 0.02f) << i;
  }
  // It sounded until the fade's end, and not after.
  EXPECT_NE(rendered[0][2 * (427 + kFadeFrames - 1)], 0.0f);
  for (std::size_t i = 2 * (427 + kFadeFrames); i < rendered[0].size(); ++i)
    ASSERT_EQ(rendered[0][i], 0.0f) << i;
}

}  // namespace
}  // namespace velmora::testing
