// RIFF/WAVE bytes built in code, well-formed or not, and the temporary files tests put them in.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "wave/riff.h"

namespace velmora::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& out, std::uint32_t v) {
  riff::appendLe16(out, static_cast<std::uint16_t>(v));
}
inline void put32(Bytes& out, std::uint32_t v) { riff::appendLe32(out, v); }

inline void putText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

class Riff {
 public:
  // The size field says `size`: the readers never trust it, so a malformed one is easy to make.
  explicit Riff(std::uint32_t size = 0, std::string_view form = "WAVE") {
    putText(bytes_, "RIFF");
    put32(bytes_, size);
    putText(bytes_, form);
  }
  // The size field says how many bytes follow it, as a writer puts it.
  static Riff measured(std::string_view form = "WAVE") {
    Riff riff(0, form);
    riff.measured_ = true;
    riff.remeasure();
    return riff;
  }
  // A chunk whose header declares body.size(), with the pad byte behind an odd size.
  Riff& chunk(std::string_view id, const Bytes& body) {
    return chunk(id, body, static_cast<std::uint32_t>(body.size()), body.size() % 2 != 0);
  }
  // A chunk whose header declares `declared` bytes, followed by exactly `body` (and a 0 if `pad`).
  Riff& chunk(std::string_view id, const Bytes& body, std::uint32_t declared, bool pad) {
    putText(bytes_, id);
    put32(bytes_, declared);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    if (pad) bytes_.push_back(0);
    remeasure();
    return *this;
  }
  Riff& raw(const Bytes& tail) {
    bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    remeasure();
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void remeasure() {
    if (!measured_) return;
    const auto size = static_cast<std::uint32_t>(bytes_.size() - 8);
    for (std::size_t i = 0; i < 4; ++i) bytes_[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }

  Bytes bytes_;
  bool measured_ = false;
};

// The members of a wave format; the byte rate and block align follow from them unless given.
struct Format {
  std::uint16_t tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 22050;
  std::uint16_t bits = 16;
  std::optional<std::uint32_t> byteRate = std::nullopt;
};

inline std::uint32_t blockAlign(const Format& f) {
  return std::uint32_t{f.channels} * std::uint32_t{f.bits} / 8u;
}

// The 16 bytes of a PCMWAVEFORMAT.
inline Bytes pcmWaveFormat(const Format& f) {
  Bytes out;
  put16(out, f.tag);
  put16(out, f.channels);
  put32(out, f.rate);
  put32(out, f.byteRate.value_or(f.rate * blockAlign(f)));
  put16(out, blockAlign(f));
  put16(out, f.bits);
  return out;
}

// A WAVEFORMATEX: those 16 bytes, cbSize, then `extra` (whose length cbSize gives).
inline Bytes waveFormatEx(const Format& f, const Bytes& extra = {}) {
  Bytes out = pcmWaveFormat(f);
  put16(out, static_cast<std::uint32_t>(extra.size()));
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// A 16-bit stereo WAVEFORMATEX at 22050 Hz with the given tag.
inline Bytes waveFormat(std::uint16_t tag, const Bytes& extra = {}) {
  return waveFormatEx({.tag = tag}, extra);
}

// A wave as a writer makes it: "fmt " with a PCMWAVEFORMAT, then "data".
inline Bytes pcmWave(const Format& f, const Bytes& data) {
  return Riff::measured().chunk("fmt ", pcmWaveFormat(f)).chunk("data", data).bytes();
}

// n bytes counting up from `first`, so that any misplaced byte shows.
inline Bytes ramp(std::size_t n, std::uint8_t first = 1) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// This process's own directory under the system's temporary one, removed with all in it at exit.
inline const std::filesystem::path& tempDir() {
  struct Directory {
    const pid_t owner = ::getpid();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(owner));
    Directory() {
      std::filesystem::remove_all(path);  // left by an earlier process that had this id and crashed
      std::filesystem::create_directories(path);
    }
    ~Directory() {
      if (::getpid() != owner) return;  // a forked child leaves its parent's files alone
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Directory directory;
  return directory.path;
}

// A path in that directory ending in `name` that no other call returns; nothing is there yet.
inline std::filesystem::path tempPath(std::string_view name) {
  static unsigned counter = 0;
  return tempDir() / (std::to_string(++counter) + "-" + std::string(name));
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!bytes.empty())
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// `bytes` in a new file in that directory; returns its path.
inline std::filesystem::path writeTempFile(std::string_view name, const Bytes& bytes) {
  std::filesystem::path path = tempPath(name);
  writeBytes(path, bytes);
  return path;
}

// A temporary file that is gone again when the object is.
class TempFile {
 public:
  TempFile(std::string_view name, const Bytes& bytes) : path_(writeTempFile(name, bytes)) {}
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace velmora::test
