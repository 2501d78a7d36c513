// velmora-play on a terminal of 80 columns (one test narrower): a pseudo-terminal runs it, and
// a small terminal of our own reads what it draws, as a user's would show it. Runs with
// SDL_AUDIODRIVER=dummy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "riff.h"
#include "wav.h"

namespace velmora::play {
namespace {

namespace fs = std::filesystem;

// Just enough of a terminal for what the player may send: text, CR, LF, cursor up, erase in
// line. Anything else is counted as unknown, and so is any text reaching the last column,
// where a real terminal would wrap.
class Screen {
 public:
  static constexpr int kRows = 24;
  int columns = 80;  // a narrower terminal for a test that sets it before starting
  std::vector<std::string> rows = std::vector<std::string>(kRows);
  int row = 0, column = 0;
  int scrolls = 0, unknown = 0, lastColumnWrites = 0, lowestRow = 0;

  void feed(const std::string& bytes) {
    for (char c : bytes) take(c);
  }
  std::string text() const {
    std::string all;
    for (const std::string& r : rows) all += r + "\n";
    return all;
  }
  // The row that contains `part`, or -1.
  int find(const std::string& part) const {
    for (int i = 0; i < kRows; ++i)
      if (rows[static_cast<std::size_t>(i)].find(part) != std::string::npos) return i;
    return -1;
  }

 private:
  void take(char c) {
    if (!sequence_.empty()) {
      sequence_ += c;
      if (sequence_.size() == 2 && c != '[') {
        ++unknown;
        sequence_.clear();
      } else if (sequence_.size() > 2 && c >= 0x40 && c <= 0x7E) {
        run(sequence_);
        sequence_.clear();
      }
      return;
    }
    const auto u = static_cast<unsigned char>(c);
    if (c == '\x1b') {
      sequence_ = c;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lineFeed();
    } else if (u < 0x20 || u == 0x7F) {
      ++unknown;
    } else if ((u & 0xC0) != 0x80) {  // a character's first byte takes a column
      if (column >= columns - 1) ++lastColumnWrites;
      if (column >= columns) {
        column = 0;
        lineFeed();
      }
      std::string& r = rows[static_cast<std::size_t>(row)];
      r.resize(std::max<std::size_t>(r.size(), static_cast<std::size_t>(column + 1)), ' ');
      r[static_cast<std::size_t>(column++)] = c;
    }
  }
  void lineFeed() {
    if (row == kRows - 1) {
      ++scrolls;
      rows.erase(rows.begin());
      rows.emplace_back();
    } else {
      lowestRow = std::max(lowestRow, ++row);
    }
  }
  void run(const std::string& s) {
    const char final = s.back();
    const std::string parameter = s.substr(2, s.size() - 3);
    const int n = parameter.empty() ? 1 : std::stoi(parameter);
    std::string& r = rows[static_cast<std::size_t>(row)];
    if (final == 'A') {
      row = std::max(0, row - n);
    } else if (final == 'K' && parameter.empty()) {
      if (r.size() > static_cast<std::size_t>(column)) r.resize(static_cast<std::size_t>(column));
    } else {
      ++unknown;
    }
  }
  std::string sequence_;
};

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::tempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    fs::remove_all(dir_);
  }

