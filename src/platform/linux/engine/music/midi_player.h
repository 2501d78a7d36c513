// A MIDI segment's playing instance: its events sent to the synthesiser at their frames, the
// synthesiser's output added to the mix, and the state in force at the start point chased.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/music.h"
#include "platform/linux/engine/music/smf.h"
#include "platform/linux/engine/music/synth.h"
#include "platform/linux/engine/music/timing.h"

namespace velmora::engine::music {

class MidiPlayer {
 public:
  // The most events one mix (512 frames at most) sends; the rest wait for the next, and what
  // is still waiting when its pass ends is dropped. Each may touch every voice, so this and
  // the polyphony bound a mix's work: a chord of 300 notes starts over three mixes, and a file
  // of 65,535 notes at once renders many times faster than real time (bench/music_bench.cpp).
  static constexpr std::uint32_t kEventsPerMix = 128;
  // The state chased at a start goes out before any note, to a silenced synthesiser where a
  // message touches no voice: more of it may go in one mix.
  static constexpr std::uint32_t kChasedPerMix = 1024;

  // From tick `start` of a piece `length` ticks long, at `rate` output frames a second;
  // `sequence` outlives the player. Works out the chase here, on the host's thread.
  MidiPlayer(const MidiSequence& sequence, MUSIC_TIME length, MUSIC_TIME start, DWORD repeats,
             std::uint32_t rate);

  // On the audio thread: start silences the synthesiser and resets its channels, and has the
  // controllers and programs before the start point sent ahead of the first events.
  void start(Synth& synth) noexcept;
  // Adds up to `frames` output frames into out and returns how many it played: fewer once
  // the last repeat has ended (the synthesiser's tail is then the caller's).
  std::uint32_t mix(float* out, std::uint32_t frames, Synth& synth) noexcept;
  // Whether the last repeat has ended, also on the last frame mix played.
  bool ended() const noexcept { return ended_; }

  // Where the piece is: output frames into the repeat playing (its end once the last ended).
  std::uint64_t position() const noexcept { return static_cast<std::uint64_t>(frame_); }
  // The position `back` output frames before `position` (the heard clock's heardLag).
  std::uint64_t positionBefore(std::uint64_t position, std::uint64_t back) const noexcept;
  MUSIC_TIME tickAt(std::uint64_t position) const noexcept;

 private:
  const MidiSequence* sequence_;
  MidiClock clock_;
  DWORD repeatsLeft_;
  MUSIC_TIME length_;
  // A pass lasts at least one mix, so that no mix sends the events of more than one pass;
  // in what a shorter piece is given on top, the position stays at its length.
  bool lengthened_ = false;
  // Output frames since the start of the current repeat, the next event, one repeat.
  std::int64_t frame_ = 0;
  std::size_t cursor_ = 0;
  std::int64_t loopFrames_ = 1;
  // The controller, program, pressure and bend messages before the start point that still
  // matter, in order; sent from `chased_` on when the player starts.
  std::vector<MidiEvent> chase_;
  std::size_t chased_ = 0;
  bool ended_ = false;
};

}  // namespace velmora::engine::music
