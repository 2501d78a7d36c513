// DSLoad over the fake device, with wave files built by the tests.
#include <cstring>
#include <functional>

#include "fake_codec.h"
#include "sfx_fixture.h"
#include "state.h"

namespace velmora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST_F(SoundEffectsTest, LoadIntoEmptySlot) {
  init(4);
  const Bytes samples = samplePattern(400, 9);
  const std::string file =
      writeTempFile("empty.wav", Riff::measured()
                                     .chunk("fmt ", pcmWaveFormat({WAVE_FORMAT_PCM, 2, 11025, 16}))
                                     .chunk("data", samples)
                                     .bytes());

  EXPECT_EQ(::DSLoad(file.c_str(), 3), 0);
  // The fake logs CreateSoundBuffer with the size, flags, byte count and reserved field of the
  // description, the same values that are checked on the slot below.
  EXPECT_THAT(takeLog(), ElementsAre("dev1.CreateSoundBuffer(20,0x180E2,400,0,fmt)",
                                     "buf2.Lock(0,400,2)", "buf2.Unlock(400,0)"));

  const SoundSlot& slot = coreState().sfx.slots[3];
  const fake::FakeSoundBuffer* buffer = fake().buffer("buf2");
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(slot.buffer, buffer);
  EXPECT_EQ(slot.resumePosition, 0u);
  EXPECT_EQ(slot.bufferDesc.dwSize, 20u);
  EXPECT_EQ(slot.bufferDesc.dwFlags, 0x180E2u);
  EXPECT_EQ(slot.bufferDesc.dwBufferBytes, 400u);
  EXPECT_EQ(slot.bufferDesc.dwReserved, 0u);
  // The description points at the format inside the same slot, so a slot copied or moved to
  // another address would need this pointer set again.
  EXPECT_EQ(slot.bufferDesc.lpwfxFormat, &slot.format);
  EXPECT_EQ(slot.format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(slot.format.nChannels, 2);
  EXPECT_EQ(slot.format.nSamplesPerSec, 11025u);
  // 2 channels * 16 bits / 8 = 4 bytes per block, and 11025 * 4 = 44100.
  EXPECT_EQ(slot.format.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(slot.format.nBlockAlign, 4);
  EXPECT_EQ(slot.format.wBitsPerSample, 16);
  EXPECT_EQ(slot.format.cbSize, 0);
  // The device was handed this format, and the samples landed in the buffer.
  EXPECT_EQ(std::memcmp(&buffer->format, &slot.format, sizeof(WAVEFORMATEX)), 0);
  EXPECT_THAT(buffer->samples, ElementsAreArray(samples));
  EXPECT_EQ(::DSGetLen(3), 400);
  EXPECT_EQ(::DSGetFreqBase(3), 11025);
}

TEST_F(SoundEffectsTest, LoadIntoLoadedSlotRewritesDescriptionThenReleasesOldBuffer) {
  init(2);
  load(1, 22050, 64, 1);
  const std::string file = pcmWave("second.wav", 8000, 1, 30, 2);

  // When the old buffer is restored the slot already describes the new sound.
  DWORD rateAtRestore = 0;
  DWORD bytesAtRestore = 0;
  // Looks at the slot in the middle of DSLoad. The final state would be the same if the
  // description were written after the release, so the order can be seen only from here.
  fake().observer = [&](const std::string& call) {
    if (call == "buf2.Restore()") {
      rateAtRestore = coreState().sfx.slots[1].format.nSamplesPerSec;
      bytesAtRestore = coreState().sfx.slots[1].bufferDesc.dwBufferBytes;
    }
  };
  EXPECT_EQ(::DSLoad(file.c_str(), 1), 0);
  // The old buffer goes before the new one is created, so a creation that fails cannot fall back
  // to it.
  EXPECT_THAT(takeLog(), ElementsAre("buf2.Restore()", "buf2.Release()",
                                     "dev1.CreateSoundBuffer(20,0x180E2,30,0,fmt)",
                                     "buf3.Lock(0,30,2)", "buf3.Unlock(30,0)"));
  EXPECT_EQ(rateAtRestore, 8000u);
  EXPECT_EQ(bytesAtRestore, 30u);
  EXPECT_EQ(coreState().sfx.slots[1].buffer, fake().buffer("buf3"));
  EXPECT_THAT(fake().buffer("buf3")->samples, ElementsAreArray(samplePattern(30, 2)));
}

TEST_F(SoundEffectsTest, LoadAfterPausePlaysNewSoundFromStart) {
  init(1);
  load(0);
  fake().buffer("buf2")->playPosition = 40;
  EXPECT_EQ(::DSPause(0), DS_OK);
  ASSERT_EQ(coreState().sfx.slots[0].resumePosition, 40u);
  // load() asserts success and clears the log, so what remains below comes from DSPlay. The new
  // sound starts at 0 because a successful load drops the 40 stored by the pause.
  load(0, 22050, 64, 3);
  EXPECT_EQ(::DSPlay(0), DS_OK);
  EXPECT_THAT(takeLog(), ElementsAre("buf3.SetCurrentPosition(0)", "buf3.Play(0,0,0)"));
}

// Each case starts from slot 0 holding a 22050 Hz sound of 64 bytes (buf2), paused at 8,
// and loads a 44100 Hz sound of 100 bytes, or a file that is refused.
enum class SlotBuffer { Old, None, New };
struct FailureCase {
  VELMORA_PRINTS_NAME(FailureCase)
  const char* name;
  // A function and not a path, so the file is written when the case runs.
  std::function<std::string()> file;
  // Applied after slot 0 has its first sound, so the scripted failures hit the load under test.
  std::function<void(fake::SoundScript&)> script;
  std::int32_t result;
  std::vector<std::string> calls;
  SlotBuffer buffer;
  // Separate from `buffer`: a load can fail with the description already replaced, and then
  // DSGetLen gives 100 and DSGetFreqBase 44100 despite the failure.
  bool newDescription;
};

std::string goodFile() { return pcmWave("new.wav", 44100, 2, 100, 5); }

class DSLoadResults : public SoundEffectsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DSLoadResults, SlotStateAfterwards) {
  const FailureCase& c = GetParam();
  init(2);
  load(0, 22050, 64);
  fake().buffer("buf2")->playPosition = 8;
  ASSERT_EQ(::DSPause(0), DS_OK);
  takeLog();

