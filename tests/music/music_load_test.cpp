// DMLoad over the fake music service: the MIDI test, the wave path, the descriptor, the length
// and the state that each refusal leaves.
#include <climits>
#include <cstring>

#include "music/music.h"
#include "music_fixture.h"
#include "state.h"

namespace velmora::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Log = std::vector<std::string>;

// The log without the name conversion, which every load with a name makes first.
Log withoutConversion(const Log& log) {
  // Looks for the prefix at position 0 only, so a line that merely mentions the call further on is
  // kept.
  Log rest;
  for (const std::string& line : log)
    if (line.rfind("MultiByteToWideChar(", 0) != 0) rest.push_back(line);
  return rest;
}

// Builds the log line of a conversion that succeeds. The length -1 makes the call count the
// terminator, so "song.mid", 8 characters, answers 9 out of a buffer of 260. It holds only for
// plain one-byte names that fit; a test with a longer name drops the line through
// withoutConversion instead.
std::string conversion(const std::string& name) {
  return "MultiByteToWideChar(0, 0, \"" + name +
         "\", -1, 260) = " + std::to_string(name.size() + 1);
}

using LoadTest = MusicTest;

// The suffix must match exactly: another case or a trailing blank sends the name down the wave
// path, while a bare ".mid" is enough for the loader. The two paths are told apart by the result
// and by whether the loader appears in the log.
TEST_F(LoadTest, OnlyANameEndingInLowerCaseDotMidGoesToTheLoaderByName) {
  struct Case {
    std::string name;
    bool midi;
  };
  const Case cases[] = {
      {"song.mid", true},  {".mid", true},       {"a b/c.d.mid", true}, {"song.MID", false},
      {"song.Mid", false}, {"song.mid ", false}, {"mid", false},        {"", false},
  };
  const Bytes standardMidi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
  initMusic();
  fake::musicScript().newSegmentLength = 4321;
  // The fake numbers segments as it makes them, so only the MIDI cases advance this count.
  int segments = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    if (c.midi) {
      EXPECT_EQ(DMLoad(c.name.c_str()), 0);
      const std::string segment = "segment" + std::to_string(++segments);
      EXPECT_THAT(fake::takeMusicLog(),
                  ElementsAre(conversion(c.name),
                              "loader1.LoadObjectFromFile(CLSID_DirectMusicSegment, "
                              "IID_IDirectMusicSegment8, \"" +
                                  c.name + "\") -> " + segment,
                              segment + ".SetRepeats(0xffffffff)",
                              segment + ".Download(performance1)", segment + ".GetLength()"));
      EXPECT_EQ(DMLen(), 4321);  // the loader's own length: the MIDI path sets none
      // Closing here leaves no piece for the next load to stop and release, which would add lines
      // to its exact log. The lines of the close itself are then thrown away for the same reason.
      EXPECT_EQ(DMClose(), 0);
      fake::takeMusicLog();
    } else {
      // A standard MIDI file does not begin with "RIFF"; a name that opens nothing fails too.
      const std::string path =
          c.name.size() >= 4 ? writeTempFile(c.name, standardMidi).string() : c.name;
      EXPECT_EQ(DMLoad(path.c_str()), 3);
      // The conversion is the only call logged: the refusal comes before the loader is asked for
      // anything.
      EXPECT_THAT(fake::takeMusicLog(), ElementsAre(conversion(path)));
    }
  }
}

// The limit is 260 wide characters: 255 + 4 = 259 plus the terminator just fits, and one more
// character needs 261. The refusal of the longer name still costs the piece loaded before it, as
// the Stop and Release in the second log show.
TEST_F(LoadTest, MidiNameMustFitTheWideBufferWithItsTerminator) {
  initMusic();
  const std::string fits = std::string(255, 'a') + ".mid";  // 259 characters and the terminator
  EXPECT_EQ(DMLoad(fits.c_str()), 0);
  EXPECT_THAT(fake::takeMusicLog(), Contains(StartsWith("loader1.LoadObjectFromFile(")));

  const std::string tooLong = "b" + fits;
  EXPECT_EQ(DMLoad(tooLong.c_str()), 2);
  EXPECT_THAT(withoutConversion(fake::takeMusicLog()),
              ElementsAre("performance1.Stop(null, null, 0, 0)", "segment1.Release()"));
}

