// Waves whose data chunk claims far more than the file holds, in every depth, loaded through
// the exports over the real backend: they answer and sound as if the file held the claimed
// bytes as zeros, and cost what the file holds, not what it claims.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "linux_backend.h"
#include "sanitizers.h"
#include "velmora.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kClaim = 200u << 20;
constexpr DWORD kFileRate = 22050;
constexpr std::size_t kHeld = 1000;

struct Depth {
  WORD bits;
  WORD channels;
  // What the tail of zero bytes sounds as, through a centred voice at full volume.
  float tail;
};

// 8-bit samples are unsigned: a zero byte is the lowest value, not silence.
constexpr Depth kDepths[] = {{8, 1, -1.0f}, {8, 2, -1.0f}, {16, 1, 0.0f}, {24, 1, 0.0f},
                             {24, 2, 0.0f}, {32, 1, 0.0f}, {32, 2, 0.0f}};

std::string nameOf(const Depth& d) {
  return std::to_string(d.bits) + "-bit, " + std::to_string(d.channels) + " channel(s)";
}

// kHeld bytes of a loud pattern, then `zeros` zero bytes, in a data chunk that claims `claim`.
fs::path wave(const Depth& d, std::size_t zeros, std::uint32_t claim, const std::string& name) {
  test::Bytes samples(kHeld + zeros, 0);
  for (std::size_t i = 0; i < kHeld; ++i) samples[i] = static_cast<std::uint8_t>(37 * i + 11);
  const test::Format format{.channels = d.channels, .rate = kFileRate, .bits = d.bits};
  auto path = tempPath(name);
  test::writeBytes(path, test::Riff::measured()
                             .chunk("fmt ", test::pcmWaveFormat(format))
                             .chunk("data", samples, claim, false)
                             .bytes());
  return path;
}

fs::path claiming(const Depth& d) {
  return wave(d, 0, kClaim, "claims-" + std::to_string(d.bits) + ".wav");
}

class ClaimsBeyondTheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::useManualOutput(kRate);
    ASSERT_EQ(DSInit(2, 0, nullptr), 0);
  }
  void TearDown() override {
    EXPECT_EQ(DSBye(), 0);
    engine::useDeviceOutput();
  }
  // Slot 0 closed, and its fade-out rendered, so that the next sound is heard alone.
  static void silence() {
    EXPECT_EQ(DSClose(0), 0);
    render(4 * kFadeFrames);
  }
};

TEST_F(ClaimsBeyondTheFile, AnswerWithTheClaimedSize) {
  for (const Depth& d : kDepths) {
    SCOPED_TRACE(nameOf(d));
    const DWORD block = d.channels * d.bits / 8u;
    ASSERT_EQ(DSLoad(claiming(d).c_str(), 0), 0);
    EXPECT_EQ(DSGetLen(0), static_cast<std::int32_t>(kClaim));
    EXPECT_EQ(DSGetFreqBase(0), static_cast<std::int32_t>(kFileRate));
    const DWORD last = (kClaim - 1) / block * block;
    EXPECT_EQ(DSSetPos(0, last), DS_OK);
    EXPECT_EQ(DSGetPos(0), static_cast<std::int32_t>(last));
    EXPECT_EQ(DSSetPos(0, (kClaim + block - 1) / block * block), DSERR_INVALIDPARAM);
    EXPECT_EQ(DSLoop(0), DS_OK);
    EXPECT_EQ(DSStatus(0), 5);
    EXPECT_EQ(DSStop(0), DS_OK);
    EXPECT_EQ(DSClose(0), 0);
  }
}

