// Small RIFF/WAVE helpers: writing 16-bit PCM, reading a file's format, converting the
// output's raw capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::play {

struct WaveFormat {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
};

bool writeWav16(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                const std::vector<std::int16_t>& samples);

// The "fmt " chunk of a RIFF/WAVE file; nullopt when there is none.
std::optional<WaveFormat> readWaveFormat(const std::string& path);

// Bytes per frame of the PCM the library holds for a file of this format: its own for PCM,
// 16-bit frames of its channels for MPEG Layer-3; 0 when unknown.
std::uint32_t loadedBlockAlign(const WaveFormat& format);

// The samples of a 16-bit PCM wave; nullopt for anything else.
std::optional<std::vector<std::int16_t>> readWav16(const std::string& path, WaveFormat* format);

// Turns a headerless capture of float32 frames into a 16-bit PCM wave.
bool convertFloatCapture(const std::string& rawPath, const std::string& wavPath, std::uint32_t rate,
                         std::uint16_t channels, std::string& error);

}  // namespace velmora::play
