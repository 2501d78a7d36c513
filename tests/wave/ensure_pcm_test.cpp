/*
 * Checks how EnsurePcm treats a wave record: PCM passes as it is, formats it cannot take are
 * refused untouched, and MPEG Layer-3 is converted through a scripted fake codec. fill builds the
 * record, the script decides what each codec call answers, and the calls the fake recorded are
 * then compared with the record's new state. Script and calls are shared state, so they are reset
 * before each test and, in the tests that loop over cases, before each case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "fake_codec.h"
#include "platform/file.h"
#include "riff.h"
#include "wave/wave_file.h"

namespace velmora::test {
namespace {

using fake::AcmOp;

// Each block exactly as large as its content, so a read past one is caught; from the block
// allocator, as the reader's own are, so the record frees it as it frees those.
Block exactBlock(const Bytes& bytes) {
  Block block(static_cast<std::uint8_t*>(platform::allocateBlock(bytes.size())));
  // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

// No format leaves formatBlock and formatSize as they were, while an empty one stores a block with
// size 0; the tests tell the two apart. dataRead is not set here, so a test that needs it sets it.
void fill(WaveFile& record, const std::optional<Bytes>& format, const Bytes& data,
          const Bytes& image) {
  if (format) {
    record.formatBlock = exactBlock(*format);
    record.formatSize = static_cast<std::uint32_t>(format->size());
  }
  record.dataBlock = exactBlock(data);
  record.dataSize = static_cast<std::int32_t>(data.size());
  record.image = exactBlock(image);
  record.imageSize = static_cast<std::int32_t>(image.size());
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes bytesOf(const Block& block, std::size_t n) { return Bytes(block.get(), block.get() + n); }

// The structure is packed to 18 bytes, so the copy has no padding and can be compared byte for
// byte with a format block.
Bytes bytesOf(const WAVEFORMATEX& format) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&format);
  return Bytes(p, p + sizeof format);
}

std::vector<AcmOp> opsOf(const std::vector<fake::AcmCall>& calls) {
  std::vector<AcmOp> ops;
  ops.reserve(calls.size());
  for (const auto& call : calls) ops.push_back(call.op);
  return ops;
}

// The whole conversation of a conversion. A failure at Convert is expected to give this same list,
// because the header is still unprepared and the stream still closed.
const std::vector<AcmOp> kAllOps = {AcmOp::FormatSuggest, AcmOp::StreamOpen, AcmOp::StreamSize,
                                    AcmOp::PrepareHeader, AcmOp::Convert,    AcmOp::UnprepareHeader,
                                    AcmOp::Close};

class EnsurePcmTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::resetCodec(); }
  fake::CodecScript& script() { return fake::codecScript(); }
};

TEST_F(EnsurePcmTest, PcmRecordPassesUntouched) {
  WaveFile record;
  fill(record, waveFormat(1), ramp(10), ramp(64));
  // The addresses are kept because equal contents would not show that a block had been replaced by
  // a copy.
  const auto* format = record.formatBlock.get();
  const auto* data = record.dataBlock.get();
  const auto* image = record.image.get();

  EXPECT_EQ(EnsurePcm(record), 0);
  EXPECT_EQ(record.formatBlock.get(), format);
  EXPECT_EQ(record.dataBlock.get(), data);
  EXPECT_EQ(record.image.get(), image);
  EXPECT_EQ(record.formatSize, 18u);
  EXPECT_EQ(record.dataSize, 10);
  EXPECT_EQ(record.imageSize, 64);
  EXPECT_TRUE(fake::codecCalls().empty());
}

TEST_F(EnsurePcmTest, RefusesOtherFormatsAndIncompleteFormatBlocksUntouched) {
  auto withTag = [](std::uint16_t tag) { return waveFormat(tag); };
  Bytes mp3MissingExtra = waveFormat(85, {1, 2, 3, 4});
  mp3MissingExtra.resize(21);  // cbSize says 4, only 3 follow
  Bytes mp3WithoutCbSize = waveFormat(85);
  // Cut to 16 bytes, the block has lost cbSize itself, unlike the 18-byte case below, which
  // declares 4 extra bytes and holds none.
  mp3WithoutCbSize.resize(16);
  Bytes mp3WithoutExtra = waveFormat(85, {1, 2, 3, 4});
  mp3WithoutExtra.resize(18);
  const struct {
    const char* name;
    std::optional<Bytes> format;
  } cases[] = {
      {"tag 0", withTag(0)},
      {"tag 2", withTag(2)},
      {"tag 3", withTag(3)},
      {"tag 0x0155: 85 in the low byte only", withTag(0x0155)},
      {"tag 0x0100: 1 in the high byte only", withTag(0x0100)},
      {"tag 0xFFFF", withTag(0xFFFF)},
      {"no format block", std::nullopt},
      {"an empty format block", Bytes{}},
      {"a one-byte format block", Bytes{85}},
      {"MPEG Layer-3 in 16 bytes", mp3WithoutCbSize},
      {"MPEG Layer-3 in 18 bytes, cbSize 4", mp3WithoutExtra},
      {"MPEG Layer-3 one byte short of cbSize", mp3MissingExtra},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::resetCodec();
    WaveFile record;
    fill(record, c.format, ramp(10), ramp(30));
    const auto* format = record.formatBlock.get();
    const auto* data = record.dataBlock.get();
    const auto* image = record.image.get();

    // The same 7 is returned when the codec finds the conversion impossible, but here the codec
    // must not have been called at all.
    EXPECT_EQ(EnsurePcm(record), 7);
    EXPECT_EQ(record.formatBlock.get(), format);
    EXPECT_EQ(record.dataBlock.get(), data);
    EXPECT_EQ(record.image.get(), image);
    EXPECT_EQ(record.formatSize, c.format ? c.format->size() : 0u);
    EXPECT_EQ(record.dataSize, 10);
    EXPECT_EQ(record.imageSize, 30);
    EXPECT_TRUE(fake::codecCalls().empty());
  }
}

// An MPEG Layer-3 record whose format block is exactly 18 bytes and its cbSize.
const Bytes kMp3Format = waveFormat(85, {1, 0, 2, 0, 3, 0});
// Starts at 40 where the scripted output starts at 7, so source bytes passed off as converted ones
// would show.
const Bytes kMp3Data = ramp(300, 40);
// Mono at 11025 Hz, 2 bytes a frame, so 22050 bytes a second. It differs from the stereo 22050 Hz
// source, so a result copied from the source format fails.
const WAVEFORMATEX kSuggested{1, 1, 11025, 22050, 2, 16, 0};

class ConvertToPcmTest : public EnsurePcmTest {
 protected:
  // The base reset comes first, so that it cannot undo the script set after it. Tests with several
  // cases call this again to start each one from a working conversion and a freshly filled record.
  void SetUp() override {
    EnsurePcmTest::SetUp();
    script().suggested = kSuggested;
    script().estimate = 4096;
    script().output = ramp(1001, 7);  // odd, and far below the estimate
    fill(record, kMp3Format, kMp3Data, ramp(500));
  }
  WaveFile record;
};

TEST_F(ConvertToPcmTest, RebuildsTheRecordFromWhatTheCodecWrote) {
  ASSERT_EQ(EnsurePcm(record), 0);

  ASSERT_NE(record.formatBlock, nullptr);
  EXPECT_EQ(record.formatSize, 16u);
  EXPECT_EQ(record.formatBlockSize, 18u) << "the block keeps cbSize beyond the image's 16 bytes";
  EXPECT_EQ(bytesOf(record.formatBlock, 18), bytesOf(kSuggested));
  EXPECT_EQ(record.dataSize, 1001) << "dataSize is what the codec wrote, not the estimate";
  EXPECT_EQ(bytesOf(record.dataBlock, 1001), script().output);
  // 12 bytes of RIFF header, 24 of format chunk, 8 of data chunk header and 1001 samples bytes
  // make 1045.
  ASSERT_EQ(record.imageSize, 1045);

  Bytes expected;
  putText(expected, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 1045 - 8 = 1037.
  put32(expected, 1001 + 36);
  putText(expected, "WAVEfmt ");
  put32(expected, 16);
  const Bytes pcm = bytesOf(kSuggested);
  // The image takes 16 of the 18 format bytes; cbSize stays in the record's block only.
  expected.insert(expected.end(), pcm.begin(), pcm.begin() + 16);
  putText(expected, "data");
  put32(expected, 1001);
  expected.insert(expected.end(), script().output.begin(),
                  script().output.end());  // and no pad byte
  EXPECT_EQ(bytesOf(record.image, 1045), expected);
  // The samples must have a block of their own, not point into the image behind its 44 header
  // bytes, as each block is freed separately.
  EXPECT_NE(record.image.get() + 44, record.dataBlock.get());
}

// A slot's load asks for the samples only: the same record, no whole-file image.
TEST_F(ConvertToPcmTest, WithoutAnImageTheRecordHoldsTheSamplesOnly) {
  ASSERT_EQ(EnsurePcm(record, PcmImage::none), 0);
  EXPECT_EQ(record.formatSize, 16u);
  EXPECT_EQ(bytesOf(record.formatBlock, 18), bytesOf(kSuggested));
  EXPECT_EQ(record.dataSize, 1001);
  EXPECT_EQ(bytesOf(record.dataBlock, 1001), script().output);
  // The block must have kFrameRoom bytes to spare behind the samples, beyond what dataSize counts.
  EXPECT_GE(record.dataBlockSize, std::size_t{1001} + kFrameRoom);
  EXPECT_EQ(record.image, nullptr);
  EXPECT_EQ(record.imageSize, 0);
}

TEST_F(ConvertToPcmTest, CallsTheCodecOnceEachInOrderWithTheWholeData) {
  // Taken before the call, which puts a new format block in the record; afterwards it serves only
  // as an address to compare.
  const auto* sourceFormat = record.formatBlock.get();
  ASSERT_EQ(EnsurePcm(record), 0);
  const auto& calls = fake::codecCalls();
  ASSERT_EQ(opsOf(calls), kAllOps);

  const auto& suggest = calls[0];
  EXPECT_EQ(suggest.driver, nullptr);
  EXPECT_EQ(static_cast<const void*>(suggest.sourcePointer), sourceFormat);
  EXPECT_EQ(suggest.sourceFormat, kMp3Format);
  WAVEFORMATEX pcmOnly{};
  pcmOnly.wFormatTag = 1;
  EXPECT_EQ(bytesOf(suggest.destFormat), bytesOf(pcmOnly))
      << "the destination carries only the PCM tag";
  // The codec writes its suggestion straight into the block the record ends up owning.
  EXPECT_EQ(static_cast<const void*>(suggest.destPointer), record.formatBlock.get());
  EXPECT_EQ(suggest.destSize, 18u);
  EXPECT_EQ(suggest.flags, ACM_FORMATSUGGESTF_WFORMATTAG);

  const auto& open = calls[1];
  EXPECT_TRUE(open.streamPlace);
  EXPECT_EQ(open.driver, nullptr);
  EXPECT_EQ(open.sourcePointer, suggest.sourcePointer);
  EXPECT_EQ(open.destPointer, suggest.destPointer);
  EXPECT_EQ(bytesOf(open.destFormat), bytesOf(kSuggested));
  EXPECT_EQ(open.filter, nullptr);
  EXPECT_EQ(open.callback, 0u);
  EXPECT_EQ(open.instance, 0u);
  EXPECT_EQ(open.flags, ACM_STREAMOPENF_NONREALTIME);

  const auto& size = calls[2];
  EXPECT_EQ(size.input, kMp3Data.size());
  EXPECT_TRUE(size.outputPlace);
  EXPECT_EQ(size.flags, ACM_STREAMSIZEF_SOURCE);

  // From StreamSize on, each call must carry the opened stream. The size call fits the zero-flags
  // check too, since ACM_STREAMSIZEF_SOURCE is 0.
  for (std::size_t i = 2; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].stream, fake::fakeStream());
    EXPECT_EQ(calls[i].flags, 0u);
  }
  const AcmStreamHeader& prepared = calls[3].header;
  // With 4-byte pointers the header has eleven 4-byte members and ten reserved DWORDs: 21 x 4 =
  // 84.
  EXPECT_EQ(prepared.cbStruct, 84u);
  EXPECT_EQ(prepared.cbSrcLength, kMp3Data.size());
  // Only checked for null, because record.dataBlock now holds the output; the source bytes
  // themselves are compared through sourceData at the end.
  EXPECT_NE(prepared.pbSrc, nullptr);
  EXPECT_EQ(prepared.pbDst, record.dataBlock.get());
  EXPECT_EQ(prepared.cbDstLength, 4096u);
  EXPECT_EQ(prepared.fdwStatus, 0u);
  EXPECT_EQ(prepared.dwUser, 0u);
  EXPECT_EQ(prepared.cbSrcLengthUsed, 0u);
  EXPECT_EQ(prepared.dwSrcUser, 0u);
  EXPECT_EQ(prepared.cbDstLengthUsed, 0u);
  EXPECT_EQ(prepared.dwDstUser, 0u);
  for (DWORD reserved : prepared.dwReservedDriver) EXPECT_EQ(reserved, 0u);
  // Convert and unprepare must get the very header that was prepared, not a copy.
  EXPECT_EQ(calls[4].headerPointer, calls[3].headerPointer);
  EXPECT_EQ(calls[5].headerPointer, calls[3].headerPointer);
  EXPECT_EQ(calls[4].sourceData, kMp3Data);
}

// A format block whose byte rate gives the codec less than a byte a frame reaches it with the
// byte rate of the first frame header (a codec divides by it); one that is whole, as it is.
TEST_F(ConvertToPcmTest, TheCodecGetsAByteRateItCanDivideBy) {
  const Bytes mpeg1At128 = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz
  const Bytes mpeg2At64 = {0xFF, 0xF3, 0x80, 0x64};   // MPEG-2 Layer III, 64 kbit/s, 22050 Hz
  const Bytes layer2 = {0xFF, 0xFD, 0x90, 0x64};      // Layer II: no Layer III frame
  // The bitrate index is 0, so this header names no rate to take, and the search must pass over
  // it.
  const Bytes freeFormat = {0xFF, 0xFB, 0x00, 0x64};
  // A byte rate is usable if byteRate x 1152 / rate is at least 1: 39 x 1152 = 44928 reaches
  // 44100, 38 x 1152 = 43776 does not. 9 << 25 times 1152 is 81 x 2^32, which is 0 in 32 bits. The
  // expected rates are bits over 8: 128 kbit/s gives 16000, and the fallbacks of 32 and 8 kbit/s
  // give 4000 and 1000.
  const struct {
    const char* name;
    std::uint32_t rate;
    std::uint32_t byteRate;
    Bytes data;
    std::optional<std::uint32_t> passed;  // nullopt: the file's own block, unchanged
  } cases[] = {
      {"a whole block", 44100, 16000, mpeg1At128, std::nullopt},
      {"a low but usable byte rate", 44100, 39, mpeg1At128, std::nullopt},
      {"byte rate 0, as ffmpeg writes it", 44100, 0, mpeg1At128, 16000},
      {"byte rate 38: 38 x 1152 / 44100 is 0", 44100, 38, mpeg1At128, 16000},
      {"a byte rate whose product with 1152 wraps to 0 in 32 bits", 44100, 9u << 25, mpeg1At128,
       16000},
      {"the header behind other bytes", 44100, 0, concat(ramp(9), mpeg2At64), 8000},
      {"no Layer III header: the lowest MPEG-1 rate", 44100, 0, concat(layer2, freeFormat), 4000},
      {"no header at 22050 Hz: the lowest MPEG-2 rate", 22050, 0, ramp(40), 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const Bytes format =
        waveFormatEx({.tag = 85, .channels = 2, .rate = c.rate, .bits = 0, .byteRate = c.byteRate},
                     {1, 0, 2, 0, 0, 0, 0x80, 4, 1, 0, 0x71, 5});
    WaveFile source;
    fill(source, format, c.data, ramp(60));
    source.dataRead = static_cast<std::uint32_t>(c.data.size());
    const auto* fileFormat = source.formatBlock.get();

    ASSERT_EQ(EnsurePcm(source), 0);
    const auto& calls = fake::codecCalls();
    ASSERT_GE(calls.size(), 2u);
    Bytes expected = format;
    if (c.passed) {
      Bytes rate;
      put32(rate, *c.passed);
      // The byte rate sits at offset 8, behind the tag, the channel count and the 4-byte sample
      // rate; all other bytes must stay as the file had them.
      std::copy(rate.begin(), rate.end(), expected.begin() + 8);
      // A corrected format has to be a copy, so the address differs from the file's block.
      EXPECT_NE(static_cast<const void*>(calls[0].sourcePointer), fileFormat);
    } else {
      EXPECT_EQ(static_cast<const void*>(calls[0].sourcePointer), fileFormat);
    }
    EXPECT_EQ(calls[0].sourceFormat, expected);
    EXPECT_EQ(calls[1].sourceFormat, expected);
  }
}

// Success rests on the stored estimate and the bytes written, not on these return codes; the
// estimate is still 4096 here, whereas a missing or zero one fails in the next test.
TEST_F(ConvertToPcmTest, TheResultsOfSizePrepareUnprepareAndCloseAreNotExamined) {
  script().sizeResult = MMSYSERR_ERROR;
  script().prepareResult = MMSYSERR_INVALPARAM;
  script().unprepareResult = MMSYSERR_INVALHANDLE;
  script().closeResult = MMSYSERR_ERROR;
  EXPECT_EQ(EnsurePcm(record), 0);
  EXPECT_EQ(record.dataSize, 1001);
}

TEST_F(ConvertToPcmTest, AFailureLeavesTheNewFormatBlockOnly) {
  WAVEFORMATEX tagOnly{};
  tagOnly.wFormatTag = 1;
  const std::vector<AcmOp> upToOpen = {AcmOp::FormatSuggest, AcmOp::StreamOpen};
  // Each case spoils one step of a working conversion. The result is 6 without a suggested format,
  // 7 if no codec can convert, and 4 for the other failures; once the stream is open, the
  // remaining calls are all made, even with an estimate of 0.
  const struct {
    const char* name;
    std::function<void(fake::CodecScript&)> setUp;
    std::int32_t result;
    std::vector<AcmOp> ops;
    WAVEFORMATEX format;
  } cases[] = {
      {"no PCM format suggested",
       [](auto& s) {
         s.suggestResult = MMSYSERR_ERROR;
         // With nothing suggested, the destination keeps just the tag EnsurePcm put there, hence
         // tagOnly.
         s.suggested.reset();
       },
       6,
       {AcmOp::FormatSuggest},
       tagOnly},
      {"no codec can convert", [](auto& s) { s.openResult = ACMERR_NOTPOSSIBLE; }, 7, upToOpen,
       kSuggested},
      {"the stream does not open", [](auto& s) { s.openResult = MMSYSERR_NOMEM; }, 4, upToOpen,
       kSuggested},
      {"the conversion fails", [](auto& s) { s.convertResult = MMSYSERR_ERROR; }, 4, kAllOps,
       kSuggested},
      {"the conversion writes nothing", [](auto& s) { s.output.clear(); }, 4, kAllOps, kSuggested},
      {"an estimate of 0", [](auto& s) { s.estimate = 0; }, 4, kAllOps, kSuggested},
      {"no estimate stored", [](auto& s) { s.estimate.reset(); }, 4, kAllOps, kSuggested},
      {"the codec reports more than the block holds", [](auto& s) { s.reportedUsed = 4097; }, 4,
       kAllOps, kSuggested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setUp(script());

    EXPECT_EQ(EnsurePcm(record), c.result);
    EXPECT_EQ(opsOf(fake::codecCalls()), c.ops);
    ASSERT_NE(record.formatBlock, nullptr);
    EXPECT_EQ(bytesOf(record.formatBlock, 18), bytesOf(c.format));
    // The new block remains but its size reads 0, so a non-null formatBlock does not mean that the
    // conversion succeeded. The source data and image are gone by then, so the record cannot be
    // tried again without refilling.
    EXPECT_EQ(record.formatSize, 0u);
    EXPECT_EQ(record.dataBlock, nullptr);
    EXPECT_EQ(record.dataSize, 0);
    EXPECT_EQ(record.image, nullptr);
    EXPECT_EQ(record.imageSize, 0);
  }
}

}  // namespace
}  // namespace velmora::test
