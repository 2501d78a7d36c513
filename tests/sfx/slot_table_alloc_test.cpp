// DSInit whose slot table cannot be allocated. Only under AddressSanitizer, whose heap is
// capped so that it refuses large allocations instead of trying them.
#include "heap_cap.h"
#include "sfx_fixture.h"
#include "state.h"

namespace velmora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// No table means no slot could ever hold a sound: DSInit fails and keeps nothing, releasing
// the device it made as DSBye would; the library is then as before any DSInit.
TEST_F(SoundEffectsTest, NoTableFailsAndKeepsNothing) {
#if !defined(VELMORA_ASAN)
  GTEST_SKIP() << "needs AddressSanitizer to make the allocation fail";
#endif
  EXPECT_EQ(::DSInit(INT32_MAX, 0, kWindow), 3);
  EXPECT_THAT(takeLog(), ElementsAre("DirectSoundCreate", "dev1.SetCooperativeLevel(0x1234,1)",
                                     "dev1.Release()"));
  EXPECT_EQ(coreState().sfx.slots, nullptr);
  EXPECT_EQ(coreState().sfx.slotCount, 0);
  EXPECT_EQ(coreState().sfx.device, nullptr);
  EXPECT_EQ(coreState().sfx.primaryBuffer, nullptr);
  EXPECT_EQ(fake().liveObjects(), 0);

  EXPECT_EQ(::DSPlay(0), VELMORA_SLOT_EMPTY);
  EXPECT_EQ(::DSGetLen(0), 0);
  EXPECT_EQ(::DSLoad(pcmWave("alloc.wav", 8000, 1, 8).c_str(), 0), 4);
  EXPECT_EQ(::DSBye(), 0);
  EXPECT_THAT(takeLog(), IsEmpty());

  // A later DSInit that can have its table works as the first one.
  EXPECT_EQ(::DSInit(2, 0, kWindow), 0);
  EXPECT_NE(coreState().sfx.slots, nullptr);
  EXPECT_EQ(::DSBye(), 0);
}

}  // namespace
}  // namespace velmora::test
