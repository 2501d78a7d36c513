// The Linux music service, driven through the interfaces the music core calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <thread>

#include "linux_music.h"
#include "platform/linux/directmusic/objects.h"
#include "platform/linux/engine/music/soundfont.h"

namespace velmora::test {
namespace {

using platform::CoCreateInstance;

// The wide characters of `text` and its terminator, as a whole-string conversion writes them.
std::u16string withTerminator(std::u16string_view text) {
  std::u16string wide(text);
  wide.push_back(u'\0');
  return wide;
}

// With a byte count of -1 the text runs to its terminator, which is converted and counted, so
// "abc" gives 4. With an explicit count no terminator is added. Counts are in 16-bit units, so the
// one character U+1F3B5 takes a surrogate pair and gives 3 with its terminator.
TEST(MultiByteToWideChar, TakesTheBytesAsUtf8) {
  struct Case {
    const char* text;
    int bytes;
    int room;
    int result;
    std::u16string wide;
  };
  const Case cases[] = {
      {"abc", -1, 260, 4, withTerminator(u"abc")},
      {"\xC3\xA9t\xC3\xA9", -1, 260, 4, withTerminator(u"\u00E9t\u00E9")},
      {"\xF0\x9F\x8E\xB5", -1, 260, 3, withTerminator(u"\U0001F3B5")},
      // A byte that starts no character is kept as U+DC80 + (byte - 0x80), so it comes back.
      {"a\xFF"
       "b",
       3,
       260,
       3,
       {u'a', char16_t{0xDCFF}, u'b'}},  // no terminator in the count
      {"\xE0\x80\x80", 3, 260, 3, {char16_t{0xDCE0}, char16_t{0xDC80}, char16_t{0xDC80}}},
      {"abcd", -1, 4, 0, u""},  // five do not fit in four
      {"abcd", -1, 0, 5, u""},  // room 0 asks for the count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WCHAR wide[260];
    // The filler shows whether the call touched the buffer: after a refusal, or a call that asks
    // for the count, the first unit must still be '#'.
    std::fill(std::begin(wide), std::end(wide), u'#');
    EXPECT_EQ(platform::MultiByteToWideChar(CP_ACP, 0, c.text, c.bytes, wide, c.room), c.result);
    if (c.result > 0 && c.room > 0) {
      EXPECT_EQ(std::u16string(wide, static_cast<std::size_t>(c.result)), c.wide);
    }
    if (c.result == 0 || c.room == 0) {
      EXPECT_EQ(wide[0], u'#');
    }
  }
}

TEST(Com, InitialisationIsCountedPerThread) {
  EXPECT_EQ(platform::CoInitialize(nullptr), S_OK);
  EXPECT_EQ(platform::CoInitialize(nullptr), S_FALSE);
  HRESULT other = E_FAIL;
  // This thread already holds two initialisations, so S_OK on the other one shows that it starts a
  // count of its own. It gives that back itself, since an uninitialise here would lower this
  // thread's count instead.
  std::thread([&] {
    other = platform::CoInitialize(nullptr);
    platform::CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);
  // The S_FALSE call counted too, so two calls are needed to balance. The S_OK that follows the
  // third shows that the count stopped at zero: had it gone to -1, the next initialisation would
  // not be a clean first one.
  platform::CoUninitialize();
  platform::CoUninitialize();
  platform::CoUninitialize();  // one too many does nothing
  EXPECT_EQ(platform::CoInitialize(nullptr), S_OK);
  platform::CoUninitialize();
}

TEST(Com, CreatesTheLoaderAndThePerformance) {
  int outerObject = 0;
  struct Case {
    const GUID& classId;
    const GUID& interfaceId;
    void* outer;
    HRESULT result;
  };
  const Case cases[] = {
      {CLSID_DirectMusicLoader, IID_IDirectMusicLoader8, nullptr, S_OK},
      {CLSID_DirectMusicPerformance, IID_IDirectMusicPerformance8, nullptr, S_OK},
      {CLSID_DirectMusicLoader, IID_IDirectMusicPerformance8, nullptr, E_NOINTERFACE},
      {CLSID_DirectMusicSegment, IID_IDirectMusicSegment8, nullptr, REGDB_E_CLASSNOTREG},
      {CLSID_DirectMusicLoader, IID_IDirectMusicLoader8, &outerObject, CLASS_E_NOAGGREGATION},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    // Starts out non-null so that the null check below proves a refused call cleared the pointer,
    // rather than finding it as it was.
    void* object = &outerObject;
    EXPECT_EQ(CoCreateInstance(c.classId, c.outer, kClsctxInproc, c.interfaceId, &object),
              c.result);
    if (c.result != S_OK) {
      EXPECT_EQ(object, nullptr);
    } else if (sameGuid(c.classId, CLSID_DirectMusicLoader)) {
      // A void* carries no type, so the cast has to name the same interface that the case asked
      // for by its id. Release gives back the reference that creation handed out.
      static_cast<MusicLoader*>(object)->Release();
    } else {
      static_cast<MusicPerformance*>(object)->Release();
    }
  }
}

using Music = ManualPerformanceTest;

// Interleaved test samples that climb by 37 and wrap within -30000 to 29999, so they fit 16 bits.
// The first is -30000, the second -29963; index 1622 wraps to -29986. As 37 and 60000 share no
// factor, no value repeats within 60000 samples, and an offset of even one sample shows up in a
// comparison.
std::vector<std::int16_t> ramp(std::size_t count, std::size_t channels) {
  std::vector<std::int16_t> s(count * channels);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 60000) - 30000);
  return s;
}

TEST_F(Music, MemoryImagesAreReadByContent) {
  const Bytes tone = pcm16(ramp(100, 1));
  Bytes noData = pcmWave(kMonoWave, tone);
  noData.resize(36);  // up to the end of "fmt "
  Bytes rifx = pcmWave(kMonoWave, tone);
  rifx[3] = 'X';
  struct Case {
    const char* name;
    Bytes image;
    HRESULT result;
  };
  // The refused formats still carry whole frames, so the format alone can be the reason: 63 bytes
  // are 21 frames of 24-bit mono, and 60 bytes are 10 frames of three 16-bit channels.
  const Case cases[] = {
      {"16-bit mono", pcmWave(kMonoWave, tone), S_OK},
      {"8-bit stereo", pcmWave({1, 2, 11025, 8}, Bytes(64, 0x80)), S_OK},
      {"float", pcmWave({3, 1, 48000, 32}, Bytes(64, 0)), DMUS_E_WAVEFORMATNOTSUPPORTED},
      {"24-bit", pcmWave({1, 1, 48000, 24}, Bytes(63, 0)), DMUS_E_WAVEFORMATNOTSUPPORTED},
      {"three channels", pcmWave({1, 3, 48000, 16}, Bytes(60, 0)), DMUS_E_WAVEFORMATNOTSUPPORTED},
      {"no data chunk", noData, DMUS_E_INVALIDFILE},
      {"not RIFF", rifx, DMUS_E_UNSUPPORTED_STREAM},
      {"a MIDI image", smallTune(96, 0, 384), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A made-up non-null address, compared but not dereferenced when loading is refused. It shows
    // that a refusal writes null.
    MusicSegment* segment = reinterpret_cast<MusicSegment*>(1);
    EXPECT_EQ(fromImage(c.image, &segment), c.result);
    if (c.result != S_OK) {
      EXPECT_EQ(segment, nullptr);
    }
  }
}

TEST_F(Music, DescriptorMustDescribeASegmentInMemory) {
  const Bytes image = pcmWave(kMonoWave, pcm16(ramp(10, 1)));
  // Five copies of a descriptor for a valid image, with one field spoiled in each, so that every
  // check has to hold by itself: size, class, valid-data flags, pointer and length.
  std::vector<DMObjectDesc> bad(5, segmentInMemory(image));
  bad[0].dwSize = kObjectDescSize - 1;
  bad[1].guidClass = CLSID_DirectMusicLoader;
  bad[2].dwValidData = DMUS_OBJ_MEMORY;
  bad[3].pbMemData = nullptr;
  bad[4].llMemLength = 0;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    // Failure codes are negative HRESULTs, so this asks for some failure without fixing which one.
    // GetObject must refuse the same descriptor by itself, as no earlier SetObject succeeded with
    // it.
    EXPECT_LT(loader_->SetObject(&bad[i]), 0);
    MusicSegment* segment = nullptr;
    EXPECT_LT(loader_->GetObject(&bad[i], IID_IDirectMusicSegment8, &segment), 0);
    EXPECT_EQ(segment, nullptr);
  }
}

TEST_F(Music, FilesAreLoadedByContentNotByName) {
  // The name holds two-byte UTF-8 characters, so the file opens only if its path survives the
  // conversion to wide characters and back.
  const TempFile midi("tune-\xC3\xA9t\xC3\xA9.mid", smallTune(96, 0, 480));
  const TempFile waveNamedMid("wave.mid", pcmWave(kMonoWave, pcm16(ramp(10, 1))));
  const TempFile text("text.mid", Bytes{'h', 'e', 'l', 'l', 'o'});
  Bytes truncated = smallTune(96, 0, 480);
  truncated.resize(truncated.size() - 5);
  const TempFile broken("broken.mid", truncated);
  Bytes format2 = smallTune(96, 0, 480);
  // Byte 9 is the low byte of the format number in the MIDI header, after the four-byte tag, the
  // four-byte length and the high byte.
  format2[9] = 2;
  const TempFile sequential("format2.mid", format2);
  struct Case {
    std::string path;
    HRESULT result;
    MUSIC_TIME length;
  };
  // The tune ends at tick 480 with 96 to the quarter, and music time has 768 to the quarter: 480 *
  // 768 / 96 = 3840, plus 1. A wave reports 1 whatever it holds. The device file exists but has no
  // end, and must be refused as an open that failed instead of being read.
  const Case cases[] = {
      {midi.path(), S_OK, 480 * 768 / 96 + 1},
      {waveNamedMid.path(), S_OK, 1},
      {text.path(), DMUS_E_UNSUPPORTED_STREAM, 0},
      {broken.path(), DMUS_E_INVALIDFILE, 0},
      {sequential.path(), DMUS_E_UNSUPPORTED_STREAM, 0},
      {midi.path() + ".missing", DMUS_E_LOADER_FAILEDOPEN, 0},
      {"/dev/zero", DMUS_E_LOADER_FAILEDOPEN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MusicSegment* segment = nullptr;
    EXPECT_EQ(fromFile(c.path, &segment), c.result);
    if (c.result == S_OK) {
      MUSIC_TIME length = 0;
      ASSERT_NE(segment, nullptr);
      EXPECT_EQ(segment->GetLength(&length), S_OK);
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST_F(Music, MidiLengthIsTheLastEndOfTrackInMusicTime) {
  struct Case {
    std::uint16_t division;
    std::uint32_t conductorEnd;
    std::uint32_t notesEnd;
    std::uint32_t tempo;
    MUSIC_TIME length;
  };
  // The later of the two track ends is scaled by 768 / division, truncated, and 1 is added. In the
  // second case the notes end last: 1000 * 768 / 480 + 1 = 1601. For SMPTE, 0xE7 is -25 and 0x28
  // is 40, so 50 * 768 / 1000 = 38.4 becomes 38, plus 1.
  const Case cases[] = {
      {96, 480, 300, 500000, 3841}, {480, 100, 1000, 500000, 1601},
      {7, 10, 3, 500000, 1098},      // 1097.14 truncated, plus 1
      {96, 480, 300, 250000, 3841},  // the tempo does not change it
      {0xE728, 50, 0, 500000, 39},   // SMPTE 25 fps, 40 ticks a frame: a "quarter" of 1000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Track conductor;
    conductor.tempo(0, c.tempo).end(c.conductorEnd);
    Track notes;
    // The note-off falls at notesEnd, and the end of track follows with no further delay, so the
    // two tracks end independently of each other.
    notes.event(0, {0x90, 60, 90}).event(c.notesEnd, {0x80, 60, 0}).end(0);
    MusicSegment* segment = nullptr;
    ASSERT_EQ(fromImage(makeSmf(1, c.division, {conductor, notes}), &segment), S_OK);
    MUSIC_TIME length = 0;
    segment->GetLength(&length);
    EXPECT_EQ(length, c.length);
  }
}

TEST_F(Music, ReadsRunningStatusSystemExclusiveAndMetaEvents) {
  Track t;
  // Messages of several lengths follow one another, some without their status byte. A reader that
  // took one byte too many or too few would lose its place and miss the later deltas, which the
  // length at the end depends on.
  t.event(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})  // GM on
      .event(0, {0xFF, 0x03, 0x04, 'l', 'e', 'a', 'd'})   // track name
      .event(0, {0x90, 60, 100})
      .event(48, {62, 100})  // running status
      .event(48, {60, 0})
      .event(0, {62, 0})
      .event(0, {0xB0, 7, 100})
      .event(10, {10, 64})
      .end(86);
  MusicSegment* segment = nullptr;
  ASSERT_EQ(fromImage(makeSmf(0, 96, {t}), &segment), S_OK);
  MUSIC_TIME length = 0;
  segment->GetLength(&length);
  // The deltas add up to 48 + 48 + 10 + 86 = 192 ticks, so the length is 1537. A dropped or
  // misread delta would change it.
  EXPECT_EQ(length, 192 * 768 / 96 + 1);
}

// Refused, leaving no segment, or read no further than its bytes go: a wave keeps no frame
// the prefix does not hold, a MIDI piece no event it does not hold whole (and the sanitizers
// watch every read).
TEST_F(Music, EveryTruncatedImageIsReadSafely) {
  // The notes come last; where each of their events ends in the track is noted as it is added.
  Track conductor;
  conductor.tempo(0, 500000).event(0, {0xFF, 0x03, 0x01, 'c'}).end(480);
  Track notes;
  std::vector<std::size_t> eventEnds;
  // Adds a channel event and records the offset just past it, counted from the start of the
  // track's bytes. Events that the sequence does not store must bypass this, or the list would no
  // longer match it index by index.
  auto add = [&](std::uint32_t delta, std::initializer_list<std::uint8_t> message) {
    notes.event(delta, message);
    eventEnds.push_back(notes.bytes().size());
  };
  add(0, {0xC0, 5});
  notes.event(0, {0xF0, 0x03, 0x7E, 0x09, 0xF7});  // not a channel event
  add(10, {0x90, 60, 100});
  add(0, {64, 90});  // running status
  add(96, {0x80, 60, 0});
  add(0, {0xB0, 7, 99});
  add(96, {0x90, 64, 0});
  notes.end(200);
  const Bytes midi = makeSmf(1, 96, {conductor, notes});
  // The notes track is written last, so its bytes are the tail of the file. Adding this to an
  // entry of eventEnds gives the position in the file where that event ends.
  const std::size_t notesAt = midi.size() - notes.bytes().size();
  const std::vector<std::int16_t> samples = ramp(8, 2);
  const Bytes wave = pcmWave({1, 2, 22050, 16}, pcm16(samples));
  const std::size_t samplesAt = wave.size() - 2 * samples.size();

  MusicSegment* full = nullptr;
  ASSERT_EQ(fromImage(midi, &full), S_OK);
  // The whole file gives the events that every prefix is compared with. The count must match
  // eventEnds first, because the loop below pairs the two by index.
  const auto& allEvents = dynamic_cast<engine::music::Segment*>(full)->sequence().events;
  ASSERT_EQ(allEvents.size(), eventEnds.size());
  for (const Bytes* image : {&midi, &wave}) {
    for (std::size_t size = 1; size < image->size(); ++size) {
      SCOPED_TRACE(::testing::Message()
                   << (image == &midi ? "MIDI" : "wave") << ", " << size << " bytes");
      // A copy of exactly `size` bytes, so that a read past the prefix leaves its own block of
      // memory instead of landing unnoticed in the rest of the full image.
      const Bytes prefix(image->begin(), image->begin() + static_cast<std::ptrdiff_t>(size));
      MusicSegment* segment = reinterpret_cast<MusicSegment*>(1);
      const HRESULT hr = fromImage(prefix, &segment);
      if (hr < 0) {
        EXPECT_EQ(segment, nullptr);
        continue;
      }
      ASSERT_EQ(hr, S_OK);
      const auto* ours = dynamic_cast<engine::music::Segment*>(segment);
      ASSERT_NE(ours, nullptr);
      if (image == &midi) {
        const auto& events = ours->sequence().events;
        // Counts the events whose last byte lies inside the prefix. This is an upper limit: a
        // reader may keep fewer, but those it keeps must be the first ones, in order and
        // unchanged.
        const auto held = static_cast<std::size_t>(
            std::count_if(eventEnds.begin(), eventEnds.end(),
                          [&](std::size_t end) { return notesAt + end <= size; }));
        ASSERT_LE(events.size(), held);
        for (std::size_t e = 0; e < events.size(); ++e) {
          EXPECT_EQ(events[e].units, allEvents[e].units);
          EXPECT_EQ(events[e].status, allEvents[e].status);
          EXPECT_EQ(events[e].data1, allEvents[e].data1);
          EXPECT_EQ(events[e].data2, allEvents[e].data2);
        }
      } else {
        const auto& kept = ours->wave().samples;
        // A frame is 4 bytes, two channels of 16 bits. With 7 bytes past the start of the samples
        // one frame is held whole, and the half-read second one must not appear. A prefix that
        // ends before the samples holds none, and the comparison also keeps the unsigned
        // subtraction from wrapping.
        const std::size_t heldFrames = size > samplesAt ? (size - samplesAt) / 4 : 0;
        ASSERT_LE(ours->wave().frames(), heldFrames);
        for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k], samples[k]) << k;
      }
    }
  }
}

TEST_F(Music, WithoutASoundFontMidiIsRefused) {
  const auto empty = tempPath("no-sf2");
  std::filesystem::create_directories(empty);
  engine::music::useSoundFontDirectory(empty.string());
  MusicSegment* segment = nullptr;
  // The refusal comes while loading, before anything is played. The wave on the next line loads
  // under the same conditions, as it needs no synthesiser.
  EXPECT_EQ(fromImage(smallTune(96, 0, 480), &segment), DMUS_E_SYNTHNOTCONFIGURED);
  EXPECT_EQ(fromImage(pcmWave(kMonoWave, pcm16(ramp(10, 1))), &segment), S_OK);
  engine::music::useSoundFontDirectory("");
  std::filesystem::remove(empty);
}

TEST_F(Music, WaveRepeatsSampleForSampleAcrossTheLoop) {
  struct Case {
    Format spec;
    std::size_t frames;
  };
  // All three are at the output's rate, so no resampling takes place and the output can be
  // compared exactly, not within a tolerance.
  const Case cases[] = {
      {{1, 1, 48000, 16}, 1000}, {{1, 2, 48000, 16}, 777}, {{1, 1, 48000, 8}, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.channels * 100 + c.spec.bits);
    std::vector<std::int16_t> samples = ramp(c.frames, c.spec.channels);
    Bytes data;
    if (c.spec.bits == 8) {
      for (auto& s : samples) {
        // Keeps the high byte and moves it to the unsigned range of 8-bit waves, then replaces the
        // expected sample with what that byte stands for. For -30000 the shift gives -118, the
        // byte is 10, and the expected value becomes (10 - 128) * 256 = -30208.
        const auto byte = static_cast<std::uint8_t>((s >> 8) + 128);
        data.push_back(byte);
        s = static_cast<std::int16_t>((byte - 128) * 256);
      }
    } else {
      data = pcm16(samples);
    }
    MusicSegment* segment = wave(pcmWave(c.spec, data));
    segment->SetRepeats(DMUS_SEG_REPEAT_INFINITE);
    play(segment);
    // Odd-sized periods put the loop point in the middle of one.
    std::vector<float> out;
    // Runs for at least two and a half passes, counted in floats, two to a frame. For 1000 frames
    // that is 5000 floats, reached after eight periods of 333; the first loop point is then the
    // second frame of the fourth period.
    while (out.size() < 2 * (c.frames * 5 / 2)) {
      const auto period = render(333);
      out.insert(out.end(), period.begin(), period.end());
    }
    const std::size_t ch = c.spec.channels;
    for (std::size_t f = 0; f < out.size() / 2; ++f) {
      const std::size_t i = f % c.frames;
      ASSERT_EQ(out[2 * f], samples[i * ch] / 32768.0f) << "frame " << f;
      // The last channel of the frame: for stereo the right sample, for mono the same one as on
      // the left. Dividing a 16-bit value by 32768 is exact in a float, so equality is a fair
      // test.
      ASSERT_EQ(out[2 * f + 1], samples[i * ch + ch - 1] / 32768.0f) << "frame " << f;
    }
    // The fade has to be rendered before the next case, whose first frames are compared exactly
    // and would otherwise have its tail mixed in.
    performance_->Stop(nullptr, nullptr, 0, 0);
    render(480);  // the stop's fade
  }
}

TEST_F(Music, ResampledLoopHasNoClick) {
  // Ten cycles of a cosine at 22050 Hz: 100 Hz, starting and ending at its peak.
  const std::size_t frames = 2205;
  std::vector<std::int16_t> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = static_cast<std::int16_t>(
        std::lround(16000 * std::cos(2 * std::numbers::pi * 10 * static_cast<double>(i) / frames)));
  MusicSegment* segment = wave(pcmWave({1, 1, 22050, 16}, pcm16(s)));
  segment->SetRepeats(DMUS_SEG_REPEAT_INFINITE);
  play(segment);
  const auto out = render(48000 / 10 * 3);  // three loops at 48 kHz
  // The largest step a sine of this level and pitch can make between two output frames: amplitude
  // times 2 pi times frequency over rate, about 0.0064. A jump at the loop point would stand out
  // above it.
  const double steepest = 16000.0 / 32768 * 2 * std::numbers::pi * 100 / 48000;
  double worst = 0;
  for (std::size_t f = 1; f < out.size() / 2; ++f)
    worst = std::max(worst, static_cast<double>(std::fabs(out[2 * f] - out[2 * f - 2])));
  EXPECT_LT(worst, steepest * 1.05);
  // The lower limit keeps silence, which has no clicks either, from passing.
  EXPECT_GT(worst, steepest * 0.5);
}

TEST_F(Music, WaveSeekCountsTicksAtTheOutputWithinTheRepeat) {
  // Two seconds at 48 kHz: 3072 ticks to a repeat.
  MusicSegment* segment = wave(pcmWave(kMonoWave, pcm16(ramp(96000, 1))));
  segment->SetRepeats(DMUS_SEG_REPEAT_INFINITE);
  MusicSegmentState* state = play(segment);
  struct Step {
    std::uint32_t frames;
    MUSIC_TIME seek;
  };
  // Each step renders further from where the last one ended, at 1536 ticks a second. 4800 frames
  // are 153.6 ticks, truncated to 153. The fourth step brings the total to 97000, which is 1000
  // frames into the second repeat, so 32; 480 more give 47.36, so 47.
  const Step steps[] = {{0, 0}, {4800, 153}, {43200, 1536}, {48000 + 1000, 32}, {480, 47}};
  for (const Step& s : steps) {
    render(s.frames);
    EXPECT_EQ(seek(state), s.seek) << "after " << s.frames;
  }
}

TEST_F(Music, StartPointIsCheckedAgainstTheLength) {
  const std::vector<std::int16_t> samples = ramp(96000, 1);
  MusicSegment* segment = wave(pcmWave(kMonoWave, pcm16(samples)));
  MUSIC_TIME length = 0;
  segment->GetLength(&length);
  EXPECT_EQ(length, 1);  // until SetLength
  EXPECT_EQ(segment->SetStartPoint(2), DMUS_E_OUT_OF_RANGE);
  EXPECT_EQ(segment->SetLength(-1), E_INVALIDARG);
  // A start point equal to the length is allowed, one past it is not. This one stays in force,
  // which is why a length of 0 is refused next.
  EXPECT_EQ(segment->SetStartPoint(1), S_OK);
  EXPECT_EQ(segment->SetLength(0), DMUS_E_OUT_OF_RANGE) << "shorter than the start point";
  // Two seconds of samples at 1536 ticks a second make 3072 ticks.
  ASSERT_EQ(segment->SetLength(3072), S_OK);
  EXPECT_EQ(segment->SetStartPoint(3073), DMUS_E_OUT_OF_RANGE);
  EXPECT_EQ(segment->SetStartPoint(-1), DMUS_E_OUT_OF_RANGE);
  EXPECT_EQ(seek(play(segment)), 1);  // the refused points changed nothing
  EXPECT_EQ(segment->SetStartPoint(3072), S_OK);
  EXPECT_EQ(segment->SetStartPoint(1536), S_OK);
  MusicSegmentState* state = play(segment);
  EXPECT_EQ(seek(state), 1536);
  const auto out = render(2);
  // Tick 1536 is one second in, so playing starts at sample 48000. The output is interleaved
  // stereo: indexes 0 and 2 are the left channel of the first two frames.
  EXPECT_EQ(out[0], samples[48000] / 32768.0f);
  EXPECT_EQ(out[2], samples[48001] / 32768.0f);
}

TEST_F(Music, FiniteRepeatsEndTheSegmentWhenItsEndIsHeard) {
  const std::vector<std::int16_t> samples = ramp(1000, 1);
  // The lag is how far the listener is behind the mixer, in frames. Playing state and position
  // must follow what is heard, not what is mixed.
  for (std::uint32_t lag : {0u, 240u}) {
    SCOPED_TRACE(lag);
    engine::setManualLag(lag);
    MusicSegment* segment = wave(pcmWave(kMonoWave, pcm16(samples)));
    segment->SetRepeats(1);
    MusicSegmentState* state = play(segment);
    // One repeat means two passes, 2000 frames in all, so this stops one short. The next render
    // must begin with the last sample and then fall silent.
    render(1999);
    EXPECT_EQ(performance_->IsPlaying(segment, state), S_OK);
    const auto out = render(100);
    EXPECT_EQ(out[0], samples[999] / 32768.0f);
    EXPECT_EQ(out[2], 0.0f);
    // Mixed to its end at 2000; until the listener gets there it plays on, where it is heard.
    const std::uint64_t heard = 2099 - lag;
    if (heard < 2000) {
      EXPECT_EQ(performance_->IsPlaying(segment, state), S_OK);
      // With a lag of 240 the listener is at 2099 - 240 = 1859, which is 859 frames into the
      // second pass: 27.488 ticks, so 27. Rendering 141 more brings the end to the ear.
      EXPECT_EQ(seek(state), static_cast<MUSIC_TIME>((heard - 1000) * 1536 / 48000));
      render(static_cast<std::uint32_t>(2000 - heard));
    }
    EXPECT_EQ(performance_->IsPlaying(segment, state), S_FALSE);
    EXPECT_EQ(performance_->IsPlaying(segment, nullptr), S_FALSE);
    EXPECT_EQ(seek(state), 32);  // it ended at the end of its samples
  }
}

TEST_F(Music, AStepOverManyRepeatsCountsEachOfThem) {
  // One frame at ten times the output rate: every output frame passes ten repeats.
  MusicSegment* segment = wave(pcmWave({1, 1, 480000, 16}, pcm16({1000})));
  segment->SetRepeats(25);  // 26 passes in all
  MusicSegmentState* state = play(segment);
  // Two output frames cover 20 of the 26 passes, and the third takes it past the end. Counting a
  // single pass for each frame would leave it playing.
  render(2);
  EXPECT_EQ(performance_->IsPlaying(segment, state), S_OK);
  render(1);
  EXPECT_EQ(performance_->IsPlaying(segment, state), S_FALSE);
}

TEST_F(Music, AOneTickPieceOfManyTracksPlaysAtMostOnceAMix) {
  // Every track a note at tick 0 and nothing else: one pass is a tick, 32 output frames, and
  // holds every note. It lasts a whole mix instead, so no mix sends more than one pass.
  std::vector<Track> tracks(2000);
  for (Track& t : tracks) t.event(0, {0x90, 60, 100}).end(0);
  MusicSegment* segment = nullptr;
  ASSERT_EQ(fromImage(makeSmf(1, 96, tracks), &segment), S_OK);
  MUSIC_TIME length = 0;
  ASSERT_EQ(segment->GetLength(&length), S_OK);
  ASSERT_EQ(length, 1);
  // Two repeats make three passes, and each lasts at least one mix, so the piece must still be
  // playing one frame before three full mixes.
  segment->SetRepeats(2);
  MusicSegmentState* state = play(segment);
  render(3 * engine::kMixFrames - 1);
  EXPECT_EQ(performance_->IsPlaying(segment, state), S_OK);
  EXPECT_LE(seek(state), length);  // in what it is given on top, it stays at its end
  render(1);
  EXPECT_EQ(performance_->IsPlaying(segment, state), S_FALSE);
}

TEST_F(Music, NewPrimarySegmentStopsTheOldAndStopKeepsThePosition) {
  MusicSegment* a = wave(pcmWave(kMonoWave, pcm16(ramp(48000, 1))));
  MusicSegment* b = wave(pcmWave(kMonoWave, pcm16(ramp(48000, 1))));
  a->SetRepeats(DMUS_SEG_REPEAT_INFINITE);
  b->SetRepeats(DMUS_SEG_REPEAT_INFINITE);
  MusicSegmentState* first = play(a);
  render(4800);
  EXPECT_EQ(performance_->IsPlaying(a, first), S_OK);
  EXPECT_EQ(performance_->IsPlaying(nullptr, first), S_OK);
  MusicSegmentState* second = play(b);
  // Nothing has been rendered since the second play, so the old segment must count as stopped from
  // the call itself and not from the next mix.
  EXPECT_EQ(performance_->IsPlaying(a, first), S_FALSE);
  EXPECT_EQ(performance_->IsPlaying(a, nullptr), S_FALSE);
  EXPECT_EQ(performance_->IsPlaying(b, nullptr), S_OK);
  EXPECT_EQ(performance_->IsPlaying(a, second), S_FALSE);  // a state of another segment
  render(9600);
  // A stopped state keeps its last position: 4800 frames are 153 ticks, although 9600 more have
  // been rendered since. Those belong to the second segment, at 307.2, so 307.
  EXPECT_EQ(seek(first), 153);
  EXPECT_EQ(seek(second), 307);
  EXPECT_EQ(performance_->Stop(nullptr, nullptr, 0, 0), S_OK);
  EXPECT_EQ(performance_->IsPlaying(b, second), S_FALSE);
  // Silent once the stop has faded out, within 3 ms.
  const auto out = render(480);
  // 3 ms at 48 kHz are 144 frames, doubled because the output holds two floats a frame.
  EXPECT_EQ(*std::max_element(out.begin() + 2 * 144, out.end()), 0.0f);
  EXPECT_EQ(seek(second), 307);
  EXPECT_EQ(performance_->IsPlaying(nullptr, nullptr), E_POINTER);
}

// A conductor track: 120 quarter notes a minute for one quarter, then 60.
Bytes tempoChange() {
  Track conductor;
  // Times are deltas and tempos are microseconds a quarter. The first 96 ticks last half a second,
  // and each later quarter lasts a full second up to the end at tick 480.
  conductor.tempo(0, 500000).tempo(96, 1000000).end(384);
  Track notes;
  notes.event(0, {0x90, 60, 80}).event(384, {0x80, 60, 0}).end(0);
  return makeSmf(1, 96, {conductor, notes});
}

TEST_F(Music, MidiTicksFollowTheTempoMap) {
  MusicSegment* segment = nullptr;
  ASSERT_EQ(fromImage(tempoChange(), &segment), S_OK);
  EXPECT_EQ(segment->Download(performance_), S_OK);
  MusicSegmentState* state = play(segment);
  render(24000);  // half a second: the first quarter
  EXPECT_EQ(seek(state), 768);
  render(24000);  // half a second at 60: half a quarter
  EXPECT_EQ(seek(state), 1152);
  performance_->Stop(nullptr, nullptr, 0, 0);
  // Starting past the tempo change must pick up the tempo in force there. At 60 a second is one
  // quarter, 1152 + 768 = 1920; at the opening tempo it would reach 2688.
  EXPECT_EQ(segment->SetStartPoint(1152), S_OK);
  state = play(segment);
  EXPECT_EQ(seek(state), 1152);
  render(48000);
  EXPECT_EQ(seek(state), 1920);
}

TEST_F(Music, PositionAtTheEndOfALongFastPieceStaysInMusicTime) {
  // The longest piece that fits music time at 96 to the quarter, one microsecond a quarter at
  // its end: one output frame there spans thousands of ticks, past the largest music time.
  Track track;
  // The delta is the largest that a MIDI variable-length number can hold, 28 bits. Scaled by 8 and
  // with 1 added it is 2147483641, just 6 below the largest 32-bit music time.
  track.tempo(0x0FFFFFFF, 1).end(0);
  MusicSegment* segment = nullptr;
  ASSERT_EQ(fromImage(makeSmf(0, 96, {track}), &segment), S_OK);
  ASSERT_EQ(segment->Download(performance_), S_OK);
  MUSIC_TIME length = 0;
  ASSERT_EQ(segment->GetLength(&length), S_OK);
  ASSERT_EQ(length, 0x0FFFFFFF * 8 + 1);
  ASSERT_EQ(segment->SetStartPoint(length - 1), S_OK);
  MusicSegmentState* state = play(segment);
  ASSERT_NE(state, nullptr);

  // At one microsecond a quarter, a single output frame of about 20.8 microseconds spans some
  // 16000 ticks. The position must therefore be held at the largest value, or it would overflow
  // and turn negative.
  render(480);
  EXPECT_EQ(performance_->IsPlaying(segment, state), S_FALSE);
  EXPECT_GE(seek(state), length);
  EXPECT_EQ(seek(state), std::numeric_limits<MUSIC_TIME>::max());
}

// The range is half open and counts floats, not frames, so callers double their frame numbers. It
// must not be empty, as the sum is divided by its size.
double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Gives a frame number, whichever channel sounds first. If nothing does, it gives the total number
// of frames, so a check for an early enough onset fails on silence.
std::size_t firstSound(const std::vector<float>& v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (std::fabs(v[i]) > 1e-4f) return i / 2;
  return v.size() / 2;
}

TEST_F(Music, MidiSoundsAtItsTimeAndAgainAfterTheLoop) {
  // Notes from half a second in; 480 ticks at 96 to the quarter: 3841 ticks, 120033 frames.
  MusicSegment* segment = nullptr;
  ASSERT_EQ(fromImage(smallTune(96, 96, 480), &segment), S_OK);
  EXPECT_EQ(segment->Download(nullptr), E_POINTER);
  EXPECT_EQ(segment->Download(performance_), S_OK);
  segment->SetRepeats(DMUS_SEG_REPEAT_INFINITE);
  MusicSegmentState* state = play(segment);
  const auto first = render(120033);
  const std::size_t onset = firstSound(first);
  EXPECT_GE(onset, 24000u);
  EXPECT_LT(onset, 24000u + 512);
  EXPECT_GT(rms(first, 2 * 24000, 2 * 72000), 0.01);
  // The render covered exactly one pass, so the position is back at the start. The second pass
  // then has to sound at the same offset as the first, half a second in.
  EXPECT_EQ(seek(state), 0);  // just wrapped
  const auto second = render(48000);
  EXPECT_GT(rms(second, 2 * 24000, 2 * 48000), 0.01);
  EXPECT_EQ(seek(state), 1536);
  EXPECT_EQ(performance_->IsPlaying(segment, state), S_OK);
}

// The rate of the fixture's output, which the performance's synthesiser runs at.
constexpr double kChaseRate = 48000;

// A synthesiser like the performance's, given `events` one by one in order.
class ReferenceSynth {
 public:
  ReferenceSynth() {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    settings_ = new_fluid_settings();
    // The rate must be in the settings before the synthesiser is created from them.
    fluid_settings_setnum(settings_, "synth.sample-rate", kChaseRate);
    synth_ = new_fluid_synth(settings_);
    fluid_synth_sfload(synth_, engine::music::findSoundFont().c_str(), 1);
    fluid_synth_system_reset(synth_);
  }
  ~ReferenceSynth() {
    // The synthesiser goes first, because it was built on the settings and they must outlive it.
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }
  // The class owns two raw pointers, and a copy would delete both a second time.
  ReferenceSynth(const ReferenceSynth&) = delete;
  ReferenceSynth& operator=(const ReferenceSynth&) = delete;

  void send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
      case 0xB0: fluid_synth_cc(synth_, channel, d1, d2); break;
      case 0xC0: fluid_synth_program_change(synth_, channel, d1); break;
      case 0xD0: fluid_synth_channel_pressure(synth_, channel, d1); break;
      // A bend is 14 bits with the low seven first. The shift binds tighter than the or, so 13 and
      // 114 give 13 + 114 * 128 = 14605.
      case 0xE0: fluid_synth_pitch_bend(synth_, channel, d1 | d2 << 7); break;
      default: break;
    }
  }
  fluid_synth_t* get() const { return synth_; }

