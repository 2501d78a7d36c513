// The play cursor and status follow what the listener hears, which a device holds back
// behind the mix: the cursor arithmetic, the device's lag, and buffers on a manual output
// told to lag as a device would.
#include <SDL.h>

#include <chrono>
#include <cstdlib>

#include "platform/linux/engine/mixer.h"
#include "linux_backend.h"
#include "scoped_env.h"
#include "platform/linux/devices/sdl_device.h"

namespace velmora::test {
namespace {

constexpr std::uint64_t kOne = std::uint64_t{1} << 32;  // one frame, 32.32

TEST(HeardPositionTest, StepsBackByTheLagAtTheVoicesOwnPace) {
  struct Case {
    const char* what;
    std::uint64_t mixed, step, lag, run;
    std::uint32_t frames;
    bool looping;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"no lag keeps the fraction", 10 * kOne + 123, kOne, 0, 500, 100, false, 10 * kOne + 123},
      {"one-shot steps back", 300 * kOne, kOne, 240, 1000, 1000, false, 60 * kOne},
      {"one-shot clamps at 0", 100 * kOne, kOne, 240, 1000, 1000, false, 0},
      {"loop wraps back past its start", 10 * kOne, kOne, 30, 1000, 100, true, 80 * kOne},
      {"loop wraps more than once", 3 * kOne, kOne, 25, 1000, 10, true, 8 * kOne},
      {"half the output rate steps back half", 100 * kOne, kOne / 2, 40, 1000, 1000, false,
       80 * kOne},
      {"twice the output rate steps back twice", 100 * kOne, 2 * kOne, 40, 1000, 1000, true,
       20 * kOne},
      {"just started: back to the start only", 505 * kOne, kOne, 240, 5, 1000, true, 500 * kOne},
      {"just set: no lag at all", 700 * kOne, kOne, 240, 0, 1000, false, 700 * kOne},
      // 2^34 source frames back: 2^34 mod 7 is 2.
      {"a distance past 64 bits still wraps right", 5 * kOne, 2 * kOne, kOne * 2, kOne * 2, 7, true,
       3 * kOne},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine::heardPosition(c.mixed, c.step, c.lag, c.run, c.frames, c.looping), c.want);
  }
}

TEST(DeviceLagTest, ThePeriodPlayingDrainsAtTheOutputRateBehindTheOneHandedOver) {
  using std::chrono::nanoseconds;
  using namespace std::chrono_literals;
  struct Case {
    nanoseconds since;
    std::uint32_t want;
  };
  for (const Case& c : {Case{0ns, 960}, Case{-5ms, 960}, Case{5ms, 720}, Case{9999us, 481},
                        Case{10ms, 480}, Case{25ms, 480}, Case{nanoseconds{3600s}, 480}}) {
    SCOPED_TRACE(c.since.count());
    EXPECT_EQ(engine::deviceLag(480, c.since, 48000), c.want);
  }
}

// Buffers of 1000 mono 16-bit frames at the output rate, heard 240 frames behind the mix.
class HeardTest : public ManualDeviceTest {
 protected:
  static constexpr std::uint32_t kLag = 240;
  static constexpr DWORD kFrames = 1000;

  void SetUp() override {
    ManualDeviceTest::SetUp();
    engine::setManualLag(kLag);
  }
  SoundBuffer* constant() { return create16(std::vector<std::int16_t>(kFrames, 8192), 1); }
  static DWORD cursor(SoundBuffer* b, DWORD blockAlign = 2) {
    DWORD play = 0xFFFFFFFF;
    EXPECT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    return play / blockAlign;  // in frames
  }
  static DWORD status(SoundBuffer* b) {
    DWORD s = 0xFFFFFFFF;
    EXPECT_EQ(b->GetStatus(&s), DS_OK);
    return s;
  }
};

