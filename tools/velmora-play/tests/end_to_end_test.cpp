// velmora-play over the built libvelmora.so: a script's printed lines, and audible files from
// --out. Runs with SDL_AUDIODRIVER=dummy.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "riff.h"
#include "tune.h"
#include "wav.h"

namespace velmora::play {
namespace {

namespace fs = std::filesystem;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::tempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // One second of 16-bit stereo at 22050 frames a second: 88200 bytes.
    std::vector<std::int16_t> tone(2 * 22050);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<std::int16_t>(
          8000 * std::sin(2 * 3.14159265358979 * 441 * static_cast<double>(i / 2) / 22050));
    }
    ASSERT_TRUE(writeWav16((dir_ / "tone.wav").string(), 22050, 2, tone));
    std::ofstream(dir_ / "tune.mid", std::ios::binary) << makeTune();
    std::ofstream(dir_ / "notwave.wav") << "plain text";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell command in the test's directory; returns its standard output.
  std::string shell(const std::string& command, int& status) const {
    FILE* pipe = popen(("cd '" + dir_.string() + "' && " + command).c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    status = pipe != nullptr ? pclose(pipe) : -1;
    return out;
  }
  // Runs velmora-play in the test's directory; returns its standard output.
  std::string run(const std::string& arguments, int& status) const {
    return shell("'" VELMORA_PLAY_PROGRAM "' " + arguments, status);
  }

  struct Outcome {
    int status = -1;  // the exit status; -1 when it did not exit by itself
    std::string out, err;
  };
  // velmora-play with the environment's changes first (as `env` takes them) and its standard
  // error kept apart.
  Outcome play(const std::string& arguments, const std::string& environment = "") const {
    int status = 0;
    Outcome o;
    o.out =
        shell("env " + environment + " '" VELMORA_PLAY_PROGRAM "' " + arguments + " 2>stderr.txt",
              status);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.err = slurp(dir_ / "stderr.txt");
    return o;
  }
  std::string slurp(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(const std::string& name, const test::Bytes& bytes) const {
    test::writeBytes(dir_ / name, bytes);
  }
  void write(const std::string& name, const std::string& text) const {
    write(name, test::Bytes(text.begin(), text.end()));
  }

  fs::path dir_;
};

struct Expected {
  std::string line;
  std::function<bool(long)> check;  // null: a line that prints nothing
  std::string what;
  std::string name = "";  // what velmora.h calls the result, shown beside it
};

Expected is(const std::string& line, long value, const std::string& name = "") {
  return {line, [value](long r) { return r == value; }, std::to_string(value), name};
}
Expected positive(const std::string& line) {
  return {line, [](long r) { return r > 0; }, "> 0"};
}
Expected quiet(const std::string& line) { return {line, nullptr, ""}; }

TEST_F(EndToEnd, ScriptPrintsEachCallWithTheLibrarysAnswer) {
  const long slotEmpty = static_cast<std::int32_t>(0x88780096);
  const long invalidParam = static_cast<std::int32_t>(0x80070057);
  const std::vector<Expected> script = {
      is("VelmoraVersion", 1018),
      is("DSBye", 0),
      is("DMBye", 4, "DMBYE_NOT_INITIALISED"),
      is("DMPlay", 1, "DM_NO_MUSIC"),
      is("DMState", 2),
      is("DMLen", 0),
      is("DSInit 2 0 window", 0),
      is("DSLoad \"tone.wav\" 0", 0),
      is("DSGetLen 0", 88200),
      is("DSGetFreqBase 0", 22050),
      is("DSGetVol 0", 0),
      is("DSPlay 1", slotEmpty, "SLOT_EMPTY"),
      is("DSLoad \"missing.wav\" 1", 3, "DSLOAD_NOT_READ"),
      is("DSLoad \"notwave.wav\" 1", 3, "DSLOAD_NOT_READ"),
      is("DSSetVol 0 1", invalidParam, "E_INVALIDARG"),
      is("DSLoop 0", 0),
      quiet("wait 10000 DSGetPos 0 > 0"),
      is("DSStatus 0", 5),
      positive("DSGetPos 0"),
      is("DSStop 0", 0),
      is("DSStatus 0", 0),
      is("DSBye", 0),
      is("DMInit", 0),
      is("DMLoad \"tone.wav\"", 0),
      is("DMLen", 1536),
      is("DMLoad \"tune.mid\"", 0),
      is("DMLen", kTuneQuarters * 768 + 1),
      is("DMPlay", 0),
      quiet("wait 10000 DMPos > 0"),
      positive("DMPos"),
      is("DMState", 1),
      is("DMPause", 0),
      is("DMState", 0),
      is("DMPlay", 0),
      is("DMState", 1),
      is("DMStop", 0),
      is("DMState", 0),
      is("DMClose", 0),
      is("DMBye", 0),
  };
  {
    std::ofstream file(dir_ / "calls.txt");
    file << "# every line below is one call\n\n";
    for (const Expected& e : script) file << e.line << '\n';
  }
  int status = 0;
  std::string out = run("--library '" VELMORA_PLAY_LIBRARY "' --script calls.txt", status);
  EXPECT_EQ(status, 0);

  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  std::size_t at = 0;
  for (const Expected& e : script) {
    if (!e.check) continue;
    ASSERT_LT(at, lines.size()) << "no line for " << e.line << "\n" << out;
    const std::string& line = lines[at++];
    const std::string prefix = e.line + " -> ";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << out;
    long result = std::stol(line.substr(prefix.size()));
    EXPECT_TRUE(e.check(result)) << line << ", expected " << e.what;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
    std::string shown = result < 0 ? hex : "";
    if (!e.name.empty()) shown += (shown.empty() ? "" : ", ") + e.name;
    EXPECT_EQ(line, prefix + std::to_string(result) + (shown.empty() ? "" : " (" + shown + ")"));
  }
  EXPECT_EQ(at, lines.size()) << out;
}

TEST_F(EndToEnd, ExitStatusTellsWhatWentWrong) {
  std::ofstream(dir_ / "bad.txt") << "VelmoraVersion\nDSPlay\nVelmoraVersion\n";
  const std::string library = "--library '" VELMORA_PLAY_LIBRARY "' ";
  struct Case {
    std::string arguments;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {library + "--script bad.txt", 2, ""},  // checked whole: nothing runs
      {library + "--script missing.txt", 2, ""},
      {"--library missing.so --script bad.txt", 1, ""},
      {library + "--frobnicate", 2, ""},
      {library + "--demo tone.wav", 2, ""},
      {library + "missing.wav --seconds 1", 1, ""},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::string out = run(c.arguments + " 2>/dev/null", status);
    EXPECT_TRUE(WIFEXITED(status)) << c.arguments;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arguments;
    EXPECT_EQ(out, c.out) << c.arguments;
  }
}

double rms(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  for (std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size())) / 32768;
}

TEST_F(EndToEnd, OutWritesWhatWouldBeHeard) {
  // The library beside the program is the default.
  const char* commands[] = {"--demo --out out.wav --seconds 3",
                            "--music tune.mid --out out.wav --seconds 3"};
  for (const char* arguments : commands) {
    SCOPED_TRACE(arguments);
    fs::remove(dir_ / "out.wav");
    int status = 0;
    run(arguments, status);
    EXPECT_EQ(status, 0);
    WaveFormat format;
    auto samples = readWav16((dir_ / "out.wav").string(), &format);
    ASSERT_TRUE(samples);
    EXPECT_EQ(format.rate, 48000u);
    EXPECT_EQ(format.channels, 2);
    // How much of the three seconds the driver's thread wrote depends on how often it ran;
    // a tenth of a second of it shows the sound went to the file.
    EXPECT_GT(samples->size(), 2u * 4800);
    EXPECT_GT(rms(*samples), 0.005);
  }
}

// A 16-bit sound at its own rate, full volume and centred reaches --out unchanged: every value
// from -32768 to 32767 once in each channel, in a scrambled order.
TEST_F(EndToEnd, OutKeepsEverySampleOfASoundPlayedUnchanged) {
  constexpr std::size_t kValues = 65536;
  auto value = [](std::size_t i, std::size_t multiplier) {
    return static_cast<std::int16_t>(static_cast<std::int32_t>((i * multiplier + 1) % kValues) -
                                     32768);
  };
  for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
    SCOPED_TRACE(channels);
    std::vector<std::int16_t> sound(kValues * channels);
    for (std::size_t i = 0; i < kValues; ++i)
      for (std::uint16_t c = 0; c < channels; ++c)
        sound[i * channels + c] = value(i, c == 0 ? 40503 : 25033);
    ASSERT_TRUE(writeWav16((dir_ / "every.wav").string(), 48000, channels, sound));
    fs::remove(dir_ / "out.wav");
    int status = 0;
    run("every.wav --out out.wav", status);
    ASSERT_EQ(status, 0);
    auto out = readWav16((dir_ / "out.wav").string(), nullptr);
    ASSERT_TRUE(out);
    // The sound starts where its first frame is (silence before it), and every frame follows.
    std::size_t start = 0;
    while (start < out->size() && (*out)[start] == 0) start += 2;
    ASSERT_GE(out->size(), start + 2 * kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
      const std::int16_t left = sound[i * channels];
      const std::int16_t right = sound[i * channels + channels - 1];
      ASSERT_EQ((*out)[start + 2 * i], left) << "frame " << i;
      ASSERT_EQ((*out)[start + 2 * i + 1], right) << "frame " << i;
    }
  }
}