  const std::string file = c.file();
  c.script(fake().script);
  EXPECT_EQ(::DSLoad(file.c_str(), 0), c.result);
  EXPECT_EQ(takeLog(), c.calls);

  const SoundSlot& slot = coreState().sfx.slots[0];
  switch (c.buffer) {
    case SlotBuffer::Old:
      EXPECT_EQ(slot.buffer, fake().buffer("buf2"));
      EXPECT_EQ(::DSPlay(0), DS_OK);
      EXPECT_THAT(takeLog(), ElementsAre("buf2.SetCurrentPosition(8)", "buf2.Play(0,0,0)"));
      break;
    case SlotBuffer::None:
      EXPECT_EQ(slot.buffer, nullptr);
      // The description survives without a buffer, but playing needs the buffer, so the slot
      // counts as empty.
      EXPECT_EQ(::DSPlay(0), VELMORA_SLOT_EMPTY);
      EXPECT_THAT(takeLog(), IsEmpty());
      break;
    // After a failed Lock the slot keeps the buffer just created. It can be played although no
    // samples reached it, and it starts at the 8 left by the previous sound.
    case SlotBuffer::New: {
      const fake::FakeSoundBuffer* made = fake().buffer("buf3");
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(slot.buffer, made);
      EXPECT_THAT(made->samples, ElementsAreArray(Bytes(100, 0)));  // nothing copied
      EXPECT_EQ(::DSPlay(0), DS_OK);
      EXPECT_THAT(takeLog(), ElementsAre("buf3.SetCurrentPosition(8)", "buf3.Play(0,0,0)"));
      break;
    }
  }
  EXPECT_EQ(slot.resumePosition, 8u);  // only a successful load resets it
  EXPECT_EQ(::DSGetLen(0), c.newDescription ? 100 : 64);
  EXPECT_EQ(::DSGetFreqBase(0), c.newDescription ? 44100 : 22050);
  EXPECT_EQ(slot.bufferDesc.lpwfxFormat, &slot.format);
}

// What replacing buf2 logs up to the creation of the new buffer. By then the description is
// rewritten, so both failures that use this list expect the new one.
const std::vector<std::string> kReplace = {"buf2.Restore()", "buf2.Release()",
                                           "dev1.CreateSoundBuffer(20,0x180E2,100,0,fmt)"};
const auto kNoScript = [](fake::SoundScript&) {};

// The result tells how far the load got: 3 for a file that cannot be read or converted, 4 for a
// buffer that could not be created, 5 for a failed Lock. With 3 nothing on the device or in the
// slot has changed, hence the empty call list and the old sound still playable. With 4 the old
// buffer is already released and the slot has none.
INSTANTIATE_TEST_SUITE_P(
    Sfx, DSLoadResults,
    ::testing::Values(
        FailureCase{"MissingFile", missingFile, kNoScript, 3, {}, SlotBuffer::Old, false},
        FailureCase{"NotRiff",
                    [] {
                      return writeTempFile("notriff.wav", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0});
                    },
                    kNoScript,
                    3,
                    {},
                    SlotBuffer::Old,
                    false},
        FailureCase{"NotWave",
                    [] { return writeTempFile("notwave.wav", Riff::measured("AVI ").bytes()); },
                    kNoScript,
                    3,
                    {},
                    SlotBuffer::Old,
                    false},
        FailureCase{"NeitherPcmNorMp3",
                    [] {
                      return writeTempFile("adpcm.wav",
                                           Riff::measured()
                                               .chunk("fmt ", pcmWaveFormat({2, 2, 44100, 4}))
                                               .chunk("data", samplePattern(100, 5))
                                               .bytes());
                    },
                    kNoScript,
                    3,
                    {},
                    SlotBuffer::Old,
                    false},
        FailureCase{"CreateSoundBufferFails", goodFile,
                    [](fake::SoundScript& s) { s.soundBuffer = DSERR_OUTOFMEMORY; }, 4, kReplace,
                    SlotBuffer::None, true},
        FailureCase{"LockFails", goodFile, [](fake::SoundScript& s) { s.lock = DSERR_INVALIDCALL; },
                    5,
                    [] {
                      // Works on a copy, so the shared list stays as it is for the case above.
                      auto calls = kReplace;
                      calls.push_back("buf3.Lock(0,100,2)");
                      return calls;
                    }(),
                    SlotBuffer::New, true}),
    CaseName{});

