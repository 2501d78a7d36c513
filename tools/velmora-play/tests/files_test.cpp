// What the player works out about files on its own: causes it can tell without the library,
// and which files --out may write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diagnose.h"
#include "riff.h"
#include "tune.h"
#include "wav.h"

namespace velmora::play {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, named after the running test, so tests can reuse file
// names such as tune.mid without meeting each other's files.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::tempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Binary mode and the string's own length keep NUL bytes and line ends as given. A file of the
  // same name is replaced; a subdirectory in the name has to exist already.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Files, MidiCausesNameTheSoundFontFolderOnlyWhenNoneIsThere) {
  write("tune.mid", makeTune());
  fs::create_directories(dir_ / "fonts");
  const std::string fonts = path("fonts");
  write("fonts/broken.sf2", "not a SoundFont");  // a name alone does not make one
  // The first two places are empty, which counts as not set, so the folder alone decides.
  const SoundFontPlaces inFonts{"", "", fonts};

  Diagnosis d = diagnoseMusic(path("tune.mid"), &inFonts);
  EXPECT_EQ(d.cause, "no SoundFont to play MIDI with (VELMORA_SOUNDFONT is not set, and " + fonts +
                         " holds no .sf2 file)");
  EXPECT_TRUE(contains(d.hint, kSoundFontPackage)) << d.hint;
  EXPECT_TRUE(contains(d.hint, "VELMORA_SOUNDFONT=")) << d.hint;

  // The length 12 is passed because the literal holds NULs and would otherwise end after five
  // bytes. It makes the smallest header: RIFF, the little-endian size 4, and the form type sfbk
  // which that size covers.
  write("fonts/gm.sf2", std::string("RIFF\x04\0\0\0sfbk", 12));
  d = diagnoseMusic(path("tune.mid"), &inFonts);
  EXPECT_FALSE(contains(d.cause, "SoundFont")) << d.cause;
  // Where the platform brings its own instruments, none is looked for.
  fs::remove(dir_ / "fonts/gm.sf2");
  // With gm.sf2 gone the folder is as it was for the first diagnosis, so only the null places can
  // keep SoundFont out of the cause.
  EXPECT_FALSE(contains(diagnoseMusic(path("tune.mid"), nullptr).cause, "SoundFont"));

  std::string format2 = makeTune();
  // Bytes 8 and 9 of a MIDI file hold the format, high byte first, so this turns it into format 2.
  // The folder still has no usable font, so the test also fixes the order: the file's own fault is
  // named before the missing SoundFont.
  format2[9] = 2;
  write("format2.mid", format2);
  EXPECT_TRUE(contains(diagnoseMusic(path("format2.mid"), &inFonts).cause, "format 2"))
      << diagnoseMusic(path("format2.mid"), &inFonts).cause;
}

// VELMORA_SOUNDFONT, when set, is the one SoundFont; SDL_SOUNDFONTS lists others before the
// directory.
TEST_F(Files, TheSoundFontTheEnvironmentNamesIsTheOneLookedAt) {
  write("tune.mid", makeTune());
  write("gm.sf2", std::string("RIFF\x04\0\0\0sfbk", 12));
  write("text.sf2", "not a SoundFont");
  const std::string empty = path("none");  // no directory of fonts at all
  // A bad file in the first place is reported even when the second lists a good one: there is no
  // falling through. In the list, text.sf2 is passed over for gm.sf2, and the empty entry between
  // two semicolons is skipped.
  const struct {
    SoundFontPlaces places;
    std::string cause;  // empty: a SoundFont is there
  } cases[] = {
      {{path("gm.sf2"), "", empty}, ""},
      {{path("lost.sf2"), "", empty},
       "VELMORA_SOUNDFONT names " + path("lost.sf2") + ", which does not exist"},
      {{path("text.sf2"), path("gm.sf2"), empty},
       "VELMORA_SOUNDFONT names " + path("text.sf2") + ", which is not a SoundFont"},
      {{"", path("text.sf2") + ";" + path("gm.sf2"), empty}, ""},
      {{"", path("text.sf2") + ";;" + path("lost.sf2"), empty},
       "no SoundFont to play MIDI with (VELMORA_SOUNDFONT is not set, SDL_SOUNDFONTS names none, "
       "and " +
           empty + " holds no .sf2 file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.places.own + " | " + c.places.sdl);
    EXPECT_EQ(diagnoseMusic(path("tune.mid"), &c.places).cause, c.cause);
  }
}

TEST_F(Files, ANamedPipeIsToldApartWithoutWaitingForAWriter) {
  // Opening a FIFO to read blocks until something opens it to write, and nothing here does, so a
  // diagnosis that opened it plainly would hang the test.
  ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
  EXPECT_TRUE(contains(diagnoseWave(path("pipe.wav")).cause, "FIFO"));
  EXPECT_TRUE(contains(diagnoseMusic(path("pipe.wav"), nullptr).cause, "FIFO"));
  // Force is on and there are no inputs, so the refusal rests on the file type alone.
  EXPECT_TRUE(contains(refuseOutput(path("pipe.wav"), {}, true), "not a regular file"));
}

TEST_F(Files, OutputNeverReplacesAnInputOrAFileThePlayerDidNotWrite) {
  write("in.wav", "anything");
  write("theirs.wav", "a file of the user's");
  fs::create_directories(dir_ / "sub");
  fs::create_symlink(dir_ / "in.wav", dir_ / "link.wav");
  // A capture as velmora-play writes one.
  const float frames[4] = {0.1f, -0.1f, 0.2f, -0.2f};
  // Two stereo frames as raw floats, 16 bytes without a header; rate and channels are therefore
  // given to the conversion.
  write("capture.f32", std::string(reinterpret_cast<const char*>(frames), sizeof frames));
  std::string error;
  ASSERT_TRUE(convertFloatCapture(path("capture.f32"), path("ours.wav"), 48000, 2, error)) << error;
  // The table below relies on this difference: ours.wav may be replaced without force because it
  // is recognised as the player's own output.
  ASSERT_TRUE(inspectWave(path("ours.wav")).fromPlayer);
  ASSERT_FALSE(inspectWave(path("in.wav")).fromPlayer);

  const std::vector<std::string> inputs = {path("in.wav")};
  // Force lifts just one refusal, that for a file the player did not write; an input or a
  // directory stays refused. The input is listed under one spelling, so the rows with sub/.. and
  // the symlink pass only if files are compared by what the path leads to, not by its text.
  const struct {
    std::string out;
    bool force;
    const char* refusal;  // empty: allowed
  } cases[] = {
      {path("in.wav"), true, "is also a file to play"},
      {path("sub/../in.wav"), true, "is also a file to play"},
      {path("link.wav"), true, "is also a file to play"},
      {path("theirs.wav"), false, "--force"},
      {path("theirs.wav"), true, ""},
      {path("ours.wav"), false, ""},
      {path("new.wav"), false, ""},
      {path("sub"), true, "is a directory"},
      {path("missing/new.wav"), false, "no directory"},
  };
  for (const auto& c : cases) {
    const std::string refused = refuseOutput(c.out, inputs, c.force);
    // Allowed rows need an exact comparison: an empty part is found in any text, so contains()
    // would accept every refusal.
    if (*c.refusal == '\0') {
      EXPECT_EQ(refused, "") << c.out;
    } else {
      EXPECT_TRUE(contains(refused, c.refusal)) << c.out << ": " << refused;
    }
  }
}

}  // namespace
}  // namespace velmora::play