TEST_F(HeardTest, LoopingCursorTrailsTheMixAndWraps) {
  SoundBuffer* b = constant();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  struct Step {
    std::uint32_t render;
    DWORD want;
  };
  // 100: less than the lag since the start; then mixed 480, 1100 (wrapped to 100), 1300.
  for (const Step& s : {Step{100, 0}, Step{380, 240}, Step{620, 860}, Step{200, 60}}) {
    render(s.render);
    EXPECT_EQ(cursor(b), s.want);
  }
  EXPECT_EQ(status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

TEST_F(HeardTest, FrequencyScalesTheLag) {
  SoundBuffer* b = constant();
  ASSERT_EQ(b->SetFrequency(kRate / 2), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render(960);  // 480 source frames mixed, 120 of them not yet heard
  EXPECT_EQ(cursor(b), 360u);
}

TEST_F(HeardTest, OneShotSoundsUntilItsEndIsHeard) {
  const std::vector<std::int16_t> samples(kFrames, 8192);
  for (bool stopAtTheEnd : {false, true}) {
    SCOPED_TRACE(stopAtTheEnd);
    SoundBuffer* b = create16(samples, 1);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    render(1100);  // mixed to its end at frame 1000; 860 heard
    EXPECT_EQ(status(b), DSBSTATUS_PLAYING);
    EXPECT_EQ(cursor(b), 860u);
    if (stopAtTheEnd) {
      ASSERT_EQ(b->Stop(), DS_OK);
      EXPECT_EQ(status(b), 0u);
      EXPECT_EQ(cursor(b), 860u);
      render(kLag);
      EXPECT_EQ(cursor(b), 860u);
    } else {
      const auto tail = render(kLag);  // heard to 1100: past its end
      EXPECT_EQ(peak(tail, 0), 0.0f);
      EXPECT_EQ(status(b), 0u);
      EXPECT_EQ(cursor(b), 0u);
    }
    b->Release();
  }
}

TEST_F(HeardTest, PlayLoopingOnAFinishingOneShotLoopsOn) {
  SoundBuffer* b = constant();
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  render(1100);
  ASSERT_EQ(status(b), DSBSTATUS_PLAYING);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  EXPECT_GT(peak(render(480), 0), 0.0f);
  EXPECT_EQ(status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

TEST_F(HeardTest, StopKeepsTheHeardCursorAndPlayGoesOnWithTheMix) {
  SoundBuffer* b = constant();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render(600);
  ASSERT_EQ(b->Stop(), DS_OK);
  EXPECT_EQ(status(b), 0u);
  EXPECT_EQ(cursor(b), 360u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(cursor(b), 360u);
  render(480);  // mixed on from 600 to 1080 (80), heard to 840
  EXPECT_EQ(cursor(b), 840u);
}

TEST_F(HeardTest, SetCurrentPositionIsHeardAtOnce) {
  SoundBuffer* b = constant();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render(600);
  ASSERT_EQ(b->SetCurrentPosition(2 * 900), DS_OK);
  EXPECT_EQ(cursor(b), 900u);
  render(100);  // never before the position it was set at, nor wrapped back past it
  EXPECT_EQ(cursor(b), 900u);
  render(300);  // mixed to 1300 (300), heard to 1060 (60)
  EXPECT_EQ(cursor(b), 60u);
}

TEST_F(HeardTest, AFinishingOneShotSetElsewherePlaysOnFromThere) {
  SoundBuffer* b = constant();
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  render(1100);
  ASSERT_EQ(b->SetCurrentPosition(2 * 500), DS_OK);
  EXPECT_EQ(status(b), DSBSTATUS_PLAYING);
  EXPECT_EQ(cursor(b), 500u);
  EXPECT_GT(peak(render(300), 0), 0.0f);
  EXPECT_EQ(cursor(b), 560u);
}

TEST_F(HeardTest, ANewOutputHearsWithoutLag) {
  device_->Release();
  device_ = nullptr;
  ASSERT_EQ(platform::DirectSoundCreate(nullptr, &device_, nullptr), DS_OK);
  SoundBuffer* b = constant();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render(300);
  EXPECT_EQ(cursor(b), 300u);
}

// The largest first and second differences of one channel of stereo frames.
float largestStep(const std::vector<float>& stereo, unsigned channel) {
  float m = 0.0f;
  for (std::size_t i = channel + 2; i < stereo.size(); i += 2)
    m = std::max(m, std::fabs(stereo[i] - stereo[i - 2]));
  return m;
}
float largestBend(const std::vector<float>& stereo, unsigned channel) {
  float m = 0.0f;
  for (std::size_t i = channel + 4; i < stereo.size(); i += 2)
    m = std::max(m, std::fabs(stereo[i] - 2.0f * stereo[i - 2] + stereo[i - 4]));
  return m;
}

void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// A loop of 4000 stereo frames that say which frame they are: the left channel holds i + 1,
// the right a constant, so their ratio names the frame at any gain.
constexpr DWORD kCounted = 4000;
std::vector<std::int16_t> countedFrames() {
  std::vector<std::int16_t> s(2 * kCounted);
  for (DWORD i = 0; i < kCounted; ++i) {
    s[2 * i] = static_cast<std::int16_t>(i + 1);
    s[2 * i + 1] = 16384;
  }
  return s;
}
// The frame of the counted loop in output frame j; -1 where the output is silent.
long countedAt(const std::vector<float>& stereo, std::size_t j) {
  const float right = stereo[2 * j + 1];
  if (right == 0.0f) return -1;
  return std::lround(stereo[2 * j] / right * 16384.0f) - 1;
}

// A pause (the position read, then Stop) and a resume (the position set back, then Play), as
// the exports make them: the listener hears every frame once and in order, whether the resume
// comes at once, while the fade-out sounds or long after, even when the device mixed more
// between the read and the stop, and even before the listener has heard the first frame (the
// read answers 0). Only a real move starts elsewhere. Every cursor answered is
// the frame heard at that moment, read from the output itself.
TEST_F(HeardTest, PauseThenResumeHearsEveryFrameOnce) {
  struct Case {
    const char* what;
    std::uint32_t mixedBeforeRead;  // output frames mixed from the start to the read
    std::uint32_t mixedBeforeStop;  // output frames mixed between the read and the stop
    std::uint32_t pausedFor;        // output frames mixed while paused
    long movedTo;                   // a frame set while paused; -1 for none
  };
  const Case cases[] = {
      {"resumed at once", 600, 0, 0, -1},
      {"resumed while the fade-out sounds", 600, 0, kFadeFrames / 2, -1},
      {"resumed after the fade-out", 600, 0, 1000, -1},
      {"a period mixed between the read and the stop", 600, 120, 1000, -1},
      {"paused before the first frame was heard", kLag / 2, 0, 1000, -1},
      {"paused before the first frame was heard, resumed at once", kLag / 2, 0, 0, -1},
      {"moved while paused", 600, 0, 1000, 100},
      {"moved to the start while paused", 600, 0, 1000, 0},
  };
  const auto counted = countedFrames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundBuffer* b = create16(counted, 2);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<float> out = render(c.mixedBeforeRead);
    DWORD read = 0;
    ASSERT_EQ(b->GetCurrentPosition(&read, nullptr), DS_OK);
    append(out, render(c.mixedBeforeStop));
    ASSERT_EQ(b->Stop(), DS_OK);
    // Before the listener has heard the lag's worth, it is at the first frame.
    const auto heardAt = [&out] {
      return countedAt(out, std::max<std::size_t>(out.size() / 2, kLag) - kLag);
    };
    EXPECT_EQ(static_cast<long>(cursor(b, 4)), heardAt());
    append(out, render(c.pausedFor));
    ASSERT_EQ(b->SetCurrentPosition(c.movedTo < 0 ? read : static_cast<DWORD>(4 * c.movedTo)),
              DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    append(out, render(1000));
    EXPECT_EQ(static_cast<long>(cursor(b, 4)), heardAt());

    std::vector<long> heard;
    for (std::size_t j = 0; j < out.size() / 2; ++j)
      if (countedAt(out, j) >= 0) heard.push_back(countedAt(out, j));
    ASSERT_EQ(heard.front(), 0);
    std::vector<long> startsAt;  // every frame that does not follow the one before
    for (std::size_t k = 1; k < heard.size(); ++k)
      if (heard[k] != (heard[k - 1] + 1) % static_cast<long>(kCounted))
        startsAt.push_back(heard[k]);
    EXPECT_EQ(startsAt, c.movedTo < 0 ? std::vector<long>{} : std::vector<long>{c.movedTo});
    b->Release();
    render(kFadeFrames);
  }
}

// A sine of 44 whole cycles in 4800 frames, loud enough to show a step.
constexpr double kSineHz = 440.0;
constexpr double kSineAmplitude = 16384.0;
std::vector<std::int16_t> loopedSine() { return sine16(4800, kSineHz, kRate, kSineAmplitude); }

// 40 changes over a second, each about 2 dB: each ramps, so the second difference never
// exceeds twice that of the sine at constant gains. The value set is answered at once.
TEST_F(HeardTest, GainChangesRampInsteadOfStepping) {
  struct Case {
    const char* what;
    HRESULT (SoundBuffer::*set)(LONG);
    HRESULT (SoundBuffer::*get)(LONG*);
    LONG from, to;
  };
  const Case cases[] = {{"pan", &SoundBuffer::SetPan, &SoundBuffer::GetPan, -4000, 4000},
                        {"volume", &SoundBuffer::SetVolume, &SoundBuffer::GetVolume, -4000, 0}};
  SoundBuffer* b = create16(loopedSine(), 1);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto smooth = render(kRate);
  const float bend = std::max(largestBend(smooth, 0), largestBend(smooth, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ((b->*c.set)(c.from), DS_OK);
    render(kRate / 10);
    std::vector<float> sweep;
    for (LONG k = 0; k < 40; ++k) {
      const LONG value = c.from + (c.to - c.from) * k / 39;
      ASSERT_EQ((b->*c.set)(value), DS_OK);
      LONG answered = 1;
      ASSERT_EQ((b->*c.get)(&answered), DS_OK);
      EXPECT_EQ(answered, value);
      append(sweep, render(kRate / 40));
    }
    EXPECT_LE(largestBend(sweep, 0), 2.0f * bend);
    EXPECT_LE(largestBend(sweep, 1), 2.0f * bend);
    ASSERT_EQ(b->SetPan(0), DS_OK);
    ASSERT_EQ(b->SetVolume(0), DS_OK);
  }
}

// The largest step a sampled sine of that amplitude takes, and one step of 16-bit rounding.
float sineStep() {
  return static_cast<float>(2.0 * kSineAmplitude / 32768.0 * std::sin(kPi * kSineHz / kRate) +
                            1.0 / 32768.0);
}

// A sounding voice stopped, paused, closed or released with its device at the sine's peak:
// silent from the fade's end on, and no step larger than the sine's own on the way. The
// cursor and status answer as for a cut.
TEST_F(HeardTest, StopsFadeOutInsteadOfCutting) {
  enum class End { stop, pause, close, bye };
  struct Case {
    const char* what;
    End end;
  };
  // DSBye last: it takes the device with it.
  const Case cases[] = {
      {"DSStop", End::stop}, {"DSPause", End::pause}, {"DSClose", End::close}, {"DSBye", End::bye}};
  const auto sine = loopedSine();
  // Keeps the manual output open once the device is gone, as music playing on would.
  engine::Output* held = engine::Output::acquire();
  ASSERT_NE(held, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundBuffer* b = create16(sine, 1);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<float> out = render(627);  // ends at the sine's trough
    ASSERT_GT(std::fabs(out[2 * 626]), 0.49f);
    if (c.end == End::pause) {
      DWORD read;
      ASSERT_EQ(b->GetCurrentPosition(&read, nullptr), DS_OK);
    }
    if (c.end == End::stop || c.end == End::pause) {
      ASSERT_EQ(b->Stop(), DS_OK);
      EXPECT_EQ(status(b), 0u);
      EXPECT_EQ(cursor(b), 627u - kLag);
    } else {
      b->Restore();
      EXPECT_EQ(b->Release(), 0u);
      b = nullptr;
      if (c.end == End::bye) {
        EXPECT_EQ(device_->Release(), 0u);
        device_ = nullptr;
      }
    }
    const auto after = render(400);
    for (std::size_t i = 2 * kFadeFrames; i < after.size(); ++i) ASSERT_EQ(after[i], 0.0f) << i;
    EXPECT_GT(peak(after, 0), 0.4f);  // it did fade, not cut
    append(out, after);
    EXPECT_LE(largestStep(out, 0), sineStep());
    if (b != nullptr) b->Release();
  }
  engine::Output::release(held);
}

// A move of a playing sine by half a cycle, the largest jump there is: the old place fades out
// while the new one fades in, with no step larger than the sine's own.
TEST_F(HeardTest, AMoveCrossFades) {
  SoundBuffer* b = create16(loopedSine(), 1);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<float> out = render(627);
  // 55 frames on is 0.504 of a cycle of 440 Hz at 48000 Hz
  ASSERT_EQ(b->SetCurrentPosition(2 * (627 + 1200 + 55)), DS_OK);
  EXPECT_EQ(cursor(b), 627u + 1200 + 55);
  const auto after = render(400);
  // the sine goes on at full level
  EXPECT_GT(peak(std::vector<float>(after.begin() + 2 * kFadeFrames, after.end()), 0), 0.49f);
  append(out, after);
  EXPECT_LE(largestStep(out, 0), sineStep());
}

// On a real device (SDL's dummy driver here) a one-shot's end is heard at last: its status
// goes to 0 and its cursor back to 0.
TEST(HeardDeviceTest, AOneShotEndsOnADevice) {
  engine::useDeviceOutput();
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  SoundDevice* device = nullptr;
  ASSERT_EQ(platform::DirectSoundCreate(nullptr, &device, nullptr), DS_OK);
  WAVEFORMATEX f = pcmFormat(1, 16, kRate);
  DSBufferDesc desc{kDSBufferDescSize, 0x180E2, 960, 0, &f};
  SoundBuffer* b = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  // However late the device's thread runs, the end comes; a generous bound fails the test
  // rather than hanging it if it never does.
  DWORD status = DSBSTATUS_PLAYING;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (status != 0 && std::chrono::steady_clock::now() < deadline) {
    SDL_Delay(10);
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
  }
  DWORD play = 1;
  EXPECT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  device->Release();
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(play, 0u);
}

}  // namespace
}  // namespace velmora::test
