// The music exports in a process where nothing has called them yet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_codec.h"
#include "fake_music.h"
#include "music/music.h"
#include "velmora.h"

namespace {

TEST(FreshLibrary, MusicAnswersNoPieceAndLoadCallsNothing) {
  EXPECT_EQ(DMBye(), 4);
  EXPECT_EQ(DMPlay(), 1);
  EXPECT_EQ(DMPause(), 1);
  EXPECT_EQ(DMStop(), 1);
  EXPECT_EQ(DMClose(), 1);
  EXPECT_EQ(DMState(), 2);
  EXPECT_EQ(DMPos(), 0);
  EXPECT_EQ(DMLen(), 0);

  // A readable wave, refused before it is read: no DMInit, no loader.
  const auto path = std::filesystem::temp_directory_path() / "velmora-music-fresh.wav";
  {
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF\0\0\0\0WAVE", 12);
  }
  EXPECT_EQ(DMLoad(path.string().c_str()), 2);
  EXPECT_EQ(velmora::musicWave.image, nullptr);
  EXPECT_EQ(velmora::musicWave.imageSize, 0);
  std::filesystem::remove(path);

  EXPECT_THAT(velmora::fake::musicLog(), ::testing::IsEmpty());
  EXPECT_THAT(velmora::fake::codecCalls(), ::testing::IsEmpty());
}

}  // namespace
