// A MIDI segment's playing instance: its events sent to the synthesiser at their frames, the
// synthesiser's output added to the mix, and the state in force at the start point chased.
#pragma once

#include <fluidsynth.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/music.h"
#include "platform/portable/music/smf.h"
#include "platform/portable/music/timing.h"

namespace velmora::portable::music {

// Scratch room for the synthesiser's output, owned by the performance.
struct SynthOut {
  fluid_synth_t* synth;
  float* scratch;
  std::uint32_t scratchFrames;
};

// Adds `frames` of the synthesiser's output to `out`.
void renderSynth(const SynthOut& synth, float* out, std::uint32_t frames) noexcept;

class MidiPlayer {
 public:
  // From tick `start` of a piece `length` ticks long, at `rate` output frames a second;
  // `sequence` outlives the player. Works out the chase here, on the host's thread.
  MidiPlayer(const MidiSequence& sequence, MUSIC_TIME length, MUSIC_TIME start, DWORD repeats,
             std::uint32_t rate);

  // With the output's lock held: start resets the synthesiser's channels and applies the
  // controllers and programs before the start point; stop silences it at once.
  void start(fluid_synth_t* synth) const noexcept;
  static void stop(fluid_synth_t* synth) noexcept;
  // Adds `frames` output frames into out, through a synthesiser that is there; false once
  // the last repeat has ended, its notes released and their tail rendered.
  bool mix(float* out, std::uint32_t frames, const SynthOut& synth) noexcept;
  MUSIC_TIME seek() const noexcept { return clock_.tickAtFrame(frame_); }

 private:
  const MidiSequence* sequence_;
  MidiClock clock_;
  DWORD repeatsLeft_;
  // Output frames since the start of the current repeat, the next event, one repeat.
  std::int64_t frame_ = 0;
  std::size_t cursor_ = 0;
  std::int64_t loopFrames_ = 1;
  // The controller, program, pressure and bend messages before the start point that still
  // matter, in order, so that start() sends only these.
  std::vector<MidiEvent> chase_;
};

}  // namespace velmora::portable::music
