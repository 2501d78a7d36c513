// The entry function over the fakes: whatever the reason, it answers 1 and touches nothing of
// the sound effects or the music, loaded or not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fake_music.h"
#include "fake_sound.h"
#include "music/music.h"
#include "riff.h"
#include "velmora.h"
#include "state.h"

namespace velmora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DllMain, AnswersOneForEveryReasonAndChangesNothing) {
  fake::resetSound();
  fake::resetMusic();
  const std::string wave = test::writeTempFile(
      "frame.wav", test::pcmWave({.channels = 2, .rate = 22050}, test::ramp(88)));
  ASSERT_EQ(DSInit(2, 0, nullptr), 0);
  ASSERT_EQ(DSLoad(wave.c_str(), 1), 0);
  ASSERT_EQ(DMInit(), 0);
  ASSERT_EQ(DMLoad(wave.c_str()), 0);
  ASSERT_EQ(DMPlay(), 0);
  const std::int32_t length = DMLen();
  fake::sound().log.clear();
  fake::takeMusicLog();

  struct Case {
    const char* what;
    std::uint32_t reason;
    void* reserved;
  };
  int processEnding = 0;
  const Case cases[] = {
      {"DLL_PROCESS_ATTACH", 1, nullptr},
      {"DLL_THREAD_ATTACH", 2, nullptr},
      {"DLL_THREAD_DETACH", 3, nullptr},
      {"DLL_PROCESS_DETACH, unloaded", 0, nullptr},
      {"DLL_PROCESS_DETACH, the process ending", 0, &processEnding},
  };
  void* const module = reinterpret_cast<void*>(std::uintptr_t{0x10000000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DllMain(module, c.reason, c.reserved), 1);
    EXPECT_THAT(fake::sound().log, IsEmpty());
    EXPECT_THAT(fake::musicLog(), IsEmpty());
  }

  // Everything is where the loads left it, and goes as it would have.
  EXPECT_EQ(DSGetLen(1), 88);
  EXPECT_EQ(DMLen(), length);
  EXPECT_NE(coreState().musicWave.image, nullptr);
  EXPECT_EQ(DSBye(), 0);
  EXPECT_THAT(fake::sound().log,
              ElementsAre("buf2.Restore()", "buf2.Release()", "buf1.Release()", "dev1.Release()"));
  EXPECT_EQ(DMBye(), 0);
  EXPECT_EQ(fake::sound().liveObjects(), 0);
  EXPECT_THAT(fake::liveMusicObjects(), IsEmpty());
  EXPECT_EQ(fake::comInitDepth(), 0);
}

}  // namespace
}  // namespace velmora::test
