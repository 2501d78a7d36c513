/*
 * Builds small wave files byte by byte in a temporary directory and brackets each sound test with
 * a clean start and a strict end. SetUp resets the fake sound device and codec; TearDown shuts the
 * library down, then expects no live objects, no recorded faults and null globals. pcmWave
 * assembles a file from the byte helpers, and load() passes its path to DSLoad. init() and load()
 * empty the call log afterwards, so a test sees just the calls it makes itself.
 */
#include "sfx_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_codec.h"

namespace velmora::test {

namespace {

// One directory per test process, removed when the process ends.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("velmora-sfx-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& tempDir() {
  static TempDir dir;
  return dir.path;
}

}  // namespace

// Low byte first, as RIFF requires; bits above 16 are dropped, so 0x12345 becomes 45 23.
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

Bytes chunk(const char* id, const Bytes& body) {
  Bytes out(id, id + 4);
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The outer size counts the WAVE tag too: a 16-byte format and 64 bytes of samples give 4 + 24 +
// 72 = 100.
Bytes riffWave(const std::vector<Bytes>& chunks) {
  Bytes body{'W', 'A', 'V', 'E'};
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return chunk("RIFF", body);
}

Bytes waveFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                 std::uint16_t bits) {
  const std::uint32_t align = channels * bits / 8u;
  Bytes out;
  put16(out, tag);
  put16(out, channels);
  put32(out, rate);
  put32(out, rate * align);
  put16(out, align);
  put16(out, bits);
  return out;
}

// Bytes wrap modulo 256: seed 1 starts 32, 39, 46. Since 31 is odd, different seeds differ from
// the first byte on, which shows which sound a buffer holds.
Bytes samplePattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed * 31u + i * 7u + 1u);
  return out;
}

std::string writeFile(const std::string& name, const Bytes& bytes) {
  const std::filesystem::path file = tempDir() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return file.string();
}

std::string pcmWave(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                    std::size_t dataBytes, std::uint8_t seed) {
  return writeFile(name, riffWave({chunk("fmt ", waveFormat(WAVE_FORMAT_PCM, channels, rate, 16)),
                                   chunk("data", samplePattern(dataBytes, seed))}));
}

std::string missingFile() { return (tempDir() / "no-such-file.wav").string(); }

void SoundEffectsTest::SetUp() {
  fake::resetSound();
  fake::resetCodec();
  ASSERT_EQ(velmora::slots, nullptr) << "an earlier test left the table in place";
}

void SoundEffectsTest::TearDown() {
  // An observer may hold references to locals of the finished test body, so it goes before DSBye
  // runs.
  fake().observer = nullptr;
  EXPECT_EQ(::DSBye(), 0);
  EXPECT_EQ(fake().liveObjects(), 0) << "objects leaked";
  EXPECT_THAT(fake().faults, ::testing::IsEmpty());
  EXPECT_EQ(velmora::device, nullptr);
  EXPECT_EQ(velmora::primaryBuffer, nullptr);
  EXPECT_EQ(velmora::slots, nullptr);
}

std::vector<std::string> SoundEffectsTest::takeLog() {
  std::vector<std::string> log;
  log.swap(fake().log);
  return log;
}

void SoundEffectsTest::init(std::int32_t count) {
  ASSERT_EQ(::DSInit(count, 0, kWindow), 0);
  takeLog();
}

void SoundEffectsTest::load(std::int32_t slot, std::uint32_t rate, std::size_t bytes,
                            std::uint8_t seed) {
  const std::string file =
      pcmWave("slot" + std::to_string(slot) + "-" + std::to_string(seed) + ".wav", rate, 2,
              bytes, seed);
  ASSERT_EQ(::DSLoad(file.c_str(), slot), 0);
  takeLog();
}

}  // namespace velmora::test