// 1764000 bytes at 176400 bytes a second last 10 s, and at 1536 ticks a second that makes 15360.
// The log also fixes the order: repeats and download come before the length is set, and the length
// is read back last.
TEST_F(LoadTest, PcmWaveIsHandedOverAsItsImageWithAnExactDescriptor) {
  initMusic();
  const Bytes file = waveBytes({.byteRate = 176400, .dataSize = 1764000});
  const std::string path = writeTempFile("ten-seconds.wav", file);

  EXPECT_EQ(DMLoad(path.c_str()), 0);
  EXPECT_THAT(fake::takeMusicLog(),
              ElementsAre(conversion(path), "loader1.SetObject(desc)",
                          "loader1.GetObject(same desc, IID_IDirectMusicSegment8) -> segment1",
                          "segment1.SetRepeats(0xffffffff)", "segment1.Download(performance1)",
                          "segment1.SetLength(15360)", "segment1.GetLength()"));
  EXPECT_EQ(DMLen(), 15360);

  const auto& seen = fake::lastSetObject();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->desc.dwSize, 848u);
  EXPECT_EQ(seen->desc.dwValidData, 0x402u);
  EXPECT_TRUE(sameGuid(seen->desc.guidClass, CLSID_DirectMusicSegment));
  EXPECT_EQ(seen->desc.llMemLength, static_cast<LONGLONG>(file.size()));
  // The loader gets the address of the record's own buffer and not of a copy, so that buffer has
  // to outlive the loader's use of it.
  EXPECT_EQ(seen->desc.pbMemData, coreState().musicWave.image.get());
  EXPECT_TRUE(seen->memory == file) << "the image is the file as it lies on disk";

  DMObjectDesc expected;
  // Clearing the whole structure first makes the memcmp below meaningful, since it also compares
  // members that nobody set. The size and the pointer are copied from the descriptor seen because
  // they were checked above.
  std::memset(&expected, 0, sizeof expected);
  expected.dwSize = 848;
  expected.dwValidData = 0x402;
  expected.guidClass = CLSID_DirectMusicSegment;
  expected.llMemLength = seen->desc.llMemLength;
  expected.pbMemData = seen->desc.pbMemData;
  EXPECT_EQ(std::memcmp(&seen->desc, &expected, sizeof expected), 0) << "other members are 0";
}

TEST_F(LoadTest, LengthInTicksFromByteRateAndDataSize) {
  struct Case {
    const char* name;
    std::uint32_t byteRate;
    std::uint32_t dataSize;
    std::int32_t ticks;
  };
  // The ticks are whole milliseconds times 1.536, cut off. For 9 bytes at 9 a second the quotient
  // falls to 999 ms, giving 1534 and not 1536. Two hours are 7200000 ms, whose product with 1536
  // no longer fits 32 bits. 1500000 s would be 2304000000 ticks, above INT32_MAX, so the length
  // stops there. A byte rate of 0 gives length 0 and the load still succeeds.
  const Case cases[] = {
      {"ten seconds", 176400, 1764000, 15360},
      {"double quotient just short of 1000 ms", 9, 9, 1534},
      {"byte rate 0", 0, 100, 0},
      {"two hours, past the 32-bit product", 100, 720000, 11059200},
      {"longer than the largest music time", 1, 1500000, INT32_MAX},
  };
  initMusic();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        writeWave("length.wav", {.byteRate = c.byteRate, .dataSize = c.dataSize});
    EXPECT_EQ(DMLoad(path.c_str()), 0);
    // From the second case on, the log also holds the stop and release of the previous piece, so
    // only the SetLength line is looked for.
    EXPECT_THAT(fake::takeMusicLog(),
                Contains(testing::EndsWith(".SetLength(" + std::to_string(c.ticks) + ")")));
    EXPECT_EQ(DMLen(), c.ticks);
  }
}

