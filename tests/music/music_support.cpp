/*
 * Prepares and cleans up each music test and makes the wave files it loads. A layout becomes bytes
 * in memory, is written to a directory named after the test, and its path goes to DMLoad. Setup
 * ends any music still initialised before resetting the fake services, and teardown ends it again
 * before checking that no object is left alive. The start and load helpers discard the calls they
 * cause, so a test's log begins with its own; loading needs the start first.
 */
#include "music_support.h"

#include <fstream>

namespace velmora::test {
namespace {

void put32(Bytes& out, std::uint32_t value) {
  // Low byte first, as RIFF wants: 44100 is 0xAC44 and is written 44 AC 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void putTag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

Bytes waveBytes(const WaveLayout& layout) {
  Bytes format;
  put16(format, layout.formatTag);
  put16(format, 2);
  put32(format, 44100);
  put32(format, layout.byteRate);
  put16(format, 4);
  put16(format, 16);
  put16(format, static_cast<std::uint16_t>(layout.formatSize > 18 ? layout.formatSize - 18 : 0));
  // The fields above fill 18 bytes. A size of 16 cuts off the extra-size field, while 30 stores 12
  // in it and appends 12 zero bytes.
  format.resize(layout.formatSize, 0);

  Bytes out;
  putTag(out, "RIFF");
  put32(out, 0);  // never read
  putTag(out, "WAVE");
  if (layout.formatSize > 0) {
    putTag(out, "fmt ");
    put32(out, layout.formatSize);
    out.insert(out.end(), format.begin(), format.end());
  }
  putTag(out, "data");
  put32(out, layout.dataSize);
  for (std::uint32_t i = 0; i < layout.dataSize; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

void MusicTest::SetUp() {
  DMBye();
  fake::resetMusic();
  fake::resetCodec();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("velmora-music-") + info->test_suite_name() + "-" + info->name();
  // Parameterised tests have '/' in their names, which would otherwise nest directories.
  for (char& c : name)
    if (c == '/') c = '-';
  dir_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void MusicTest::TearDown() {
  DMBye();
  EXPECT_THAT(fake::liveMusicObjects(), ::testing::IsEmpty());
  EXPECT_THAT(fake::musicViolations(), ::testing::IsEmpty());
  std::filesystem::remove_all(dir_);
}

void MusicTest::initMusic() {
  ASSERT_EQ(DMInit(), 0);
  fake::takeMusicLog();
}

std::string MusicTest::writeFile(const std::string& name, const Bytes& bytes) {
  const std::string path = (dir_ / name).string();
  // The stream closes when the function returns, so the file is complete before a caller loads it.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string MusicTest::writeWave(const std::string& name, const WaveLayout& layout) {
  return writeFile(name, waveBytes(layout));
}

void MusicTest::loadWave(const std::string& name) {
  // 100 bytes at 100 bytes a second make one second of sound, which must come out as kPieceLength.
  ASSERT_EQ(DMLoad(writeWave(name, {.byteRate = 100, .dataSize = 100}).c_str()), 0);
  ASSERT_EQ(DMLen(), kPieceLength);
  fake::takeMusicLog();
}

}  // namespace velmora::test
