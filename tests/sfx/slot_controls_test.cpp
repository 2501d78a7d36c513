// The slot controls and queries over the fake device.
#include <functional>

#include "sfx_fixture.h"
#include "state.h"

namespace velmora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The number hosts compare against, whatever a platform header calls it.
static_assert(VELMORA_SLOT_EMPTY == static_cast<HRESULT>(0x88780096u));

// Wraps an export so that one loop can call it with just a slot number; the setters below get a
// fixed second argument, which plays no part when the slot is refused.
struct Control {
  const char* name;
  std::function<std::int32_t(std::int32_t)> call;
};

// The thirteen exports that work on a slot's buffer.
const Control kControls[] = {
    {"DSPlay", [](std::int32_t s) { return ::DSPlay(s); }},
    {"DSLoop", [](std::int32_t s) { return ::DSLoop(s); }},
    {"DSPause", [](std::int32_t s) { return ::DSPause(s); }},
    {"DSStop", [](std::int32_t s) { return ::DSStop(s); }},
    {"DSStatus", [](std::int32_t s) { return ::DSStatus(s); }},
    {"DSGetVol", [](std::int32_t s) { return ::DSGetVol(s); }},
    {"DSGetPan", [](std::int32_t s) { return ::DSGetPan(s); }},
    {"DSGetFreq", [](std::int32_t s) { return ::DSGetFreq(s); }},
    {"DSGetPos", [](std::int32_t s) { return ::DSGetPos(s); }},
    {"DSSetVol", [](std::int32_t s) { return ::DSSetVol(s, -100); }},
    {"DSSetPan", [](std::int32_t s) { return ::DSSetPan(s, 100); }},
    {"DSSetFreq", [](std::int32_t s) { return ::DSSetFreq(s, 8000); }},
    {"DSSetPos", [](std::int32_t s) { return ::DSSetPos(s, 4); }},
};

class SlotRefusals : public SoundEffectsTest {
 protected:
  // Every control on `slot` answers `expected` and calls nothing; the stored-field queries 0.
  void expectRefused(std::int32_t slot, std::int32_t expected, const char* when) {
    // EXPECT lets the loop go on after a mismatch, so one run names every control that answers
    // wrongly. The log is read once at the end and covers all these calls, so callers must empty
    // it beforehand.
    for (const Control& c : kControls) {
      EXPECT_EQ(c.call(slot), expected) << c.name << " on slot " << slot << ", " << when;
    }
    EXPECT_EQ(::DSGetLen(slot), 0) << when;
    EXPECT_EQ(::DSGetFreqBase(slot), 0) << when;
    EXPECT_THAT(takeLog(), IsEmpty()) << when;
  }
};

TEST_F(SlotRefusals, EmptySlotsAnswerUninitialised) {
  init(3);
  for (std::int32_t slot = 0; slot < 3; ++slot) {
    expectRefused(slot, VELMORA_SLOT_EMPTY, "new table");
  }
}

TEST_F(SlotRefusals, NoTableAnswersUninitialised) {
  expectRefused(0, VELMORA_SLOT_EMPTY, "before DSInit");

  // The scripted failure stays in force until it is set back to DS_OK below; without that, the
  // init(2) that follows would fail as well.
  fake().script.directSoundCreate = DSERR_NODRIVER;
  ASSERT_EQ(::DSInit(2, 0, kWindow), 1);
  takeLog();
  expectRefused(0, VELMORA_SLOT_EMPTY, "after DSInit gave 1");

  fake().script.directSoundCreate = DS_OK;
  init(2);
  load(0);
  ASSERT_EQ(::DSBye(), 0);
  takeLog();
  expectRefused(0, VELMORA_SLOT_EMPTY, "after DSBye");
  // With no table, slot 5 gets the empty answer and not DSERR_INVALIDPARAM, so the missing table
  // takes precedence over the range check.
  expectRefused(5, VELMORA_SLOT_EMPTY, "after DSBye, beyond the old table");
}

TEST_F(SlotRefusals, NumbersOutsideTableAnswerInvalidParam) {
  init(3);
  // Filling the whole table ensures the refusals come from the number and not from an empty slot.
  // 3 is the first number past the end, and the INT32 limits would expose index arithmetic that
  // overflows.
  for (std::int32_t slot = 0; slot < 3; ++slot) load(slot);
  for (const std::int32_t slot : {-1, 3, 4, INT32_MIN, INT32_MAX}) {
    expectRefused(slot, DSERR_INVALIDPARAM, "outside the table");
  }
}

