// velmora-play over the built libvelmora.so: a script's printed lines, and audible files from
// --out. Runs with SDL_AUDIODRIVER=dummy.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tune.h"
#include "wav.h"

namespace velmora::play {
namespace {

namespace fs = std::filesystem;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmora-play-e2e-" + std::to_string(::getpid()) + "-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // One second of 16-bit stereo at 22050 frames a second: 88200 bytes.
    std::vector<std::int16_t> tone(2 * 22050);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * 441 * static_cast<double>(i / 2) / 22050));
    }
    ASSERT_TRUE(writeWav16((dir_ / "tone.wav").string(), 22050, 2, tone));
    std::ofstream(dir_ / "tune.mid", std::ios::binary) << makeTune();
    std::ofstream(dir_ / "notwave.wav") << "plain text";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs velmora-play in the test's directory; returns its standard output.
  std::string run(const std::string& arguments, int& status) {
    std::string command = "cd '" + dir_.string() + "' && '" VELMORA_PLAY_PROGRAM "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    status = pipe != nullptr ? pclose(pipe) : -1;
    return out;
  }

  fs::path dir_;
};

struct Expected {
  std::string line;
  std::function<bool(long)> check;  // null: a line that prints nothing
  std::string what;
};

Expected is(const std::string& line, long value) {
  return {line, [value](long r) { return r == value; }, std::to_string(value)};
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
      is("DMBye", 4),
      is("DMPlay", 1),
      is("DMState", 2),
      is("DMLen", 0),
      is("DSInit 2 0 window", 0),
      is("DSLoad \"tone.wav\" 0", 0),
      is("DSGetLen 0", 88200),
      is("DSGetFreqBase 0", 22050),
      is("DSGetVol 0", 0),
      is("DSPlay 1", slotEmpty),
      is("DSLoad \"missing.wav\" 1", 3),
      is("DSLoad \"notwave.wav\" 1", 3),
      is("DSSetVol 0 1", invalidParam),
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
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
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
    std::snprintf(hex, sizeof hex, " (0x%08X)", static_cast<unsigned>(result));
    EXPECT_EQ(line, prefix + std::to_string(result) + (result < 0 ? hex : ""));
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
      {library + "--script bad.txt", 2, "VelmoraVersion -> 1018\n"},  // stops at the bad line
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
  const char* commands[] = {"--demo --out out.wav --seconds 3", "--music tune.mid --out out.wav --seconds 3"};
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

}  // namespace
}  // namespace velmora::play