// Each kind of file the library refuses, made here, gets a message of its own naming the cause
// (and, for a format, the format) beside the export's answer, and exit status 1.
TEST_F(EndToEnd, EachBadFileIsToldByItsOwnCause) {
  using test::Bytes;
  using test::Format;
  using test::Riff;
  fs::create_directories(dir_ / "folder.wav");
  write("song.mp3", std::string("ID3\x04\0\0\0\0\0\0\xFF\xFB\x90\x00", 14));
  write("empty.wav", Bytes{});
  write("nofmt.wav", Riff::measured().chunk("data", test::ramp(100)).bytes());
  write("float.wav", test::pcmWave({.tag = 3, .bits = 32}, test::ramp(800)));
  write("alaw.wav", test::pcmWave({.tag = 6, .channels = 1, .bits = 8}, test::ramp(800)));
  Bytes extensible;  // valid bits, channel mask, and the sub-format GUID's first two bytes: PCM
  test::put16(extensible, 24);
  test::put32(extensible, 0x3F);
  test::put16(extensible, 1);
  extensible.resize(22);
  write(
      "surround.wav",
      Riff::measured()
          .chunk("fmt ", test::waveFormatEx({.tag = 0xFFFE, .channels = 6, .bits = 24}, extensible))
          .chunk("data", test::ramp(1800))
          .bytes());
  write("six.wav", test::pcmWave({.channels = 6}, test::ramp(1200)));
  write("odd.wav", test::pcmWave({.channels = 1, .bits = 12}, test::ramp(600)));
  write("nodata.wav", Riff::measured().chunk("fmt ", test::pcmWaveFormat({})).bytes());
  write("silent.wav", test::pcmWave({}, {}));
  write("LOUD.MID", makeTune());
  write("Soft.Mid", makeTune());
  write("garbage.mid", std::string("MIDI? no."));

  const struct {
    std::string arguments;
    std::vector<std::string> said;  // in the message, in this order
  } cases[] = {
      {"missing.wav", {"missing.wav: no such file", "DSLoad into slot 0 returned 3"}},
      {"folder.wav", {"folder.wav: is a directory", "returned 3"}},
      {"notwave.wav", {"notwave.wav: is not a RIFF WAVE file", "returned 3"}},
      {"song.mp3", {"MP3", "returned 3", "ffmpeg -i song.mp3 -c:a copy -f wav song.wav"}},
      {"tune.mid", {"is a MIDI file, not a wave file", "returned 3", "--music tune.mid"}},
      {"empty.wav", {"is empty", "returned 3"}},
      {"nofmt.wav", {"no format chunk", "returned"}},
      {"float.wav",
       {"format tag 3 (IEEE float), 2 channels, 32-bit", "returned 3",
        "sox float.wav -b 16 -e signed-integer float-16bit.wav"}},
      {"alaw.wav", {"format tag 6 (A-law), 1 channel, 8-bit", "returned 3"}},
      {"surround.wav",
       {"WAVE_FORMAT_EXTENSIBLE, 6 channels, 24-bit", "returned 3", "-c 2 surround-16bit.wav"}},
      {"six.wav", {"16-bit PCM, 6 channels", "returned"}},
      {"odd.wav", {"12-bit PCM, 1 channel", "returned"}},
      {"nodata.wav", {"no sound data (no \"data\" chunk)", "returned"}},
      {"silent.wav", {"no sound data (its \"data\" chunk is empty)", "returned"}},
      {"--music lost.mid", {"lost.mid: no such file", "DMLoad returned 2"}},
      {"--music lost.wav", {"lost.wav: no such file", "DMLoad returned 3"}},
      {"--music LOUD.MID",
       {"ends in \".MID\"", "lower-case \".mid\"", "returned 3", "rename it to LOUD.mid"}},
      {"--music Soft.Mid", {"ends in \".Mid\"", "returned 3"}},
      {"--music garbage.mid", {"not a Standard MIDI File", "DMLoad returned 2"}},
      {"--music float.wav", {"format tag 3 (IEEE float)", "DMLoad returned 3"}},
      // A name's control bytes show as '?', so that it cannot drive the terminal.
      {"'gone\x1b[2J\t.wav'", {"gone?[2J?.wav: no such file", "returned 3"}},
  };
  std::set<std::string> messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = play("--library '" VELMORA_PLAY_LIBRARY "' " + c.arguments);
    EXPECT_EQ(o.status, 1) << o.err;
    std::size_t at = 0;
    for (const std::string& part : c.said) {
      at = o.err.find(part, at);
      ASSERT_NE(at, std::string::npos) << "'" << part << "' in\n" << o.err;
    }
    EXPECT_TRUE(messages.insert(o.err.substr(0, o.err.find('\n'))).second) << o.err;
    EXPECT_EQ(o.err.find_first_of("\x1b\t"), std::string::npos) << o.err;
  }
}

