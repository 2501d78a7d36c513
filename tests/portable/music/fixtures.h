// Test material made in code: RIFF/WAVE and Standard MIDI File bytes, temporary files, and a
// performance on the device-less output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/music.h"
#include "platform/portable/output.h"
#include "riff.h"
#include "velmora.h"

namespace velmora::testing {

using wavetest::Bytes;
using wavetest::put16;
using wavetest::TempFile;
using wavetest::tempPath;

struct WaveSpec {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  std::uint16_t bits = 16;
};

inline Bytes makeWave(const WaveSpec& s, const Bytes& data) {
  return wavetest::pcmWave({.tag = s.tag, .channels = s.channels, .rate = s.rate, .bits = s.bits}, data);
}

inline Bytes pcm16(const std::vector<std::int16_t>& samples) {
  Bytes b;
  for (std::int16_t s : samples) put16(b, static_cast<std::uint16_t>(s));
  return b;
}

// One MTrk's events, written as they are added.
class Track {
 public:
  Track& event(std::uint32_t delta, std::initializer_list<std::uint8_t> message) {
    varLength(delta);
    bytes_.insert(bytes_.end(), message);
    return *this;
  }
  Track& tempo(std::uint32_t delta, std::uint32_t microsPerQuarter) {
    return event(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microsPerQuarter >> 16),
                         static_cast<std::uint8_t>(microsPerQuarter >> 8),
                         static_cast<std::uint8_t>(microsPerQuarter)});
  }
  Track& end(std::uint32_t delta) { return event(delta, {0xFF, 0x2F, 0x00}); }
  const Bytes& bytes() const { return bytes_; }

 private:
  void varLength(std::uint32_t v) {
    std::uint8_t groups[5];
    int n = 0;
    do {
      groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n-- > 0) bytes_.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
  }
  Bytes bytes_;
};

inline void putBe16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void putBe32(Bytes& b, std::uint32_t v) {
  putBe16(b, v >> 16);
  putBe16(b, v & 0xFFFF);
}

inline Bytes makeSmf(std::uint16_t format, std::uint16_t division, const std::vector<Track>& tracks) {
  Bytes b;
  wavetest::putText(b, "MThd");
  putBe32(b, 6);
  putBe16(b, format);
  putBe16(b, static_cast<std::uint32_t>(tracks.size()));
  putBe16(b, division);
  for (const Track& t : tracks) {
    wavetest::putText(b, "MTrk");
    putBe32(b, static_cast<std::uint32_t>(t.bytes().size()));
    b.insert(b.end(), t.bytes().begin(), t.bytes().end());
  }
  return b;
}

// A tune on two tracks: piano and a drum hit from tick `first` on, ending at `end` ticks.
inline Bytes smallTune(std::uint16_t division, std::uint32_t first, std::uint32_t end) {
  Track conductor;
  conductor.tempo(0, 500000).end(end);
  Track notes;
  notes.event(0, {0xC0, 0})                  // piano on channel 1
      .event(first, {0x90, 60, 100})
      .event(0, {0x99, 38, 110})             // snare on the drum channel
      .event(division, {0x80, 60, 0})
      .event(0, {0x89, 38, 0})
      .event(0, {0x90, 64, 100})
      .event(division, {0x90, 64, 0})        // note-on at velocity 0 ends a note
      .end(end - first - 2 * division);
  return makeSmf(1, division, {conductor, notes});
}

// Renders `frames` of the device-less output.
inline std::vector<float> render(std::uint32_t frames) {
  std::vector<float> out(2 * static_cast<std::size_t>(frames));
  if (frames > 0) portable::renderManual(out.data(), frames);
  return out;
}

// The descriptor of a segment whose file is `image`, in memory.
inline DMObjectDesc segmentInMemory(const Bytes& image) {
  DMObjectDesc desc{};
  desc.dwSize = kObjectDescSize;
  desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
  desc.guidClass = CLSID_DirectMusicSegment;
  desc.llMemLength = static_cast<LONGLONG>(image.size());
  desc.pbMemData = const_cast<BYTE*>(image.data());
  return desc;
}

// A loader and a performance whose audio goes to the device-less output at `rate`.
inline void openManualMusic(std::uint32_t rate, MusicLoader** loader, MusicPerformance** performance) {
  portable::useManualOutput(rate);
  void* object = nullptr;
  ASSERT_EQ(platform::CoCreateInstance(CLSID_DirectMusicLoader, nullptr, kClsctxInproc,
                                       IID_IDirectMusicLoader8, &object),
            S_OK);
  *loader = static_cast<MusicLoader*>(object);
  ASSERT_EQ(platform::CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, kClsctxInproc,
                                       IID_IDirectMusicPerformance8, &object),
            S_OK);
  *performance = static_cast<MusicPerformance*>(object);
  ASSERT_EQ((*performance)->InitAudio(nullptr, nullptr, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB,
                                      64, DMUS_AUDIOF_ALL, nullptr),
            S_OK);
}

// The music exports, initialised, on the device-less output at 48000 frames a second.
class ManualMusicExports : public ::testing::Test {
 protected:
  void SetUp() override {
    portable::useManualOutput(48000);
    ASSERT_EQ(DMInit(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(DMBye(), 0);
    portable::useDeviceOutput();
  }
};

}  // namespace velmora::testing
