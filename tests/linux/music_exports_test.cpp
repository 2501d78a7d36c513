// The music exports end to end over the Linux music and the device-less output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

#include "captured_stderr.h"
#include "linux_music.h"
#include "platform/linux/directmusic/objects.h"
#include "platform/linux/engine/music/soundfont.h"
#include "scoped_env.h"
#include "state.h"
#include "velmora.h"

namespace velmora::test {
namespace {

using MusicExports = ManualMusicExports;

TEST_F(MusicExports, WavePieceLoopsWithoutAGap) {
  const std::vector<std::int16_t> samples = distinct(4800);
  loadWave(samples);
  ASSERT_EQ(DMPlay(), 0);
  const auto out = render(3 * 4800 + 7);
  for (std::size_t f = 0; f < out.size() / 2; ++f) {
    ASSERT_EQ(out[2 * f], samples[f % samples.size()] / 32768.0f) << "frame " << f;
    ASSERT_EQ(out[2 * f + 1], out[2 * f]) << "frame " << f;
  }
  EXPECT_EQ(DMState(), 1);
}

TEST_F(MusicExports, PositionIsTheHeardOne) {
  // The device holds back what it has not played yet; the position wraps when the listener
  // reaches the end of a repeat, not when the mix does.
  for (std::uint32_t lag : {0u, 300u, 720u}) {
    SCOPED_TRACE(lag);
    engine::setManualLag(lag);
    loadWave(distinct(2 * kRate));
    ASSERT_EQ(DMPlay(), 0);
    std::uint64_t rendered = 0;
    for (int period = 0; period < 250; ++period) {  // two and a half seconds: past one repeat
      render(kPeriod);
      rendered += kPeriod;
      const std::uint64_t heard = rendered > lag ? rendered - lag : 0;
      ASSERT_EQ(DMPos(), ticksAfter(heard % (2 * kRate))) << "after " << rendered;
    }
    ASSERT_EQ(DMClose(), 0);
  }
}

// The output of a paused and resumed piece, silence left out, against its samples: the same
// frames in order, each once, at full gain but for the fades at the pause and the resume.
void expectEveryFrameOnce(const std::vector<float>& out, const std::vector<std::int16_t>& samples) {
  std::size_t next = 0;
  std::size_t faded = 0;
  for (std::size_t f = 0; f < out.size() / 2; ++f) {
    if (out[2 * f] == 0.0f) continue;
    const float whole = static_cast<float>(samples[next % samples.size()]) / 32768.0f;
    const float gain = out[2 * f] / whole;
    ASSERT_GT(gain, 0.0f) << "output frame " << f << ", piece frame " << next;
    ASSERT_LE(gain, 1.0f) << "output frame " << f << ", piece frame " << next;
    if (gain < 1.0f) ++faded;
    ++next;
  }
  EXPECT_LE(faded, 2 * kLongestFade);
}

TEST_F(MusicExports, PauseThenPlayPlaysEveryFrameOnce) {
  constexpr std::uint32_t kLag = 720;
  engine::setManualLag(kLag);
  const std::vector<std::int16_t> samples = distinct(2 * kRate);
  loadWave(samples);
  std::vector<float> out;
  auto keep = [&out](const std::vector<float>& v) { out.insert(out.end(), v.begin(), v.end()); };
  ASSERT_EQ(DMPlay(), 0);
  for (int i = 0; i < 30; ++i) keep(render(333));
  ASSERT_EQ(DMPause(), 0);
  EXPECT_EQ(DMPos(), ticksAfter(30 * 333 - kLag));  // where the listener was
  const auto paused = render(2000);
  const std::size_t fade = fadeLength(paused);
  keep(paused);
  ASSERT_EQ(DMPlay(), 0);
  for (int i = 0; i < 15; ++i) keep(render(333));
  expectEveryFrameOnce(out, samples);
  // The listener is 15 * 333 - kLag frames into the resumed mix, which went on after the
  // frames the fade played.
  EXPECT_EQ(DMPos(), ticksAfter(30 * 333 + fade + 15 * 333 - kLag));
}

// Eight seconds of organ at 96 to the quarter: a chord held throughout, and over it a new
// note every quarter (half a second), so that no stretch of it sounds like another.
Bytes organ() {
  Track t;
  t.event(0, {0xC0, 19}).event(0, {0x90, 48, 90}).event(0, {0x90, 55, 90});
  for (std::uint8_t q = 0; q < 16; ++q) {
    const auto key = static_cast<std::uint8_t>(60 + q * 5 % 12);
    t.event(0, {0x90, key, 100}).event(96, {0x80, key, 0});
  }
  t.event(0, {0x80, 48, 0}).event(0, {0x80, 55, 0}).end(0);
  return makeSmf(0, 96, {t});
}

TEST_F(MusicExports, MidiPauseThenPlayGoesOnAsIfUninterrupted) {
  constexpr std::uint32_t kLag = 720;
  constexpr std::size_t kBefore = 30000;  // frames before the pause
  constexpr std::size_t kAfter = 40000;   // and after the resume
  engine::setManualLag(kLag);
  const TempFile midi("organ.mid", organ());
  ASSERT_EQ(DMLoad(midi.path().c_str()), 0);
  // Like with like: the synthesiser's reverb modulates on from one start to the next, so the
  // two renders would differ by as much as its tail (5% of the loudest sample here, more with
  // other SoundFonts). Without it both start from the same state.
  auto* performance = dynamic_cast<engine::music::Performance*>(coreState().music.musicPerformance);
  ASSERT_NE(performance, nullptr);
  ASSERT_NE(performance->synth(), nullptr);
  fluid_synth_reverb_on(performance->synth(), -1, 0);
  struct ReverbBack {
    fluid_synth_t* synth;
    ~ReverbBack() { fluid_synth_reverb_on(synth, -1, 1); }
  } reverbBack{performance->synth()};
  ASSERT_EQ(DMPlay(), 0);
  const auto whole = render(static_cast<std::uint32_t>(kBefore + kAfter + kRate / 10));
  ASSERT_EQ(DMStop(), 0);
  render(kRate);

  ASSERT_EQ(DMPlay(), 0);  // from 0 again
  const auto before = render(kBefore);
  ASSERT_EQ(DMPause(), 0);
  EXPECT_EQ(DMPos(), ticksAfter(kBefore - kLag));
  const auto paused = render(kRate / 2);
  ASSERT_EQ(DMPlay(), 0);
  const auto after = render(kAfter);
  EXPECT_EQ(DMPos(), ticksAfter(kBefore + fadeLength(paused) + kAfter - kLag));

  // Close (the notes start on the synthesiser's 64-frame blocks: under 1% of the loudest
  // sample), where the piece a lag's worth of frames away is far.
  const float loudest = *std::max_element(whole.begin(), whole.end());
  ASSERT_GT(loudest, 0.05f);
  const float close = loudest / 32;
  float shifted = 0;
  for (std::size_t i = 2 * kLag; i < whole.size(); ++i)
    shifted = std::max(shifted, std::fabs(whole[i] - whole[i - 2 * kLag]));
  ASSERT_GT(shifted, 4 * close);
  auto expectLike = [&](const std::vector<float>& part, std::size_t from, std::size_t fadeIn) {
    for (std::size_t i = 2 * fadeIn; i < part.size(); ++i)
      ASSERT_NEAR(part[i], whole[from * 2 + i], close) << "frame " << i / 2;
  };
  expectLike(before, 0, 0);
  // Paused: the next frames of the piece fade out, then silence. Resumed: the frames after
  // those, fading in over as many.
  const std::size_t fade = fadeLength(paused);
  ASSERT_GT(fade, 0u);
  ASSERT_LE(fade, kLongestFade);
  for (std::size_t i = 0; i < 2 * fade; ++i)
    ASSERT_LE(std::fabs(paused[i]), std::fabs(whole[2 * kBefore + i]) + close) << i / 2;
  EXPECT_EQ(*std::max_element(paused.begin() + 2 * fade, paused.end()), 0.0f);
  EXPECT_EQ(*std::min_element(paused.begin() + 2 * fade, paused.end()), 0.0f);
  expectLike(after, kBefore + fade, fade);
}

// The largest difference between one frame and the next, left channel.
float largestStep(const std::vector<float>& out, std::size_t from = 0) {
  float m = 0;
  for (std::size_t i = 2 * from + 2; i < out.size(); i += 2)
    m = std::max(m, std::fabs(out[i] - out[i - 2]));
  return m;
}

TEST_F(MusicExports, StopPauseAndByeFadeOutWithoutAStep) {
  // A 1 kHz sine stopped mid-cycle, and the organ: the music ends within the fade, and no
  // frame steps further from the one before than the music's own steps do (the fade's slope
  // adds to the sine's at most 0.3%). The sound side keeps the output playing past DMBye, as
  // a host's would.
  std::vector<std::int16_t> sine(kRate);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<std::int16_t>(std::lround(
        30000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / kRate)));
  const TempFile midi("organ.mid", organ());
  struct Case {
    const char* what;
    bool wave;
    std::int32_t (*stop)();
  };
  const Case cases[] = {{"wave, DMStop", true, DMStop},  {"wave, DMPause", true, DMPause},
                        {"MIDI, DMStop", false, DMStop}, {"MIDI, DMPause", false, DMPause},
                        {"wave, DMBye", true, DMBye},    {"MIDI, DMBye", false, DMBye}};
  ASSERT_EQ(DSInit(2, 0, nullptr), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.wave)
      loadWave(sine);
    else
      ASSERT_EQ(DMLoad(midi.path().c_str()), 0);
    ASSERT_EQ(DMPlay(), 0);
    auto out = render(9996);  // at a peak of the sine: 208 cycles and a quarter
    const float ownStep = largestStep(out, 5000);
    const MUSIC_TIME at = DMPos();
    const bool bye = c.stop == DMBye;
    ASSERT_EQ(c.stop(), 0);
    if (!bye) {
      EXPECT_EQ(DMPos(), at);  // where the stop was asked
    }
    const auto tail = render(kPeriod);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_LE(largestStep(out, 5000), ownStep * 1.01f);
    EXPECT_GT(fadeLength(tail), 0u);
    EXPECT_LE(fadeLength(tail), kLongestFade);
    EXPECT_EQ(*std::max_element(tail.begin() + 2 * kLongestFade, tail.end()), 0.0f);
    EXPECT_EQ(*std::min_element(tail.begin() + 2 * kLongestFade, tail.end()), 0.0f);
    ASSERT_EQ(bye ? DMInit() : DMClose(), 0);
  }
  EXPECT_EQ(DSBye(), 0);
}

