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

// What a RIFF/WAVE file holds, as far as saying what is wrong with it needs. Opens the file:
// the caller makes sure that it is a regular one.
struct WaveInspection {
  bool opened = false;
  std::uint64_t fileSize = 0;
  std::string head;                         // the first bytes, up to 12
  bool riffWave = false;                    // "RIFF", a size, "WAVE"
  std::optional<std::uint32_t> formatSize;  // of the last "fmt " chunk
  std::optional<WaveFormat> format;         // its fields, when it holds 16 bytes or more
  std::uint16_t subFormat = 0;              // WAVE_FORMAT_EXTENSIBLE: its sub-format's tag
  std::optional<std::uint32_t> dataSize;    // of the last "data" chunk
  bool fromPlayer = false;                  // a LIST/INFO chunk names velmora-play as its software
};
WaveInspection inspectWave(const std::string& path);

// Turns a headerless capture of float32 frames into a 16-bit PCM wave, which names
// velmora-play as its software.
bool convertFloatCapture(const std::string& rawPath, const std::string& wavPath, std::uint32_t rate,
                         std::uint16_t channels, std::string& error);

}  // namespace velmora::play