// A data chunk that claims more than the file holds: the buffer has the claimed size and the
// missing bytes are zeros. Where the platform's new buffers hold zeros already, those bytes are
// left unwritten (the fake's buffers hold 0xAA here, to show which bytes the load wrote).
TEST_F(SoundEffectsTest, BytesTheFileLacksAreWrittenOnlyWhereTheBufferIsNotZeros) {
  init(1);
  const Bytes held = samplePattern(60, 3);
  const std::string file =
      writeTempFile("short.wav", Riff::measured()
                                     .chunk("fmt ", pcmWaveFormat({WAVE_FORMAT_PCM, 1, 8000, 16}))
                                     .chunk("data", held, 100, false)
                                     .bytes());
  fake().script.newBufferFill = 0xAA;
  for (const bool holdsZeros : {false, true}) {
    SCOPED_TRACE(holdsZeros ? "new buffers hold zeros" : "new buffers hold anything");
    fake().script.newBufferHoldsZeros = holdsZeros;
    ASSERT_EQ(::DSLoad(file.c_str(), 0), 0);
    EXPECT_EQ(::DSGetLen(0), 100);
    Bytes want = held;
    // Bytes 60 to 99 are the lacking ones: the first pass expects 40 written zeros, the second 40
    // bytes of the 0xAA fill left alone.
    want.resize(100, holdsZeros ? 0xAA : 0);
    // Taken from the slot and not by name, since each pass loads a new buffer.
    EXPECT_THAT(static_cast<const fake::FakeSoundBuffer*>(coreState().sfx.slots[0].buffer)->samples,
                ElementsAreArray(want));
  }
}

