// The music's own RIFF/WAVE reader: integer PCM, 8 or 16 bits, mono or stereo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/music.h"

namespace velmora::engine::music {

struct PcmWave {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;         // 1 or 2
  std::vector<std::int16_t> samples;  // interleaved, 8-bit data widened to 16
  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

bool looksLikeWave(const std::uint8_t* data, std::size_t size);

// S_OK and `out` filled, or: DMUS_E_UNSUPPORTED_STREAM (not RIFF/WAVE), DMUS_E_INVALIDFILE (no
// usable "fmt " or "data" chunk), DMUS_E_WAVEFORMATNOTSUPPORTED (anything but 8/16-bit PCM in
// one or two channels).
HRESULT readPcmWave(const std::uint8_t* data, std::size_t size, PcmWave& out);

}  // namespace velmora::engine::music
