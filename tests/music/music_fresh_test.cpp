// The music exports in a process where nothing has called them yet.
#include "music/music.h"
#include "music_fixture.h"
#include "state.h"

namespace {

TEST(FreshLibrary, MusicAnswersNoPieceAndLoadCallsNothing) {
  EXPECT_EQ(DMBye(), 4);
  velmora::test::expectNoPieceAnswers();
  EXPECT_EQ(DMLen(), 0);

  // A readable wave, refused before it is read: no DMInit, no loader.
  const auto path = velmora::test::writeTempFile("fresh.wav", velmora::test::Riff().bytes());
  EXPECT_EQ(DMLoad(path.c_str()), 2);
  EXPECT_EQ(velmora::coreState().musicWave.image, nullptr);
  EXPECT_EQ(velmora::coreState().musicWave.imageSize, 0);

  EXPECT_THAT(velmora::fake::musicLog(), ::testing::IsEmpty());
  EXPECT_THAT(velmora::fake::codecCalls(), ::testing::IsEmpty());
}

}  // namespace