TEST_F(EndToEnd, MusicOfNoLengthEndsAfterItsOnePass) {
  write("empty-music.wav", test::pcmWave({}, {}));
  fs::copy_file(dir_ / "tone.wav", dir_ / "wave.mid");
  const struct {
    std::string file, said, length;
  } cases[] = {
      {"empty-music.wav", "no sound data", "0 ticks"},
      {"wave.mid", "is a wave file, but its name ends in \".mid\"", "1 tick"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Ended by itself, the piece shows as done; stopped by the limit, it would not.
    const Outcome o = play("--music " + c.file + " --seconds 1");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(c.file + ": done"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("the piece is " + c.length + " long"), std::string::npos) << o.err;
  }
  // A piece with a length plays its one pass and ends, well before the limit.
  const Outcome o = play("--music tone.wav --seconds 30");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("tone.wav: done 1.00 s 1536 ticks"), std::string::npos) << o.out;
}

TEST_F(EndToEnd, OutNeverReplacesAnInputOrAFileItDidNotWrite) {
  write("calls.txt", std::string("VelmoraVersion\n"));
  write("theirs.wav", std::string("the user's own notes"));
  const std::string library = "--library '" VELMORA_PLAY_LIBRARY "' ";
  const struct {
    std::string arguments, kept, said;
  } cases[] = {
      {"tone.wav --out tone.wav", "tone.wav", "is also a file to play"},
      {"--music tune.mid --out ./tune.mid", "tune.mid", "is also a file to play"},
      {"--script calls.txt --out calls.txt", "calls.txt", "is also a file to play"},
      {"tone.wav --out theirs.wav", "theirs.wav", "--force"},
      {"--demo --out theirs.wav", "theirs.wav", "--force"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string before = slurp(dir_ / c.kept);
    const Outcome o = play(library + c.arguments);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_EQ(slurp(dir_ / c.kept), before) << "left byte for byte as it was";
  }
  // Its own file it replaces; another only when told to.
  for (const char* arguments : {"tone.wav --out mine.wav", "tone.wav --out mine.wav",
                                "tone.wav --out theirs.wav --force"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(play(library + arguments).status, 0);
  }
  EXPECT_TRUE(readWav16((dir_ / "theirs.wav").string(), nullptr));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
}

TEST_F(EndToEnd, AScriptRendersToAFileAndTakesNoOptionItWouldIgnore) {
  write("scene.txt",
        std::string(
            "DSInit 1 0 window  # one slot\nDSLoad \"tone.wav\" 0\nDSPlay 0\nsleep 700\nDSBye\n"));
  const std::string expected =
      "DSInit 1 0 window -> 0\nDSLoad \"tone.wav\" 0 -> 0\nDSPlay 0 -> 0\nDSBye -> 0\n";
  const Outcome o = play("--script scene.txt --out scene.wav");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "");
  auto samples = readWav16((dir_ / "scene.wav").string(), nullptr);
  ASSERT_TRUE(samples);
  EXPECT_GT(samples->size(), 2u * 48000 / 2);
  EXPECT_GT(rms(*samples), 0.005);
  for (const char* ignored : {"--loop", "--seconds 2"}) {
    EXPECT_EQ(play(std::string("--script scene.txt ") + ignored).status, 2) << ignored;
  }
}

// How many windows of 50 ms of interleaved stereo at 48000 frames a second hold a tone of about
// `hertz` (the left channel's zero crossings, within 10%).
std::size_t windowsOfTone(const std::vector<std::int16_t>& samples, double hertz) {
  constexpr std::size_t kWindow = 48000 / 20;
  std::size_t found = 0;
  for (std::size_t at = 0; 2 * (at + kWindow) <= samples.size(); at += kWindow) {
    int crossings = 0;
    for (std::size_t f = at + 1; f < at + kWindow; ++f)
      crossings += (samples[2 * f] >= 0) != (samples[2 * (f - 1)] >= 0) ? 1 : 0;
    const double expected = 2 * hertz / 20;
    if (std::abs(crossings - expected) <= expected / 10) ++found;
  }
  return found;
}

// A script that closes the output (DSBye) and opens it again (DMInit) gets both times in the
// file, one after the other: the sound at 441 Hz to its end, then the music at 882 Hz.
TEST_F(EndToEnd, OutKeepsEveryTimeAnOutputWasOpen) {
  std::vector<std::int16_t> high(2 * 22050);
  for (std::size_t i = 0; i < high.size(); ++i) {
    high[i] = static_cast<std::int16_t>(
        8000 * std::sin(2 * 3.14159265358979 * 882 * static_cast<double>(i / 2) / 22050));
  }
  ASSERT_TRUE(writeWav16((dir_ / "high.wav").string(), 22050, 2, high));
  write("two.txt", std::string("DSInit 1 0 window\nDSLoad \"tone.wav\" 0\nDSPlay 0\n"
                               "wait 10000 DSStatus 0 = 0\nDSBye\n"
                               "DMInit\nDMLoad \"high.wav\"\nDMPlay\n"
                               "wait 10000 DMPos > 768\nDMBye\n"));
  const Outcome o = play("--script two.txt --out two.wav");
  EXPECT_EQ(o.status, 0) << o.err;
  auto samples = readWav16((dir_ / "two.wav").string(), nullptr);
  ASSERT_TRUE(samples);
  EXPECT_GE(windowsOfTone(*samples, 441), 16u) << "the sound's second is not in the file";
  EXPECT_GE(windowsOfTone(*samples, 882), 6u) << "the music's half second is not in the file";
}

// A capture that cannot be written in full (here a file size limit, as a full TMPDIR would)
// fails with the system's reason and leaves the target as it was.
TEST_F(EndToEnd, OutThatCannotBeWrittenIsAnErrorAndTheTargetStays) {
  const std::string library = "--library '" VELMORA_PLAY_LIBRARY "' ";
  ASSERT_EQ(play(library + "tone.wav --out mine.wav").status, 0);
  const std::string before = slurp(dir_ / "mine.wav");
  ASSERT_FALSE(before.empty());
  // 128 blocks of 512 bytes: the raw capture (8 bytes a frame) passes it within a fifth of a
  // second; the wave made of what fits (4 bytes a frame) would not.
  int status = 0;
  const std::string out =
      shell("ulimit -f 128 && trap '' XFSZ && exec '" VELMORA_PLAY_PROGRAM "' " + library +
                "--loop --seconds 1 tone.wav --out mine.wav "
                "2>stderr.txt",
            status);
  const std::string err = slurp(dir_ / "stderr.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << err;
  EXPECT_EQ(out.find("wrote"), std::string::npos) << out;
  EXPECT_NE(err.find("cannot write the capture"), std::string::npos) << err;
  EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
  EXPECT_TRUE(slurp(dir_ / "mine.wav") == before) << "left byte for byte as it was";
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
}

// The level of each window of `seconds` of interleaved stereo at 48000 frames a second, in dBFS.
std::vector<double> levels(const std::vector<std::int16_t>& samples, std::size_t from,
                           std::size_t to, double seconds) {
  const auto window = static_cast<std::size_t>(2 * 48000 * seconds);
  std::vector<double> out;
  for (std::size_t at = from; at + window <= to; at += window) {
    const std::vector<std::int16_t> part(
        samples.begin() + static_cast<std::ptrdiff_t>(at),
        samples.begin() + static_cast<std::ptrdiff_t>(at + window));
    out.push_back(20 * std::log10(std::max(rms(part), 1e-9)));
  }
  return out;
}

TEST_F(EndToEnd, MusicAloneRepeatsWithLoop) {
  std::vector<std::int16_t> quarter(2 * 22050 / 4, 0);
  for (std::size_t i = 0; i < quarter.size(); ++i)
    quarter[i] = static_cast<std::int16_t>(8000 * std::sin(0.1 * static_cast<double>(i / 2)));
  ASSERT_TRUE(writeWav16((dir_ / "short.wav").string(), 22050, 2, quarter));
  const Outcome o = play("--music short.wav --loop --seconds 1.5 --out loop.wav");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.find("short.wav: done"), std::string::npos) << o.out;
  auto samples = readWav16((dir_ / "loop.wav").string(), nullptr);
  ASSERT_TRUE(samples);
  // Past its first quarter second, the piece sounds on in every tenth of a second.
  const std::vector<double> level = levels(
      *samples, 2 * 48000 / 5, std::min(samples->size(), std::size_t{2 * 48000 * 13 / 10}), 0.1);
  ASSERT_GE(level.size(), 8u);
  for (double db : level) EXPECT_GT(db, -30) << "silent: the piece did not repeat";
}

TEST_F(EndToEnd, AMistakenCommandLineGetsOneLineAndWhereHelpIs) {
  const struct {
    std::string arguments, said;
  } cases[] = {
      {"--frobnicate tone.wav", "unknown option --frobnicate"},
      {"--lop tone.wav", "unknown option --lop; did you mean --loop?"},
      {"--s 3 tone.wav", "option --s is ambiguous: it could be --script or --seconds"},
      {"--demo tone.wav", "choose one of: files to play, --script, --demo or --version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = play(c.arguments);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "velmora-play: " + c.said + "\nTry 'velmora-play --help' for more.\n");
  }
}

TEST_F(EndToEnd, VersionNamesTheProgramAndTheLibrary) {
  const Outcome o = play("--library '" VELMORA_PLAY_LIBRARY "' --version");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("velmora-play ", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("\nlibrary " VELMORA_PLAY_LIBRARY ": VelmoraVersion 1018\n"),
            std::string::npos)
      << o.out;
}

TEST_F(EndToEnd, VerboseNamesTheOutputOpened) {
  const std::string dummy = "SDL_AUDIODRIVER=dummy";
  const std::string named = "velmora-play: output: SDL's dummy driver, its default device\n";
  for (const char* mode : {"-v --seconds 1 tone.wav", "-v --demo --seconds 1"}) {
    const Outcome o = play(mode, dummy);
    EXPECT_EQ(o.status, 0) << mode;
    EXPECT_NE(o.err.find(named), std::string::npos) << mode << ": " << o.err;
  }
  EXPECT_EQ(play("--seconds 1 tone.wav", dummy).err, "");
}

TEST_F(EndToEnd, NoSoundDeviceIsSaidPlainlyWithoutTheServicesNoise) {
  // ALSA with a configuration that names no device: what a machine without sound hardware meets.
  write("alsa.conf", std::string());
  const std::string noDevice = "SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=alsa.conf";
  Outcome o = play("--demo --seconds 2", noDevice);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            "velmora-play: no sound device: writing to velmora-demo.wav (use --out FILE, or "
            "SDL_AUDIODRIVER=dummy to play silently)\n");
  EXPECT_TRUE(readWav16((dir_ / "velmora-demo.wav").string(), nullptr));
  o = play("tone.wav", noDevice);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(
      o.err.rfind(
          "velmora-play: no sound device (DSInit with 1 slot returned 1): use --out FILE.wav", 0),
      0u)
      << o.err;
  // A file of that name that it did not write stays.
  write("velmora-demo.wav", std::string("kept"));
  o = play("--demo --seconds 2", noDevice);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(slurp(dir_ / "velmora-demo.wav"), "kept");
  // -v lets the services speak.
  o = play("-v tone.wav", noDevice);
  EXPECT_NE(o.err.find("ALSA"), std::string::npos) << o.err;
}

TEST_F(EndToEnd, TheDemosLogIsShortWithoutATerminal) {
  int status = 0;
  shell("'" VELMORA_PLAY_PROGRAM "' --demo --seconds 4 >demo.log 2>&1", status);
  EXPECT_EQ(status, 0);
  const std::string log = slurp(dir_ / "demo.log");
  EXPECT_LT(log.size(), 2048u) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << "no redraws";
  EXPECT_NE(log.find("chime.wav: 2.50 s"), std::string::npos) << log;
  EXPECT_NE(log.find("tune.mid: done"), std::string::npos) << log;
}

// The demo's largest steps where its parts end: the end of the pan sweep and the tone's stop
// are no larger than the steady tone's own, and the tune's last note dies away below -60 dBFS
// before the file ends.
TEST_F(EndToEnd, TheDemoEndsEachPartWithoutAClick) {
  const Outcome o = play("--out demo.wav --demo --seconds 5");
  EXPECT_EQ(o.status, 0) << o.err;
  for (const char* noise : {"ALSA", "SDL", "CRITICAL"}) {
    EXPECT_EQ((o.out + o.err).find(noise), std::string::npos) << o.out << o.err;
  }
  auto samples = readWav16((dir_ / "demo.wav").string(), nullptr);
  ASSERT_TRUE(samples);
  const std::vector<std::int16_t>& s = *samples;
  const std::size_t frames = s.size() / 2;
  constexpr std::size_t kRate = 48000;

  // The tone's steepest step, resampled from its own rate to the output's.
  const std::vector<std::int16_t> tone = makeLoopTone();
  int toneStep = 0;
  for (std::size_t i = 1; i < tone.size(); ++i)
    toneStep = std::max(toneStep, std::abs(tone[i] - tone[i - 1]));
  const double steady = toneStep * static_cast<double>(kDemoRate) / kRate + 2;  // and rounding
  auto largestStep = [&](std::size_t from, std::size_t to) {
    int largest = 0;
    for (std::size_t f = std::max<std::size_t>(from, 1); f < std::min(to, frames); ++f) {
      for (std::size_t c = 0; c < 2; ++c)
        largest = std::max(largest, std::abs(s[2 * f + c] - s[2 * (f - 1) + c]));
    }
    return largest;
  };

  // Only the pan sweep sets the channels apart before the music: it ends where they meet again
  // for good (a fifth of a second at least).
  std::size_t sweepStart = 0;
  while (sweepStart < frames && s[2 * sweepStart] == s[2 * sweepStart + 1]) ++sweepStart;
  ASSERT_LT(sweepStart, frames);
  std::size_t sweepEnd = sweepStart, same = 0;
  for (std::size_t f = sweepStart; f < frames && same < kRate / 5; ++f) {
    same = s[2 * f] == s[2 * f + 1] ? same + 1 : 0;
    if (same == 1) sweepEnd = f;
  }
  ASSERT_EQ(same, kRate / 5) << "the channels never met again";
  EXPECT_LE(largestStep(sweepEnd - kRate / 40, sweepEnd + kRate / 40), steady)
      << "at frame " << sweepEnd;

  // The tone stops where it has faded to silence.
  const std::vector<double> after = levels(s, 2 * sweepEnd, s.size(), 0.01);
  std::size_t silent = 0;
  while (silent < after.size() && after[silent] > -60) ++silent;
  ASSERT_LT(silent, after.size()) << "the tone never stopped";
  const std::size_t stop = sweepEnd + silent * kRate / 100;
  EXPECT_LE(largestStep(stop - kRate * 3 / 10, stop + kRate / 100), steady) << "at frame " << stop;

  // The tune: its last sounding window fades out, and silence follows it to the end of the file.
  const std::vector<double> tune = levels(s, 2 * (stop + kRate / 100), s.size(), 0.01);
  std::size_t last = tune.size();
  while (last > 0 && tune[last - 1] < -60) --last;
  ASSERT_GT(last, 10u) << "no music";
  EXPECT_LT(last + 5, tune.size()) << "the file ends before the tune's last note has died away";
  EXPECT_LT(tune[last - 1], -50) << "the tune was cut, not let ring out";
}

}  // namespace
}  // namespace velmora::play
