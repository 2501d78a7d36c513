// The mixer rendered by hand: samples, gains, resampling and the play cursor.
#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "platform/linux/engine/halves.h"
#include "platform/linux/engine/mixer.h"
#include "linux_backend.h"
#include "spectrum.h"

namespace velmora::test {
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
  for (const Case& c : {Case{0, 1.0}, Case{-600, std::pow(10.0, -0.3)}, Case{-2000, 0.1},
                        Case{-9999, std::pow(10.0, -9999.0 / 2000.0)}, Case{-10000, 0.0}}) {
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
  for (const Case& c : {Case{0, 1, 1}, Case{-10000, 1, 0}, Case{10000, 0, 1}, Case{600, minus6, 1},
                        Case{-600, 1, minus6}}) {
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
  SoundBuffer* b =
      create(pcmFormat(r.channels, r.bits, kRate), data.data(), static_cast<DWORD>(data.size()));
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
  // the filter's passband ripple is below 0.001% of the amplitude at these tones; the
  // wider tables' (above a step of 1) about 0.01%; 16-bit samples meet weights rounded to
  // 1/32768, which adds up to about 0.03%; and the samples themselves are off by half a step
  // of their resolution
  EXPECT_LT(worst, 0.0006 * amplitude + 1.0 / fullScale);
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

// Samples the mixer converts are taken when the host unlocks them, both parts of a lock that
// wraps past the end, and nothing else: a step of 1 lands on whole frames, so every output
// frame is one source frame.
TEST_F(MixerTest, UnlockTakesWhatWasWritten) {
  struct Case {
    WORD bits;
    std::vector<std::uint8_t> half;  // one mono frame at half of full scale
  };
  const Case cases[] = {{8, {0xC0}}, {24, {0x00, 0x00, 0x40}}, {32, {0x00, 0x00, 0x00, 0x40}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const WAVEFORMATEX f = pcmFormat(1, c.bits, kRate);
    SoundBuffer* b = create(f, nullptr, 200 * f.nBlockAlign);
    void *a1, *a2;
    DWORD b1, b2;
    ASSERT_EQ(b->Lock(150 * f.nBlockAlign, 100 * f.nBlockAlign, &a1, &b1, &a2, &b2, 0), DS_OK);
    ASSERT_EQ(b1 + b2, 100u * f.nBlockAlign);
    for (DWORD at = 0; at < b1; at += f.nBlockAlign)
      std::memcpy(static_cast<std::uint8_t*>(a1) + at, c.half.data(), c.half.size());
    for (DWORD at = 0; at < b2; at += f.nBlockAlign)
      std::memcpy(static_cast<std::uint8_t*>(a2) + at, c.half.data(), c.half.size());
    b->Unlock(a1, b1, a2, b2);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const auto out = render(200);
    for (std::size_t i = 0; i < 200; ++i)
      ASSERT_EQ(out[2 * i], i < 50 || i >= 150 ? 0.5f : 0.0f) << i;
    b->Release();
    render(kFadeFrames);  // the released buffer fades out before the next case plays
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
  for (std::size_t i = 0; i < 1500; ++i) ASSERT_FLOAT_EQ(out[2 * i], sine[i % 480] / 32768.0f) << i;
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
// the last, where silence follows its last frame), ends where its last pass does, and counts every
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
    SCOPED_TRACE(::testing::Message()
                 << c.frames << " frames at " << c.frequency << ", " << c.repeats << " repeats");
    engine::Voice v;
    v.data = reinterpret_cast<const std::uint8_t*>(samples);
    v.frames = c.frames;
    v.blockAlign = 2;
    v.frequency = c.frequency;
    v.playing = v.looping = true;
    v.repeatsLeft = c.repeats;
    ASSERT_TRUE(engine::bindFormat(v, 1, 16));
    engine::setGains(v, 0, 0);
    std::vector<float> out(2 * 42, 0.0f);
    std::uint32_t filled = 0;
    for (std::uint32_t at = 0; at < 40; at += 3) {
      const std::uint32_t got = engine::renderVoice(v, out.data() + 2 * at, 3, kRate);
      filled += got;
      if (got < 3) break;
    }
    EXPECT_EQ(filled, c.filled);
    EXPECT_FALSE(v.playing);
    EXPECT_EQ(v.position, 0u);
    EXPECT_EQ(out[2 * c.filled], 0.0f);  // nothing after the end
    if (c.frequency == 24000) {
      // Half-way from the last frame: toward the first before a repeat (a band-limited curve
      // through the repeating frames passes 2500 there), toward silence after the last, which
      // pulls the curve well below that (a held last frame would give 4000).
      for (std::uint32_t pass = 0; pass <= c.repeats; ++pass) {
        const float seam = out[2 * (8 * pass + 7)] * 32768.0f;
        if (pass < c.repeats) {
          EXPECT_NEAR(seam, 2500.0f, 10.0f) << "pass " << pass;
        } else {
          EXPECT_GT(seam, 1000.0f) << "pass " << pass;
          EXPECT_LT(seam, 2400.0f) << "pass " << pass;
        }
      }
    }
  }
}

// Wherever the processor offers faster loops, they must render what the plain loops render:
// every sample form and channel count, from the same position (fractions just below a whole
// frame included), at steps on every side of 1, 2 and 4 (each a filter of its own, and above 2
// through the decimated copies), one-shot and looped, across the block's ends. The samples
// are a block of their own exactly as long as the frames: a load past either end is a fault
// the sanitizer reports.
TEST(MixerPathsTest, FastAndPlainLoopsRenderTheSame) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  constexpr std::uint32_t kFrames = 1001;
  for (unsigned bits : {8u, 16u, 24u, 32u}) {
    for (unsigned channels : {1u, 2u}) {
      std::vector<std::uint8_t> source(kFrames * channels * bits / 8);
      for (auto& b : source) b = static_cast<std::uint8_t>(byte(random));
      for (std::uint32_t frequency :
           {100u, 22050u, 47999u, 48000u, 48001u, 72000u, 95999u, 96000u, 130000u, 200000u}) {
        for (std::uint32_t fraction : {0x12345678u, 0xFFFFFFFFu}) {
          for (bool looping : {false, true}) {
            SCOPED_TRACE(::testing::Message() << bits << "-bit, " << channels << " channels at "
                                              << frequency << (looping ? " looping" : " once")
                                              << " from 13 + " << fraction << " / 2^32");
            std::vector<float> rendered[3];
            const engine::KernelSet sets[] = {engine::KernelSet::plain, engine::KernelSet::sse41,
                                              engine::KernelSet::avx2};
            for (int set = 0; set < 3; ++set) {
              engine::Voice v;
              v.data = source.data();
              v.frames = kFrames;
              v.frequency = frequency;
              v.playing = true;
              v.looping = looping;
              v.position = (std::uint64_t{13} << 32) + fraction;
              ASSERT_TRUE(engine::bindFormat(v, channels, bits, sets[set]));
              engine::prepareFrequency(frequency, kRate);
              engine::setGains(v, -300, 1200);
              const auto halves = engine::Halves::make(v, engine::stepFor(frequency, kRate));
              v.halves = halves.get();
              rendered[set].assign(2 * 2000, 0.0f);
              for (std::size_t at = 0; at < 2000; at += 500)  // in periods, as the output asks
                engine::renderVoice(v, rendered[set].data() + 2 * at, 500, kRate);
            }
            for (int set = 1; set < 3; ++set) {
              for (std::size_t i = 0; i < rendered[0].size(); ++i)
                ASSERT_NEAR(rendered[set][i], rendered[0][i], 1e-5f) << "set " << set << ", " << i;
            }
          }
        }
      }
    }
  }
}

// A 16-bit sine at 44100 Hz, looped, played at `playedAt` into the 48000 Hz output: the left
// channel of `frames` output frames, after the first 1000.
class MixerQualityTest : public ManualDeviceTest {
 protected:
  static constexpr double kAmplitude = 30000.0;
  std::vector<double> playedTone(double hz, DWORD playedAt, std::uint32_t frames = 65536) {
    SoundBuffer* b = create16(sine16(44100, hz, 44100, kAmplitude), 1, 44100);
    EXPECT_EQ(b->SetFrequency(playedAt), DS_OK);
    EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(1000);
    const auto out = render(frames);
    b->Release();
    std::vector<double> left(frames);
    for (std::uint32_t i = 0; i < frames; ++i) left[i] = out[2 * std::size_t{i}];
    return left;
  }
};

// Measured as THD+N: all the power more than 15 bins from the tone's, against the tone's.
TEST_F(MixerQualityTest, TonesComeOutWithLittleDistortionAndNoise) {
  struct Case {
    double hz;
    double limitDb;
  };
  for (const Case& c : {Case{1000.0, -85.0}, Case{15000.0, -72.0}, Case{18000.0, -62.0}}) {
    SCOPED_TRACE(c.hz);
    EXPECT_LT(thdPlusNoiseDb(playedTone(c.hz, 45600)), c.limitDb);
  }
}

// Played faster than the output rate: from the sound itself between 1 and 2 times, from its
// decimated copies above, the loop's seam once a second included.
TEST_F(MixerQualityTest, FastTonesComeOutWithLittleDistortionAndNoise) {
  for (DWORD playedAt : {60000u, 72000u, 93000u, 120000u, 200000u}) {
    SCOPED_TRACE(playedAt);
    EXPECT_LT(thdPlusNoiseDb(playedTone(3000.0, playedAt)), -80.0);
  }
}

TEST_F(MixerQualityTest, PassbandIsFlatTo18kHz) {
  for (double hz : {50.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0}) {
    SCOPED_TRACE(hz);
    EXPECT_NEAR(toneGainDb(playedTone(hz, 45600, 16384), kAmplitude / 32768.0), 0.0, 0.1);
  }
}

// Played faster than the output rate, a tone the output can carry keeps its level and one it
// cannot is filtered out rather than folded back into the band. The filter's transition is
// centred on the output's Nyquist frequency: a tone up to a fifth above it folds back into the
// top of the band, attenuated; the tones here lie above that.
TEST_F(MixerQualityTest, FastVoicesAreFilteredBeforeTheyAlias) {
  struct Case {
    DWORD playedAt;
    double kept;                 // comes out below 24 kHz
    std::vector<double> folded;  // would come out above it
  };
  const Case cases[] = {{200000, 3000.0, {7000.0, 9000.0, 15000.0}},
                        {110250, 7000.0, {12000.0, 18000.0}},
                        {66150, 12000.0, {20500.0, 22000.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playedAt);
    EXPECT_NEAR(toneGainDb(playedTone(c.kept, c.playedAt, 16384), kAmplitude / 32768.0), 0.0, 0.1);
    for (double hz : c.folded) {
      SCOPED_TRACE(hz);
      EXPECT_LT(toneGainDb(playedTone(hz, c.playedAt, 16384), kAmplitude / 32768.0), -70.0);
    }
  }
}

// A voice set above twice the output's rate plays from copies of its samples made then: a
// host that writes the samples again afterwards is heard with what it wrote, not what was.
TEST_F(MixerQualityTest, FastVoicesPlayWhatTheHostWroteLast) {
  SoundBuffer* b = create16(sine16(44100, 3000.0, 44100, kAmplitude), 1, 44100);
  ASSERT_EQ(b->SetFrequency(200000), DS_OK);
  const auto rewritten = sine16(44100, 1000.0, 44100, kAmplitude);
  void *a1, *a2;
  DWORD b1, b2;
  ASSERT_EQ(b->Lock(0, 0, &a1, &b1, &a2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
  std::memcpy(a1, rewritten.data(), b1);
  ASSERT_EQ(b->Unlock(a1, b1, a2, b2), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render(1000);
  const auto out = render(16384);
  b->Release();
  std::vector<double> left(16384);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = out[2 * i];
  // 1 kHz at 200000 Hz is 4535 Hz at 48000 Hz, crossing zero 3096 times in these frames; the
  // first tone would be at 13605 Hz, three times as often.
  int crossings = 0;
  for (std::size_t i = 1; i < left.size(); ++i) crossings += (left[i - 1] < 0) != (left[i] < 0);
  EXPECT_NEAR(crossings, 3096, 4);
  EXPECT_LT(thdPlusNoiseDb(left), -70.0);
}

// The same sound at every depth sounds the same: 8-bit samples as 16-bit ones of their values,
// 24- and 32-bit ones of the same values alike (but for the order a vector sums its taps in),
// and those two apart from the 16-bit ones only by the rounding of the integer taps and
// copies, at steps below 1, between 1 and 2 and (through the decimated copies) above 2.
TEST_F(MixerTest, EveryDepthOfTheSameValuesSoundsTheSame) {
  constexpr std::size_t kSamples = 8000;
  std::vector<std::uint8_t> values(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const auto t = static_cast<double>(i);
    const double x = std::sin(0.031 * t) * 90.0 + std::sin(0.47 * t) * 30.0;
    values[i] = static_cast<std::uint8_t>(128 + std::lround(x));
  }
  auto bytesAt = [&](WORD bits) {
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t x : values) {
      const auto v16 = static_cast<std::uint16_t>((x - 128) * 256);
      if (bits == 8) bytes.push_back(x);
      if (bits == 24) bytes.push_back(0);
      if (bits == 32) bytes.insert(bytes.end(), 2, 0);
      if (bits != 8)
        bytes.insert(bytes.end(),
                     {static_cast<std::uint8_t>(v16), static_cast<std::uint8_t>(v16 >> 8)});
    }
    return bytes;
  };
  for (WORD channels : {WORD{1}, WORD{2}}) {
    for (DWORD frequency : {44100u, 66150u, 200000u}) {
      SCOPED_TRACE(::testing::Message() << channels << " channels at " << frequency);
      std::vector<float> out[4];
      const WORD depths[] = {8, 16, 24, 32};
      for (int d = 0; d < 4; ++d) {
        const WAVEFORMATEX f = pcmFormat(channels, depths[d], 44100);
        const auto bytes = bytesAt(depths[d]);
        SoundBuffer* b = create(f, bytes.data(), static_cast<DWORD>(bytes.size()));
        ASSERT_EQ(b->SetFrequency(frequency), DS_OK);
        ASSERT_EQ(b->SetPan(-700), DS_OK);
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        out[d] = render(3000);
        b->Release();
        render(kFadeFrames);
      }
      EXPECT_GT(peak(out[1], 0), 0.5f);
      for (std::size_t i = 0; i < out[1].size(); ++i) {
        ASSERT_EQ(out[0][i], out[1][i]) << i;
        ASSERT_NEAR(out[3][i], out[2][i], 1e-6f) << i;
        ASSERT_NEAR(out[2][i], out[1][i], 5e-4f) << i;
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
    engine::Voice v;
    v.data = reinterpret_cast<const std::uint8_t*>(data.data());
    v.frames = 1000;
    v.blockAlign = 4;
    v.frequency = 44100;
    v.looping = true;
    ASSERT_TRUE(
        engine::bindFormat(v, 2, 16, plain ? engine::KernelSet::plain : engine::KernelSet::best));
    engine::setGains(v, -300, 0);
    v.playing = true;
    rendered[run].assign(2 * 700, 0.0f);
    auto renderTo = [&](std::uint32_t from, std::uint32_t to) {
      for (std::uint32_t at = from; at < to; at += piece)
        engine::renderVoice(v, rendered[run].data() + 2 * at, std::min(piece, to - at), kRate);
    };
    renderTo(0, 7);
    engine::rampGains(v, 0, -2500, kRate);
    renderTo(7, 140);  // the move lands inside the ramp
    engine::moveTo(v, (std::uint64_t{500} << 32) + 0x80000000u, kRate, false);
    renderTo(140, 427);
    engine::fadeOut(v, kRate);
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
}  // namespace velmora::test