TEST_F(MusicExports, PauseResumesWhereItWasAndStopStartsAgainAtZero) {
  const std::vector<std::int16_t> samples = distinct(2 * kRate);
  loadWave(samples);
  ASSERT_EQ(DMPlay(), 0);
  render(30000);
  ASSERT_EQ(DMPause(), 0);
  const MUSIC_TIME paused = DMPos();
  EXPECT_EQ(paused, ticksAfter(30000));
  EXPECT_EQ(DMState(), 0);
  // The pause fades out over the next frames of the piece, then all is silent.
  const auto silent = render(kPeriod);
  const std::size_t fade = fadeLength(silent);
  EXPECT_GT(fade, 0u);
  EXPECT_LE(fade, kLongestFade);
  EXPECT_EQ(*std::max_element(silent.begin() + 2 * fade, silent.end()), 0.0f);

  ASSERT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMPos(), paused);
  // It goes on from where the fade left the piece, rising back within as many frames.
  const auto out = render(kPeriod);
  for (std::size_t f = fade; f < kPeriod; ++f)
    ASSERT_EQ(out[2 * f], samples[30000 + fade + f] / 32768.0f) << "frame " << f;
  EXPECT_EQ(DMPos(), ticksAfter(30000 + fade + kPeriod));
  ASSERT_EQ(DMPlay(), 0);  // no pause between: the same point again
  EXPECT_EQ(DMPos(), paused);

  ASSERT_EQ(DMStop(), 0);
  EXPECT_EQ(DMState(), 0);
  ASSERT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMPos(), 0);
  EXPECT_EQ(DMState(), 1);
  // From 0, beside the stopped instance's fade.
  const auto again = render(kPeriod);
  for (std::size_t f = kLongestFade; f < kPeriod; ++f)
    ASSERT_EQ(again[2 * f], samples[f] / 32768.0f) << "frame " << f;
}

