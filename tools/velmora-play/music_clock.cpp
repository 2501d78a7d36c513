/*
 * Turns the library's music ticks into seconds. A clock is a list of points sorted by tick, each
 * holding the seconds reached there and the length of a tick from there on. fromMidi collects the
 * tempo events of the tracks, sorts them and adds up the time between them; seconds finds the last
 * point at or before a tick and goes on from it in a straight line.
 */
#include "music_clock.h"

#include <algorithm>

namespace velmora::play {
namespace {

constexpr double kWaveTicksPerSecond = 2 * kMusicTicksPerQuarter;  // 120 quarter notes a minute
// Half a second a quarter note, or 120 a minute, which holds until a file sets a tempo.
constexpr std::uint32_t kDefaultMicrosPerQuarter = 500000;

struct Tempo {
  std::uint64_t fileTick;
  std::uint32_t microsPerQuarter;
};

// Reads forward through a block of bytes. byte and big do not check the end, so call left first;
// varLength, skip and rest check or clamp for themselves.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  bool left(std::size_t n) const { return data_.size() - at_ >= n; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(data_[at_++]); }
  std::uint32_t big(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | byte();
    return v;
  }
  // Reads seven bits a byte, highest first, while the top bit is set: 81 48 gives 1 << 7 | 0x48 =
  // 200. Fails if the data ends or a fourth byte still asks for more.
  bool varLength(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4 && left(1); ++i) {
      const std::uint8_t b = byte();
      value = value << 7 | (b & 0x7Fu);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool skip(std::uint32_t n) {
    if (!left(n)) return false;
    at_ += n;
    return true;
  }
  std::string_view rest(std::size_t n) const { return data_.substr(at_, n); }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// The tempo events of one track, until its end or the first byte that makes no sense.
void readTempos(std::string_view track, std::vector<Tempo>& tempos) {
  Bytes in(track);
  std::uint64_t tick = 0;
  std::uint8_t running = 0;
  while (in.left(1)) {
    std::uint32_t delta;
    if (!in.varLength(delta) || !in.left(1)) return;
    tick += delta;
    std::uint8_t status = in.byte();
    if (status == 0xFF) {
      std::uint32_t length;
      if (!in.left(1)) return;
      const std::uint8_t type = in.byte();
      if (!in.varLength(length) || !in.left(length)) return;
      if (type == 0x2F) return;
      // A tempo is three bytes of microseconds a quarter note: 07 A1 20 is 500000. Zero is
      // dropped, as it would stop the clock.
      if (type == 0x51 && length == 3) {
        const std::uint32_t micros = in.big(3);
        if (micros > 0) tempos.push_back({tick, micros});
      } else {
        in.skip(length);
      }
      running = 0;
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      std::uint32_t length;
      if (!in.varLength(length) || !in.skip(length)) return;
      running = 0;
      continue;
    }
    std::uint32_t dataBytes = 0;
    // A byte below 0x80 is data that reuses the previous channel status. Without such a status the
    // track cannot be followed any further.
    if (status < 0x80) {
      if (running == 0) return;
      status = running;
      dataBytes = 1;  // the first one was the byte just read
    } else if (status >= 0xF0) {
      return;
    } else {
      running = status;
    }
    const std::uint8_t kind = status & 0xF0;
    // Kinds 0xC0 and 0xD0 carry one data byte, the others two. Under a reused status one has
    // already been read, so a 0x90 event leaves 2 - 1 = 1 to skip.
    dataBytes = (kind == 0xC0 || kind == 0xD0 ? 1u : 2u) - dataBytes;
    if (!in.skip(dataBytes)) return;
  }
}

}  // namespace

// One point at tick 0 gives a constant rate. fromMidi starts from this point and replaces its
// rate.
MusicClock::MusicClock() : points_{{0, 0, 1.0 / kWaveTicksPerSecond}} {}

std::optional<MusicClock> MusicClock::fromMidi(std::string_view file) {
  Bytes in(file);
  if (!in.left(14) || file.substr(0, 4) != "MThd") return std::nullopt;
  in.skip(4);
  const std::uint32_t headerLength = in.big(4);
  // The header may be longer than the six bytes used here; the surplus is skipped so that the
  // chunks are found.
  if (headerLength < 6 || !in.left(headerLength)) return std::nullopt;
  in.skip(4);  // format and track count: every track is read
  const std::uint32_t division = in.big(2);
  in.skip(headerLength - 6);

  MusicClock clock;
  if (division & 0x8000) {
    // SMPTE time: frames a second (29 for 29.97, taken as 30) times ticks a frame make one
    // second, which the music time counts as one quarter note.
    clock.points_[0].secondsPerTick = 1.0 / kMusicTicksPerQuarter;
    return clock;
  }
  if (division == 0) return std::nullopt;

  std::vector<Tempo> tempos;
  while (in.left(8)) {
    const std::string_view id = in.rest(4);
    in.skip(4);
    const std::uint32_t length = in.big(4);
    const std::string_view body = in.rest(length);  // a track cut short is read as far as it goes
    if (id == "MTrk") readTempos(body, tempos);
    if (!in.skip(length)) break;
  }
  // Tempo events may come from several tracks. A stable sort keeps those at the same tick in the
  // order read, which the rule that the last one wins depends on.
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const Tempo& a, const Tempo& b) { return a.fileTick < b.fileTick; });

  const double ticksPerFileTick = kMusicTicksPerQuarter / division;
  auto secondsPerTick = [](std::uint32_t micros) { return micros / 1e6 / kMusicTicksPerQuarter; };
  clock.points_[0].secondsPerTick = secondsPerTick(kDefaultMicrosPerQuarter);
  for (const Tempo& t : tempos) {
    const double tick = static_cast<double>(t.fileTick) * ticksPerFileTick;
    Point& last = clock.points_.back();
    if (tick <= last.tick) {
      last.secondsPerTick = secondsPerTick(t.microsPerQuarter);  // the last change at a tick wins
    } else {
      // The new point starts where the old rate has led: one quarter note at 500000 microseconds
      // puts it 0.5 seconds after the last.
      clock.points_.push_back({tick, last.seconds + (tick - last.tick) * last.secondsPerTick,
                               secondsPerTick(t.microsPerQuarter)});
    }
  }
  return clock;
}

double MusicClock::seconds(std::int64_t musicTick) const {
  const auto tick = static_cast<double>(std::max<std::int64_t>(musicTick, 0));
  // Negative ticks were raised to 0 and the first point is at 0, so there is a point before the
  // one found, even when that is the end.
  auto after = std::upper_bound(points_.begin(), points_.end(), tick,
                                [](double t, const Point& p) { return t < p.tick; });
  const Point& p = *(after - 1);
  return p.seconds + (tick - p.tick) * p.secondsPerTick;
}

}  // namespace velmora::play
