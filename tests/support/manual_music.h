// A loader and an initialised performance of the Linux music on the device-less output,
// and the in-memory descriptor the music core hands the loader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/music.h"
#include "platform/linux/devices/manual_device.h"
#include "platform/linux/engine/output.h"
#include "riff.h"

namespace velmora::test {

// The descriptor of a segment whose file is `image`, in memory.
inline DMObjectDesc segmentInMemory(const test::Bytes& image) {
  DMObjectDesc desc{};
  desc.dwSize = kObjectDescSize;
  desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
  desc.guidClass = CLSID_DirectMusicSegment;
  desc.llMemLength = static_cast<LONGLONG>(image.size());
  desc.pbMemData = const_cast<BYTE*>(image.data());
  return desc;
}

// A loader and a performance whose audio goes to the device-less output at `rate`.
inline void openManualMusic(std::uint32_t rate, MusicLoader** loader,
                            MusicPerformance** performance) {
  engine::useManualOutput(rate);
  void* object = nullptr;
  ASSERT_EQ(platform::CoCreateInstance(CLSID_DirectMusicLoader, nullptr, kClsctxInproc,
                                       IID_IDirectMusicLoader8, &object),
            S_OK);
  *loader = static_cast<MusicLoader*>(object);
  ASSERT_EQ(platform::CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, kClsctxInproc,
                                       IID_IDirectMusicPerformance8, &object),
            S_OK);
  *performance = static_cast<MusicPerformance*>(object);
  ASSERT_EQ((*performance)
                ->InitAudio(nullptr, nullptr, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB, 64,
                            DMUS_AUDIOF_ALL, nullptr),
            S_OK);
}

// A loader and an initialised performance at 48000 frames a second; the segments and states
// made through it are released with it, child first.
class ManualPerformanceTest : public ::testing::Test {
 protected:
  void SetUp() override { open(48000); }
  void TearDown() override {
    for (MusicSegmentState* s : states_) s->Release();
    if (performance_ != nullptr) {
      performance_->CloseDown();
      performance_->Release();
    }
    for (MusicSegment* s : segments_) s->Release();
    if (loader_ != nullptr) loader_->Release();
    engine::useDeviceOutput();
  }

  void open(std::uint32_t rate) { openManualMusic(rate, &loader_, &performance_); }

  // The core's memory path: SetObject, then GetObject with the same descriptor.
  HRESULT fromImage(const test::Bytes& image, MusicSegment** segment) {
    DMObjectDesc desc = segmentInMemory(image);
    HRESULT hr = loader_->SetObject(&desc);
    if (hr < 0) return hr;
    hr = loader_->GetObject(&desc, IID_IDirectMusicSegment8, segment);
    if (hr >= 0) segments_.push_back(*segment);
    return hr;
  }

  HRESULT fromFile(const std::string& path, MusicSegment** segment) {
    WCHAR wide[kMaxPath];
    platform::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, kMaxPath);
    const HRESULT hr = loader_->LoadObjectFromFile(CLSID_DirectMusicSegment,
                                                   IID_IDirectMusicSegment8, wide, segment);
    if (hr >= 0) segments_.push_back(*segment);
    return hr;
  }

  MusicSegment* wave(const test::Bytes& image) {
    MusicSegment* segment = nullptr;
    EXPECT_EQ(fromImage(image, &segment), S_OK);
    return segment;
  }

  MusicSegmentState* play(MusicSegment* segment) {
    MusicSegmentState* state = nullptr;
    EXPECT_EQ(performance_->PlaySegment(segment, 0, 0, &state), S_OK);
    if (state != nullptr) states_.push_back(state);
    return state;
  }

  static MUSIC_TIME seek(MusicSegmentState* state) {
    MUSIC_TIME t = -1;
    EXPECT_EQ(state->GetSeek(&t), S_OK);
    return t;
  }

  MusicLoader* loader_ = nullptr;
  MusicPerformance* performance_ = nullptr;
  std::vector<MusicSegment*> segments_;
  std::vector<MusicSegmentState*> states_;
};

}  // namespace velmora::test
