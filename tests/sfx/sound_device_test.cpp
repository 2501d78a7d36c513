// DSInit, DSClose and DSBye over the fake device.
#include "sfx_fixture.h"
#include "state.h"

namespace velmora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs sound start-up, single-slot close and shutdown against a scripted fake device, and checks
// three things: the return value, the state left in coreState().sfx, and the ordered log of calls
// the fake received. Reading the log with takeLog also empties it, so a test drains it before the
// step whose calls it wants to see alone. The fake numbers devices and buffers in order of
// creation, which is why an expected "dev2" or "buf3" depends on what was made earlier in the same
// test. Together the tests fix the order of teardown: slot buffers from the last slot down, then
// the primary buffer, then the device.
const std::vector<std::string> kInitCalls = {
    "DirectSoundCreate",
    "dev1.SetCooperativeLevel(0x1234,1)",
    "dev1.CreateSoundBuffer(20,0x1,0,0,null)",
};

// One scripted outcome of DSInit. The three HRESULTs are what the fake answers at each step; the
// other fields are what must follow from them. The booleans tell which of the device, the primary
// buffer and the slot table must exist afterwards.
struct InitCase {
  VELMORA_PRINTS_NAME(InitCase)
  const char* name;
  HRESULT directSoundCreate;
  HRESULT cooperativeLevel;
  HRESULT primaryBuffer;
  std::int32_t result;
  std::vector<std::string> calls;
  bool device, primary, table;
  bool noDevice = false;  // DirectSoundCreate answers as above but hands back no device
};

class DSInitResults : public SoundEffectsTest, public ::testing::WithParamInterface<InitCase> {};

// Scripts the fake, runs DSInit once, then checks that the slot exports and DSBye fit whatever was
// left standing. The script has to be set before DSInit, which uses it up during the call.
TEST_P(DSInitResults, ResultCallsAndState) {
  const InitCase& c = GetParam();
  fake().script.directSoundCreate = c.directSoundCreate;
  fake().script.next["SetCooperativeLevel"] = {c.cooperativeLevel};
  fake().script.primaryBuffer = c.primaryBuffer;
  fake().script.noDevice = c.noDevice;

  EXPECT_EQ(::DSInit(3, 0, kWindow), c.result);
  EXPECT_EQ(takeLog(), c.calls);
  EXPECT_EQ(coreState().sfx.device != nullptr, c.device);
  EXPECT_EQ(coreState().sfx.primaryBuffer != nullptr, c.primary);
  EXPECT_EQ(coreState().sfx.slots != nullptr, c.table);
  // The table is no fake object, so only the device and primary buffer count: 2 after a full
  // success, 1 when the primary buffer failed, 0 without a device.
  EXPECT_EQ(fake().liveObjects(), int{c.device} + int{c.primary});

  if (c.table) {
    // The slot exports work on the table whether or not the primary buffer exists.
    for (std::int32_t slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(::DSPlay(slot), VELMORA_SLOT_EMPTY);
      EXPECT_EQ(::DSGetLen(slot), 0);
    }
    // Loading must work without a primary buffer too; slot 2 is the last of the three.
    load(2);
    EXPECT_EQ(::DSPlay(2), DS_OK);
    takeLog();
  }

  // Whatever exists goes, child first.
  EXPECT_EQ(::DSBye(), 0);
  std::vector<std::string> release;
  // A failed primary buffer takes no number. With a primary the slot's buffer is therefore the
  // second one made, buf2; without it, buf1.
  const std::string slotBuffer = c.primary ? "buf2" : "buf1";
  if (c.table) {
    release.insert(release.end(), {slotBuffer + ".Restore()", slotBuffer + ".Release()"});
  }
  if (c.primary) release.push_back("buf1.Release()");
  if (c.device) release.push_back("dev1.Release()");
  EXPECT_EQ(takeLog(), release);
}

