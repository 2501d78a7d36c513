/*
 * Checks the sound side of the player: wave files written, read back and converted, the generated
 * demo tone and tune, and the texts given to result numbers. The wave cases go through real files
 * at paths from test::tempPath. The tune is not compared with stored bytes but walked event by
 * event with a small MIDI reader, so its notes may change as long as its structure holds. The
 * cases share no state and need no order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "riff.h"
#include "status.h"
#include "tune.h"
#include "wav.h"

namespace velmora::play {
namespace {

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Wave, WrittenPcmReadsBackWithItsFormat) {
  auto path = test::tempPath("pcm.wav");
  const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
  ASSERT_TRUE(writeWav16(path.string(), 22050, 2, samples));
  WaveFormat format;
  auto back = readWav16(path.string(), &format);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, samples);
  EXPECT_EQ(format.tag, 1);
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.rate, 22050u);
  EXPECT_EQ(loadedBlockAlign(format), 4u);
  std::filesystem::remove(path);
}

TEST(Wave, BlockAlignOfMpegWaveIsThatOfItsDecodedPcm) {
  // RIFF/WAVE, a chunk to skip (odd size, padded), then fmt with tag 85, 2 channels, block align 1.
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes, where a plain literal would end at the first. The
  // LIST size says 3, yet four bytes follow, so a reader that forgets the padding looks for "fmt "
  // one byte too early. The rate bytes 44 AC 00 00 are little-endian 0xAC44, which is 44100.
  const std::string file = "RIFF\x40\0\0\0WAVE"s + "LIST\x03\0\0\0abc\0"s +
                           "fmt \x10\0\0\0\x55\0\x02\0\x44\xac\0\0\0\x7d\0\0\x01\0\0\0"s;
  auto path = test::tempPath("mp3.wav");
  writeBytes(path, file);
  auto format = readWaveFormat(path.string());
  ASSERT_TRUE(format);
  EXPECT_EQ(format->tag, 85);
  EXPECT_EQ(format->rate, 44100u);
  // Two channels of two bytes make 4, whatever block align the MPEG header gives.
  EXPECT_EQ(loadedBlockAlign(*format), 4u);
  EXPECT_FALSE(readWav16(path.string(), nullptr));
  writeBytes(path, "RIFX");
  EXPECT_FALSE(readWaveFormat(path.string()));
  std::filesystem::remove(path);
}

TEST(Wave, FloatCaptureBecomesClipped16BitPcm) {
  auto raw = test::tempPath("capture.f32");
  auto wav = test::tempPath("capture.wav");
  // Three stereo frames and a stray half frame that is dropped.
  const float values[] = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 0.25f};
  // Seven floats at two channels make three whole frames, and the seventh, 0.25, has no partner.
  writeBytes(raw, std::string(reinterpret_cast<const char*>(values), sizeof values));
  std::string error;
  ASSERT_TRUE(convertFloatCapture(raw.string(), wav.string(), 48000, 2, error)) << error;
  WaveFormat format;
  auto samples = readWav16(wav.string(), &format);
  ASSERT_TRUE(samples);
  EXPECT_EQ(format.rate, 48000u);
  EXPECT_EQ(format.channels, 2);
  // Full scale is 32767 both ways, so -1.0 gives -32767 and not -32768. 0.5 gives 16383.5, rounded
  // to 16384, and 2.0 and -3.0 stop at the limits.
  EXPECT_EQ(*samples, (std::vector<std::int16_t>{0, 32767, -32767, 16384, 32767, -32767}));
  EXPECT_FALSE(convertFloatCapture((raw.string() + ".missing"), wav.string(), 48000, 2, error));
  std::filesystem::remove(raw);
  std::filesystem::remove(wav);
}

TEST(DemoSounds, LoopToneJoinsItsEndToItsStart) {
  std::vector<std::int16_t> tone = makeLoopTone();
  ASSERT_EQ(tone.size(), kDemoRate);
  int largestStep = 0;
  for (std::size_t i = 1; i < tone.size(); ++i)
    largestStep = std::max(largestStep, std::abs(tone[i] - tone[i - 1]));
  // On repeat the last sample is followed by the first. That step may be no larger than the
  // largest one inside the tone, or the seam would be heard as a click.
  EXPECT_LE(std::abs(tone.front() - tone.back()), largestStep);
}

// Reads a variable-length quantity; false past the end.
bool readVarLen(const std::string& s, std::size_t& at, std::uint32_t& value) {
  value = 0;
  // Each byte gives seven bits, highest first, and a set top bit says another follows: 81 48 is 1
  // * 128 + 72 = 200. Four bytes are the limit, so a fourth with its top bit set also returns
  // false.
  for (int i = 0; i < 4 && at < s.size(); ++i) {
    auto byte = static_cast<unsigned char>(s[at++]);
    value = (value << 7) | (byte & 0x7Fu);
    if ((byte & 0x80u) == 0) return true;
  }
  return false;
}

// The whole tune and the shortest, which keeps the closing bar: each ends with a rest in which
// its last notes die away.
TEST(DemoSounds, TuneIsAWellFormedFormat0FileEndingInARest) {
  for (int bars : {kTuneBars, 1}) {
    SCOPED_TRACE(bars);
    const std::string midi = makeTune(bars);
    // The 14 bytes of the header chunk and the 8 that open the track must be there before u8
    // indexes them.
    ASSERT_GE(midi.size(), 22u);
    auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(midi[i]); };
    ASSERT_EQ(midi.substr(0, 4), "MThd");
    EXPECT_EQ(u8(9), 0);   // format 0
    EXPECT_EQ(u8(11), 1);  // one track
    const unsigned division = u8(12) << 8 | u8(13);
    ASSERT_EQ(midi.substr(14, 4), "MTrk");
    const std::size_t length =
        std::size_t{u8(18)} << 24 | std::size_t{u8(19)} << 16 | u8(20) << 8 | u8(21);
    // The track's big-endian length has to reach exactly to the end of the file.
    ASSERT_EQ(22 + length, midi.size());

    std::size_t at = 22;
    std::uint32_t tick = 0, lastNoteOff = 0, lastKey = 0;
    bool tempo = false, program = false, ended = false;
    int notesOn = 0, notesOff = 0;
    while (at < midi.size() && !ended) {
      std::uint32_t delta;
      ASSERT_TRUE(readVarLen(midi, at, delta));
      tick += delta;
      const unsigned status = u8(at++);
      // A data byte here would mean running status, which this reader does not follow.
      ASSERT_GE(status, 0x80u) << "every event carries its status byte";
      if (status == 0xFF) {
        const unsigned type = u8(at++);
        std::uint32_t size;
        ASSERT_TRUE(readVarLen(midi, at, size));
        // Or-ing keeps a tempo event once seen, while ended takes the type of the latest meta
        // event and so stops the loop at end of track.
        tempo |= type == 0x51 && size == 3;
        ended = type == 0x2F;
        at += size;
      } else if ((status & 0xF0) == 0xC0) {
        program = true;
        // A program change carries one data byte, a note two: key and velocity.
        at += 1;
      } else {
        ASSERT_TRUE((status & 0xF0) == 0x90 || (status & 0xF0) == 0x80);
        // A note-on of velocity 0 would count as on, so the equal totals below hold only if notes
        // end with a real note-off.
        if ((status & 0xF0) == 0x90) {
          ++notesOn;
          // Channel 0 carries the melody, so lastKey ends as its closing note; 84 is 7 * 12, a C.
          if ((status & 0x0F) == 0) lastKey = u8(at);
        } else {
          ++notesOff;
          lastNoteOff = tick;
        }
        at += 2;
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(at, midi.size());
    EXPECT_EQ(tick, static_cast<std::uint32_t>(tuneQuarters(bars)) * division);
    EXPECT_LE(lastNoteOff + kTuneRestQuarters * division, tick);
    EXPECT_EQ(lastKey, 84u) << "the melody closes on its C";
    EXPECT_TRUE(tempo);
    EXPECT_TRUE(program);
    EXPECT_GE(notesOn, 3 * bars);
    EXPECT_EQ(notesOn, notesOff);
  }
}

// The numbers as hosts see them: each failure of a function has a text of its own, and a number
// the function does not give (another function's, or success) has none.
TEST(ResultMeanings, EachFailureHasItsOwnTextAndNoOtherNumberHasOne) {
  struct Case {
    const char* function;
    std::string (*meaning)(std::int32_t);
    std::set<std::int32_t> failures;
  };
  const Case cases[] = {
      {"DSInit", dsInitMeaning, {1, 2, 3}},
      {"DSLoad", dsLoadMeaning, {3, 4, 5}},
      {"DMInit", dmInitMeaning, {1}},
      {"DMLoad", dmLoadMeaning, {2, 3}},
  };
  const std::string unexpected = "unexpected result";
  for (const Case& c : cases) {
    std::set<std::string> texts;
    // The range runs past the listed failures on both sides, so 0, a negative and larger numbers
    // are tried too.
    for (std::int32_t result = -1; result <= 8; ++result) {
      const std::string text = c.meaning(result);
      if (c.failures.count(result) != 0) {
        EXPECT_NE(text, unexpected) << c.function << " " << result;
        // insert reports false for a text already there. The set is new for each function, so two
        // functions may share a wording.
        EXPECT_TRUE(texts.insert(text).second) << c.function << " " << result << ": " << text;
      } else {
        EXPECT_EQ(text, unexpected) << c.function << " " << result;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::play