TEST_F(SoundEffectsTest, LoadWithoutDataChunkAsksForEmptyBuffer) {
  init(1);
  const std::string file = writeTempFile(
      "nodata.wav",
      Riff::measured().chunk("fmt ", pcmWaveFormat({WAVE_FORMAT_PCM, 1, 8000, 16})).bytes());
  // The 4 comes from this refusal by the device: DSLoad itself passes a size of 0 on. The
  // description is written before the call, so length 0 and 8000 Hz can be read even though no
  // buffer exists.
  fake().script.soundBuffer = DSERR_INVALIDPARAM;
  EXPECT_EQ(::DSLoad(file.c_str(), 0), 4);
  EXPECT_THAT(takeLog(), ElementsAre("dev1.CreateSoundBuffer(20,0x180E2,0,0,fmt)"));
  EXPECT_EQ(::DSGetLen(0), 0);
  EXPECT_EQ(::DSGetFreqBase(0), 8000);
}

TEST_F(SoundEffectsTest, FormatBlockCopiedUpToEighteenBytes) {
  // The bytes after the 16 of PCMWAVEFORMAT: cbSize, then whatever the chunk carries.
  struct Case {
    std::size_t fmtBytes;
    WORD bits;
    WORD cbSize;
  };
  // A 14-byte block ends before wBitsPerSample, so that reads 0. 16 bytes bring the bits but no
  // cbSize. 18 bytes bring cbSize from 02 03, low byte first, which is 0x0302. In the 22-byte
  // block the last four bytes are ignored.
  const Case cases[] = {{14, 0, 0}, {16, 16, 0}, {18, 16, 0x0302}, {22, 16, 0x0302}};
  init(1);
  for (const Case& c : cases) {
    // Leave cbSize and the bits set from an earlier load, to see them cleared.
    Bytes previous = pcmWaveFormat({WAVE_FORMAT_PCM, 1, 1000, 8});
    // Makes cbSize 0xBBAA. Without this nonzero start, a load that left the field untouched could
    // pass for one that cleared it.
    previous.insert(previous.end(), {0xAA, 0xBB});
    const std::string before = writeTempFile(
        "before.wav", Riff::measured().chunk("fmt ", previous).chunk("data", Bytes(4, 0)).bytes());
    ASSERT_EQ(::DSLoad(before.c_str(), 0), 0);
    ASSERT_EQ(coreState().sfx.slots[0].format.cbSize, 0xBBAA);

    // The block is exactly fmtBytes long, so a copy of 18 would read past it.
    Bytes fmt = pcmWaveFormat({WAVE_FORMAT_PCM, 2, 32000, 16});
    fmt.insert(fmt.end(), {0x02, 0x03, 0x11, 0x22, 0x33, 0x44});
    fmt.resize(c.fmtBytes);
    const std::string file = writeTempFile(
        "fmt.wav", Riff::measured().chunk("fmt ", fmt).chunk("data", Bytes(8, 0)).bytes());
    ASSERT_EQ(::DSLoad(file.c_str(), 0), 0) << c.fmtBytes;
    const WAVEFORMATEX& f = coreState().sfx.slots[0].format;
    EXPECT_EQ(f.nSamplesPerSec, 32000u) << c.fmtBytes;
    // The last field that fits in 14 bytes, so it must be right for the shortest block too.
    EXPECT_EQ(f.nBlockAlign, 4) << c.fmtBytes;
    EXPECT_EQ(f.wBitsPerSample, c.bits) << c.fmtBytes;
    EXPECT_EQ(f.cbSize, c.cbSize) << c.fmtBytes;
    EXPECT_EQ(coreState().sfx.slots[0].bufferDesc.dwBufferBytes, 8u);
  }
}

