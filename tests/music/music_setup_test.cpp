// DMInit and DMBye over the fake music service.
#include "music_fixture.h"

namespace velmora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Log = std::vector<std::string>;

// Names the step at which initCalls ends its expected log; with none the log runs on to
// SetPrepareTime.
enum class Failing { none, createLoader, createPerformance, initAudio };

// What DMInit calls when its n-th loader and performance are made, up to the failing step;
// a failing creation is logged with `outcome`.
Log initCalls(int n, Failing failing = Failing::none, const std::string& outcome = "failed") {
  // The fake numbers its objects by creation, and the count goes on after a release. A second
  // successful DMInit in the same test therefore makes loader2 and performance2, and callers pass
  // n = 2.
  const std::string loader = "loader" + std::to_string(n);
  const std::string performance = "performance" + std::to_string(n);
  Log log{"CoInitialize(null)"};
  const std::string createLoader =
      "CoCreateInstance(CLSID_DirectMusicLoader, null, 3, IID_IDirectMusicLoader8) -> ";
  if (failing == Failing::createLoader) {
    log.push_back(createLoader + outcome);
    return log;
  }
  log.push_back(createLoader + loader);
  const std::string createPerformance =
      "CoCreateInstance(CLSID_DirectMusicPerformance, null, 3, IID_IDirectMusicPerformance8) -> ";
  if (failing == Failing::createPerformance) {
    // Only the loader exists at this point, so it is the one object to give back. CoUninitialize
    // is not expected after a failure, here or below.
    log.insert(log.end(), {createPerformance + outcome, loader + ".Release()"});
    return log;
  }
  log.push_back(createPerformance + performance);
  log.push_back(performance + ".InitAudio(null, null, null, 1, 64, 0x3f, null)");
  // The InitAudio call is already in the log above and its line carries no result, so `outcome`
  // plays no part in this case. Both objects are released, the loader first and without a
  // CloseDown; the logs are compared in order, so swapping the two would fail.
  if (failing == Failing::initAudio) {
    log.insert(log.end(), {loader + ".Release()", performance + ".Release()"});
    return log;
  }
  log.push_back(performance + ".SetPrepareTime(500)");
  return log;
}

// What DMBye calls with a piece loaded and one playing instance held.
const Log kByeWhilePlaying = {
    "performance1.Stop(null, null, 0, 0)",
    "segment1.Release()",
    "performance1.CloseDown()",
    "state1.Release()",
    "loader1.Release()",
    "performance1.Release()",
    "CoUninitialize()",
};

using SetupTest = MusicTest;

TEST_F(SetupTest, InitCreatesLoaderAndPerformanceAndSetsUpAudio) {
  EXPECT_EQ(DMInit(), 0);
  EXPECT_THAT(fake::takeMusicLog(), ElementsAreArray(initCalls(1)));
  EXPECT_THAT(fake::liveMusicObjects(), ElementsAre("loader1", "performance1"));
  EXPECT_EQ(fake::comInitDepth(), 1);
}

TEST_F(SetupTest, ByeWhilePlayingStopsAndReleasesChildFirstAndKeepsTheLength) {
  // An ASSERT inside a helper returns only from that helper. The macro ends the test as well, so
  // nothing below runs on a half-made setup.
  ASSERT_NO_FATAL_FAILURE(playWave());

  EXPECT_EQ(DMBye(), 0);
  EXPECT_THAT(fake::takeMusicLog(), ElementsAreArray(kByeWhilePlaying));
  EXPECT_EQ(fake::comInitDepth(), 0);
  // The length is remembered apart from the piece: the segment is already released, yet the old
  // value is still answered.
  EXPECT_EQ(DMLen(), kPieceLength);

  // Each call now gives its uninitialised answer. The file for DMLoad really is written, so its 2
  // comes from the missing DMInit and not from a missing file, and the empty log shows that no
  // answer reached the music service.
  EXPECT_EQ(DMBye(), 4);
  EXPECT_EQ(DMPlay(), 1);
  EXPECT_EQ(DMState(), 2);
  EXPECT_EQ(DMPos(), 0);
  EXPECT_EQ(DMLoad(writeWave("after.wav").c_str()), 2);
  EXPECT_THAT(fake::takeMusicLog(), IsEmpty());
}

