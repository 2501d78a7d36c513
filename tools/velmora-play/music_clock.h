// Seconds of a piece of music from its music time (768 ticks a quarter note): a wave piece runs
// at 120 quarter notes a minute, a MIDI piece by the tempo map of its file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::play {

inline constexpr double kMusicTicksPerQuarter = 768.0;

class MusicClock {
 public:
  // A wave piece: 1536 ticks a second.
  MusicClock();
  // The tempo map of a Standard MIDI File; nullopt when the bytes are not one. Tempo changes
  // of every track count; a damaged track counts up to where it can be read.
  static std::optional<MusicClock> fromMidi(std::string_view file);

  double seconds(std::int64_t musicTick) const;

 private:
  struct Point {
    double tick;            // music time where this tempo starts
    double seconds;         // at `tick`
    double secondsPerTick;  // from `tick` on
  };
  std::vector<Point> points_;
};

}  // namespace velmora::play