// Result 1 means no device and leaves nothing behind, even when creation reports DS_OK but hands
// back no device. Result 2 means no primary buffer, yet the device and table stay usable. A failed
// SetCooperativeLevel changes neither the result nor the calls that follow.
INSTANTIATE_TEST_SUITE_P(
    Sfx, DSInitResults,
    ::testing::Values(InitCase{"Success", DS_OK, DS_OK, DS_OK, 0, kInitCalls, true, true, true},
                      InitCase{"CooperativeLevelFailsWithoutEffect", DS_OK, DSERR_INVALIDPARAM,
                               DS_OK, 0, kInitCalls, true, true, true},
                      InitCase{"NoDevice",
                               DSERR_NODRIVER,
                               DS_OK,
                               DS_OK,
                               1,
                               {"DirectSoundCreate"},
                               false,
                               false,
                               false},
                      InitCase{"NoPrimaryBuffer", DS_OK, DS_OK, DSERR_OUTOFMEMORY, 2, kInitCalls,
                               true, false, true},
                      InitCase{"SuccessWithoutADevice",
                               DS_OK,
                               DS_OK,
                               DS_OK,
                               1,
                               {"DirectSoundCreate"},
                               false,
                               false,
                               false,
                               true}),
    CaseName{});

// Priority 0 asks for level 1 and any other tested value, negative included, for level 2. Each
// round makes a new device, so the number in the expected call rises with it.
TEST_F(SoundEffectsTest, DSInitCooperativeLevelFollowsPriority) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "dev1.SetCooperativeLevel(0x1234,1)"},
      {1, "dev2.SetCooperativeLevel(0x1234,2)"},
      {-1, "dev3.SetCooperativeLevel(0x1234,2)"},
  };
  for (const auto& [priority, call] : cases) {
    ASSERT_EQ(::DSInit(2, priority, kWindow), 0);
    const auto log = takeLog();
    // Stops the test before log[1] would read past the end of a short log.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], call) << "priority " << priority;
    EXPECT_EQ(::DSBye(), 0);
    takeLog();
  }
}

TEST_F(SoundEffectsTest, DSInitSlotCount) {
  // A negative count is taken as 0 slots: a table that exists but has no slot.
  for (const std::int32_t count : {0, -1, -5, 1, 7}) {
    ASSERT_EQ(::DSInit(count, 0, kWindow), 0) << count;
    ASSERT_NE(coreState().sfx.slots, nullptr) << count;
    // For a count of -5 this gives 0, so the loop below checks no slot and DSPlay(0) is already
    // out of range, although the table pointer is not null.
    const std::int32_t expected = count < 0 ? 0 : count;
    EXPECT_EQ(coreState().sfx.slotCount, expected) << count;
    for (std::int32_t slot = 0; slot < expected; ++slot) {
      const SoundSlot& s = coreState().sfx.slots[slot];
      EXPECT_EQ(s.buffer, nullptr);
      EXPECT_EQ(s.resumePosition, 0u);
      EXPECT_EQ(s.bufferDesc.dwSize, 0u);
      EXPECT_EQ(s.bufferDesc.lpwfxFormat, nullptr);
      EXPECT_EQ(s.format.nSamplesPerSec, 0u);
    }
    // The first number past the table is refused as out of range.
    takeLog();
    EXPECT_EQ(::DSPlay(expected), DSERR_INVALIDPARAM) << count;
    EXPECT_THAT(takeLog(), IsEmpty());
    EXPECT_EQ(::DSBye(), 0);
  }
}

// The primary buffer is buf1, so slots 0, 1 and 2 hold buf2, buf3 and buf4, and the log must run
// backwards from buf4.
TEST_F(SoundEffectsTest, DSByeReleasesSlotsLastFirstThenPrimaryThenDevice) {
  init(4);
  load(0);
  load(1);
  load(2);  // slot 3 stays empty: nothing is called for it
  EXPECT_EQ(::DSBye(), 0);
  EXPECT_THAT(takeLog(), ElementsAre("buf4.Restore()", "buf4.Release()",  //
                                     "buf3.Restore()", "buf3.Release()",  //
                                     "buf2.Restore()", "buf2.Release()",  //
                                     "buf1.Release()", "dev1.Release()"));
  EXPECT_EQ(fake().liveObjects(), 0);

  // A second DSBye, like one before any DSInit, does nothing.
  EXPECT_EQ(::DSBye(), 0);
  EXPECT_THAT(takeLog(), IsEmpty());
}

TEST_F(SoundEffectsTest, DSByeBeforeDSInitCallsNothing) {
  EXPECT_EQ(::DSBye(), 0);
  EXPECT_THAT(takeLog(), IsEmpty());
}

