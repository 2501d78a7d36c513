// DSInit whose slot table cannot be allocated. Only under AddressSanitizer, whose heap is
// capped so that it refuses large allocations instead of trying them.
#include "heap_cap.h"
#include "sfx_fixture.h"

namespace velmora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(SoundEffectsTest, NoTableWhenItCannotBeAllocated) {
#if !defined(VELMORA_ASAN)
  GTEST_SKIP() << "needs AddressSanitizer to make the allocation fail";
#endif
  EXPECT_EQ(::DSInit(INT32_MAX, 0, kWindow), 0);  // the primary buffer is there
  EXPECT_EQ(velmora::slots, nullptr);
  takeLog();

  EXPECT_EQ(::DSPlay(0), VELMORA_SLOT_EMPTY);
  EXPECT_EQ(::DSSetVol(1, 0), VELMORA_SLOT_EMPTY);
  EXPECT_EQ(::DSGetLen(0), 0);
  EXPECT_EQ(::DSGetFreqBase(0), 0);
  EXPECT_EQ(::DSClose(0), 0);
  EXPECT_EQ(::DSLoad(missingFile().c_str(), 0), 3);
  EXPECT_EQ(::DSLoad(pcmWave("alloc.wav", 8000, 1, 8).c_str(), 0), 4);
  EXPECT_THAT(takeLog(), IsEmpty());

  EXPECT_EQ(::DSBye(), 0);
  EXPECT_THAT(takeLog(), ElementsAre("buf1.Release()", "dev1.Release()"));
}

}  // namespace
}  // namespace velmora::test
