/*
 * Turns a Standard MIDI File held in memory into a MidiSequence. parseSmf checks the header and
 * walks the chunks, while readTrack adds each track's channel events and tempo changes, at
 * absolute ticks, to two lists shared by all tracks. Only when the tracks are in does it sort both
 * lists, build the tempo map and use that map to give events their times in tempo units. The
 * result is assigned to the caller's sequence last, so a parse that fails leaves it untouched.
 */
#include "platform/linux/engine/music/smf.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmora::engine::music {
namespace {

constexpr std::int64_t kDefaultTempo = 500000;  // 120 quarter notes a minute

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

struct RawEvent {
  std::int64_t tick;
  MidiEvent event;
};

struct RawTempo {
  std::int64_t tick;
  std::int64_t microsPerQuarter;
};

class TrackReader {
 public:
  TrackReader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  bool atEnd() const { return p_ == end_; }
  bool byte(std::uint8_t& b) {
    if (p_ == end_) return false;
    b = *p_++;
    return true;
  }
  // A variable-length quantity: at most four bytes, 28 bits.
  bool varLength(std::uint32_t& value) {
    // Seven bits a byte, high bits first; a set top bit says another byte follows. 0x81 0x48 gives
    // 1 << 7 | 0x48 = 200. A fourth byte that still asks for more is refused.
    value = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b;
      if (!byte(b)) return false;
      value = value << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool skip(std::uint32_t count) {
    // The count is compared with what is left before the pointer moves, so a huge length never
    // forms a pointer past the end.
    if (static_cast<std::size_t>(end_ - p_) < count) return false;
    p_ += count;
    return true;
  }
  const std::uint8_t* here() const { return p_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Reads one track; its end-of-track tick (or the last event's, without one) into `end`.
bool readTrack(const std::uint8_t* data, std::size_t size, bool smpte,
               std::vector<RawEvent>& events, std::vector<RawTempo>& tempos, std::int64_t& end) {
  TrackReader r(data, size);
  std::int64_t tick = 0;
  // The last channel status, reused by events that leave theirs out; 0 means there is none to
  // reuse.
  std::uint8_t running = 0;
  // Ticks are bounded so that music time and tempo units stay far inside 64 bits.
  constexpr std::int64_t kMaxTick = std::int64_t{1} << 40;
  while (!r.atEnd()) {
    std::uint32_t delta;
    if (!r.varLength(delta)) return false;
    // A delta has at most 28 bits and the sum is checked after each one, so it cannot overflow
    // before the check sees it.
    tick += delta;
    if (tick > kMaxTick) return false;
    std::uint8_t b;
    if (!r.byte(b)) return false;
    if (b == 0xFF) {
      running = 0;
      std::uint8_t type;
      std::uint32_t length;
      if (!r.byte(type) || !r.varLength(length)) return false;
      // The body's start is taken before the skip, and read only once the skip has shown that all
      // of it is there.
      const std::uint8_t* body = r.here();
      if (!r.skip(length)) return false;
      // End of track: whatever bytes follow in the chunk are ignored.
      if (type == 0x2F) {
        end = tick;
        return true;
      }
      // Tempo is three big-endian bytes: 07 A1 20 is 500000 microseconds a quarter. SMPTE ticks
      // have a fixed length, so there it is passed over.
      if (type == 0x51 && length == 3 && !smpte) {
        const std::int64_t micros = body[0] << 16 | body[1] << 8 | body[2];
        // A zero tempo is dropped, since MidiClock::tickAtFrame divides by the tempo.
        if (micros > 0) tempos.push_back({tick, micros});
      }
      continue;
    }
    if (b == 0xF0 || b == 0xF7) {
      running = 0;
      std::uint32_t length;
      if (!r.varLength(length) || !r.skip(length)) return false;
      continue;
    }
    std::uint8_t status = b;
    std::uint8_t d1 = 0;
    bool haveFirst = false;
    // Running status: after 90 3C 64, a delta and then 40 64 make a second 0x90 event. The byte
    // just read is then its first data byte, not a status.
    if (b < 0x80) {
      if (running == 0) return false;
      status = running;
      d1 = b;
      haveFirst = true;
    } else if (b >= 0xF0) {
      return false;  // system common and real-time messages do not belong in a file
    }
    running = status;
    if (!haveFirst && !r.byte(d1)) return false;
    std::uint8_t d2 = 0;
    const std::uint8_t kind = status & 0xF0;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte; their second stays 0.
    if (kind != 0xC0 && kind != 0xD0 && !r.byte(d2)) return false;
    if ((d1 | d2) & 0x80) return false;
    // The units stay 0 here: they depend on tempo changes that a later track may still bring, so
    // parseSmf fills them in.
    events.push_back({tick, {0, status, d1, d2}});
  }
  end = tick;
  return true;
}

}  // namespace

bool looksLikeMidi(const std::uint8_t* data, std::size_t size) {
  return size >= 4 && std::memcmp(data, "MThd", 4) == 0;
}

HRESULT parseSmf(const std::uint8_t* data, std::size_t size, MidiSequence& out) {
  if (data == nullptr || !looksLikeMidi(data, size)) return DMUS_E_UNSUPPORTED_STREAM;
  if (size < 14) return DMUS_E_INVALIDFILE;
  const std::uint32_t headerLength = be32(data + 4);
  // A header longer than its six known bytes is accepted and the rest stepped over. The size is at
  // least 14 here, so the subtraction cannot wrap.
  if (headerLength < 6 || headerLength > size - 8) return DMUS_E_INVALIDFILE;
  const std::uint16_t format = be16(data + 8);
  const std::uint16_t trackCount = be16(data + 10);
  const std::uint16_t rawDivision = be16(data + 12);
  if (format > 1) return DMUS_E_UNSUPPORTED_STREAM;

  MidiSequence seq;
  const bool smpte = (rawDivision & 0x8000) != 0;
  if (smpte) {
    // Frames a second (29 stands for 29.97, taken as 30) times ticks a frame; the tempo is then
    // fixed at one "quarter" of `division` ticks to a second.
    const int fps = -static_cast<std::int8_t>(rawDivision >> 8);
    // The high byte is the negated frame rate: 0xE728 holds -25 and 40, giving 1000 ticks a
    // second.
    seq.division = static_cast<std::int64_t>(fps == 29 ? 30 : fps) * (rawDivision & 0xFF);
  } else {
    seq.division = rawDivision;
  }
  if (seq.division <= 0) return DMUS_E_INVALIDFILE;

  std::vector<RawEvent> raw;
  std::vector<RawTempo> tempos;
  std::size_t pos = 8 + headerLength;
  int tracks = 0;
  // Both length checks keep pos within size, so size - pos cannot wrap. Chunks other than "MTrk"
  // are skipped without counting, and fewer tracks than the header announces will do as long as
  // there is one.
  while (tracks < trackCount && size - pos >= 8) {
    const std::uint32_t length = be32(data + pos + 4);
    const std::size_t body = pos + 8;
    if (length > size - body) return DMUS_E_INVALIDFILE;
    if (std::memcmp(data + pos, "MTrk", 4) == 0) {
      std::int64_t end = 0;
      if (!readTrack(data + body, length, smpte, raw, tempos, end)) return DMUS_E_INVALIDFILE;
      seq.endTick = std::max(seq.endTick, end);
      ++tracks;
    }
    pos = body + length;
  }
  if (tracks == 0) return DMUS_E_INVALIDFILE;

  // Music time must fit a MUSIC_TIME, the length's extra tick included.
  if (seq.endTick * DMUS_PPQ / seq.division >= std::numeric_limits<MUSIC_TIME>::max())
    return DMUS_E_INVALIDFILE;

  // Stable, so of several changes on one tick the last one read stays last and wins below.
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const RawTempo& a, const RawTempo& b) { return a.tick < b.tick; });
  seq.tempo.push_back({0, 0, smpte ? 1000000 : kDefaultTempo});
  for (const RawTempo& t : tempos) {
    TempoPoint& last = seq.tempo.back();
    if (t.tick == last.tick) {
      last.microsPerQuarter = t.microsPerQuarter;
    } else {
      // At 480 ticks a quarter, a change at tick 960 after the default tempo lies at 960 * 500000
      // = 480000000 units, which is one second. The limit on the end tick above also keeps these
      // sums inside 64 bits.
      seq.tempo.push_back(
          {t.tick, last.units + (t.tick - last.tick) * last.microsPerQuarter, t.microsPerQuarter});
    }
  }

  // Tracks were appended in file order, so a stable sort keeps their order within a tick.
  std::stable_sort(raw.begin(), raw.end(),
                   [](const RawEvent& a, const RawEvent& b) { return a.tick < b.tick; });
  seq.events.reserve(raw.size());
  // Events and tempo points are both in tick order, so the index only moves forward. An event on
  // the very tick of a change belongs to the new point.
  std::size_t point = 0;
  for (const RawEvent& e : raw) {
    while (point + 1 < seq.tempo.size() && seq.tempo[point + 1].tick <= e.tick) ++point;
    const TempoPoint& t = seq.tempo[point];
    MidiEvent event = e.event;
    event.units = t.units + (e.tick - t.tick) * t.microsPerQuarter;
    seq.events.push_back(event);
  }
  out = std::move(seq);
  return S_OK;
}

// Needs a non-zero division, which a parsed sequence has. An end tick of 1920 at 480 a quarter
// gives 1920 * 768 / 480 + 1 = 3073.
MUSIC_TIME midiLength(const MidiSequence& sequence) {
  return static_cast<MUSIC_TIME>(sequence.endTick * DMUS_PPQ / sequence.division + 1);
}

}  // namespace velmora::engine::music
