// A wave segment's playing instance: its samples as one voice of the mixer, repeated as the
// segment says, with its position in music time.
#pragma once

#include <cstdint>

#include "platform/music.h"
#include "platform/linux/engine/mixer.h"
#include "platform/linux/engine/music/wave_image.h"

namespace velmora::engine::music {

class WavePlayer {
 public:
  // From tick `start`, at `rate` output frames a second; `wave` outlives the player.
  WavePlayer(const PcmWave& wave, MUSIC_TIME start, DWORD repeats, std::uint32_t rate);

  // Adds up to `frames` output frames into out and returns how many it played: fewer once
  // the last repeat has ended.
  std::uint32_t mix(float* out, std::uint32_t frames) noexcept;
  // Whether the last repeat has ended, also on the last frame mix played.
  bool ended() const noexcept { return !voice_.playing; }

  // Where the samples are (32.32 frames) within the repeat playing; their end once the last
  // repeat has ended.
  std::uint64_t position() const noexcept;
  // The position `back` output frames before `position` (the heard clock's heardLag).
  std::uint64_t positionBefore(std::uint64_t position, std::uint64_t back) const noexcept;
  MUSIC_TIME tickAt(std::uint64_t position) const noexcept;

 private:
  Voice voice_;
  std::uint32_t rate_;
};

}  // namespace velmora::engine::music