TEST_F(MusicExports, PauseInTheLastTickResumesThere) {
  // 48047 frames: the core states 1000 ms, 1536 ticks; the samples run on to 1537.5.
  const std::vector<std::int16_t> samples = distinct(48047);
  loadWave(samples);
  ASSERT_EQ(DMLen(), 1536);
  ASSERT_EQ(DMPlay(), 0);
  render(48040);
  EXPECT_EQ(DMPos(), 1536);  // not past the stated length
  ASSERT_EQ(DMPause(), 0);
  ASSERT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMPos(), 1536);
  // Nothing was mixed between: the piece goes on at the frame after the last one mixed, the
  // rest of the samples and then the loop.
  auto out = render(100);
  for (std::size_t f = 0; f < 100; ++f)
    ASSERT_EQ(out[2 * f], samples[(48040 + f) % samples.size()] / 32768.0f) << "frame " << f;
  EXPECT_EQ(DMPos(), ticksAfter(100 - 7));
  // A new instance from the stored point starts at the first frame of the last tick.
  ASSERT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMPos(), 1536);
  out = render(100);
  for (std::size_t f = kLongestFade; f < 100; ++f)
    ASSERT_EQ(out[2 * f], samples[(48000 + f) % samples.size()] / 32768.0f) << "frame " << f;
  EXPECT_EQ(DMPos(), ticksAfter(100 - 47));
}

