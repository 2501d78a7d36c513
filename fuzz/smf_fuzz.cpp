// Feeds arbitrary bytes to the MIDI file parser; checks the sequence, its tempo map and the clock
// that plays it. Broken invariants abort.
#include "fuzz_check.h"
#include "platform/linux/engine/music/smf.h"
#include "platform/linux/engine/music/timing.h"

using namespace velmora;
using namespace velmora::engine::music;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MidiSequence seq;
  const HRESULT hr = parseSmf(data, size, seq);
  FUZZ_CHECK(hr == S_OK || hr == DMUS_E_INVALIDFILE || hr == DMUS_E_UNSUPPORTED_STREAM);
  FUZZ_CHECK(looksLikeMidi(data, size) || hr == DMUS_E_UNSUPPORTED_STREAM);
  if (hr != S_OK) return 0;
  FUZZ_CHECK(seq.division > 0 && seq.endTick >= 0 && !seq.tempo.empty());
  FUZZ_CHECK(seq.tempo[0].tick == 0 && seq.tempo[0].units == 0);
  for (std::size_t i = 0; i < seq.tempo.size(); ++i) {
    const TempoPoint& t = seq.tempo[i];
    FUZZ_CHECK(t.microsPerQuarter > 0 && t.microsPerQuarter < (1 << 24) && t.tick <= seq.endTick);
    if (i == 0) continue;
    const TempoPoint& p = seq.tempo[i - 1];
    FUZZ_CHECK(t.tick > p.tick && t.units == p.units + (t.tick - p.tick) * p.microsPerQuarter);
  }
  // Every event takes at least two bytes, a delta and a data byte, past the 14-byte header.
  FUZZ_CHECK(seq.events.size() <= (size - 14) / 2);
  const MUSIC_TIME length = midiLength(seq);
  FUZZ_CHECK(length >= 1 && length - 1 == seq.endTick * DMUS_PPQ / seq.division);
  const MidiClock clock(&seq, 44100);
  const std::int64_t end = clock.frameOfTick(length);
  std::int64_t last = 0;
  for (const MidiEvent& e : seq.events) {
    const int kind = e.status & 0xF0;
    FUZZ_CHECK(e.status >= 0x80 && e.status < 0xF0 && e.data1 < 0x80 && e.data2 < 0x80);
    FUZZ_CHECK((kind != 0xC0 && kind != 0xD0) || e.data2 == 0);
    const std::int64_t frame = clock.frameOfUnits(e.units);
    FUZZ_CHECK(frame >= last && frame <= end);  // in time order, and due before the loop ends
    last = frame;
  }
  // A start point and the position reported at its frame agree to the tick.
  for (const MUSIC_TIME tick : {MUSIC_TIME{0}, length / 2, length - 1, length}) {
    const std::int64_t frame = clock.frameOfTick(tick);
    FUZZ_CHECK(frame >= 0 && frame <= end && clock.tickAtFrame(frame) >= tick);
    FUZZ_CHECK(frame == 0 || clock.tickAtFrame(frame - 1) < tick);
  }
  return 0;
}