TEST_F(SlotRefusals, ClosedSlotKeepsItsResumePosition) {
  init(1);
  load(0);
  // The first sound loaded after init is known to the fake as buf2, the next as buf3.
  fake().buffer("buf2")->playPosition = 12;
  ASSERT_EQ(::DSPause(0), DS_OK);
  ASSERT_EQ(::DSClose(0), 0);
  takeLog();
  // On a loaded slot DSStop would store 0 and DSPause the current position. Here both return
  // before storing, so the 12 saved before DSClose survives.
  EXPECT_EQ(::DSStop(0), VELMORA_SLOT_EMPTY);
  EXPECT_EQ(::DSPause(0), VELMORA_SLOT_EMPTY);
  EXPECT_THAT(takeLog(), IsEmpty());
  EXPECT_EQ(coreState().sfx.slots[0].resumePosition, 12u);
}

// A loaded slot (slot 1, buffer buf2, 22050 Hz): what each control calls and answers.
struct PassCase {
  VELMORA_PRINTS_NAME(PassCase)
  const char* name;
  std::function<std::int32_t()> call;
  // Runs after the load, so it can set fields on the finished buffer, and the answers it queues
  // meet the call under test and not the load.
  std::function<void(fake::SoundFake&, fake::FakeSoundBuffer&)> prepare;
  std::int32_t result;
  // The exact device calls in order; an extra or missing call fails the case.
  std::vector<std::string> calls;
};

class PassThrough : public SoundEffectsTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassThrough, CallsAndResult) {
  const PassCase& c = GetParam();
  init(2);
  load(1);
  fake::FakeSoundBuffer* buffer = fake().buffer("buf2");
  ASSERT_NE(buffer, nullptr);
  c.prepare(fake(), *buffer);
  EXPECT_EQ(c.call(), c.result);
  EXPECT_EQ(takeLog(), c.calls);
}

// Queues one result for the next call of `op`, replacing whatever was queued for it. Methods not
// named keep their normal answer, which is how a failed move can be followed by a Play that gives
// DS_OK.
void answer(fake::SoundFake& f, const char* op, HRESULT result) { f.script.next[op] = {result}; }
const auto kAsIs = [](fake::SoundFake&, fake::FakeSoundBuffer&) {};

// Results pass through unchanged, be they failures, S_FALSE or plain values: playing (1) with
// looping (4) reads as 5. A volume of 1, a pan of -10001 and 4000000000 Hz lie beyond
// DirectSound's limits, yet they reach the buffer and its refusal comes back. DSPlay ignores the
// result of the move to the start position and reports that of Play, whose last argument is 1 for
// DSLoop.
INSTANTIATE_TEST_SUITE_P(
    Sfx, PassThrough,
    ::testing::Values(
        PassCase{"PlayResult",
                 [] { return ::DSPlay(1); },
                 [](auto& f, auto&) { answer(f, "Play", DSERR_INVALIDCALL); },
                 DSERR_INVALIDCALL,
                 {"buf2.SetCurrentPosition(0)", "buf2.Play(0,0,0)"}},
        PassCase{"PlaySuccessOtherThanZero",
                 [] { return ::DSPlay(1); },
                 [](auto& f, auto&) { answer(f, "Play", S_FALSE); },
                 S_FALSE,
                 {"buf2.SetCurrentPosition(0)", "buf2.Play(0,0,0)"}},
        PassCase{"PlayDespiteFailedMove",
                 [] { return ::DSPlay(1); },
                 [](auto& f, auto&) { answer(f, "SetCurrentPosition", DSERR_INVALIDPARAM); },
                 DS_OK,
                 {"buf2.SetCurrentPosition(0)", "buf2.Play(0,0,0)"}},
        PassCase{"LoopResult",
                 [] { return ::DSLoop(1); },
                 [](auto& f, auto&) { answer(f, "Play", DSERR_INVALIDCALL); },
                 DSERR_INVALIDCALL,
                 {"buf2.SetCurrentPosition(0)", "buf2.Play(0,0,1)"}},
        PassCase{"PauseResult",
                 [] { return ::DSPause(1); },
                 [](auto& f, auto&) { answer(f, "Stop", DSERR_INVALIDCALL); },
                 DSERR_INVALIDCALL,
                 {"buf2.GetCurrentPosition(play,null)", "buf2.Stop()"}},
        PassCase{"StopResult",
                 [] { return ::DSStop(1); },
                 [](auto& f, auto&) { answer(f, "Stop", DSERR_INVALIDCALL); },
                 DSERR_INVALIDCALL,
                 {"buf2.Stop()"}},
        PassCase{"Status",
                 [] { return ::DSStatus(1); },
                 [](auto&, auto& b) { b.status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING; },
                 5,
                 {"buf2.GetStatus()"}},
        PassCase{"Volume",
                 [] { return ::DSGetVol(1); },
                 [](auto&, auto& b) { b.volume = -1500; },
                 -1500,
                 {"buf2.GetVolume()"}},
        PassCase{"Pan",
                 [] { return ::DSGetPan(1); },
                 [](auto&, auto& b) { b.pan = -10000; },
                 -10000,
                 {"buf2.GetPan()"}},
        PassCase{"Frequency", [] { return ::DSGetFreq(1); }, kAsIs, 22050, {"buf2.GetFrequency()"}},
        PassCase{"Position",
                 [] { return ::DSGetPos(1); },
                 [](auto&, auto& b) { b.playPosition = 36; },
                 36,
                 {"buf2.GetCurrentPosition(play,null)"}},
        // A query that gives no value answers its failure.
        PassCase{"VolumeFails",
                 [] { return ::DSGetVol(1); },
                 [](auto& f, auto&) { answer(f, "GetVolume", DSERR_INVALIDCALL); },
                 DSERR_INVALIDCALL,
                 {"buf2.GetVolume()"}},
        PassCase{"PositionFails",
                 [] { return ::DSGetPos(1); },
                 [](auto& f, auto&) { answer(f, "GetCurrentPosition", DSERR_INVALIDCALL); },
                 DSERR_INVALIDCALL,
                 {"buf2.GetCurrentPosition(play,null)"}},
        PassCase{"SetVolume",
                 [] { return ::DSSetVol(1, -2500); },
                 kAsIs,
                 DS_OK,
                 {"buf2.SetVolume(-2500)"}},
        PassCase{"SetVolumeRefused",
                 [] { return ::DSSetVol(1, 1); },
                 [](auto& f, auto&) { answer(f, "SetVolume", DSERR_INVALIDPARAM); },
                 DSERR_INVALIDPARAM,
                 {"buf2.SetVolume(1)"}},
        PassCase{"SetPanRefused",
                 [] { return ::DSSetPan(1, -10001); },
                 [](auto& f, auto&) { answer(f, "SetPan", DSERR_INVALIDPARAM); },
                 DSERR_INVALIDPARAM,
                 {"buf2.SetPan(-10001)"}},
        PassCase{"SetFrequencyRefused",
                 [] { return ::DSSetFreq(1, 4000000000u); },
                 [](auto& f, auto&) { answer(f, "SetFrequency", DSERR_INVALIDPARAM); },
                 DSERR_INVALIDPARAM,
                 {"buf2.SetFrequency(4000000000)"}},
        PassCase{"SetPosition",
                 [] { return ::DSSetPos(1, 99); },
                 [](auto& f, auto&) { answer(f, "SetCurrentPosition", S_FALSE); },
                 S_FALSE,
                 {"buf2.SetCurrentPosition(99)"}}),
    CaseName{});