 private:
  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
};

// What a channel's next note would be played with.
struct ChannelState {
  // The starting value of -1 makes a field that its query did not fill stand out when a comparison
  // is printed.
  int sfont = -1, bank = -1, preset = -1, bend = -1, bendRange = -1;
  int cc[128] = {};
  bool operator==(const ChannelState&) const = default;
};

// GoogleTest finds this by its name and argument type, and prints the values of a mismatch with it
// instead of raw bytes.
void PrintTo(const ChannelState& s, std::ostream* os) {
  *os << "program " << s.sfont << '/' << s.bank << '/' << s.preset << ", bend " << s.bend
      << " range " << s.bendRange << ", controllers";
  for (int c : s.cc) *os << ' ' << c;
}

ChannelState channelState(fluid_synth_t* synth, int channel) {
  ChannelState s;
  fluid_synth_get_program(synth, channel, &s.sfont, &s.bank, &s.preset);
  fluid_synth_get_pitch_bend(synth, channel, &s.bend);
  fluid_synth_get_pitch_wheel_sens(synth, channel, &s.bendRange);
  for (int c = 0; c < 128; ++c) fluid_synth_get_cc(synth, channel, c, &s.cc[c]);
  return s;
}

TEST_F(Music, MidiFromAStartPointGivesTheSynthTheStateInForceThere) {
  // At 768 to the quarter file ticks are music ticks. Every channel gets long controller and
  // bend streams, and the orders that matter: a bank select after its program change, and two
  // registered parameters set one after the other through the same data entry controller.
  constexpr std::uint32_t kStart = 7680;
  Track track;
  std::uint32_t tick = 0;
  ReferenceSynth reference;
  // Takes absolute ticks and writes the delta from the previous event. Calls must come in time
  // order, since the subtraction is unsigned and would wrap. Messages before the start point also
  // go to the reference, one by one, which makes it the state to be matched.
  auto put = [&](std::uint32_t when, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const int kind = status & 0xF0;
    if (kind == 0xC0 || kind == 0xD0)
      track.event(when - tick, {status, d1});
    else
      track.event(when - tick, {status, d1, d2});
    tick = when;
    if (when < kStart) reference.send(status, d1, d2);
  };
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    const auto b = static_cast<std::uint8_t>(0xB0 | ch);
    put(0, b, 0, 0);
    put(0, static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(ch * 7 + 1), 0);
    // A bank select takes effect at the next program change. The program above was chosen in bank
    // 0 and must stay there, while controller 0 reads 8 from here on. Replaying the bank first
    // would choose another preset.
    put(0, b, 0, 8);
    // Controllers 101 and 100 select registered parameter 0, the bend range, and controller 6 sets
    // it. Parameter 1 is then set through the same controller, so keeping just the last value of
    // controller 6 would lose the bend range.
    put(0, b, 101, 0);
    put(0, b, 100, 0);
    put(0, b, 6, static_cast<std::uint8_t>(ch % 12 + 1));
    put(0, b, 100, 1);
    put(0, b, 6, 70);
    put(0, b, 64, 127);
  }
  for (std::uint32_t i = 0; i < 6000; ++i) {
    const auto ch = static_cast<std::uint8_t>(i % 16);
    const auto v = static_cast<std::uint8_t>((i * 13 + ch) % 128);
    put(i + 1, static_cast<std::uint8_t>(0xB0 | ch), 7, v);
    put(i + 1, static_cast<std::uint8_t>(0xB0 | ch), 11, v);
    put(i + 1, static_cast<std::uint8_t>(0xE0 | ch), v, static_cast<std::uint8_t>(127 - v));
    put(i + 1, static_cast<std::uint8_t>(0xD0 | ch), v, 0);
  }
  ASSERT_LT(tick, kStart);
  // After the start point, beyond the one frame rendered below: not yet in force.
  put(kStart + 1, 0xC0, 99, 0);
  // With no tempo event the piece runs at 120 quarters a minute, 1536 ticks a second, so one tick
  // is 31.25 frames away.
  put(kStart + 1, 0xB0, 7, 1);
  put(kStart + 10, 0xE1, 0, 0);
  track.end(768);

  MusicSegment* segment = nullptr;
  ASSERT_EQ(fromImage(makeSmf(0, 768, {track}), &segment), S_OK);
  ASSERT_EQ(segment->SetStartPoint(kStart), S_OK);
  ASSERT_NE(play(segment), nullptr);
  render(1);  // the audio thread starts the player

  fluid_synth_t* synth = dynamic_cast<engine::music::Performance*>(performance_)->synth();
  ASSERT_NE(synth, nullptr);
  for (int ch = 0; ch < 16; ++ch) {
    SCOPED_TRACE(ch);
    const ChannelState got = channelState(synth, ch);
    EXPECT_EQ(got, channelState(reference.get(), ch));
    // Checked against fixed numbers as well, so that the two synthesisers cannot agree on a wrong
    // state. Channel 13, for example, must have a range of 2.
    EXPECT_EQ(got.bendRange, ch % 12 + 1);
    EXPECT_EQ(got.cc[0], 8);
  }
  EXPECT_EQ(channelState(synth, 0).preset, 1);
  // The last volume sent to channel 0 before the start point comes from i = 5984: 5984 * 13 % 128
  // = 96. A 1 would mean that the later event was applied too early.
  EXPECT_NE(channelState(synth, 0).cc[7], 1);
}

