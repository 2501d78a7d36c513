// Exact conversions between output frames and music time, in 128-bit integers so that a start
// point and the position reported at it agree to the tick.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/music.h"
#include "platform/linux/engine/music/smf.h"

namespace velmora::engine::music {

__extension__ typedef __int128 Wide;

inline constexpr std::int64_t kWaveTicksPerSecond = 2 * DMUS_PPQ;  // 120 quarter notes a minute
inline constexpr std::int64_t kMicrosPerSecond = 1000000;

// Waves: positions are source frames in 32.32 fixed point.
inline std::uint64_t waveStartPosition(MUSIC_TIME tick, std::uint32_t fileRate) {
  const Wide scaled = (static_cast<Wide>(tick) * fileRate) << 32;
  return static_cast<std::uint64_t>((scaled + kWaveTicksPerSecond - 1) / kWaveTicksPerSecond);
}
inline MUSIC_TIME waveTickAt(std::uint64_t position, std::uint32_t fileRate) {
  const Wide ticks =
      static_cast<Wide>(position) * kWaveTicksPerSecond / (static_cast<Wide>(fileRate) << 32);
  // A slow wave started near the last music time can outrun it.
  return static_cast<MUSIC_TIME>(std::min<Wide>(ticks, std::numeric_limits<MUSIC_TIME>::max()));
}

// MIDI: output frames from the start of the file at `rate`, through the tempo map.
class MidiClock {
 public:
  MidiClock(const MidiSequence* sequence, std::uint32_t rate) : seq_(sequence), rate_(rate) {}

  // The first frame at which an event at `units` is due.
  std::int64_t frameOfUnits(std::int64_t units) const {
    const Wide num = static_cast<Wide>(units) * rate_;
    const Wide den = static_cast<Wide>(seq_->division) * kMicrosPerSecond;
    return static_cast<std::int64_t>((num + den - 1) / den);
  }

  // The first frame at or after music tick `tick`.
  std::int64_t frameOfTick(MUSIC_TIME tick) const {
    // The file tick is tick * division / 768, kept exact by working 768 times larger.
    const Wide fileTick768 = static_cast<Wide>(tick) * seq_->division;
    const TempoPoint* p = lastPointWhere(
        [&](const TempoPoint& t) { return static_cast<Wide>(t.tick) * DMUS_PPQ <= fileTick768; });
    const Wide units768 =
        static_cast<Wide>(p->units) * DMUS_PPQ +
        (fileTick768 - static_cast<Wide>(p->tick) * DMUS_PPQ) * p->microsPerQuarter;
    const Wide num = units768 * rate_;
    const Wide den = static_cast<Wide>(seq_->division) * kMicrosPerSecond * DMUS_PPQ;
    return static_cast<std::int64_t>((num + den - 1) / den);
  }

  // The music tick sounding at `frame`.
  MUSIC_TIME tickAtFrame(std::int64_t frame) const {
    // frame corresponds to units = frame * division * 10^6 / rate.
    const Wide unitsRate = static_cast<Wide>(frame) * seq_->division * kMicrosPerSecond;
    const TempoPoint* p = lastPointWhere(
        [&](const TempoPoint& t) { return static_cast<Wide>(t.units) * rate_ <= unitsRate; });
    const Wide tempoRate = static_cast<Wide>(p->microsPerQuarter) * rate_;
    const Wide fileTickNum =
        static_cast<Wide>(p->tick) * tempoRate + (unitsRate - static_cast<Wide>(p->units) * rate_);
    const Wide tick = fileTickNum * DMUS_PPQ / (tempoRate * seq_->division);
    // Past the end a frame can outrun the last music time under a fast enough tempo.
    return static_cast<MUSIC_TIME>(std::min<Wide>(tick, std::numeric_limits<MUSIC_TIME>::max()));
  }

 private:
  // The last tempo point that `before` holds for, or the first; it holds for a leading run of
  // them, as the map is in time order.
  template <typename Before>
  const TempoPoint* lastPointWhere(Before before) const {
    const auto& map = seq_->tempo;
    const auto after = std::partition_point(map.begin() + 1, map.end(), before);
    return &*(after - 1);
  }

  const MidiSequence* seq_ = nullptr;
  std::uint32_t rate_ = 0;
};

}  // namespace velmora::engine::music