// DSSetFreq changes the buffer and leaves the slot's description alone, so the base stays 44100
// while the current rate reads 22050. DSGetFreqBase and DSGetLen answer from the slot, which is
// why four calls leave two log entries. The 64 is the size load() uses when none is given.
TEST_F(SoundEffectsTest, SetFrequencyLeavesBaseFrequency) {
  init(1);
  load(0, 44100);
  EXPECT_EQ(::DSSetFreq(0, 22050), DS_OK);
  EXPECT_EQ(::DSGetFreq(0), 22050);
  EXPECT_EQ(::DSGetFreqBase(0), 44100);
  EXPECT_EQ(::DSGetLen(0), 64);
  EXPECT_THAT(takeLog(), ElementsAre("buf2.SetFrequency(22050)", "buf2.GetFrequency()"));
}

// Resume rules: a sequence of steps on slot 0, then the position the last play started at.
enum class Op { Play, Loop, Pause, Stop, SetPos, PlayedTo };
struct Step {
  Op op;
  // A byte position, read just for SetPos and PlayedTo; the other steps leave it at 0.
  DWORD value = 0;
};
struct ResumeCase {
  VELMORA_PRINTS_NAME(ResumeCase)
  const char* name;
  std::vector<Step> steps;
  DWORD startsAt;
  // Last argument of Play: 0 plays once, 1 loops.
  DWORD flags;
};

