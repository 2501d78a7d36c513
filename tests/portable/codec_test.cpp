// The MP3 codec over libmpg123: format suggestion, stream checks, a gapless one-shot
// conversion, and data that holds no MP3 at all.
#include <ostream>
#include <random>
#include <string>

#include "mp3_fixture.h"
#include "platform/codec.h"

namespace velmora::testing {
namespace {

// What one conversion gave. If the open failed, only `open` means anything and the rest keeps its
// defaults. `pcm` has the estimated size, so its valid part is the first header.cbDstLengthUsed
// bytes. Read only the lengths from `header`: its pbSrc pointed into convert's own parameter,
// which is gone after the return.
struct Converted {
  MMRESULT open = 0;
  DWORD estimate = 0;
  AcmStreamHeader header{};
  std::vector<std::uint8_t> pcm;
};

// Runs the whole sequence once: suggest a PCM format, open, ask for the output size, prepare,
// convert, unprepare, close. A refused open is returned for the caller to judge, while a failure
// in any other step is recorded against the test here.
Converted convert(const Layer3Format& source, std::vector<std::uint8_t> data) {
  Converted r;
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  // The flag makes the tag already set in `pcm` a condition, so the suggestion fills in the rest
  // of a PCM format.
  EXPECT_EQ(platform::acmFormatSuggest(nullptr, &source.wfx, &pcm, 18,
                                       ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
  HACMSTREAM stream = nullptr;
  r.open = platform::acmStreamOpen(&stream, nullptr, &source.wfx, &pcm, nullptr, 0, 0,
                                   ACM_STREAMOPENF_NONREALTIME);
  if (r.open != MMSYSERR_NOERROR) return r;
  const auto size = static_cast<DWORD>(data.size());
  // Turns the source's byte count into an output size. The buffer is allocated from it and there
  // is only one convert call, so too low an estimate would lose the end of the sound.
  EXPECT_EQ(platform::acmStreamSize(stream, size, &r.estimate, ACM_STREAMSIZEF_SOURCE),
            MMSYSERR_NOERROR);
  r.pcm.assign(r.estimate, 0);
  r.header.cbStruct = kAcmStreamHeaderSize;
  r.header.pbSrc = data.data();
  r.header.cbSrcLength = size;
  r.header.pbDst = r.pcm.data();
  r.header.cbDstLength = r.estimate;
  // ACM wants a header prepared before it is converted, and unprepared before its buffers are
  // freed or the stream is closed.
  EXPECT_EQ(platform::acmStreamPrepareHeader(stream, &r.header, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::acmStreamConvert(stream, &r.header, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::acmStreamUnprepareHeader(stream, &r.header, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::acmStreamClose(stream, 0), MMSYSERR_NOERROR);
  return r;
}

struct Source {
  WORD channels;
  DWORD rate;
  DWORD kbps;
  // As the case's name: stereo_44100_128k.
  std::string name() const {
    return std::string(channels == 1 ? "mono" : "stereo") + "_" + std::to_string(rate) + "_" +
           std::to_string(kbps) + "k";
  }
  // GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
  // the struct.
  friend void PrintTo(const Source& s, std::ostream* out) { *out << s.name(); }
};

class Mp3ConversionTest : public ::testing::TestWithParam<Source> {};

TEST_P(Mp3ConversionTest, DecodesGaplessToTheSourcesFormatAndLength) {
  const Source s = GetParam();
  // At 44100 Hz this is 22050 + 777 = 22827 frames, which is 19 MP3 frames of 1152 and 939 samples
  // over. The encoder has to pad the last one, and a gapless decode has to drop that padding
  // again.
  const std::size_t frames = s.rate / 2 + 777;  // not a whole number of MP3 frames
  const auto pcm = chirp(frames, s.channels, s.rate);
  const std::string name = "chirp" + std::to_string(s.rate) + "x" + std::to_string(s.channels);
  const auto mp3 = encodeMp3(pcm, s.channels, s.rate, s.kbps, name);
  ASSERT_FALSE(mp3.empty()) << "lame failed";

  const Layer3Format source = layer3Format(s.channels, s.rate, s.kbps);
  WAVEFORMATEX suggested{};
  suggested.wFormatTag = WAVE_FORMAT_PCM;
  ASSERT_EQ(platform::acmFormatSuggest(nullptr, &source.wfx, &suggested, 18,
                                       ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
  EXPECT_EQ(suggested.nChannels, s.channels);
  EXPECT_EQ(suggested.nSamplesPerSec, s.rate);
  // The output is 16-bit whatever the source, so a stereo frame is 4 bytes and 44100 Hz gives
  // 176400 bytes a second.
  EXPECT_EQ(suggested.wBitsPerSample, 16);
  EXPECT_EQ(suggested.nBlockAlign, 2 * s.channels);
  EXPECT_EQ(suggested.nAvgBytesPerSec, s.rate * 2 * s.channels);

  const Converted r = convert(source, mp3);
  ASSERT_EQ(r.open, MMSYSERR_NOERROR);
  // The single call must take in the whole stream, as nothing is fed a second time.
  EXPECT_EQ(r.header.cbSrcLengthUsed, mp3.size());
  EXPECT_GE(r.estimate, r.header.cbDstLengthUsed);
  const std::size_t decodedFrames = r.header.cbDstLengthUsed / (2u * s.channels);
  // The length may be off by up to 1152 frames; the start is held to an exact match by the lag
  // search below.
  EXPECT_NEAR(static_cast<double>(decodedFrames), static_cast<double>(frames), 1152.0);

  // Aligned: the decode matches the source best with no lag at all.
  std::vector<std::int16_t> out(decodedFrames * s.channels);
  std::memcpy(out.data(), r.pcm.data(), out.size() * 2);
  // Sums the squared differences of the first channel with the decode shifted by `lag`. Leaving
  // out 2000 frames at each end keeps i + lag inside the buffer for shifts up to 1200 either way.
  // A negative lag wraps when cast to size_t, but the unsigned addition wraps back to the intended
  // index.
  auto error = [&](long lag) {
    double e = 0.0;
    for (std::size_t i = 2000; i + 2000 < std::min(frames, decodedFrames); ++i) {
      const double d = out[(i + static_cast<std::size_t>(lag)) * s.channels] - pcm[i * s.channels];
      e += d * d;
    }
    return e;
  };
  long best = 0;
  double bestError = error(0);
  // Encoder delay left at the front would make a positive lag fit best. The comparison is strict
  // and begins with lag 0, so another lag wins only by being truly better.
  for (long lag = -1200; lag <= 1200; lag += 1) {
    const double e = error(lag);
    if (e < bestError) {
      best = lag;
      bestError = e;
    }
  }
  EXPECT_EQ(best, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, Mp3ConversionTest,
                         // (lame leaves its gapless header out of frames too small to hold
                         // it, as at 16 kHz mono 32 kbps, so the rates here leave room)
                         ::testing::Values(Source{2, 44100, 128}, Source{1, 22050, 64},
                                           Source{2, 48000, 192}, Source{1, 16000, 48}),
                         [](const auto& param) { return param.param.name(); });

TEST(Mp3CodecTest, DataWithoutAFrameWritesNothingAndDamagedDataEnds) {
  const auto pcm = chirp(44100, 2, 44100);
  const auto mp3 = encodeMp3(pcm, 2, 44100, 128, "damaged");
  ASSERT_FALSE(mp3.empty());
  const Layer3Format source = layer3Format(2, 44100, 128);

  // A fixed seed makes the garbage the same on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::uint8_t> garbage(20000);
  for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> flipped = mp3;  // every 50th byte of the frames changed
  // Starting at byte 600 leaves the beginning of the stream intact. XOR with a nonzero value is
  // certain to change each byte it touches.
  for (std::size_t i = 600; i < flipped.size(); i += 50) flipped[i] ^= 0x5A;

  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    bool anyOutput;
  };
  const Case cases[] = {
      {"random bytes", garbage, false},
      {"zeros", std::vector<std::uint8_t>(5000, 0), false},
      {"ten bytes of the stream", {mp3.begin(), mp3.begin() + 10}, false},
      {"half the stream", {mp3.begin(), mp3.begin() + static_cast<long>(mp3.size() / 2)}, true},
      {"damaged frames", flipped, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted r = convert(source, c.data);
    ASSERT_EQ(r.open, MMSYSERR_NOERROR);
    // The estimate is also the size of the buffer, so even damaged input must not decode to more
    // than that.
    EXPECT_LE(r.header.cbDstLengthUsed, r.estimate);
    EXPECT_EQ(r.header.cbDstLengthUsed > 0, c.anyOutput);
    // Output has to end on a whole frame, which is 4 bytes for 16-bit stereo.
    EXPECT_EQ(r.header.cbDstLengthUsed % 4, 0u);
  }
}

TEST(Mp3CodecTest, AStreamAtAnotherRateThanDeclaredWritesNothing) {
  // Resampled up to the declared rate it would outgrow the estimate and be cut short.
  const auto mp3 = encodeMp3(chirp(22050, 2, 22050), 2, 22050, 64, "misdeclared");
  ASSERT_FALSE(mp3.empty());
  // The declared format is a valid one, so opening succeeds and the mismatch can show only in the
  // data. A second of the 64 kbps stream is 8000 bytes, which at the declared 128 kbps counts as
  // half a second.
  const Converted r = convert(layer3Format(2, 44100, 128), mp3);
  ASSERT_EQ(r.open, MMSYSERR_NOERROR);
  EXPECT_EQ(r.header.cbDstLengthUsed, 0u);
}

TEST(Mp3CodecTest, RefusesConversionsItCannotMake) {
  const Layer3Format mp3 = layer3Format(2, 44100, 128);
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  // Gives a destination the codec accepts, so that each case below spoils one thing about an
  // otherwise good pair.
  ASSERT_EQ(platform::acmFormatSuggest(nullptr, &mp3.wfx, &pcm, 18,
                                       ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
  struct Case {
    const char* what;
    WAVEFORMATEX source;
    WAVEFORMATEX dest;
  };
  // The mono and 8-bit variants also get a matching nBlockAlign, 2 bytes in both: one 16-bit
  // channel, or two 8-bit ones. A refusal is then about the format and not about a block size that
  // contradicts it.
  WAVEFORMATEX mono = pcm, eightBit = pcm, wrongRate = pcm, adpcm = mp3.wfx, oddRate = mp3.wfx;
  mono.nChannels = 1;
  mono.nBlockAlign = 2;
  eightBit.wBitsPerSample = 8;
  eightBit.nBlockAlign = 2;
  wrongRate.nSamplesPerSec = 22050;
  adpcm.wFormatTag = 2;
  oddRate.nSamplesPerSec = 44000;
  const Case cases[] = {{"to another channel count", mp3.wfx, mono},
                        {"to 8 bits", mp3.wfx, eightBit},
                        {"to another rate", mp3.wfx, wrongRate},
                        {"from another tag", adpcm, pcm},
                        {"from a rate Layer-3 does not have", oddRate, pcm}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a non-null value, so the null check after the call proves that a refused open
    // clears the handle.
    HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(platform::acmStreamOpen(&stream, nullptr, &c.source, &c.dest, nullptr, 0, 0,
                                      ACM_STREAMOPENF_NONREALTIME), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(stream, nullptr);
  }
  // Suggestion is refused from both sides: first an MP3 source with a wanted tag that is not PCM,
  // then a source with another tag while PCM is wanted.
  WAVEFORMATEX wanted{};
  wanted.wFormatTag = 2;
  EXPECT_EQ(platform::acmFormatSuggest(nullptr, &mp3.wfx, &wanted, 18,
                                       ACM_FORMATSUGGESTF_WFORMATTAG), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(platform::acmFormatSuggest(nullptr, &adpcm, &pcm, 18, ACM_FORMATSUGGESTF_WFORMATTAG),
            ACMERR_NOTPOSSIBLE);
}

}  // namespace
}  // namespace velmora::testing