// Without a table, or with a number outside it, the file is still read and converted (so a
// bad file gives 3), and then the load stops with 4: no slot and no device is touched.
struct NoSlotCase {
  VELMORA_PRINTS_NAME(NoSlotCase)
  const char* name;
  // Runs before the snapshot and builds the state in which the slot number has no slot.
  std::function<void()> setUp;
  std::int32_t slot;
};

// A table of two slots, slot 1 holding a sound.
void initAndLoad() {
  // A plain function has no fixture, so it calls the exports directly and leaves their calls in
  // the log; the test empties it after setUp.
  ASSERT_EQ(::DSInit(2, 0, kWindow), 0);
  ASSERT_EQ(::DSLoad(pcmWave("held.wav", 11025, 2, 32).c_str(), 1), 0);
}

class DSLoadWithoutSlot : public SoundEffectsTest,
                          public ::testing::WithParamInterface<NoSlotCase> {};

TEST_P(DSLoadWithoutSlot, ReadsThenGivesFour) {
  const NoSlotCase& c = GetParam();
  c.setUp();
  // A raw byte copy of the table, so a change to any field shows without naming the fields. It
  // stays empty when there is no table or no slots.
  std::vector<std::vector<BYTE>> before;
  for (std::int32_t i = 0; coreState().sfx.slots != nullptr && i < coreState().sfx.slotCount; ++i) {
    const auto* raw = reinterpret_cast<const BYTE*>(&coreState().sfx.slots[i]);
    before.emplace_back(raw, raw + sizeof(SoundSlot));
  }
  takeLog();
  // The device and the held sound may be alive already, so the count is compared with this and not
  // with 0.
  const int live = fake().liveObjects();

  // Three files against the same slot number: a missing one gives 3, one with format tag 3 gives
  // 3, and a good one gives 4. If the slot were checked first, the first two would give 4 as well.
  EXPECT_EQ(::DSLoad(missingFile().c_str(), c.slot), 3);
  const std::string bad =
      writeTempFile("bad.wav", Riff::measured()
                                   .chunk("fmt ", pcmWaveFormat({3, 1, 8000, 32}))
                                   .chunk("data", Bytes(8))
                                   .bytes());
  EXPECT_EQ(::DSLoad(bad.c_str(), c.slot), 3);
  EXPECT_EQ(::DSLoad(pcmWave("good.wav", 8000, 1, 16).c_str(), c.slot), 4);

  EXPECT_THAT(takeLog(), IsEmpty());
  EXPECT_EQ(fake().liveObjects(), live);
  for (std::int32_t i = 0; coreState().sfx.slots != nullptr && i < coreState().sfx.slotCount; ++i) {
    const auto* raw = reinterpret_cast<const BYTE*>(&coreState().sfx.slots[i]);
    EXPECT_EQ(std::vector<BYTE>(raw, raw + sizeof(SoundSlot)), before[static_cast<std::size_t>(i)])
        << "slot " << i;
  }
}