class ResumeRules : public SoundEffectsTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeRules, LastPlayStartsAt) {
  const ResumeCase& c = GetParam();
  init(1);
  // 4000 bytes keep the positions in the cases, up to 2600, inside the sound.
  load(0, 22050, 4000);
  fake::FakeSoundBuffer* buffer = fake().buffer("buf2");
  for (const Step& step : c.steps) {
    switch (step.op) {
      case Op::Play: ASSERT_EQ(::DSPlay(0), DS_OK); break;
      case Op::Loop: ASSERT_EQ(::DSLoop(0), DS_OK); break;
      case Op::Pause: ASSERT_EQ(::DSPause(0), DS_OK); break;
      case Op::Stop: ASSERT_EQ(::DSStop(0), DS_OK); break;
      case Op::SetPos: ASSERT_EQ(::DSSetPos(0, step.value), DS_OK); break;
      // Moves the fake's play position directly, as if time had passed; no export is called.
      case Op::PlayedTo: buffer->playPosition = step.value; break;
    }
  }
  const auto log = takeLog();
  // Guards the end() - 2 below, which would run off the front of a shorter log.
  ASSERT_GE(log.size(), 2u);
  // A play logs a move and then Play, so the last two entries describe the final one. The step
  // list must therefore end in Play or Loop.
  EXPECT_THAT(std::vector<std::string>(log.end() - 2, log.end()),
              ElementsAre("buf2.SetCurrentPosition(" + std::to_string(c.startsAt) + ")",
                          "buf2.Play(0,0," + std::to_string(c.flags) + ")"));
}

// DSPause stores the position it reads, DSStop stores 0, and DSSetPos stores nothing. So in
// PauseStopPlay the 1200 is lost and play starts at 0, in SetPosOnStoppedSlot the 2000 is
// overridden by a move to 0, and in SetPosWhilePlayingThenPause the start is the 2600 read at the
// pause and not the 2500 that was set.
INSTANTIATE_TEST_SUITE_P(
    Sfx, ResumeRules,
    ::testing::Values(
        ResumeCase{"AfterLoad", {{Op::Play}}, 0, 0},
        ResumeCase{
            "PauseThenPlay", {{Op::Play}, {Op::PlayedTo, 1200}, {Op::Pause}, {Op::Play}}, 1200, 0},
        ResumeCase{
            "PauseThenLoop", {{Op::Play}, {Op::PlayedTo, 800}, {Op::Pause}, {Op::Loop}}, 800, 1},
        ResumeCase{"PauseStopPlay",
                   {{Op::Play}, {Op::PlayedTo, 1200}, {Op::Pause}, {Op::Stop}, {Op::Play}},
                   0,
                   0},
        // Play does not reset it: every later play starts at the paused position again.
        ResumeCase{"PlayedToEndAfterResume",
                   {{Op::Play},
                    {Op::PlayedTo, 1200},
                    {Op::Pause},
                    {Op::Play},
                    {Op::PlayedTo, 0},
                    {Op::Play}},
                   1200,
                   0},
        ResumeCase{"SetPosOnStoppedSlot", {{Op::SetPos, 2000}, {Op::Play}}, 0, 0},
        ResumeCase{"SetPosWhilePlayingThenPause",
                   {{Op::Play}, {Op::SetPos, 2500}, {Op::PlayedTo, 2600}, {Op::Pause}, {Op::Play}},
                   2600,
                   0},
        ResumeCase{"SecondPauseWins",
                   {{Op::Play},
                    {Op::PlayedTo, 100},
                    {Op::Pause},
                    {Op::Play},
                    {Op::PlayedTo, 300},
                    {Op::Pause},
                    {Op::Loop}},
                   300,
                   1}),
    CaseName{});

TEST_F(SoundEffectsTest, PauseAndStopStoreWhateverStopAnswers) {
  init(1);
  load(0);
  fake::FakeSoundBuffer* buffer = fake().buffer("buf2");
  buffer->playPosition = 20;
  // Two answers, used up in order: one for the Stop inside DSPause, one for the Stop inside
  // DSStop. The resume position still goes to 20 and then to 0, so a failed Stop does not undo the
  // bookkeeping.
  fake().script.next["Stop"] = {DSERR_INVALIDCALL, DSERR_INVALIDCALL};
  EXPECT_EQ(::DSPause(0), DSERR_INVALIDCALL);
  EXPECT_EQ(coreState().sfx.slots[0].resumePosition, 20u);
  EXPECT_EQ(::DSStop(0), DSERR_INVALIDCALL);
  EXPECT_EQ(coreState().sfx.slots[0].resumePosition, 0u);
}

TEST_F(SoundEffectsTest, PauseWithUnreadablePositionKeepsResumePosition) {
  init(1);
  load(0);
  fake().buffer("buf2")->playPosition = 20;
  ASSERT_EQ(::DSPause(0), DS_OK);
  fake().buffer("buf2")->playPosition = 44;
  // The failed read must not store 44 or 0: the 20 from the first pause stays. DSPause goes on to
  // Stop and answers with its result, so DS_OK here does not mean that a position was stored.
  fake().script.next["GetCurrentPosition"] = {DSERR_INVALIDCALL};
  EXPECT_EQ(::DSPause(0), DS_OK);  // Stop's result
  EXPECT_EQ(coreState().sfx.slots[0].resumePosition, 20u);
}

}  // namespace
}  // namespace velmora::test
