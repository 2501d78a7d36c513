/*
 * Makes wave files to order and takes a test from nothing loaded to a playing piece. waveBytes
 * lays out the bytes, writeWave stores them, and playWave runs initMusic, loadWave and DMPlay in
 * turn. All three set-up steps end by draining the fake's log, so a test sees only later calls.
 */
#include "music_fixture.h"

namespace velmora::test {
Bytes waveBytes(const WaveLayout& layout) {
  // A formatSize of 20 gives 2 extra bytes; below 18 the unsigned subtraction would wrap, hence
  // the 0.
  const std::uint32_t extra = layout.formatSize > 18 ? layout.formatSize - 18 : 0;
  Bytes format = test::waveFormatEx({.tag = layout.formatTag,
                                     .channels = 2,
                                     .rate = 44100,
                                     .bits = 16,
                                     .byteRate = layout.byteRate},
                                    Bytes(extra, 0));
  // Cuts the 18 bytes built: the default 16 drops cbSize, 0 leaves nothing.
  format.resize(layout.formatSize, 0);

  test::Riff riff;  // its size field is never read
  if (layout.formatSize > 0) riff.chunk("fmt ", format, layout.formatSize, false);
  return riff.chunk("data", test::ramp(layout.dataSize, 0), layout.dataSize, false).bytes();
}

std::string writeWave(const std::string& name, const WaveLayout& layout) {
  return writeTempFile(name, waveBytes(layout));
}

void expectNoPieceAnswers() {
  EXPECT_EQ(DMPlay(), 1);
  EXPECT_EQ(DMPause(), 1);
  EXPECT_EQ(DMStop(), 1);
  EXPECT_EQ(DMClose(), 1);
  EXPECT_EQ(DMState(), 2);
  EXPECT_EQ(DMPos(), 0);
}

void MusicTest::SetUp() {
  DMBye();
  fake::resetMusic();
  fake::resetCodec();
}

void MusicTest::TearDown() {
  DMBye();
  EXPECT_THAT(fake::liveMusicObjects(), ::testing::IsEmpty());
  EXPECT_THAT(fake::musicViolations(), ::testing::IsEmpty());
}

void MusicTest::initMusic() {
  ASSERT_EQ(DMInit(), 0);
  fake::takeMusicLog();
}

void MusicTest::loadWave(const std::string& name) {
  // 100 bytes at 100 bytes a second last one second, hence kPieceLength.
  ASSERT_EQ(DMLoad(writeWave(name, {.byteRate = 100, .dataSize = 100}).c_str()), 0);
  ASSERT_EQ(DMLen(), kPieceLength);
  fake::takeMusicLog();
}

void MusicTest::playWave() {
  initMusic();
  loadWave();
  ASSERT_EQ(DMPlay(), 0);
  fake::takeMusicLog();
}

}  // namespace velmora::test
