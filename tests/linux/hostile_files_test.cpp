// Files a host may be handed that are not what their names say, loaded through the exports
// over the real backend: nothing blocks, nothing is printed, and what plays is what the file
// holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>

#include "captured_stderr.h"
#include "mp3_fixture.h"
#include "linux_backend.h"
#include "sanitizers.h"
#include "sfx/sound_effects.h"
#include "velmora.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::useManualOutput(kRate);
    ASSERT_EQ(DSInit(2, 0, nullptr), 0);
    ASSERT_EQ(DMInit(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(DMBye(), 0);
    EXPECT_EQ(DSBye(), 0);
    engine::useDeviceOutput();
  }
};

// The answer of `load`, run on a thread of its own. While it has none, the FIFO's other end
// is opened and closed now and then, which ends an open or read blocked on it: a load that
// blocks fails its case rather than hanging the test.
std::int32_t answerOf(const std::function<std::int32_t()>& load, const fs::path& fifo,
                      bool& blocked) {
  auto answer = std::async(std::launch::async, load);
  blocked = false;
  const auto step = std::chrono::milliseconds(100);
  for (int waits = 0; answer.wait_for(step) != std::future_status::ready;) {
    if (++waits < 100) continue;  // a generous while: no load of a few bytes takes it
    blocked = true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return answer.get();
}

// A pipe, a directory or a device, whatever its name: each load answers at once that it
// cannot read the file.
TEST_F(HostileFiles, NonRegularFilesAreRefusedAtOnce) {
  const fs::path dir = tempPath("special");
  fs::create_directories(dir);
  for (const char* name : {"pipe.wav", "pipe.mid"})
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
  fs::create_directories(dir / "folder.wav");
  fs::create_directories(dir / "folder.mid");
  struct Case {
    const char* what;
    fs::path path;
    std::int32_t dsLoad, dmLoad;
  };
  const Case cases[] = {
      {"a FIFO named as a wave", dir / "pipe.wav", 3, 3},
      {"a FIFO named as MIDI", dir / "pipe.mid", 3, 2},
      {"a directory named as a wave", dir / "folder.wav", 3, 3},
      {"a directory named as MIDI", dir / "folder.mid", 3, 2},
      {"a character device", "/dev/zero", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.path.string();
    bool blocked = false;
    EXPECT_EQ(answerOf([&] { return DSLoad(path.c_str(), 0); }, c.path, blocked), c.dsLoad);
    EXPECT_FALSE(blocked) << "DSLoad waited for a writer";
    EXPECT_EQ(answerOf([&] { return DMLoad(path.c_str()); }, c.path, blocked), c.dmLoad);
    EXPECT_FALSE(blocked) << "DMLoad waited for a writer";
  }
  EXPECT_EQ(DSStatus(0), VELMORA_SLOT_EMPTY);
  EXPECT_EQ(DMState(), 2);
}

fs::path mp3Wave(const Layer3Format& format, const std::vector<std::uint8_t>& data) {
  auto path = tempPath("odd-mp3.wav");
  writeWave(path, &format, sizeof format, data.data(), static_cast<std::uint32_t>(data.size()));
  return path;
}

// MPEG Layer-3 waves whose header and stream disagree, or whose stream is broken: each loads
// or is refused as the Windows build answers, through either loader, and the library writes
// nothing to the host's standard error (the decoder prints when it finds no output format).
TEST_F(HostileFiles, OddMp3WavesLoadAsOnWindowsAndPrintNothing) {
  const auto mp3At = [](WORD channels, DWORD rate, DWORD kbps) {
    return encodeMp3(chirp(rate / 2, channels, rate), channels, rate, kbps, "odd");
  };
  const auto stereo44 = mp3At(2, 44100, 128);
  const auto mono22 = mp3At(1, 22050, 64);
  ASSERT_FALSE(stereo44.empty() || mono22.empty());
  std::mt19937 random(11);
  std::vector<std::uint8_t> noise(4000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> damaged = stereo44;
  for (std::size_t i = 500; i < damaged.size(); i += 37) damaged[i] ^= 0xA5;
  // Layer II frames at 32 kbit/s, joint stereo with a stereo bound beyond their subbands: the
  // decoder reports each on standard error, whatever its flags.
  std::vector<std::uint8_t> layer2;
  for (int frame = 0; frame < 20; ++frame) {
    const std::uint8_t header[] = {0xFF, 0xFD, 0x10, 0x70};
    layer2.insert(layer2.end(), header, header + 4);
    layer2.resize(layer2.size() + 100);
  }
  std::vector<std::uint8_t> layer2First = layer2;
  layer2First.insert(layer2First.end(), stereo44.begin(), stereo44.end());
  struct Case {
    const char* what;
    Layer3Format format;
    std::vector<std::uint8_t> data;
    std::int32_t answer;
  };
  const Case cases[] = {
      {"44100 declared as 48000", layer3Format(2, 48000, 128), stereo44, 0},
      {"22050 declared as 44100", layer3Format(1, 44100, 128), mono22, 0},
      {"44100 declared as 8000", layer3Format(2, 8000, 128), stereo44, 0},
      {"stereo declared as mono", layer3Format(1, 44100, 128), stereo44, 0},
      {"mono declared as stereo, and as 48000", layer3Format(2, 48000, 64), mono22, 0},
      {"damaged frames", layer3Format(2, 44100, 128), damaged, 0},
      {"Layer II frames before the stream", layer3Format(2, 44100, 128), layer2First, 0},
      {"Layer II frames only", layer3Format(2, 44100, 128), layer2, 3},
      {"half a frame", layer3Format(2, 44100, 128), {stereo44.begin(), stereo44.begin() + 200}, 3},
      {"random bytes", layer3Format(2, 44100, 128), noise, 3},
      {"no data", layer3Format(2, 44100, 128), {}, 3},
  };
  CapturedStderr captured;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = mp3Wave(c.format, c.data).string();
    EXPECT_EQ(DSLoad(path.c_str(), 0), c.answer);
    EXPECT_EQ(DMLoad(path.c_str()), c.answer);
    if (c.answer == 0) {
      EXPECT_EQ(DSGetFreqBase(0), static_cast<std::int32_t>(c.format.wfx.nSamplesPerSec));
    }
  }
  EXPECT_EQ(captured.restore(), "");
}

// A wave of `held` sample bytes whose data chunk claims 0x0FFFFFFF.
fs::path claimsMoreThanItHolds(WORD bits, std::size_t held) {
  test::Bytes samples(held);
  for (std::size_t i = 0; i < held; ++i) samples[i] = static_cast<std::uint8_t>(0x40 + i % 64);
  const test::Format format{.channels = 1, .rate = 22050, .bits = bits};
  auto path = tempPath("claims.wav");
  test::writeBytes(path, test::Riff::measured()
                             .chunk("fmt ", test::pcmWaveFormat(format))
                             .chunk("data", samples, 0x0FFFFFFF, false)
                             .bytes());
  return path;
}

// The tail the file lacks holds zero bytes, as the same load leaves it on Windows: silence for
// 16-bit samples, the lowest value for 8-bit ones.
TEST_F(HostileFiles, ADataChunkThatClaimsTooMuchKeepsItsSizeWithAZeroTail) {
  struct Case {
    WORD bits;
    float tail;
  };
  for (const Case& c : {Case{16, 0.0f}, Case{8, -1.0f}}) {
    SCOPED_TRACE(c.bits);
    ASSERT_EQ(DSLoad(claimsMoreThanItHolds(c.bits, 1000).c_str(), 0), 0);
    EXPECT_EQ(DSGetLen(0), 0x0FFFFFFF);
    ASSERT_EQ(DSPlay(0), 0);
    const auto head = render(1);
    EXPECT_NE(head[0], 0.0f);
    ASSERT_EQ(DSSetPos(0, 100000), 0);
    // The move cross-fades from where the sound was: the tail alone sounds once that is over.
    const auto tail = render(kFadeFrames + 64);
    for (std::size_t i = 2 * kFadeFrames; i < tail.size(); ++i) ASSERT_EQ(tail[i], c.tail) << i;
  }
}

// A field of /proc/self/status in kB.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Loading that file raises the peak resident size by about what the file holds, not by what
// its header claims: measured in a child process of its own, so that nothing else this
// process did counts.
TEST_F(HostileFiles, ADataChunkThatClaimsTooMuchCommitsNoMemoryForIt) {
  if (kThreadSanitizer) GTEST_SKIP() << "the thread sanitizer's calloc clears every block";
  const std::string path = claimsMoreThanItHolds(16, 1000).string();
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long before = statusKb("VmRSS:");
    long rise[2] = {DSLoad(path.c_str(), 1), statusKb("VmHWM:") - before};
    const bool sent = ::write(result[1], rise, sizeof rise) == sizeof rise;
    ::_exit(sent ? 0 : 1);
  }
  ::close(result[1]);
  long rise[2] = {-1, -1};
  const bool read = ::read(result[0], rise, sizeof rise) == sizeof rise;
  ::close(result[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(rise[0], 0);
  // A generous bound: the goal is the file's size and 2 MB; the claim is 256 MB. The address
  // sanitizer adds its shadow of the two claimed blocks, an eighth of each, as it marks them.
  const long boundKb = 8 * 1024 + (kAddressSanitizer ? 2 * (0x0FFFFFFF / 8 / 1024) : 0);
  EXPECT_LT(rise[1], boundKb) << "peak resident size rose by " << rise[1] << " kB";
  RecordProperty("peak_rise_kb", std::to_string(rise[1]));
}

// A slot table costs memory only for the slots used: DSInit with a count whose table, written
// whole, would take 144 MB (or 14 GB), a sound loaded into its last slot and DSBye raise the
// peak resident size by about the sound alone. Each count in a child process of its own.
TEST_F(HostileFiles, ASlotTableCostsMemoryOnlyForTheSlotsUsed) {
  if (kThreadSanitizer) GTEST_SKIP() << "the thread sanitizer's calloc clears every block";
  const Bytes samples(1000, 0x40);
  const std::string path =
      writeTempFile("slot.wav", pcmWave({.channels = 1, .rate = 22050, .bits = 16}, samples))
          .string();
  // The address sanitizer marks a block's shadow, an eighth of it, as it hands the block out:
  // the larger count only without it.
  std::vector<std::int32_t> counts = {2'000'000};
  if (!kAddressSanitizer) counts.push_back(200'000'000);
  for (const std::int32_t count : counts) {
    SCOPED_TRACE(count);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const long before = statusKb("VmRSS:");
      long answers[5] = {DSInit(count, 0, nullptr), DSLoad(path.c_str(), count - 1),
                         DSGetLen(count - 1), DSBye(), 0};
      answers[4] = statusKb("VmHWM:") - before;
      const bool sent = ::write(result[1], answers, sizeof answers) == sizeof answers;
      ::_exit(sent ? 0 : 1);
    }
    ::close(result[1]);
    long answers[5] = {-1, -1, -1, -1, -1};
    const bool read = ::read(result[0], answers, sizeof answers) == sizeof answers;
    ::close(result[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host died";
    if (answers[0] == 3) continue;  // the allocator refused the table: the other good answer
    EXPECT_EQ(answers[0], 0);
    EXPECT_EQ(answers[1], 0);
    EXPECT_EQ(answers[2], 1000);
    EXPECT_EQ(answers[3], 0);
    const long shadowKb = kAddressSanitizer ? static_cast<long>(count) *
                                                  static_cast<long>(sizeof(SoundSlot)) / 8 / 1024
                                            : 0;
    EXPECT_LT(answers[4], 8 * 1024 + shadowKb)
        << "peak resident size rose by " << answers[4] << " kB";
    RecordProperty("peak_rise_kb_" + std::to_string(count), std::to_string(answers[4]));
  }
}

}  // namespace
}  // namespace velmora::test