// The length reads 0 after the restart because the table is new; after DSClose alone it would
// still be that of the last load.
TEST_F(SoundEffectsTest, DSInitAfterDSByeStartsAfresh) {
  init(2);
  load(1);
  EXPECT_EQ(::DSBye(), 0);
  takeLog();

  EXPECT_EQ(::DSInit(2, 0, kWindow), 0);
  EXPECT_THAT(takeLog(), ElementsAre("DirectSoundCreate", "dev2.SetCooperativeLevel(0x1234,1)",
                                     "dev2.CreateSoundBuffer(20,0x1,0,0,null)"));
  EXPECT_EQ(::DSGetLen(1), 0);
  EXPECT_EQ(::DSPlay(1), VELMORA_SLOT_EMPTY);
}

// The old objects must be gone before DirectSoundCreate is called again. Slot 2 was loaded second
// and holds buf3, so it is released before slot 0's buf2.
TEST_F(SoundEffectsTest, SecondDSInitReleasesEverythingFirst) {
  init(3);
  load(0);
  load(2);
  EXPECT_EQ(::DSInit(2, 1, kWindow), 0);
  EXPECT_THAT(takeLog(), ElementsAre("buf3.Restore()", "buf3.Release()",  //
                                     "buf2.Restore()", "buf2.Release()",  //
                                     "buf1.Release()", "dev1.Release()",  //
                                     "DirectSoundCreate", "dev2.SetCooperativeLevel(0x1234,2)",
                                     "dev2.CreateSoundBuffer(20,0x1,0,0,null)"));
  EXPECT_EQ(fake().liveObjects(), 2);  // the new device and its primary buffer
  EXPECT_EQ(coreState().sfx.slotCount, 2);
  EXPECT_EQ(::DSGetLen(0), 0);
  EXPECT_EQ(::DSPlay(0), VELMORA_SLOT_EMPTY);
}

// The teardown comes before the new device is tried, so a failure does not bring the earlier
// device or its sounds back.
TEST_F(SoundEffectsTest, SecondDSInitThatFailsLeavesNothing) {
  init(2);
  load(0);
  fake().script.directSoundCreate = DSERR_NODRIVER;
  EXPECT_EQ(::DSInit(2, 0, kWindow), 1);
  EXPECT_EQ(fake().liveObjects(), 0);
  EXPECT_EQ(coreState().sfx.slots, nullptr);
}

TEST_F(SoundEffectsTest, DSClose) {
  init(3);
  load(1, 44100, 128);

  // An empty slot, a number outside the table: 0 and nothing called.
  for (const std::int32_t slot : {0, -1, 3}) {
    EXPECT_EQ(::DSClose(slot), 0) << slot;
  }
  EXPECT_THAT(takeLog(), IsEmpty());

  EXPECT_EQ(::DSClose(1), 0);
  EXPECT_THAT(takeLog(), ElementsAre("buf2.Restore()", "buf2.Release()"));
  EXPECT_EQ(coreState().sfx.slots[1].buffer, nullptr);
  EXPECT_EQ(::DSPlay(1), VELMORA_SLOT_EMPTY);
  // The stored fields of the last load stay.
  EXPECT_EQ(::DSGetLen(1), 128);
  EXPECT_EQ(::DSGetFreqBase(1), 44100);
  // The kept description points at the format stored in the same slot, not at memory owned by the
  // load, so it can still be read after the buffer is gone.
  EXPECT_EQ(coreState().sfx.slots[1].bufferDesc.lpwfxFormat, &coreState().sfx.slots[1].format);

  EXPECT_EQ(::DSClose(1), 0);  // a second close changes nothing
  EXPECT_THAT(takeLog(), IsEmpty());
}

// Covers both ways of having no table: before any DSInit, and after one that failed to get a
// device. The log is drained in between to drop the failed creation call.
TEST_F(SoundEffectsTest, DSCloseWithoutTable) {
  EXPECT_EQ(::DSClose(0), 0);
  fake().script.directSoundCreate = DSERR_NODRIVER;
  EXPECT_EQ(::DSInit(2, 0, kWindow), 1);
  takeLog();
  EXPECT_EQ(::DSClose(0), 0);
  EXPECT_THAT(takeLog(), IsEmpty());
}

}  // namespace
}  // namespace velmora::test
