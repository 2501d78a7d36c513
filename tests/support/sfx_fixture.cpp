/*
 * Builds patterned wave files and puts each sound-effect test between a reset of the fakes and a
 * leak check. A test calls init, then load; both must succeed, and both drop what they logged.
 * TearDown calls DSBye itself, before it counts the objects still alive.
 */
#include "sfx_fixture.h"

#include "fake_codec.h"
#include "state.h"

namespace velmora::test {

Bytes samplePattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  // Seed 1 gives 32, 39, 46 and so on, seed 2 starts at 63; as the step 7 is odd, a pattern
  // repeats only after 256 bytes.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed * 31u + i * 7u + 1u);
  return out;
}

std::string pcmWave(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                    std::size_t dataBytes, std::uint8_t seed) {
  const test::Format format{.tag = WAVE_FORMAT_PCM, .channels = channels, .rate = rate, .bits = 16};
  return writeTempFile(name, test::pcmWave(format, samplePattern(dataBytes, seed)));
}

std::string missingFile() { return test::tempPath("no-such-file.wav"); }

void SoundEffectsTest::SetUp() {
  fake::resetSound();
  fake::resetCodec();
  ASSERT_EQ(coreState().sfx.slots, nullptr) << "an earlier test left the table in place";
}

void SoundEffectsTest::TearDown() {
  // Cleared before DSBye, so that an observer referring to locals of the finished test body is not
  // called during shutdown.
  fake().observer = nullptr;
  EXPECT_EQ(::DSBye(), 0);
  EXPECT_EQ(fake().liveObjects(), 0) << "objects leaked";
  EXPECT_THAT(fake().faults, ::testing::IsEmpty());
  EXPECT_EQ(coreState().sfx.device, nullptr);
  EXPECT_EQ(coreState().sfx.primaryBuffer, nullptr);
  EXPECT_EQ(coreState().sfx.slots, nullptr);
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
  const std::string file = pcmWave(
      "slot" + std::to_string(slot) + "-" + std::to_string(seed) + ".wav", rate, 2, bytes, seed);
  ASSERT_EQ(::DSLoad(file.c_str(), slot), 0);
  takeLog();
}

}  // namespace velmora::test
