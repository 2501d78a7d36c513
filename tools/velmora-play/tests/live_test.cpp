// The live line's texts and layout, the keys it takes, and the music clock it shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys.h"
#include "music_clock.h"
#include "status.h"
#include "text.h"

namespace velmora::play {
namespace {

TEST(LiveLine, EntriesShowPositionTimeLeftShareAndState) {
  struct Case {
    Entry entry;
    std::string detail, brief, length;
  };
  // One second of 16-bit stereo at 22050 Hz is 88200 bytes.
  const Case cases[] = {
      {soundEntry("a.wav", {88200, 176400, 88200, false, false, 0}),
       "1.00/2.00 s -1.00 s 50% 88200/176400 B", "1.00/2.00 s -1.00 s 50%", "2.00 s, 176400 B"},
      {soundEntry("a.wav", {44100, 176400, 88200, true, false, 0}),
       "0.50/2.00 s loop 44100/176400 B", "0.50/2.00 s loop", "2.00 s, 176400 B"},
      // A one-shot that ended is back at 0, and shown as done, not as one that never started.
      {soundEntry("a.wav", {0, 176400, 88200, false, true, -600}), "done 2.00 s 176400 B vol -6 dB",
       "done 2.00 s vol -6 dB", "2.00 s, 176400 B"},
      // Without the format the bytes are all there is; a position past the end is the end.
      {soundEntry("b.wav", {10, 20, 0, false, false, 0}), "10/20 B 50%", "50%", "20 B"},
      {soundEntry("b.wav", {30, 20, 0, false, false, 0}), "20/20 B 100%", "100%", "20 B"},
      // MIDI: seconds from the tempo map, ticks beside them.
      {musicEntry("t.mid", {3072, 6145, 4.0, 8.0, false, false}),
       "4.00/8.00 s -4.00 s 49% 3072/6145 ticks", "4.00/8.00 s -4.00 s 49%", "8.00 s, 6145 ticks"},
      {musicEntry("t.mid", {0, 6145, 0, 8.0, false, true}), "done 8.00 s 6145 ticks", "done 8.00 s",
       "8.00 s, 6145 ticks"},
      {musicEntry("t.mid", {768, 6145, 0.5, 4.0, true, false}), "0.50/4.00 s loop 768/6145 ticks",
       "0.50/4.00 s loop", "4.00 s, 6145 ticks"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.entry.detail, c.detail);
    EXPECT_EQ(c.entry.brief, c.brief);
    EXPECT_EQ(c.entry.length, c.length);
  }
  EXPECT_EQ(soundEntry("bad\x1b[2J\nname.wav", {}).name, "bad?[2J?name.wav")
      << "no name can drive the terminal";
}

std::vector<Entry> threeLongNames() {
  std::vector<Entry> entries;
  for (const char* name : {"a-rather-long-recording-of-the-first-morning-rehearsal.wav",
                           "a-rather-long-recording-of-the-second-morning-rehearsal.wav",
                           "another-very-long-name-for-a-short-sound-effect.wav"}) {
    entries.push_back(soundEntry(name, {441000, 882000, 88200, false, false, -300}));
  }
  return entries;
}

TEST(LiveLine, RowsFitTheWidthAndKeepEachSoundsPositions) {
  const std::vector<Entry> entries = threeLongNames();
  const std::vector<std::string> rows = layoutRows(entries, 80, 20);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_LE(displayWidth(rows[i]), 79u) << rows[i];
    EXPECT_NE(rows[i].find(entries[i].detail), std::string::npos) << rows[i];
    EXPECT_NE(rows[i].find("..."), std::string::npos) << rows[i];
    EXPECT_NE(rows[i].find(".wav "), std::string::npos) << "the end of the name stays: " << rows[i];
  }
  // The two names that differ only in their middle stay apart.
  EXPECT_NE(rows[0].substr(0, rows[0].find(' ')), rows[1].substr(0, rows[1].find(' ')));