TEST_F(Music, MidiPlaysWithTheSoundFontFoundWhenItWasLoaded) {
  MusicSegment* segment = nullptr;
  ASSERT_EQ(fromImage(smallTune(96, 0, 480), &segment), S_OK);
  // No second search: the SoundFont going out of reach now changes nothing.
  const auto empty = tempPath("no-sf2");
  std::filesystem::create_directories(empty);
  engine::music::useSoundFontDirectory(empty.string());
  EXPECT_EQ(segment->Download(performance_), S_OK);
  MusicSegmentState* state = play(segment);
  engine::music::useSoundFontDirectory("");
  std::filesystem::remove(empty);
  EXPECT_EQ(performance_->IsPlaying(segment, state), S_OK);
  EXPECT_GT(rms(render(48000), 0, 2 * 48000), 0.01);
}

TEST_F(Music, CloseDownStopsAndFreesWhatThePerformanceHolds) {
  MusicSegment* segment = nullptr;
  ASSERT_EQ(fromImage(smallTune(96, 0, 480), &segment), S_OK);
  MusicSegmentState* state = play(segment);
  render(4800);
  EXPECT_EQ(performance_->CloseDown(), S_OK);
  EXPECT_EQ(performance_->IsPlaying(segment, state), S_FALSE);
  // The state can still be asked after the performance is closed, and keeps the position it had
  // then: 4800 frames, 153 ticks.
  EXPECT_EQ(seek(state), 153);
  MusicSegmentState* again = nullptr;
  EXPECT_EQ(performance_->PlaySegment(segment, 0, 0, &again), DMUS_E_NOT_INIT);
  EXPECT_EQ(again, nullptr);
}

}  // namespace
}  // namespace velmora::test
