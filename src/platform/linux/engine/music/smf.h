// Standard MIDI Files, formats 0 and 1, read into one time-ordered list of channel events
// with the file's tempo map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/music.h"

namespace velmora::engine::music {

// Times below are in "tempo units": the sum over the ticks before a point of the microseconds
// per quarter note in force, so that microseconds = units / division, exactly.
struct MidiEvent {
  std::int64_t units;
  std::uint8_t status;  // channel message status byte, 0x80..0xEF
  std::uint8_t data1;
  std::uint8_t data2;
};

struct TempoPoint {
  std::int64_t tick;
  std::int64_t units;             // at `tick`
  std::int64_t microsPerQuarter;  // from `tick` on
};

struct MidiSequence {
  std::int64_t division = 0;  // ticks to a quarter note (SMPTE files: ticks to a second)
  std::int64_t endTick = 0;   // the last end-of-track
  std::vector<MidiEvent> events;
  std::vector<TempoPoint> tempo;  // starts at tick 0; never empty after a successful parse
};

bool looksLikeMidi(const std::uint8_t* data, std::size_t size);

// S_OK, or DMUS_E_UNSUPPORTED_STREAM (no "MThd", or a format other than 0 and 1) or
// DMUS_E_INVALIDFILE (anything malformed).
HRESULT parseSmf(const std::uint8_t* data, std::size_t size, MidiSequence& out);

// The segment length the file gives in music time: the end tick at 768 to the quarter, plus 1.
MUSIC_TIME midiLength(const MidiSequence& sequence);

}  // namespace velmora::engine::music