  // A 16-bit stereo tone of `seconds` at 22050 Hz: 88200 bytes a second.
  void tone(const std::string& name, double seconds) {
    std::vector<std::int16_t> samples(2 * static_cast<std::size_t>(22050 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(
          6000 * std::sin(2 * 3.14159265358979 * 330 * static_cast<double>(i / 2) / 22050));
    }
    ASSERT_TRUE(writeWav16((dir_ / name).string(), 22050, 2, samples));
  }

  // Forks a child on a new terminal of the screen's size; true in the child.
  bool forkOnTerminal() {
    winsize size{};
    size.ws_row = Screen::kRows;
    size.ws_col = static_cast<unsigned short>(screen_.columns);
    child_ = ::forkpty(&master_, nullptr, nullptr, &size);
    EXPECT_GE(child_, 0);
    return child_ == 0;
  }

  void start(const std::vector<std::string>& arguments) {
    if (forkOnTerminal()) exec(arguments);
  }

  // As start, but under a small shell of job control: the program runs in a process group of
  // its own in the foreground, and when it stops (Ctrl-Z) the shell writes `shellSays` and
  // continues it in the foreground (fg), as an interactive shell would.
  void startUnderShell(const std::vector<std::string>& arguments, const std::string& shellSays) {
    if (!forkOnTerminal()) return;
    ::signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal back and forth
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      ::tcsetpgrp(STDIN_FILENO, ::getpid());
      ::signal(SIGTTOU, SIG_DFL);
      exec(arguments);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(STDIN_FILENO, job);
    int status = 0;
    while (::waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
      ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
      if (::write(STDOUT_FILENO, shellSays.data(), shellSays.size()) < 0) ::_exit(126);
      ::tcsetpgrp(STDIN_FILENO, job);
      ::kill(-job, SIGCONT);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }

  // As start, with standard output going to `log` instead of the terminal (| tee log).
  void startWithOutputTo(const fs::path& log, const std::vector<std::string>& arguments) {
    if (!forkOnTerminal()) return;
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
    exec(arguments);
  }

  [[noreturn]] void exec(const std::vector<std::string>& arguments) {
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    ::setenv("TERM", "xterm", 1);
    std::vector<std::string> all = {VELMORA_PLAY_PROGRAM, "--library", VELMORA_PLAY_LIBRARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  // The program's exit status, once it has ended (within a long while); -1 if it does not.
  int exitStatus() {
    waitFor([] { return false; });  // to the end of what it draws
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(child_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ::usleep(20000);
    }
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void send(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads what the program draws until `done` holds; false when it does not within a long while.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return done();  // the program has closed the terminal
      screen_.feed(std::string(buffer, static_cast<std::size_t>(n)));
    }
    return true;
  }

  std::string rowWith(const std::string& part) const {
    const int r = screen_.find(part);
    return r < 0 ? std::string() : screen_.rows[static_cast<std::size_t>(r)];
  }
  // The byte position a sound's row shows, or -1.
  long bytesShown(const std::string& part, long length) const {
    std::smatch m;
    const std::string row = rowWith(part);
    if (!std::regex_search(row, m, std::regex("(\\d+)/" + std::to_string(length) + " B")))
      return -1;
    return std::stol(m[1]);
  }

  fs::path dir_;
  pid_t child_ = -1;
  int master_ = -1;
  Screen screen_;
};

TEST_F(Terminal, OneRowPerSoundAtEightyColumnsAndTheKeysDoWhatTheyName) {
  const std::string first = "first-take-of-the-long-morning-rehearsal-in-the-big-hall.wav";
  const std::string second = "second-take-of-the-long-morning-rehearsal-in-the-big-hall.wav";
  const std::string click = "a-short-click-that-is-over-at-once-yet-has-a-long-name.wav";
  tone(first, 10);
  tone(second, 10);
  tone(click, 0.2);
  start({first, second, click});
  const long length = 882000;

  ASSERT_TRUE(waitFor([&] {
    return rowWith("a-short-click").find("done") != std::string::npos &&
           bytesShown("first-take", length) > 0;
  })) << "the click is shown as done, the others playing\n"
      << screen_.text();
  EXPECT_NE(rowWith("space pause"), "") << screen_.text();

  send(" ");
  ASSERT_TRUE(waitFor([&] { return screen_.find("paused") >= 0; })) << screen_.text();
  // Paused, the position stands still, so each move shows exactly.
  long paused = -1;
  ASSERT_TRUE(waitFor([&] {
    const long now = bytesShown("first-take", length);
    const bool still = now == paused && now > 0;
    paused = now;
    return still;
  })) << screen_.text();
  send("\x1b[C");
  ASSERT_TRUE(waitFor([&] { return bytesShown("first-take", length) == paused + 88200; }))
      << screen_.text();
  send("\x1b[D");
  ASSERT_TRUE(waitFor([&] { return bytesShown("first-take", length) == paused; }))
      << screen_.text();
  send("\x1b[B");
  ASSERT_TRUE(waitFor([&] {
    return rowWith("first-take").find("vol -3 dB") != std::string::npos &&
           rowWith("second-take").find("vol -3 dB") != std::string::npos;
  })) << screen_.text();
  send("\x1b[A");
  ASSERT_TRUE(waitFor([&] { return screen_.find("vol -") < 0; })) << screen_.text();
  send(" ");
  ASSERT_TRUE(waitFor([&] {
    return screen_.find("paused") < 0 && bytesShown("first-take", length) > paused;
  })) << screen_.text();

  send("q");
  waitFor([] { return false; });  // to the end of what it draws
  int status = 0;
  ASSERT_EQ(::waitpid(child_, &status, 0), child_);
  child_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The keys' row and a row per sound, drawn again and again in place.
  EXPECT_EQ(screen_.scrolls, 0);
  EXPECT_EQ(screen_.unknown, 0);
  EXPECT_EQ(screen_.lastColumnWrites, 0) << "a row reached the last column and would wrap";
  EXPECT_LE(screen_.lowestRow, 3) << screen_.text();
  EXPECT_EQ(screen_.find("first-take"), 0)
      << "the finished line, without the keys, takes its first row\n"
      << screen_.text();
  EXPECT_EQ(screen_.find("second-take"), 1) << screen_.text();
  EXPECT_EQ(screen_.find("a-short-click"), 2) << screen_.text();

  termios after{};
  ASSERT_EQ(::tcgetattr(master_, &after), 0);
  EXPECT_TRUE((after.c_lflag & ICANON) && (after.c_lflag & ECHO))
      << "the terminal's own settings are back";
}

// With more sounds than rows the block fills the screen but one row; when it ends, the cursor
// rests on an empty row below it, where the shell's prompt goes.
TEST_F(Terminal, MoreSoundsThanRowsLeaveTheCursorOnAnEmptyRow) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    names.push_back("t" + std::to_string(10 + i) + ".wav");
    tone(names.back(), 3);
  }
  start(names);
  ASSERT_TRUE(waitFor([&] {
    return screen_.find("... and ") >= 0 && bytesShown("t10", 264600) > 0;
  })) << screen_.text();
  send("q");
  ASSERT_EQ(exitStatus(), 0);
  EXPECT_EQ(screen_.scrolls, 0);
  EXPECT_EQ(screen_.lastColumnWrites, 0);
  EXPECT_NE(screen_.find("... and "), -1) << screen_.text();
  EXPECT_EQ(screen_.rows[static_cast<std::size_t>(screen_.row)], "")
      << "the cursor rests on row " << screen_.row << " of\n"
      << screen_.text();
}

// Ctrl-Z, then fg: the block is drawn anew below what the shell printed meanwhile.
TEST_F(Terminal, AfterCtrlZAndFgTheLineIsDrawnBelowTheShellsLines) {
  tone("long.wav", 10);
  const std::string shell =
      "[1]+  Stopped   velmora-play long.wav\r\n$ fg\r\nvelmora-play long.wav\r\n";
  startUnderShell({"long.wav"}, shell);
  ASSERT_TRUE(waitFor([&] { return bytesShown("long.wav 0", 882000) > 0; })) << screen_.text();
  send("\x1a");  // the terminal makes it SIGTSTP
  ASSERT_TRUE(waitFor([&] { return screen_.find("$ fg") >= 0; })) << screen_.text();
  const int echoed = screen_.find("$ fg") + 1;  // where the shell echoed the command
  // Drawn again, the sound's row is below the shell's lines, which are all still there.
  ASSERT_TRUE(waitFor([&] {
    for (int r = echoed + 1; r < Screen::kRows; ++r)
      if (std::regex_search(screen_.rows[static_cast<std::size_t>(r)], std::regex("\\d+/882000 B")))
        return true;
    return false;
  })) << screen_.text();
  EXPECT_NE(screen_.find("[1]+  Stopped"), -1) << screen_.text();
  EXPECT_EQ(screen_.find("$ fg") + 1, echoed) << screen_.text();
  EXPECT_EQ(screen_.rows[static_cast<std::size_t>(echoed)], "velmora-play long.wav")
      << screen_.text();
  send("q");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(screen_.rows[static_cast<std::size_t>(echoed)], "velmora-play long.wav")
      << screen_.text();
}

// Standard output piped (| tee log), the keys still come from the terminal: q ends a loop.
TEST_F(Terminal, KeysWorkWithStandardOutputPiped) {
  tone("long.wav", 10);
  const fs::path log = dir_ / "log.txt";
  startWithOutputTo(log, {"--loop", "long.wav"});
  const auto logged = [&] {
    std::ifstream in(log);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  ASSERT_TRUE(waitFor([&] {
    ::usleep(20000);
    return logged().find("long.wav: ") != std::string::npos;
  })) << logged();
  send("q");
  EXPECT_EQ(exitStatus(), 0) << "q did not end the loop";
  EXPECT_NE(logged().find(" loop "), std::string::npos) << logged();
}

// At 40 columns the keys' row is a shorter wording that still ends in q quit.
TEST_F(Terminal, AtFortyColumnsTheKeysRowKeepsQuit) {
  screen_.columns = 40;
  tone("long.wav", 10);
  start({"long.wav"});
  ASSERT_TRUE(waitFor([&] { return screen_.find("space pause") >= 0; })) << screen_.text();
  const std::string keys = screen_.rows[static_cast<std::size_t>(screen_.find("space pause"))];
  EXPECT_NE(keys.find("q quit"), std::string::npos) << keys;
  EXPECT_NE(keys.find("sounds"), std::string::npos) << "what the arrows change: " << keys;
  send("q");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(screen_.lastColumnWrites, 0) << screen_.text();
}

TEST_F(Terminal, CtrlCGivesTheTerminalBackAndExitsWith130) {
  tone("long.wav", 10);
  start({"long.wav"});
  ASSERT_TRUE(waitFor([&] { return bytesShown("long.wav", 882000) > 0; })) << screen_.text();
  send("\x03");  // the terminal makes it SIGINT
  waitFor([] { return false; });
  int status = 0;
  ASSERT_EQ(::waitpid(child_, &status, 0), child_);
  child_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  termios after{};
  ASSERT_EQ(::tcgetattr(master_, &after), 0);
  EXPECT_TRUE((after.c_lflag & ICANON) && (after.c_lflag & ECHO));
}

}  // namespace
}  // namespace velmora::play