// With two slots, 2 is the first number past the end. DSInit(-3) answers 0 and yet even slot 0 is
// refused with 4, so a successful init does not guarantee a slot.
INSTANTIATE_TEST_SUITE_P(
    Sfx, DSLoadWithoutSlot,
    ::testing::Values(
        NoSlotCase{"BeforeDSInit", [] {}, 0},
        NoSlotCase{"AfterDSBye",
                   [] {
                     ASSERT_EQ(::DSInit(2, 0, kWindow), 0);
                     ASSERT_EQ(::DSBye(), 0);
                   },
                   0},
        NoSlotCase{"AfterFailedDSInit",
                   [] {
                     fake::sound().script.directSoundCreate = DSERR_NODRIVER;
                     ASSERT_EQ(::DSInit(2, 0, kWindow), 1);
                   },
                   0},
        NoSlotCase{"Negative", initAndLoad, -1}, NoSlotCase{"MostNegative", initAndLoad, INT32_MIN},
        NoSlotCase{"SlotCount", initAndLoad, 2}, NoSlotCase{"MostPositive", initAndLoad, INT32_MAX},
        NoSlotCase{"NoSlotsAtAll", [] { ASSERT_EQ(::DSInit(-3, 0, kWindow), 0); }, 0}),
    CaseName{});

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// An MPEG Layer-3 wave: a 30-byte "fmt " chunk (WAVEFORMATEX and 12 bytes of codec data).
std::string mp3Wave(const std::string& name) {
  Bytes fmt;
  put16(fmt, WAVE_FORMAT_MPEGLAYER3);
  put16(fmt, 2);
  put32(fmt, 44100);
  put32(fmt, 16000);
  put16(fmt, 1);
  put16(fmt, 0);
  // cbSize: the six 16-bit values that follow make 12 bytes, and 18 + 12 gives the 30 of the whole
  // block. Adding or dropping a value means changing this number.
  put16(fmt, 12);
  for (const std::uint32_t v : {1u, 2u}) put16(fmt, v);  // wID, fdwFlags (low half)
  put16(fmt, 0);                                         // fdwFlags (high half)
  for (const std::uint32_t v : {417u, 1u, 1393u}) put16(fmt, v);
  // The data need not be real MP3, since the scripted codec decides what comes out.
  return writeTempFile(
      name, Riff::measured().chunk("fmt ", fmt).chunk("data", samplePattern(522, 7)).bytes());
}

TEST_F(SoundEffectsTest, Mp3WaveLoadsWithConvertedFormatAndSize) {
  init(2);
  // With a nonzero cbSize, the memcmp below shows whether the field is carried over or cleared.
  const WAVEFORMATEX suggested{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0x0504};
  const Bytes decoded = samplePattern(1000, 8);
  fake::codecScript().suggested = suggested;
  // Larger than the 1000 bytes the codec then delivers. Buffer size and length must follow the
  // output and not this estimate.
  fake::codecScript().estimate = 4096;
  fake::codecScript().output = decoded;

  EXPECT_EQ(::DSLoad(mp3Wave("sound.mp3.wav").c_str(), 1), 0);
  ASSERT_FALSE(fake::codecCalls().empty());
  EXPECT_EQ(fake::codecCalls().front().op, fake::AcmOp::FormatSuggest);
  EXPECT_THAT(takeLog(), ElementsAre("dev1.CreateSoundBuffer(20,0x180E2,1000,0,fmt)",
                                     "buf2.Lock(0,1000,2)", "buf2.Unlock(1000,0)"));

  // All 18 bytes of the converted format, cbSize included.
  const SoundSlot& slot = coreState().sfx.slots[1];
  EXPECT_EQ(std::memcmp(&slot.format, &suggested, sizeof suggested), 0);
  EXPECT_EQ(std::memcmp(&fake().buffer("buf2")->format, &suggested, sizeof suggested), 0);
  EXPECT_THAT(fake().buffer("buf2")->samples, ElementsAreArray(decoded));
  EXPECT_EQ(::DSGetLen(1), 1000);
  EXPECT_EQ(::DSGetFreqBase(1), 22050);

  // A second MP3 that no codec can convert is refused and leaves the first in place.
  fake::codecScript().openResult = ACMERR_NOTPOSSIBLE;
  EXPECT_EQ(::DSLoad(mp3Wave("other.mp3.wav").c_str(), 1), 3);
  EXPECT_THAT(takeLog(), IsEmpty());
  EXPECT_EQ(slot.buffer, fake().buffer("buf2"));
  EXPECT_EQ(::DSGetLen(1), 1000);
}

}  // namespace
}  // namespace velmora::test