TEST_F(SetupTest, ByeWithNothingLoadedReleasesOnlyWhatIsHeldThenInitStartsAgain) {
  initMusic();
  // With no segment and no playing instance held, Stop and both of their releases drop out of the
  // sequence; CloseDown still comes before the performance's own release.
  EXPECT_EQ(DMBye(), 0);
  EXPECT_THAT(fake::takeMusicLog(), ElementsAre("performance1.CloseDown()", "loader1.Release()",
                                                "performance1.Release()", "CoUninitialize()"));
  EXPECT_EQ(DMInit(), 0);
  EXPECT_THAT(fake::takeMusicLog(), ElementsAreArray(initCalls(2)));
  EXPECT_THAT(fake::liveMusicObjects(), ElementsAre("loader2", "performance2"));
}

TEST_F(SetupTest, SecondInitWhileInitialisedReleasesEverythingFirst) {
  ASSERT_NO_FATAL_FAILURE(playWave());

  EXPECT_EQ(DMInit(), 0);
  // The expected log is a complete DMBye followed by a fresh start. CoUninitialize takes the depth
  // from 1 to 0 and the new CoInitialize brings it back to 1, so the depth checked below does not
  // grow with repeated DMInit calls.
  Log expected = kByeWhilePlaying;
  const Log again = initCalls(2);
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_THAT(fake::takeMusicLog(), ElementsAreArray(expected));
  EXPECT_THAT(fake::liveMusicObjects(), ElementsAre("loader2", "performance2"));
  EXPECT_EQ(fake::comInitDepth(), 1);
}

TEST_F(SetupTest, FailedInitReleasesWhatItMadeKeepsComAndLeavesMusicUninitialised) {
  struct Case {
    const char* name;
    Failing failing;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*script)(fake::MusicScript&);
    const char* outcome;  // how the failing creation is logged
  };
  const Case cases[] = {
      {"loader", Failing::createLoader, [](fake::MusicScript& s) { s.createLoader = E_FAIL; },
       "failed"},
      {"performance", Failing::createPerformance,
       [](fake::MusicScript& s) { s.createPerformance = E_FAIL; }, "failed"},
      {"InitAudio", Failing::initAudio, [](fake::MusicScript& s) { s.initAudio = E_FAIL; }, ""},
      // Success reported, but no object handed back: a failed creation all the same.
      {"no loader", Failing::createLoader, [](fake::MusicScript& s) { s.noLoader = true; }, "null"},
      {"no performance", Failing::createPerformance,
       [](fake::MusicScript& s) { s.noPerformance = true; }, "null"},
  };
  for (const bool wasInitialised : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (wasInitialised ? ", while initialised" : ""));
      // Every round expects numbering from loader1 and a depth of 1, so the fake must start over.
      // DMBye comes first to let go of anything still held; its answer is ignored, since after a
      // failed round it is only a refusal.
      DMBye();
      fake::resetMusic();
      Log expected;
      if (wasInitialised) {
        ASSERT_NO_FATAL_FAILURE(playWave());
        expected = kByeWhilePlaying;
      }
      // The failure is scripted after playWave, whose own DMInit has to succeed. That first start
      // used up number 1, so the failing one is expected to make loader2 and performance2.
      c.script(fake::musicScript());
      const Log tail = initCalls(wasInitialised ? 2 : 1, c.failing, c.outcome);
      expected.insert(expected.end(), tail.begin(), tail.end());

      EXPECT_EQ(DMInit(), 1);
      EXPECT_THAT(fake::takeMusicLog(), ElementsAreArray(expected));
      EXPECT_THAT(fake::liveMusicObjects(), IsEmpty());
      // A failed DMInit keeps the depth its CoInitialize added. In the initialised rounds the old
      // depth was given back first, so the result is 1 there too and not 2.
      EXPECT_EQ(fake::comInitDepth(), 1);

      // Not initialised now: no Bye, no load, nothing called.
      EXPECT_EQ(DMBye(), 4);
      EXPECT_EQ(DMLoad(writeWave("refused.wav").c_str()), 2);
      EXPECT_EQ(DMPlay(), 1);
      EXPECT_THAT(fake::takeMusicLog(), IsEmpty());
      // The refused DMBye answers 4 without touching COM, so the depth is still 1.
      EXPECT_EQ(fake::comInitDepth(), 1);
      EXPECT_THAT(fake::musicViolations(), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace velmora::test
