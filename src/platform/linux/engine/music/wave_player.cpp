#include "platform/linux/engine/music/wave_player.h"

#include <algorithm>
#include <limits>

#include "platform/linux/engine/music/timing.h"

namespace velmora::engine::music {

WavePlayer::WavePlayer(const PcmWave& wave, MUSIC_TIME start, DWORD repeats, std::uint32_t rate)
    : rate_(rate) {
  // Samples are 16-bit whatever the file held (8-bit data is widened when read).
  voice_.data = reinterpret_cast<const std::uint8_t*>(wave.samples.data());
  voice_.frames = static_cast<std::uint32_t>(
      std::min<std::size_t>(wave.frames(), std::numeric_limits<std::uint32_t>::max()));
  voice_.blockAlign = 2 * wave.channels;
  voice_.frequency = wave.rate;
  voice_.looping = true;
  voice_.repeatsLeft = repeats == DMUS_SEG_REPEAT_INFINITE ? kRepeatEndlessly : repeats;
  bindFormat(voice_, wave.channels, 16);
  prepareFrequency(wave.rate, rate);
  setGains(voice_, 0, 0);
  const std::uint64_t end = std::uint64_t{voice_.frames} << 32;
  voice_.position = waveStartPosition(start, wave.rate);
  // A start past the samples lands where a repeat of them would be.
  if (end != 0 && voice_.position >= end) voice_.position %= end;
  voice_.playing = end != 0;
}

std::uint32_t WavePlayer::mix(float* out, std::uint32_t frames) noexcept {
  return renderVoice(voice_, out, frames, rate_);
}

std::uint64_t WavePlayer::position() const noexcept {
  // An ended voice is back at 0; the piece ended at the end of its samples.
  return voice_.playing ? voice_.position : std::uint64_t{voice_.frames} << 32;
}

std::uint64_t WavePlayer::positionBefore(std::uint64_t position,
                                         std::uint64_t back) const noexcept {
  // At the very end of the last repeat the position is that end, not the start of another.
  if (back == 0) return position;
  return heardPosition(position, stepFor(voice_.frequency, rate_), back, back, voice_.frames, true);
}

MUSIC_TIME WavePlayer::tickAt(std::uint64_t position) const noexcept {
  return waveTickAt(position, voice_.frequency);
}

}  // namespace velmora::engine::music
