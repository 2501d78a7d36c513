// The play cursor and status follow what the listener hears, which a device holds back
// behind the mix: the cursor arithmetic, the device's lag, and buffers on a manual output
// told to lag as a device would.
#include <SDL.h>

#include <chrono>
#include <cstdlib>

#include "platform/portable/mixer.h"
#include "portable_test.h"
#include "scoped_env.h"

namespace velmora::testing {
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
      {"just started: back to the start only", 505 * kOne, kOne, 240, 5, 1000, true,
       500 * kOne},
      {"just set: no lag at all", 700 * kOne, kOne, 240, 0, 1000, false, 700 * kOne},
      // 2^34 source frames back: 2^34 mod 7 is 2.
      {"a distance past 64 bits still wraps right", 5 * kOne, 2 * kOne, kOne * 2, kOne * 2, 7,
       true, 3 * kOne},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(portable::heardPosition(c.mixed, c.step, c.lag, c.run, c.frames, c.looping),
              c.want);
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
    EXPECT_EQ(portable::deviceLag(480, c.since, 48000), c.want);
  }
}

// Buffers of 1000 mono 16-bit frames at the output rate, heard 240 frames behind the mix.
class HeardTest : public ManualDeviceTest {
 protected:
  static constexpr std::uint32_t kLag = 240;
  static constexpr DWORD kFrames = 1000;

  void SetUp() override {
    ManualDeviceTest::SetUp();
    portable::setManualLag(kLag);
  }
  SoundBuffer* constant() { return create16(std::vector<std::int16_t>(kFrames, 8192), 1); }
  static DWORD cursor(SoundBuffer* b) {
    DWORD play = 0xFFFFFFFF;
    EXPECT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    return play / 2;  // in frames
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

TEST_F(HeardTest, StopKeepsTheHeardCursorAndPlayResumesThere) {
  SoundBuffer* b = constant();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render(600);
  ASSERT_EQ(b->Stop(), DS_OK);
  EXPECT_EQ(status(b), 0u);
  EXPECT_EQ(cursor(b), 360u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(cursor(b), 360u);
  render(480);  // mixed from 360 to 840, heard to 600
  EXPECT_EQ(cursor(b), 600u);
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

// On a real device (SDL's dummy driver here) a one-shot's end is heard at last: its status
// goes to 0 and its cursor back to 0.
TEST(HeardDeviceTest, AOneShotEndsOnADevice) {
  portable::useDeviceOutput();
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
}  // namespace velmora::testing
