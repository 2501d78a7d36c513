// The MP3 codec over libmpg123: format suggestion, stream checks, a gapless one-shot
// conversion, and data that holds no MP3 at all.
#include <ostream>
#include <random>
#include <string>

#include "mp3_fixture.h"
#include "platform/codec.h"

namespace velmora::test {
namespace {

// When the open fails, the fields after `open` keep their zeros. The header's source pointer
// refers to convert()'s own copy of the data, so after the return only its lengths are of use.
struct Converted {
  MMRESULT open = 0;
  DWORD estimate = 0;
  AcmStreamHeader header{};
  std::vector<std::uint8_t> pcm;
};

// Runs the whole life of a stream: suggest, open, size, prepare, convert, unprepare, close. The
// steps are checked with EXPECT because ASSERT cannot be used in a function that returns a value.
// Every step after the open must succeed, even for data that decodes to nothing.
Converted convert(const Layer3Format& source, std::vector<std::uint8_t> data) {
  Converted r;
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  EXPECT_EQ(
      platform::acmFormatSuggest(nullptr, &source.wfx, &pcm, 18, ACM_FORMATSUGGESTF_WFORMATTAG),
      MMSYSERR_NOERROR);
  HACMSTREAM stream = nullptr;
  r.open = platform::acmStreamOpen(&stream, nullptr, &source.wfx, &pcm, nullptr, 0, 0,
                                   ACM_STREAMOPENF_NONREALTIME);
  // Left to the caller to judge, as no later step has a stream to work on.
  if (r.open != MMSYSERR_NOERROR) return r;
  const auto size = static_cast<DWORD>(data.size());
  EXPECT_EQ(platform::acmStreamSize(stream, size, &r.estimate, ACM_STREAMSIZEF_SOURCE),
            MMSYSERR_NOERROR);
  // The output gets exactly the estimated room, so an estimate that is too small would show as
  // lost sound.
  r.pcm.assign(r.estimate, 0);
  // Size, pointers and lengths must be in place before the header is prepared, and the header is
  // unprepared before its stream closes.
  r.header.cbStruct = kAcmStreamHeaderSize;
  r.header.pbSrc = data.data();
  r.header.cbSrcLength = size;
  r.header.pbDst = r.pcm.data();
  r.header.cbDstLength = r.estimate;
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
    // Also serves as the test's name, where googletest takes only letters, digits and underscores.
    return std::string(channels == 1 ? "mono" : "stereo") + "_" + std::to_string(rate) + "_" +
           std::to_string(kbps) + "k";
  }
  // Found by googletest through argument lookup; without it a failing case would print its
  // parameter as raw bytes.
  friend void PrintTo(const Source& s, std::ostream* out) { *out << s.name(); }
};

class Mp3ConversionTest : public ::testing::TestWithParam<Source> {};

TEST_P(Mp3ConversionTest, DecodesGaplessToTheSourcesFormatAndLength) {
  const Source s = GetParam();
  // At 44100 Hz this is 22050 + 777 = 22827 frames, which is 19 MP3 frames of 1152 and 939 more,
  // so the encoder has to pad the end.
  const std::size_t frames = s.rate / 2 + 777;  // not a whole number of MP3 frames
  const auto pcm = chirp(frames, s.channels, s.rate);
  const std::string name = "chirp" + std::to_string(s.rate) + "x" + std::to_string(s.channels);
  const auto mp3 = encodeMp3(pcm, s.channels, s.rate, s.kbps, name);
  ASSERT_FALSE(mp3.empty()) << "lame failed";

  const Layer3Format source = layer3Format(s.channels, s.rate, s.kbps);
  WAVEFORMATEX suggested{};
  suggested.wFormatTag = WAVE_FORMAT_PCM;
  ASSERT_EQ(platform::acmFormatSuggest(nullptr, &source.wfx, &suggested, 18,
                                       ACM_FORMATSUGGESTF_WFORMATTAG),
            MMSYSERR_NOERROR);
  // Only the format tag was asked for, so the codec fills in the rest. For 44100 Hz stereo that is
  // a block of 4 bytes and 176400 bytes a second.
  EXPECT_EQ(suggested.nChannels, s.channels);
  EXPECT_EQ(suggested.nSamplesPerSec, s.rate);
  EXPECT_EQ(suggested.wBitsPerSample, 16);
  EXPECT_EQ(suggested.nBlockAlign, 2 * s.channels);
  EXPECT_EQ(suggested.nAvgBytesPerSec, s.rate * 2 * s.channels);

  const Converted r = convert(source, mp3);
  ASSERT_EQ(r.open, MMSYSERR_NOERROR);
  EXPECT_EQ(r.header.cbSrcLengthUsed, mp3.size());
  EXPECT_GE(r.estimate, r.header.cbDstLengthUsed);
  const std::size_t decodedFrames = r.header.cbDstLengthUsed / (2u * s.channels);
  // Allows one MPEG-1 frame of 1152 samples either way. This is too coarse to show a small shift,
  // which the search for a lag below finds.
  EXPECT_NEAR(static_cast<double>(decodedFrames), static_cast<double>(frames), 1152.0);

  // Aligned: the decode matches the source best with no lag at all.
  std::vector<std::int16_t> out(decodedFrames * s.channels);
  std::memcpy(out.data(), r.pcm.data(), out.size() * 2);
  // Sum of squared differences on the first channel. The 2000 frames left out at each end exceed
  // the largest lag of 1200, so the shifted index stays inside the output.
  auto error = [&](long lag) {
    double e = 0.0;
    for (std::size_t i = 2000; i + 2000 < std::min(frames, decodedFrames); ++i) {
      // A negative lag wraps when cast and wraps back in the sum: 2000 with -1200 gives 800.
      const double d = out[(i + static_cast<std::size_t>(lag)) * s.channels] - pcm[i * s.channels];
      e += d * d;
    }
    return e;
  };
  long best = 0;
  double bestError = error(0);
  for (long lag = -1200; lag <= 1200; lag += 1) {
    const double e = error(lag);
    // Strictly less, so a lag that only equals the match at 0 does not replace it.
    if (e < bestError) {
      best = lag;
      bestError = e;
    }
  }
  // A decoder that kept the usual delay of 576 frames from lame and 529 from decoding would match
  // best at 1105, which lies within the range searched.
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

  // The fixed seed gives the same bytes on every run, so whether they happen to look like a frame
  // cannot change between runs.
  std::mt19937 random(7);
  std::vector<std::uint8_t> garbage(20000);
  for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> flipped = mp3;  // every 50th byte of the frames changed
  // The first 600 bytes stay whole, so the decoder has an intact start to lock on to. The XOR with
  // a value other than zero makes sure that each chosen byte really changes.
  for (std::size_t i = 600; i < flipped.size(); i += 50) flipped[i] ^= 0x5A;

  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    // Whether at least some sound must come out; how much is not checked beyond the estimate.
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
    // Opening looks at the formats alone, so it succeeds for every case here, and the data is
    // first seen by the conversion.
    ASSERT_EQ(r.open, MMSYSERR_NOERROR);
    EXPECT_LE(r.header.cbDstLengthUsed, r.estimate);
    EXPECT_EQ(r.header.cbDstLengthUsed > 0, c.anyOutput);
    // Output ends on a whole stereo frame of 4 bytes, even where the data breaks off or is
    // damaged.
    EXPECT_EQ(r.header.cbDstLengthUsed % 4, 0u);
  }
}