  // Short names share one row; a terminal too narrow for the bytes gets the brief form.
  const std::vector<Entry> shortOnes = {soundEntry("a.wav", {0, 88200, 88200, false, false, 0}),
                                        soundEntry("b.wav", {0, 88200, 88200, false, false, 0})};
  EXPECT_EQ(layoutRows(shortOnes, 80, 20),
            std::vector<std::string>{
                "a.wav 0.00/1.00 s -1.00 s 0% 0/88200 B | b.wav 0.00/1.00 s -1.00 s 0% 0/88200 B"});
  for (const std::string& row : layoutRows(entries, 44, 20)) {
    EXPECT_LE(displayWidth(row), 43u) << row;
    EXPECT_NE(row.find("5.00/10.00 s"), std::string::npos) << row;
  }
  // More sounds than rows: the last row counts the rest.
  const std::vector<std::string> few = layoutRows(entries, 80, 2);
  ASSERT_EQ(few.size(), 2u);
  EXPECT_EQ(few[1], "... and 2 more");
  // One row only (a console without cursor movement): everything, cut to the width.
  const std::vector<std::string> one = layoutRows(entries, 80, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_LE(displayWidth(one[0]), 79u);
}

// The keys' row fits before the last column at any width, says what up and down change, and
// never loses q.
TEST(LiveLine, TheKeysRowFitsAndKeepsQuit) {
  EXPECT_EQ(keysRow(false, true, 80),
            "space pause | left/right -/+1 s | up/down sounds' volume +/-3 dB | q quit");
  EXPECT_EQ(keysRow(true, true, 80),
            "paused: space resumes | left/right -/+1 s | up/down sounds' volume | q quit");
  EXPECT_EQ(keysRow(false, false, 80), "q quits");
  for (std::size_t columns : {120, 80, 60, 40, 30, 21, 12, 7}) {
    for (bool paused : {false, true}) {
      SCOPED_TRACE(std::to_string(columns) + (paused ? " paused" : ""));
      const std::string row = keysRow(paused, true, columns);
      EXPECT_LT(displayWidth(row), columns) << row;
      EXPECT_NE(row.find("q quit"), std::string::npos) << row;
      EXPECT_EQ(row.find("paused") != std::string::npos, paused && columns > 16) << row;
      if (columns >= 40) {
        EXPECT_NE(row.find("sounds"), std::string::npos) << row;
      }
    }
  }
}

TEST(Text, ShortenedNamesKeepBothEndsAndCountCharactersNotBytes) {
  EXPECT_EQ(shortenMiddle("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(shortenMiddle("abcdefghij", 7), "ab...ij");
  EXPECT_EQ(shortenMiddle("abcdefghij", 8), "abc...ij");
  EXPECT_EQ(shortenMiddle("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5),
            "\xC3\xA9...\xC3\xA9");
  EXPECT_EQ(displayWidth("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(cutToWidth("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(countOf(1, "slot", "slots"), "1 slot");
  EXPECT_EQ(countOf(2, "slot", "slots"), "2 slots");
}

TEST(Keys, SpaceQAndArrowsAreReadEvenAcrossTwoReads) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.feed(" q\x1b[A\x1bOB"),
            (std::vector<Key>{Key::pause, Key::quit, Key::louder, Key::quieter}));
  EXPECT_EQ(decoder.feed("\x1b["), std::vector<Key>{});
  EXPECT_EQ(decoder.feed("C"), std::vector<Key>{Key::forward});
  // With a modifier, and keys the player does not take (Delete, x) among them.
  EXPECT_EQ(decoder.feed("x\x1b[3~\x1b[1;5D"), std::vector<Key>{Key::back});
}

// A Standard MIDI File with the given division and tracks (their events, end of track added).
std::string smf(std::uint16_t division, const std::vector<std::string>& tracks) {
  auto be = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
  };
  std::string file = "MThd" + be(6, 4) + be(tracks.size() > 1 ? 1 : 0, 2) +
                     be(static_cast<std::uint32_t>(tracks.size()), 2) + be(division, 2);
  for (const std::string& t : tracks) {
    const std::string body = t + std::string("\x00\xFF\x2F\x00", 4);
    file += "MTrk" + be(static_cast<std::uint32_t>(body.size()), 4) + body;
  }
  return file;
}

TEST(MusicClock, SecondsFollowTheFilesTempoMap) {
  // 96 ticks a quarter at 60 a minute; from the third quarter (tick 192) at 120 a minute, set
  // in the second track among notes with running status.
  const std::string tempo60 = std::string("\x00\xFF\x51\x03\x0F\x42\x40", 7);
  const std::string notes =
      std::string("\x00\x90\x3C\x40\x60\x3C\x00\x60\xFF\x51\x03\x07\xA1\x20", 14);
  const auto clock = MusicClock::fromMidi(smf(96, {tempo60, notes}));
  ASSERT_TRUE(clock);
  EXPECT_DOUBLE_EQ(clock->seconds(2 * 768), 2.0);
  EXPECT_DOUBLE_EQ(clock->seconds(4 * 768), 3.0);
  EXPECT_DOUBLE_EQ(clock->seconds(-5), 0.0);

  // A piece of 8 s at 60 a minute is 8 quarters long, not 4 s as at 120.
  const auto slow = MusicClock::fromMidi(smf(480, {tempo60}));
  ASSERT_TRUE(slow);
  EXPECT_DOUBLE_EQ(slow->seconds(8 * 768 + 1), 8.0 + 1.0 / 768);
  // No tempo: 120 a minute, as for a wave piece; SMPTE time: a "quarter" is a second.
  EXPECT_DOUBLE_EQ(MusicClock::fromMidi(smf(96, {""}))->seconds(1536), 1.0);
  EXPECT_DOUBLE_EQ(MusicClock().seconds(1536), 1.0);
  EXPECT_DOUBLE_EQ(MusicClock::fromMidi(smf(0xE728, {tempo60}))->seconds(768), 1.0);

  EXPECT_FALSE(MusicClock::fromMidi("RIFF\x10\0\0\0WAVEfmt "));
  EXPECT_FALSE(MusicClock::fromMidi(smf(0, {""})));
  // A track cut short counts as far as it goes.
  std::string cut = smf(96, {tempo60 + notes});
  cut.resize(cut.size() - 8);
  EXPECT_DOUBLE_EQ(MusicClock::fromMidi(cut)->seconds(768), 1.0);
}

}  // namespace
}  // namespace velmora::play
