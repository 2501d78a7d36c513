/*
 * Turns the bytes of a RIFF/WAVE image into 16-bit samples. readPcmWave checks the header with
 * looksLikeWave, walks the chunks to find the format and the samples, accepts only 8- or 16-bit
 * PCM in mono or stereo, and then converts. The caller's wave is replaced only on success.
 */
#include "platform/portable/music/wave_image.h"

#include <cstring>

namespace velmora::portable::music {
namespace {

// Built byte by byte, so p needs no alignment; the casts come before the shifts so that a high top
// byte does not shift into an int's sign bit.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

bool looksLikeWave(const std::uint8_t* data, std::size_t size) {
  return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
}

HRESULT readPcmWave(const std::uint8_t* data, std::size_t size, PcmWave& out) {
  if (data == nullptr || !looksLikeWave(data, size)) return DMUS_E_UNSUPPORTED_STREAM;
  const std::uint8_t* fmt = nullptr;
  std::size_t fmtSize = 0;
  const std::uint8_t* samples = nullptr;
  std::size_t sampleBytes = 0;
  // The RIFF size field is not trusted: the walk ends where the bytes end. The last "fmt " and
  // the last "data" count, as in the core's reader.
  std::size_t pos = 12;
  // pos never exceeds size, so the unsigned subtraction cannot wrap: looksLikeWave has ensured the
  // first 12 bytes, and the break below stops any step that would reach the end.
  while (size - pos >= 8) {
    const std::uint8_t* id = data + pos;
    std::size_t length = le32(data + pos + 4);
    const std::size_t body = pos + 8;
    const std::size_t available = size - body;
    if (length > available) length = available;  // a truncated last chunk keeps what is there
    if (std::memcmp(id, "fmt ", 4) == 0) {
      fmt = data + body;
      fmtSize = length;
    } else if (std::memcmp(id, "data", 4) == 0) {
      samples = data + body;
      sampleBytes = length;
    }
    // Chunks are padded to an even length: one of 5 bytes is followed by a pad byte, so the walk
    // moves on by 6.
    const std::size_t advance = length + (length & 1);
    if (advance >= size - body) break;
    pos = body + advance;
  }
  if (fmt == nullptr || fmtSize < 16 || samples == nullptr) return DMUS_E_INVALIDFILE;

  const std::uint16_t tag = le16(fmt);
  const std::uint16_t channels = le16(fmt + 2);
  const std::uint32_t rate = le32(fmt + 4);
  const std::uint16_t blockAlign = le16(fmt + 12);
  const std::uint16_t bits = le16(fmt + 14);
  // Also keeps the division below from being by zero: the smallest block that passes is 1 * 8 / 8
  // = 1 byte, and 16-bit stereo must state 4.
  if (tag != WAVE_FORMAT_PCM || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) ||
      rate == 0 || blockAlign != channels * bits / 8)
    return DMUS_E_WAVEFORMATNOTSUPPORTED;

  // Rounds down, dropping an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames, so 4
  // samples.
  const std::size_t frames = sampleBytes / blockAlign;
  PcmWave wave;
  wave.rate = rate;
  wave.channels = channels;
  wave.samples.resize(frames * channels);
  // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
  if (bits == 8) {
    for (std::size_t i = 0; i < wave.samples.size(); ++i)
      wave.samples[i] = static_cast<std::int16_t>((samples[i] - 128) * 256);
  } else {
    for (std::size_t i = 0; i < wave.samples.size(); ++i)
      wave.samples[i] = static_cast<std::int16_t>(le16(samples + 2 * i));
  }
  out = std::move(wave);
  return S_OK;
}

}  // namespace velmora::portable::music