// Positive-going zero crossings a second, over the middle of a mono or first-channel signal.
double measuredHz(const std::vector<std::uint8_t>& pcm, std::size_t bytes, unsigned channels,
                  double rate) {
  const std::size_t frames = bytes / (2 * channels);
  auto sample = [&](std::size_t f) {
    std::int16_t s = 0;
    std::memcpy(&s, pcm.data() + f * 2 * channels, 2);
    return s;
  };
  std::size_t first = 0, last = 0, crossings = 0;
  // Keeps to the middle half, away from the fade or padding that coding may leave at the ends.
  for (std::size_t f = frames / 4; f + 1 < frames * 3 / 4; ++f) {
    if (sample(f) < 0 && sample(f + 1) >= 0) {
      if (crossings++ == 0) first = f;
      last = f;
    }
  }
  // A single crossing spans no period, and the division below would be by zero. The 0 returned
  // fails any comparison with a real pitch.
  if (crossings < 2) return 0.0;
  // A run of n crossings spans n - 1 periods. At 48000 Hz a 1000 Hz tone crosses every 48 frames,
  // so 750 crossings lie 749 * 48 = 35952 frames apart, and 749 * 48000 / 35952 = 1000.
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

// A stream whose frames say another rate (or channel count) than its wave header: decoded at
// the header's rate, converted, so that it sounds at its own pitch and lasts its own length.
TEST(Mp3CodecTest, AStreamAtAnotherRateThanDeclaredKeepsItsPitchAndLength) {
  struct Case {
    const char* what;
    WORD streamChannels;
    DWORD streamRate, kbps;
    WORD declaredChannels;
    DWORD declaredRate;
  };
  const Case cases[] = {
      {"44100 declared as 48000", 1, 44100, 64, 1, 48000},
      {"22050 declared as 44100", 2, 22050, 64, 2, 44100},
      {"48000 declared as 32000", 2, 48000, 128, 2, 32000},
      {"48000 mono declared as 16000 stereo", 1, 48000, 64, 2, 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double seconds = 1.5;
    const auto frames = static_cast<std::size_t>(seconds * c.streamRate);
    const auto mp3 = encodeMp3(sine16(frames, 1000.0, c.streamRate, 12000.0, c.streamChannels),
                               c.streamChannels, c.streamRate, c.kbps, "misdeclared");
    ASSERT_FALSE(mp3.empty());
    // Only the declared format is passed on, so the real rate and channel count can be learned
    // from the frames alone.
    const Converted r = convert(layer3Format(c.declaredChannels, c.declaredRate, 128), mp3);
    ASSERT_EQ(r.open, MMSYSERR_NOERROR);
    const std::uint32_t block = 2u * c.declaredChannels;
    EXPECT_EQ(r.header.cbDstLengthUsed % block, 0u);
    // Left unconverted, the 66150 frames of the first case would last 1.38 s at 48000 Hz and sound
    // at about 1088 Hz. Either one is far outside the tolerances.
    EXPECT_NEAR(r.header.cbDstLengthUsed / block / static_cast<double>(c.declaredRate), seconds,
                0.01);
    EXPECT_NEAR(measuredHz(r.pcm, r.header.cbDstLengthUsed, c.declaredChannels, c.declaredRate),
                1000.0, 5.0);
  }
}

TEST(Mp3CodecTest, RefusesConversionsItCannotMake) {
  const Layer3Format mp3 = layer3Format(2, 44100, 128);
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  // This suggested format is one the codec does accept. Each case below departs from an accepted
  // pair in one respect, so that respect must be the cause of the refusal.
  ASSERT_EQ(platform::acmFormatSuggest(nullptr, &mp3.wfx, &pcm, 18, ACM_FORMATSUGGESTF_WFORMATTAG),
            MMSYSERR_NOERROR);
  struct Case {
    const char* what;
    WAVEFORMATEX source;
    WAVEFORMATEX dest;
  };
  WAVEFORMATEX mono = pcm, eightBit = pcm, wrongRate = pcm, adpcm = mp3.wfx, oddRate = mp3.wfx;
  mono.nChannels = 1;
  // The block size follows the changed field, here 1 channel of 2 bytes, so that the format is not
  // refused for contradicting itself.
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
    // Starts as something other than null, to show that a refused open clears the handle itself.
    HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(platform::acmStreamOpen(&stream, nullptr, &c.source, &c.dest, nullptr, 0, 0,
                                      ACM_STREAMOPENF_NONREALTIME),
              ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(stream, nullptr);
  }
  // The suggestion must refuse on both sides as well: first a wanted tag that is not PCM, then a
  // source that is not MP3.
  WAVEFORMATEX wanted{};
  wanted.wFormatTag = 2;
  EXPECT_EQ(
      platform::acmFormatSuggest(nullptr, &mp3.wfx, &wanted, 18, ACM_FORMATSUGGESTF_WFORMATTAG),
      ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(platform::acmFormatSuggest(nullptr, &adpcm, &pcm, 18, ACM_FORMATSUGGESTF_WFORMATTAG),
            ACMERR_NOTPOSSIBLE);
}

}  // namespace
}  // namespace velmora::test
