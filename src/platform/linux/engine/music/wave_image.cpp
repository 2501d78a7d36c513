/*
 * Reads a RIFF/WAVE image in memory into interleaved 16-bit samples. One walk over the chunks
 * finds the format and the data, the format is checked, and only then are samples converted; `out`
 * is written on success alone.
 */
#include "platform/linux/engine/music/wave_image.h"

#include <utility>

#include "platform/linux/engine/sample_formats.h"
#include "wave/riff.h"

namespace velmora::engine::music {

using riff::le16;
using riff::le32;

bool looksLikeWave(const std::uint8_t* data, std::size_t size) {
  return riff::isForm(data, size, "WAVE");
}

HRESULT readPcmWave(const std::uint8_t* data, std::size_t size, PcmWave& out) {
  if (data == nullptr || !looksLikeWave(data, size)) return DMUS_E_UNSUPPORTED_STREAM;
  const std::uint8_t* fmt = nullptr;
  std::size_t fmtSize = 0;
  const std::uint8_t* samples = nullptr;
  std::size_t sampleBytes = 0;
  // The last "fmt " and the last "data" count; a truncated last chunk keeps what is there.
  // As the system's loader, this one always steps over a pad byte.
  riff::ChunkWalk walk(data, size, false);
  for (riff::Chunk chunk; walk.next(chunk);) {
    if (chunk.id == "fmt ") {
      fmt = chunk.body;
      fmtSize = chunk.present;
    } else if (chunk.id == "data") {
      samples = chunk.body;
      sampleBytes = chunk.present;
    }
  }
  // The fields read below reach up to byte 15 of the format chunk.
  if (fmt == nullptr || fmtSize < 16 || samples == nullptr) return DMUS_E_INVALIDFILE;

  const std::uint16_t tag = le16(fmt);
  const std::uint16_t channels = le16(fmt + 2);
  const std::uint32_t rate = le32(fmt + 4);
  const std::uint16_t blockAlign = le16(fmt + 12);
  const std::uint16_t bits = le16(fmt + 14);
  // The block size must agree with the other fields, 4 for 16-bit stereo, because the frame count
  // is divided by it and the copy assumes packed samples.
  if (tag != WAVE_FORMAT_PCM || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) ||
      rate == 0 || blockAlign != channels * bits / 8)
    return DMUS_E_WAVEFORMATNOTSUPPORTED;

  // A partial frame at the end is dropped: 10 bytes at 4 a frame give 2 frames.
  const std::size_t frames = sampleBytes / blockAlign;
  PcmWave wave;
  wave.rate = rate;
  wave.channels = channels;
  // Counts single samples, not frames, so both loops below cover every channel.
  wave.samples.resize(frames * channels);
  if (bits == 8) {
    widen8(samples, wave.samples.data(), wave.samples.size());
  } else {
    // The cast restores the sign: 0xFFFF becomes -1.
    for (std::size_t i = 0; i < wave.samples.size(); ++i)
      wave.samples[i] = static_cast<std::int16_t>(le16(samples + 2 * i));
  }
  out = std::move(wave);
  return S_OK;
}

}  // namespace velmora::engine::music