// From its start, across the end of what the file holds and on into the zeros, the sound is
// the one a file holding those zeros plays, frame for frame.
TEST_F(ClaimsBeyondTheFile, SoundsAsAFileHoldingTheZeros) {
  constexpr std::uint32_t kFrames = 4000;  // the held bytes end within the first 2200 of them
  for (const Depth& d : kDepths) {
    SCOPED_TRACE(nameOf(d));
    ASSERT_EQ(DSLoad(claiming(d).c_str(), 0), 0);
    ASSERT_EQ(DSPlay(0), DS_OK);
    const auto claimed = render(kFrames);
    silence();

    const std::size_t zeros = 64000;  // beyond what kFrames frames reach in every depth
    const auto held = static_cast<std::uint32_t>(kHeld + zeros);
    ASSERT_EQ(DSLoad(wave(d, zeros, held, "holds.wav").c_str(), 0), 0);
    ASSERT_EQ(DSPlay(0), DS_OK);
    const auto full = render(kFrames);
    silence();

    EXPECT_GT(peak(full, 0), 0.1f);
    for (std::size_t i = 0; i < full.size(); ++i)
      ASSERT_NEAR(claimed[i], full[i], 1e-6f) << "frame " << i / 2 << " channel " << i % 2;
    EXPECT_EQ(full.back(), d.tail);
  }
}

// Far into the claim, the zero bytes sound as their constant value on every frame.
TEST_F(ClaimsBeyondTheFile, FarIntoTheClaimTheZerosSoundAsTheirValue) {
  for (const Depth& d : kDepths) {
    SCOPED_TRACE(nameOf(d));
    const DWORD block = d.channels * d.bits / 8u;
    ASSERT_EQ(DSLoad(claiming(d).c_str(), 0), 0);
    ASSERT_EQ(DSLoop(0), DS_OK);
    render(1);
    ASSERT_EQ(DSSetPos(0, kClaim / 2 / block * block), DS_OK);
    // The move cross-fades from where the sound was: the constant alone sounds after it.
    const auto tail = render(kFadeFrames + 256);
    for (std::size_t i = 2 * kFadeFrames; i < tail.size(); ++i) ASSERT_EQ(tail[i], d.tail) << i;
    // And the loop's end meets its start: the pattern sounds again after the last zero.
    ASSERT_EQ(DSSetPos(0, (kClaim - 1) / block * block), DS_OK);
    const auto seam = render(kFadeFrames + 4000);
    EXPECT_GT(peak(seam, 0), 0.1f);
    silence();
  }
}

// A field of /proc/self/status in kB.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// The rise of the peak resident size over one DSLoad, in kB, measured in a child process of
// its own so that nothing else this process did counts; -1 when the load failed.
long peakRiseOfLoad(const std::string& path) {
  int result[2];
  if (::pipe(result) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS:");
    const std::int32_t answer = DSLoad(path.c_str(), 1);
    const long rise = answer == 0 ? statusKb("VmHWM:") - before : -1;
    const bool sent = ::write(result[1], &rise, sizeof rise) == sizeof rise;
    ::_exit(sent ? 0 : 1);
  }
  ::close(result[1]);
  long rise = -1;
  if (::read(result[0], &rise, sizeof rise) != sizeof rise) rise = -1;
  ::close(result[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return rise;
}

// The load commits about what the file holds: no block holds a converted copy of the zeros.
TEST_F(ClaimsBeyondTheFile, CommitNoMemoryForWhatTheFileLacks) {
  if (kThreadSanitizer) GTEST_SKIP() << "the thread sanitizer's calloc clears every block";
  for (const Depth& d : kDepths) {
    SCOPED_TRACE(nameOf(d));
    const long rise = peakRiseOfLoad(claiming(d).string());
    ASSERT_GE(rise, 0);
    // Generous: the goal is the file's size and 2 MB. The address sanitizer adds an eighth of
    // every block it marks (the claimed samples, the buffer's block), shadowed as they are
    // allocated.
    const long boundKb = 8 * 1024 + (kAddressSanitizer ? 4 * (kClaim / 8 / 1024) : 0);
    EXPECT_LT(rise, boundKb) << "peak resident size rose by " << rise << " kB";
  }
}

}  // namespace
}  // namespace velmora::test
