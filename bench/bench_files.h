// The files the music benchmarks play, written in code: Standard MIDI files and a 48000 Hz
// 16-bit mono wave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::bench {

inline void putBe16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

inline void putBe32(std::string& out, std::uint32_t v) {
  putBe16(out, v >> 16);
  putBe16(out, v & 0xFFFF);
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A format-1 file of `tracks` tracks, each holding `body`, at 96 ticks a quarter note.
inline void writeSmf(const std::filesystem::path& path, std::uint32_t tracks,
                     const std::string& body) {
  std::string file = "MThd";
  putBe32(file, 6);
  putBe16(file, 1);
  putBe16(file, tracks);
  putBe16(file, 96);
  for (std::uint32_t t = 0; t < tracks; ++t) {
    file += "MTrk";
    putBe32(file, static_cast<std::uint32_t>(body.size()));
    file += body;
  }
  writeFile(path, file);
}

// `data`, 16-bit little-endian mono samples, as a RIFF/WAVE file at 48000 frames a second.
inline void writeMonoWave(const std::filesystem::path& path, const std::string& data) {
  std::string file = "RIFF";
  auto le32 = [&file](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
  };
  le32(36 + static_cast<std::uint32_t>(data.size()));
  file += "WAVEfmt ";
  le32(16);
  const char format[] = {
      1, 0, 1,  0, static_cast<char>(0x80), static_cast<char>(0xBB), 0, 0, 0, 0x77, 1, 0,
      2, 0, 16, 0};
  file.append(format, sizeof format);
  file += "data";
  le32(static_cast<std::uint32_t>(data.size()));
  file += data;
  writeFile(path, file);
}

}  // namespace velmora::bench
