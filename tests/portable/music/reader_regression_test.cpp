// Inputs that once broke the music's readers or the clock over what they read, each rebuilt here
// in code and played through the interfaces the music core calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/music.h"
#include "fixtures.h"
#include "platform/portable/output.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

void appendBe(Bytes& b, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A format 0 file, 96 ticks to the quarter, of one track whose body is given.
Bytes singleTrackSmf(const Bytes& track) {
  Bytes b = {'M', 'T', 'h', 'd'};
  appendBe(b, 6, 4);
  appendBe(b, 0, 2);
  appendBe(b, 1, 2);
  appendBe(b, 96, 2);
  b.insert(b.end(), {'M', 'T', 'r', 'k'});
  appendBe(b, static_cast<std::uint32_t>(track.size()), 4);
  b.insert(b.end(), track.begin(), track.end());
  return b;
}

class ReaderRegression : public ::testing::Test {
 protected:
  void SetUp() override { velmora::testing::openManualMusic(48000, &loader_, &performance_); }
  void TearDown() override {
    if (state_ != nullptr) state_->Release();
    if (performance_ != nullptr) {
      performance_->CloseDown();
      performance_->Release();
    }
    if (segment_ != nullptr) segment_->Release();
    if (loader_ != nullptr) loader_->Release();
    portable::useDeviceOutput();
  }

  HRESULT load(const Bytes& image) {
    DMObjectDesc desc = velmora::testing::segmentInMemory(image);
    const HRESULT hr = loader_->SetObject(&desc);
    if (hr < 0) return hr;
    return loader_->GetObject(&desc, IID_IDirectMusicSegment8, &segment_);
  }

  MusicLoader* loader_ = nullptr;
  MusicPerformance* performance_ = nullptr;
  MusicSegment* segment_ = nullptr;
  MusicSegmentState* state_ = nullptr;
};

TEST_F(ReaderRegression, PositionAtTheEndOfALongFastPieceStaysInMusicTime) {
  // The longest piece that fits music time at 96 to the quarter, one microsecond a quarter at
  // its end: one output frame there spans thousands of ticks, past the largest music time.
  const Bytes track = {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01,
                       0x00, 0xFF, 0x2F, 0x00};
  ASSERT_EQ(load(singleTrackSmf(track)), S_OK);
  ASSERT_EQ(segment_->Download(performance_), S_OK);
  MUSIC_TIME length = 0;
  ASSERT_EQ(segment_->GetLength(&length), S_OK);
  ASSERT_EQ(length, 0x0FFFFFFF * 8 + 1);
  ASSERT_EQ(segment_->SetStartPoint(length - 1), S_OK);
  ASSERT_EQ(performance_->PlaySegment(segment_, 0, 0, &state_), S_OK);

  std::vector<float> out(2 * 480);
  portable::renderManual(out.data(), 480);
  EXPECT_EQ(performance_->IsPlaying(segment_, state_), S_FALSE);
  MUSIC_TIME seek = -1;
  ASSERT_EQ(state_->GetSeek(&seek), S_OK);
  EXPECT_GE(seek, length);
  EXPECT_EQ(seek, std::numeric_limits<MUSIC_TIME>::max());
}

}  // namespace
}  // namespace velmora
