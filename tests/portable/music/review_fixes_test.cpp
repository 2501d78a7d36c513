// A start from a point inside a MIDI piece, and file names whose bytes are not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "fixtures.h"
#include "platform/portable/music/objects.h"
#include "platform/portable/music/soundfont.h"
#include "velmora.h"

namespace velmora::testing {
namespace {

using platform::CoCreateInstance;

constexpr std::uint32_t kRate = 48000;

// A synthesiser like the performance's, given `events` one by one in order.
class ReferenceSynth {
 public:
  ReferenceSynth() {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    settings_ = new_fluid_settings();
    fluid_settings_setnum(settings_, "synth.sample-rate", kRate);
    synth_ = new_fluid_synth(settings_);
    fluid_synth_sfload(synth_, portable::music::findSoundFont().c_str(), 1);
    fluid_synth_system_reset(synth_);
  }
  ~ReferenceSynth() {
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }
  ReferenceSynth(const ReferenceSynth&) = delete;
  ReferenceSynth& operator=(const ReferenceSynth&) = delete;

  void send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
      case 0xB0: fluid_synth_cc(synth_, channel, d1, d2); break;
      case 0xC0: fluid_synth_program_change(synth_, channel, d1); break;
      case 0xD0: fluid_synth_channel_pressure(synth_, channel, d1); break;
      case 0xE0: fluid_synth_pitch_bend(synth_, channel, d1 | d2 << 7); break;
      default: break;
    }
  }
  fluid_synth_t* get() const { return synth_; }

 private:
  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
};

// What a channel's next note would be played with.
struct ChannelState {
  int sfont = -1, bank = -1, preset = -1, bend = -1, bendRange = -1;
  int cc[128] = {};
  bool operator==(const ChannelState&) const = default;
};

void PrintTo(const ChannelState& s, std::ostream* os) {
  *os << "program " << s.sfont << '/' << s.bank << '/' << s.preset << ", bend " << s.bend
      << " range " << s.bendRange << ", controllers";
  for (int c : s.cc) *os << ' ' << c;
}

ChannelState channelState(fluid_synth_t* synth, int channel) {
  ChannelState s;
  fluid_synth_get_program(synth, channel, &s.sfont, &s.bank, &s.preset);
  fluid_synth_get_pitch_bend(synth, channel, &s.bend);
  fluid_synth_get_pitch_wheel_sens(synth, channel, &s.bendRange);
  for (int c = 0; c < 128; ++c) fluid_synth_get_cc(synth, channel, c, &s.cc[c]);
  return s;
}

TEST(StartInsideMidi, SynthGetsTheStateInForceAtTheStartPoint) {
  // At 768 to the quarter file ticks are music ticks. Every channel gets long controller and
  // bend streams, and the orders that matter: a bank select after its program change, and two
  // registered parameters set one after the other through the same data entry controller.
  constexpr std::uint32_t kStart = 7680;
  Track track;
  std::uint32_t tick = 0;
  ReferenceSynth reference;
  auto put = [&](std::uint32_t when, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const int kind = status & 0xF0;
    if (kind == 0xC0 || kind == 0xD0)
      track.event(when - tick, {status, d1});
    else
      track.event(when - tick, {status, d1, d2});
    tick = when;
    if (when < kStart) reference.send(status, d1, d2);
  };
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    const auto b = static_cast<std::uint8_t>(0xB0 | ch);
    put(0, b, 0, 0);
    put(0, static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(ch * 7 + 1), 0);
    put(0, b, 0, 8);
    put(0, b, 101, 0);
    put(0, b, 100, 0);
    put(0, b, 6, static_cast<std::uint8_t>(ch % 12 + 1));
    put(0, b, 100, 1);
    put(0, b, 6, 70);
    put(0, b, 64, 127);
  }
  for (std::uint32_t i = 0; i < 6000; ++i) {
    const auto ch = static_cast<std::uint8_t>(i % 16);
    const auto v = static_cast<std::uint8_t>((i * 13 + ch) % 128);
    put(i + 1, static_cast<std::uint8_t>(0xB0 | ch), 7, v);
    put(i + 1, static_cast<std::uint8_t>(0xB0 | ch), 11, v);
    put(i + 1, static_cast<std::uint8_t>(0xE0 | ch), v, static_cast<std::uint8_t>(127 - v));
    put(i + 1, static_cast<std::uint8_t>(0xD0 | ch), v, 0);
  }
  ASSERT_LT(tick, kStart);
  // At and after the start point: not yet in force.
  put(kStart, 0xC0, 99, 0);
  put(kStart, 0xB0, 7, 1);
  put(kStart + 10, 0xE1, 0, 0);
  track.end(768);

  MusicLoader* loader = nullptr;
  MusicPerformance* performance = nullptr;
  ASSERT_NO_FATAL_FAILURE(openManualMusic(kRate, &loader, &performance));
  const Bytes image = makeSmf(0, 768, {track});
  DMObjectDesc desc = segmentInMemory(image);
  MusicSegment* segment = nullptr;
  ASSERT_EQ(loader->GetObject(&desc, IID_IDirectMusicSegment8, &segment), S_OK);
  ASSERT_EQ(segment->SetStartPoint(kStart), S_OK);
  MusicSegmentState* state = nullptr;
  ASSERT_EQ(performance->PlaySegment(segment, 0, 0, &state), S_OK);

  fluid_synth_t* synth = dynamic_cast<portable::music::Performance*>(performance)->synth();
  ASSERT_NE(synth, nullptr);
  for (int ch = 0; ch < 16; ++ch) {
    SCOPED_TRACE(ch);
    const ChannelState got = channelState(synth, ch);
    EXPECT_EQ(got, channelState(reference.get(), ch));
    EXPECT_EQ(got.bendRange, ch % 12 + 1);
    EXPECT_EQ(got.cc[0], 8);
  }
  EXPECT_EQ(channelState(synth, 0).preset, 1);
  EXPECT_NE(channelState(synth, 0).cc[7], 1);

  state->Release();
  performance->CloseDown();
  performance->Release();
  segment->Release();
  loader->Release();
  portable::useDeviceOutput();
}

using NonUtf8Names = ManualMusicExports;

TEST_F(NonUtf8Names, LoadExactlyTheHostsBytes) {
  // Two Latin-1 names that differ only in a byte that is not UTF-8: each load must open its
  // own file. A name that has no file fails.
  const std::filesystem::path dir = wavetest::tempDir() / "latin1";
  std::filesystem::create_directories(dir);
  const std::string e_acute = (dir / "tune\xE9.mid").string();
  const std::string e_grave = (dir / "tune\xE8.mid").string();
  wavetest::writeBytes(e_acute, smallTune(96, 0, 480));
  wavetest::writeBytes(e_grave, smallTune(96, 0, 960));

  EXPECT_EQ(DMLoad(e_acute.c_str()), 0);
  EXPECT_EQ(DMLen(), 480 * 768 / 96 + 1);
  EXPECT_EQ(DMLoad(e_grave.c_str()), 0);
  EXPECT_EQ(DMLen(), 960 * 768 / 96 + 1);
  EXPECT_EQ(DMLoad(e_acute.c_str()), 0);
  EXPECT_EQ(DMLen(), 480 * 768 / 96 + 1);
  EXPECT_EQ(DMLoad((dir / "tune\xEA.mid").string().c_str()), 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::testing
