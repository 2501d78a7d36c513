// What the music tests share: a fixture over the fake music service and wave files made in code.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fake_codec.h"
#include "fake_music.h"
#include "riff.h"
#include "velmora.h"

namespace velmora::test {

inline constexpr std::int32_t kPieceLength = 1536;  // one second at 120 quarter notes a minute

struct WaveLayout {
  std::uint16_t formatTag = 1;
  std::uint32_t byteRate = 176400;
  std::uint32_t formatSize = 16;  // 0: no "fmt " chunk at all
  std::uint32_t dataSize = 64;
};

// A RIFF/WAVE file: a "fmt " chunk of formatSize bytes (a 16-bit stereo format cut to that
// size, or with cbSize counting the bytes beyond 18), then a "data" chunk of dataSize bytes
// counting up from 0.
Bytes waveBytes(const WaveLayout& layout);
// waveBytes(layout) in a new temporary file; returns its path.
std::string writeWave(const std::string& name, const WaveLayout& layout = {});

// What the transport answers while no piece is loaded: 1 to play, pause, stop and close,
// state 2, position 0.
void expectNoPieceAnswers();

class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Every test ends with nothing held and nothing called through a released reference.
  void TearDown() override;

  void initMusic();  // a successful DMInit; the log starts empty after it
  // A wave piece of one second, kPieceLength ticks, loaded; the log starts empty after it
  void loadWave(const std::string& name = "piece.wav");
  // initMusic, loadWave and a successful DMPlay; the log starts empty after it
  void playWave();
};

}  // namespace velmora::test