TEST_F(LoadTest, EveryRefusalLeavesNoPieceTheLengthAndTheOldPlayingInstance) {
  enum class Name { midi, longMidi, missing, null, written };
  struct Case {
    const char* what;
    Name name;
    Bytes bytes;  // the file written for Name::written
    // The fake call that is made to fail, as a member of the script; null where the name or the
    // file itself causes the refusal.
    HRESULT fake::MusicScript::*refusing;
    std::int32_t result;
    Log loaderCalls;
    bool waveUntouched;  // otherwise musicWave holds as much of the new file as was read
  };
  const Case cases[] = {
      {"loader refuses the MIDI file",
       Name::midi,
       {},
       &fake::MusicScript::loadObjectFromFile,
       2,
       {"loader1.LoadObjectFromFile(CLSID_DirectMusicSegment, IID_IDirectMusicSegment8, "
        "\"refused.mid\") -> failed"},
       true},
      {"MIDI name too long for the wide buffer", Name::longMidi, {}, nullptr, 2, {}, true},
      {"loader refuses the descriptor",
       Name::written,
       waveBytes({}),
       &fake::MusicScript::setObject,
       2,
       {"loader1.SetObject(desc)"},
       false},
      {"loader makes no segment",
       Name::written,
       waveBytes({}),
       &fake::MusicScript::getObject,
       2,
       {"loader1.SetObject(desc)",
        "loader1.GetObject(same desc, IID_IDirectMusicSegment8) -> failed"},
       false},
      {"file does not open", Name::missing, {}, nullptr, 3, {}, false},
      {"null name", Name::null, {}, nullptr, 3, {}, false},
      {"not RIFF",
       Name::written,
       {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
       nullptr,
       3,
       {},
       false},
      {"not WAVE",
       Name::written,
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
       nullptr,
       3,
       {},
       false},
      {"neither PCM nor MP3", Name::written, waveBytes({.formatTag = 2}), nullptr, 3, {}, false},
      {"format too short for the byte rate",
       Name::written,
       waveBytes({.formatSize = 11}),
       nullptr,
       3,
       {},
       false},
      {"no format chunk", Name::written, waveBytes({.formatSize = 0}), nullptr, 3, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from nothing, so that the numbering begins again and the expected names
    // segment1, performance1 and state1 hold every time. The answer of DMBye is ignored because
    // there may be nothing to shut down in the first round.
    DMBye();
    fake::resetMusic();
    initMusic();
    loadWave("old.wav");
    const std::int32_t oldImageSize = coreState().musicWave.imageSize;
    ASSERT_EQ(DMPlay(), 0);
    fake::musicScript().seek = {480};
    ASSERT_EQ(DMPause(), 0);  // resume point 480
    fake::takeMusicLog();

    std::string name;
    switch (c.name) {
      case Name::midi: name = "refused.mid"; break;
      case Name::longMidi: name = std::string(300, 'x') + ".mid"; break;
      case Name::missing: name = test::tempPath("missing.wav"); break;
      case Name::null: break;
      case Name::written: name = writeTempFile("new.wav", c.bytes); break;
    }
    // Set only now, after the old piece is loaded and paused, or the setup itself would be
    // refused.
    if (c.refusing != nullptr) fake::musicScript().*c.refusing = E_FAIL;

    EXPECT_EQ(DMLoad(c.name == Name::null ? nullptr : name.c_str()), c.result);
    // The old piece is stopped and released in all these cases, even when the new name or file
    // turns out to be useless.
    Log expected = {"performance1.Stop(null, null, 0, 0)", "segment1.Release()"};
    expected.insert(expected.end(), c.loaderCalls.begin(), c.loaderCalls.end());
    EXPECT_THAT(withoutConversion(fake::takeMusicLog()), ElementsAreArray(expected));
    // A refused file stays in the record at its full size. For a missing file or a null name the
    // case has no bytes, so the expected size is 0: the old image is gone as well.
    EXPECT_EQ(coreState().musicWave.imageSize,
              c.waveUntouched ? oldImageSize : static_cast<std::int32_t>(c.bytes.size()));

    // No piece: the transport calls nothing; the length and the old instance stay.
    expectNoPieceAnswers();
    EXPECT_EQ(DMLen(), kPieceLength);
    EXPECT_THAT(fake::takeMusicLog(), IsEmpty());
    // The old segment is gone but state1 is still held; the next DMPlay releases it, as the log
    // further down shows.
    EXPECT_THAT(fake::liveMusicObjects(), ElementsAre("loader1", "performance1", "state1"));

    // The resume point went back to 0 with the old piece.
    fake::musicScript() = {};
    loadWave("next.wav");
    ASSERT_EQ(DMPlay(), 0);
    // The start point is 0 and not the 480 of the earlier pause. The new piece is segment2 because
    // no refused load made a segment.
    EXPECT_THAT(fake::takeMusicLog(),
                ElementsAre("state1.Release()", "segment2.SetStartPoint(0)",
                            "performance1.PlaySegment(segment2, 0, 0) -> state2"));
    EXPECT_THAT(fake::musicViolations(), IsEmpty());
  }
}

// The old segment was built on the record's image, which the second load replaces, so it has to be
// released before the loader gets the new one. The live objects at the end show that segment1 did
// not leak.
TEST_F(LoadTest, SameFileTwiceReleasesTheFirstPieceBeforeReadingAgain) {
  initMusic();
  const std::string path = writeWave("twice.wav");
  ASSERT_EQ(DMLoad(path.c_str()), 0);
  fake::takeMusicLog();
  EXPECT_EQ(DMLoad(path.c_str()), 0);
  EXPECT_THAT(fake::takeMusicLog(),
              ElementsAre(conversion(path), "performance1.Stop(null, null, 0, 0)",
                          "segment1.Release()", "loader1.SetObject(desc)",
                          "loader1.GetObject(same desc, IID_IDirectMusicSegment8) -> segment2",
                          "segment2.SetRepeats(0xffffffff)", "segment2.Download(performance1)",
                          testing::StartsWith("segment2.SetLength("), "segment2.GetLength()"));
  EXPECT_THAT(fake::liveMusicObjects(), ElementsAre("loader1", "performance1", "segment2"));
}

TEST_F(LoadTest, MidiAfterWaveLeavesTheWaveRecordAsItWas) {
  initMusic();
  loadWave();
  // The address is compared as well as the size, so a reload of equal length would be noticed too.
  const std::uint8_t* image = coreState().musicWave.image.get();
  const std::int32_t imageSize = coreState().musicWave.imageSize;
  EXPECT_EQ(DMLoad("tune.mid"), 0);
  EXPECT_EQ(coreState().musicWave.image.get(), image);
  EXPECT_EQ(coreState().musicWave.imageSize, imageSize);
}

// An MP3 wave of 200 ms at its own byte rate that decodes to 100 ms of 16-bit stereo PCM.
constexpr WaveLayout kMp3 = {
    .formatTag = 85, .byteRate = 16000, .formatSize = 30, .dataSize = 3200};

// The 17640 decoded bytes last 100 ms at 176400 bytes a second, and 100 times 1.536 is cut to 153
// ticks. Timing by the MP3's own figures, 3200 bytes at 16000 a second, would give 200 ms and 307
// ticks.
TEST_F(LoadTest, Mp3WaveIsHandedOverAsTheRebuiltPcmImageAndTimedByThePcmRate) {
  fake::codecScript().estimate = 17640;
  fake::codecScript().output.assign(17640, 0x5A);
  initMusic();
  EXPECT_EQ(DMLoad(writeWave("song.wav", kMp3).c_str()), 0);
  EXPECT_THAT(withoutConversion(fake::takeMusicLog()),
              ElementsAre("loader1.SetObject(desc)",
                          "loader1.GetObject(same desc, IID_IDirectMusicSegment8) -> segment1",
                          "segment1.SetRepeats(0xffffffff)", "segment1.Download(performance1)",
                          "segment1.SetLength(153)", "segment1.GetLength()"));
  EXPECT_THAT(fake::codecCalls(),
              Contains(testing::Field(&fake::AcmCall::op, fake::AcmOp::Convert)));

  const auto& seen = fake::lastSetObject();
  ASSERT_TRUE(seen.has_value());
  // The image is the 44-byte header plus the decoded samples; the size of the MP3 file no longer
  // shows anywhere.
  ASSERT_EQ(seen->desc.llMemLength, 17640 + 44);
  EXPECT_EQ(seen->desc.llMemLength, coreState().musicWave.imageSize);
  EXPECT_EQ(seen->desc.pbMemData, coreState().musicWave.image.get());
  EXPECT_EQ(std::memcmp(seen->memory.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(seen->memory.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(seen->memory[44], 0x5A) << "the decoded samples follow the 44-byte header";
}

TEST_F(LoadTest, Mp3ThatDoesNotConvertIsRefusedWith3BeforeTheLoaderSeesIt) {
  struct Case {
    const char* what;
    MMRESULT fake::CodecScript::*failing;
    MMRESULT answer;
  };
  const Case cases[] = {
      {"no PCM format suggested", &fake::CodecScript::suggestResult, MMSYSERR_ERROR},
      {"no codec for the conversion", &fake::CodecScript::openResult, ACMERR_NOTPOSSIBLE},
      {"stream does not open", &fake::CodecScript::openResult, MMSYSERR_NOMEM},
  };
  initMusic();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset, the failure scripted for one case would carry over into the next and hide
    // which step refuses.
    fake::resetCodec();
    fake::codecScript().*c.failing = c.answer;
    EXPECT_EQ(DMLoad(writeWave("bad.mp3.wav", kMp3).c_str()), 3);
    // No piece was loaded before, so there is not even a stop or a release to log; DMPlay then
    // answers 1 for no piece.
    EXPECT_THAT(withoutConversion(fake::takeMusicLog()), IsEmpty());
    EXPECT_EQ(DMPlay(), 1);
  }
}

}  // namespace
}  // namespace velmora::test