// A source whose render waits until the test lets it go.
class HeldRender final : public engine::MixSource {
 public:
  void renderAhead(std::uint32_t, std::uint32_t) noexcept override {
    std::unique_lock lock(lock_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  void mixInto(float*, std::uint32_t, std::uint32_t) noexcept override {}
  void waitUntilEntered() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(MusicExports, ExportsDoNotWaitForARenderUnderWay) {
  // 65535 tracks of one note at tick 0: a one-tick piece of 65535 events, and a sound.
  std::vector<Track> tracks(65535);
  for (Track& t : tracks) t.event(0, {0x90, 60, 100}).end(0);
  const TempFile midi("hostile.mid", makeSmf(1, 96, tracks));
  ASSERT_EQ(DMLoad(midi.path().c_str()), 0);
  ASSERT_EQ(DMPlay(), 0);
  ASSERT_EQ(DSInit(4, 0, nullptr), 0);
  const TempFile tone("tone.wav", pcmWave(kMonoWave, pcm16(distinct(kRate))));
  ASSERT_EQ(DSLoad(tone.path().c_str(), 0), 0);
  ASSERT_EQ(DSLoop(0), 0);

  // The output renders the music, then waits in a source after it with the render under way.
  engine::Output* output = engine::Output::acquire();
  ASSERT_NE(output, nullptr);
  HeldRender held;
  output->addSource(&held);
  std::thread renderer([] { render(engine::kMixFrames); });
  held.waitUntilEntered();
  // Each of these would wait for the render to end, and so for ever, if it had to.
  EXPECT_EQ(DMState(), 1);
  EXPECT_GE(DMPos(), 0);
  EXPECT_EQ(DMLen(), 1);
  EXPECT_EQ(DMPause(), 0);
  EXPECT_EQ(DMPlay(), 0);
  EXPECT_EQ(DMStop(), 0);
  EXPECT_EQ(DMPlay(), 0);
  EXPECT_EQ(DSStatus(0), 5);
  EXPECT_EQ(DSGetPos(0), 0);
  EXPECT_EQ(DSSetVol(0, -600), 0);
  EXPECT_EQ(DSGetVol(0), -600);
  held.release();
  renderer.join();
  output->removeSource(&held);
  engine::Output::release(output);
  EXPECT_EQ(DSBye(), 0);
}

// A wave whose format says 0 bytes a second has the length the system's segment then answers,
// 0, and plays from there.
TEST_F(MusicExports, AWaveOfByteRateZeroHasNoLength) {
  const TempFile wave("rate0.wav", pcmWave({.channels = 1, .rate = kRate, .byteRate = 0},
                                           pcm16(distinct(kRate / 10))));
  ASSERT_EQ(DMLoad(wave.path().c_str()), 0);
  EXPECT_EQ(DMLen(), 0);
  ASSERT_EQ(DMPlay(), 0);
  const auto out = render(kPeriod);
  EXPECT_NE(out[2 * (kPeriod - 1)], 0.0f);
  EXPECT_EQ(DMPos(), 0);
}

TEST_F(MusicExports, StateFollowsPlayAndStop) {
  EXPECT_EQ(DMState(), 2);
  loadWave(distinct(kRate));
  EXPECT_EQ(DMState(), 0);
  ASSERT_EQ(DMPlay(), 0);
  render(kPeriod);
  EXPECT_EQ(DMState(), 1);
  ASSERT_EQ(DMStop(), 0);
  EXPECT_EQ(DMState(), 0);
  ASSERT_EQ(DMClose(), 0);
  EXPECT_EQ(DMState(), 2);
}

TEST_F(MusicExports, MidiPieceHasItsLengthAndSounds) {
  // 960 ticks at 240 to the quarter: 960 * 768 / 240 + 1; notes from the second quarter.
  const TempFile midi("tune.mid", smallTune(240, 240, 960));
  ASSERT_EQ(DMLoad(midi.path().c_str()), 0);
  EXPECT_EQ(DMLen(), 960 * 768 / 240 + 1);
  ASSERT_EQ(DMPlay(), 0);
  const auto out = render(kRate);
  double early = 0;
  double late = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    (i < out.size() / 2 ? early : late) += static_cast<double>(out[i]) * out[i];
  EXPECT_LT(early, 1e-6);  // silent until the first note
  EXPECT_GT(std::sqrt(late / static_cast<double>(out.size() / 2)), 0.01);
  EXPECT_EQ(DMPos(), 1536);
  EXPECT_EQ(DMState(), 1);
}

TEST_F(MusicExports, NonUtf8NamesLoadExactlyTheHostsBytes) {
  // Two Latin-1 names that differ only in a byte that is not UTF-8: each load must open its
  // own file. A name that has no file fails.
  const std::filesystem::path dir = test::tempDir() / "latin1";
  std::filesystem::create_directories(dir);
  const std::string e_acute = (dir / "tune\xE9.mid").string();
  const std::string e_grave = (dir / "tune\xE8.mid").string();
  test::writeBytes(e_acute, smallTune(96, 0, 480));
  test::writeBytes(e_grave, smallTune(96, 0, 960));

  EXPECT_EQ(DMLoad(e_acute.c_str()), 0);
  EXPECT_EQ(DMLen(), 480 * 768 / 96 + 1);
  EXPECT_EQ(DMLoad(e_grave.c_str()), 0);
  EXPECT_EQ(DMLen(), 960 * 768 / 96 + 1);
  EXPECT_EQ(DMLoad(e_acute.c_str()), 0);
  EXPECT_EQ(DMLen(), 480 * 768 / 96 + 1);
  EXPECT_EQ(DMLoad((dir / "tune\xEA.mid").string().c_str()), 2);
  std::filesystem::remove_all(dir);
}

// A file with a SoundFont's header that FluidSynth cannot load.
std::filesystem::path corruptSoundFont(const std::filesystem::path& path) {
  Bytes bytes = Riff(100, "sfbk").bytes();
  bytes.resize(bytes.size() + 100, 0x01);
  writeBytes(path, bytes);
  return path;
}

// The host's choice first and alone, then SDL_mixer's list, then the system's directory; the
// first SoundFont that loads plays, and none is a refusal. Nothing is written on the way.
TEST_F(MusicExports, TheSoundFontIsTheFirstChosenThatLoads) {
  const std::filesystem::path dir = tempPath("sf2");
  std::filesystem::create_directories(dir / "system");
  const std::string good = engine::music::findSoundFont();
  ASSERT_FALSE(good.empty()) << "no system SoundFont to test with";
  const std::string bad = corruptSoundFont(dir / "bad.sf2").string();
  const std::string missing = (dir / "missing.sf2").string();
  const struct {
    const char* name;
    const char* velmora;  // VELMORA_SOUNDFONT, null: unset
    std::string sdl;      // SDL_SOUNDFONTS, empty: unset
    bool systemBad;       // the directory's default-GM.sf2 is the corrupt one, and alone
    std::int32_t answer;
  } cases[] = {
      {"the system's", nullptr, "", false, 0},
      {"the system's only SoundFont is corrupt", nullptr, "", true, 2},
      {"VELMORA_SOUNDFONT before a corrupt system one", good.c_str(), "", true, 0},
      {"a corrupt VELMORA_SOUNDFONT is a refusal", bad.c_str(), good, false, 2},
      {"a missing VELMORA_SOUNDFONT is a refusal", missing.c_str(), "", false, 2},
      {"SDL_SOUNDFONTS before a corrupt system one", nullptr, good, true, 0},
      {"its first that loads", nullptr, missing + ":" + bad + ";" + good, true, 0},
      {"none of it loads: a refusal", nullptr, missing + ";" + bad, false, 2},
  };
  const TempFile midi("tune.mid", smallTune(96, 0, 480));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "system" / "default-GM.sf2");
    if (c.systemBad)
      corruptSoundFont(dir / "system" / "default-GM.sf2");
    else
      std::filesystem::create_symlink(good, dir / "system" / "default-GM.sf2");
    engine::music::useSoundFontDirectory((dir / "system").string());
    std::optional<ScopedEnv> velmora;
    std::optional<ScopedEnv> sdl;
    if (c.velmora != nullptr) velmora.emplace("VELMORA_SOUNDFONT", c.velmora);
    if (!c.sdl.empty()) sdl.emplace("SDL_SOUNDFONTS", c.sdl.c_str());
    CapturedStderr captured;
    EXPECT_EQ(DMLoad(midi.path().c_str()), c.answer);
    if (c.answer == 0) {
      ASSERT_EQ(DMPlay(), 0);
      render(kRate / 10);
    }
    EXPECT_EQ(captured.restore(), "");
  }
  engine::music::useSoundFontDirectory("");
  std::filesystem::remove_all(dir);
}

struct HostLog {
  int calls = 0;
  std::string last;
} hostLog;

void hostLogFunction(int, const char* message, void*) {
  ++hostLog.calls;
  hostLog.last = message;
}

// FluidSynth's log functions are the host's, but for the while of our own calls: a host that
// uses FluidSynth beside the library keeps its messages (FluidSynth gives back no data
// pointer, so its functions come back with none, as hosts usually set them). An instrument
// the SoundFont lacks and a SoundFont that does not load write nothing meanwhile.
TEST_F(MusicExports, TheHostsFluidSynthLogFunctionsStayItsOwn) {
  HostLog& log = hostLog;
  for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
    fluid_set_log_function(level, hostLogFunction, nullptr);
  const std::filesystem::path bad = corruptSoundFont(tempPath("bad.sf2"));
  Track t;
  t.event(0, {0xB0, 0, 5}).event(0, {0xC0, 3}).event(0, {0xB9, 0, 7}).event(0, {0xC9, 100});
  t.event(0, {0x90, 60, 100}).event(0, {0x99, 36, 100}).event(480, {0x80, 60, 0}).end(0);
  const TempFile midi("banks.mid", makeSmf(0, 96, {t}));
  {
    CapturedStderr captured;
    {
      ScopedEnv chosen("VELMORA_SOUNDFONT", bad.c_str());
      EXPECT_EQ(DMLoad(midi.path().c_str()), 2);
    }
    ASSERT_EQ(DMLoad(midi.path().c_str()), 0);
    ASSERT_EQ(DMPlay(), 0);
    const auto out = render(kRate / 2);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f) << "the substitutes play";
    EXPECT_EQ(captured.restore(), "");
  }
  EXPECT_EQ(log.calls, 0);
  fluid_log(FLUID_WARN, "%s", "the host's own");
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.last, "the host's own");
  for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
    EXPECT_EQ(fluid_set_log_function(level, fluid_default_log_function, nullptr), hostLogFunction)
        << level;
}

TEST_F(MusicExports, MidiWithoutASoundFontIsRefused) {
  const auto empty = tempPath("no-sf2");
  std::filesystem::create_directories(empty);
  engine::music::useSoundFontDirectory(empty.string());
  const TempFile midi("tune.mid", smallTune(96, 0, 480));
  EXPECT_EQ(DMLoad(midi.path().c_str()), 2);
  engine::music::useSoundFontDirectory("");
  std::filesystem::remove(empty);
  EXPECT_EQ(DMLoad(midi.path().c_str()), 0);
}

}  // namespace
}  // namespace velmora::test
