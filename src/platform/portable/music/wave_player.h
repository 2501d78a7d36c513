// A wave segment's playing instance: its samples as one voice of the mixer, repeated as the
// segment says, with its position in music time.
#pragma once

#include <cstdint>

#include "platform/music.h"
#include "platform/portable/mixer.h"
#include "platform/portable/music/wave_image.h"

namespace velmora::portable::music {

class WavePlayer {
 public:
  // From tick `start`, at `rate` output frames a second; `wave` outlives the player.
  WavePlayer(const PcmWave& wave, MUSIC_TIME start, DWORD repeats, std::uint32_t rate);

  // Adds `frames` output frames into out; false once the last repeat has ended.
  bool mix(float* out, std::uint32_t frames) noexcept;
  // Within the repeat playing; the end of the samples once the last one has ended.
  MUSIC_TIME seek() const noexcept;

 private:
  Voice voice_;
  std::uint32_t rate_;
};

}  // namespace velmora::portable::music
