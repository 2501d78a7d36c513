// MP3 fixtures made by the test: a chirp encoded by lame, wrapped in RIFF/WAVE (tag 85).
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "linux_backend.h"

namespace velmora::test {

// MPEGLAYER3WAVEFORMAT: the WAVEFORMATEX and its 12 extra bytes.
#pragma pack(push, 1)
struct Layer3Format {
  WAVEFORMATEX wfx;
  WORD wID;
  DWORD fdwFlags;
  WORD nBlockSize;
  WORD nFramesPerBlock;
  WORD nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(Layer3Format) == 30);

inline Layer3Format layer3Format(WORD channels, DWORD rate, DWORD kbps) {
  Layer3Format f{};
  f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f.wfx.nChannels = channels;
  f.wfx.nSamplesPerSec = rate;
  f.wfx.nAvgBytesPerSec = kbps * 1000 / 8;
  f.wfx.nBlockAlign = 1;
  f.wfx.cbSize = 12;
  f.wID = 1;
  f.fdwFlags = 2;
  f.nBlockSize = static_cast<WORD>((rate >= 32000 ? 144 : 72) * kbps * 1000 / rate);
  f.nFramesPerBlock = 1;
  f.nCodecDelay = 1393;
  return f;
}

// A sweep from 200 Hz to 4 kHz: no period, so a misaligned decode cannot look aligned.
inline std::vector<std::int16_t> chirp(std::size_t frames, unsigned channels, double rate) {
  std::vector<std::int16_t> out(frames * channels);
  const double seconds = static_cast<double>(frames) / rate;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double phase = 2.0 * kPi * (200.0 * t + (3800.0 / (2.0 * seconds)) * t * t);
    const auto s = static_cast<std::int16_t>(std::lround(16000.0 * std::sin(phase)));
    for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = s;
  }
  return out;
}

inline std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The MP3 bytes lame makes of `pcm`; empty when lame fails.
inline std::vector<std::uint8_t> encodeMp3(const std::vector<std::int16_t>& pcm, WORD channels,
                                           DWORD rate, DWORD kbps, const std::string& name) {
  const auto wav = tempPath(name + ".wav");
  const auto mp3 = tempPath(name + ".mp3");
  const WAVEFORMATEX f = pcmFormat(channels, 16, rate);
  writeWave(wav, &f, 16, pcm.data(), static_cast<std::uint32_t>(pcm.size() * 2));
  const std::string command = std::string(VELMORA_LAME) + " --quiet -b " + std::to_string(kbps) +
                              " '" + wav.string() + "' '" + mp3.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return readAll(mp3);
}

}  // namespace velmora::test
