// DMPlay, DMPause, DMStop, DMState, DMPos, DMLen and DMClose over the fake music service.
#include "music_fixture.h"

namespace velmora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TransportTest : public MusicTest {
 protected:
  void SetUp() override {
    MusicTest::SetUp();
    // A fatal failure during SetUp makes GoogleTest skip the test body, so the tests below can
    // rely on music being initialised.
    initMusic();
  }
};

TEST_F(TransportTest, WithoutAPieceNothingIsCalled) {
  // Run twice, before any piece was loaded and after one was closed, because the second case still
  // holds a playing instance that could wrongly be read.
  auto expectNoPiece = [] {
    expectNoPieceAnswers();
    EXPECT_THAT(fake::takeMusicLog(), IsEmpty());
  };
  expectNoPiece();

  loadWave();
  ASSERT_EQ(DMPlay(), 0);
  // A position other than 0 is made ready, so reading the leftover instance would show in the
  // answers as well as in the log.
  fake::musicScript().seek = {100};
  fake::takeMusicLog();
  EXPECT_EQ(DMClose(), 0);
  EXPECT_THAT(fake::takeMusicLog(),
              ElementsAre("performance1.Stop(null, null, 0, 0)", "segment1.Release()"));
  // The last playing instance is still held, but without a piece it is not read.
  EXPECT_THAT(fake::liveMusicObjects(), ElementsAre("loader1", "performance1", "state1"));
  expectNoPiece();
  EXPECT_EQ(DMLen(), kPieceLength);
}

TEST_F(TransportTest, PauseKeepsThePositionAndEveryPlayStartsFromTheResumePoint) {
  loadWave();
  EXPECT_EQ(DMPlay(), 0);
  EXPECT_THAT(fake::takeMusicLog(),
              ElementsAre("segment1.SetStartPoint(0)",
                          "performance1.PlaySegment(segment1, 0, 0) -> state1"));

  // Pause stops first and then reads the position, and the 500 it gets becomes the point where
  // later plays start.
  fake::musicScript().seek = {500};
  EXPECT_EQ(DMPause(), 0);
  EXPECT_THAT(fake::takeMusicLog(),
              ElementsAre("performance1.Stop(null, null, 0, 0)", "state1.GetSeek()"));

  // Neither play reads the position again, so both set 500. Each one releases the instance of the
  // play before it, which keeps at most one held.
  EXPECT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMPlay(), 0);  // no pause between: from the same point again
  EXPECT_THAT(fake::takeMusicLog(),
              ElementsAre("state1.Release()", "segment1.SetStartPoint(500)",
                          "performance1.PlaySegment(segment1, 0, 0) -> state2", "state2.Release()",
                          "segment1.SetStartPoint(500)",
                          "performance1.PlaySegment(segment1, 0, 0) -> state3"));
}

TEST_F(TransportTest, StopGoesBackToTheStartButAPauseAfterItReadsTheStoppedInstance) {
  loadWave();
  ASSERT_EQ(DMPlay(), 0);
  fake::musicScript().seek = {300};
  ASSERT_EQ(DMPause(), 0);
  // The pause stored 300, and stopping replaces it with 0, as the next SetStartPoint shows. The
  // instance itself stays held until that play.
  EXPECT_EQ(DMStop(), 0);
  EXPECT_EQ(DMPlay(), 0);
  EXPECT_THAT(
      fake::takeMusicLog(),
      ElementsAre("segment1.SetStartPoint(0)", "performance1.PlaySegment(segment1, 0, 0) -> state1",
                  "performance1.Stop(null, null, 0, 0)", "state1.GetSeek()",
                  "performance1.Stop(null, null, 0, 0)", "state1.Release()",
                  "segment1.SetStartPoint(0)",
                  "performance1.PlaySegment(segment1, 0, 0) -> state2"));

  EXPECT_EQ(DMStop(), 0);
  EXPECT_THAT(fake::takeMusicLog(), ElementsAre("performance1.Stop(null, null, 0, 0)"));
  // Each GetSeek takes one value from the list, so two pauses need two. They read state2, which
  // the DMStop above stopped but did not release, and the resume point moves from 0 to 700.
  fake::musicScript().seek = {700, 700};
  EXPECT_EQ(DMPause(), 0);
  EXPECT_EQ(DMPause(), 0);  // the already stopped instance is read again
  EXPECT_EQ(DMPlay(), 0);
  EXPECT_THAT(fake::takeMusicLog(),
              ElementsAre("performance1.Stop(null, null, 0, 0)", "state2.GetSeek()",
                          "performance1.Stop(null, null, 0, 0)", "state2.GetSeek()",
                          "state2.Release()", "segment1.SetStartPoint(700)",
                          "performance1.PlaySegment(segment1, 0, 0) -> state3"));
}

TEST_F(TransportTest, PositionIsReadFromThePreviousPiecesInstanceUntilTheNextPlay) {
  loadWave("first.wav");
  ASSERT_EQ(DMPlay(), 0);
  // Loading another piece replaces the segment but leaves state1 held, since only a play swaps the
  // instance.
  loadWave("second.wav");
  fake::musicScript().seek = {900, 900};

  EXPECT_EQ(DMPos(), 900);
  // The pause stores the 900 read from the first piece's instance, so the second piece, segment2,
  // starts at 900 and not at its beginning.
  EXPECT_EQ(DMPause(), 0);
  EXPECT_EQ(DMPlay(), 0);
  EXPECT_THAT(fake::takeMusicLog(),
              ElementsAre("state1.GetSeek()", "performance1.Stop(null, null, 0, 0)",
                          "state1.GetSeek()", "state1.Release()", "segment2.SetStartPoint(900)",
                          "performance1.PlaySegment(segment2, 0, 0) -> state2"));
}

TEST_F(TransportTest, PositionStartsFromZeroAndIsZeroWithoutAPlayingInstance) {
  loadWave();
  // Nothing has been played, so there is no instance to ask and 0 is answered without a call.
  EXPECT_EQ(DMPos(), 0);
  EXPECT_THAT(fake::takeMusicLog(), IsEmpty());
  ASSERT_EQ(DMPlay(), 0);
  fake::takeMusicLog();
  EXPECT_EQ(DMPos(), 0);  // GetSeek writes nothing
  EXPECT_THAT(fake::takeMusicLog(), ElementsAre("state1.GetSeek()"));
}

TEST_F(TransportTest, StateIsNotPlayingOnlyWhenThePerformanceSaysSFalse) {
  loadWave();
  // One answer is used up per DMState call, in order. S_FALSE alone gives 0; S_OK, the failure
  // E_FAIL and the other success code 2 all give 1. The first call comes before any play, so it
  // passes null in place of an instance.
  fake::musicScript().isPlaying = {S_FALSE, S_OK, E_FAIL, 2};
  EXPECT_EQ(DMState(), 0);
  ASSERT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMState(), 1);
  EXPECT_EQ(DMState(), 1);  // a failure counts as playing
  EXPECT_EQ(DMState(), 1);
  EXPECT_THAT(fake::takeMusicLog(),
              ElementsAre("performance1.IsPlaying(segment1, null)", "segment1.SetStartPoint(0)",
                          "performance1.PlaySegment(segment1, 0, 0) -> state1",
                          "performance1.IsPlaying(segment1, state1)",
                          "performance1.IsPlaying(segment1, state1)",
                          "performance1.IsPlaying(segment1, state1)"));
}

}  // namespace
}  // namespace velmora::test
