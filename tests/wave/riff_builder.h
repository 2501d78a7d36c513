// Builds RIFF/WAVE bytes in memory, well-formed or not, for the reader's tests and seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::wavetest {

using Bytes = std::vector<std::uint8_t>;

inline void appendU16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void appendU32(Bytes& out, std::uint32_t v) {
  appendU16(out, v & 0xFFFF);
  appendU16(out, v >> 16);
}

inline void appendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

class Riff {
 public:
  explicit Riff(std::uint32_t riffSize = 0, const std::string& form = "WAVE") {
    appendText(bytes_, "RIFF");
    appendU32(bytes_, riffSize);
    appendText(bytes_, form);
  }
  // A chunk whose header declares body.size(), with the pad byte behind an odd size.
  Riff& chunk(const std::string& id, const Bytes& body) {
    return chunk(id, body, static_cast<std::uint32_t>(body.size()), body.size() % 2 != 0);
  }
  // A chunk whose header declares `declared` bytes, followed by exactly `body`.
  Riff& chunk(const std::string& id, const Bytes& body, std::uint32_t declared, bool pad) {
    appendText(bytes_, id);
    appendU32(bytes_, declared);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    if (pad) bytes_.push_back(0);
    return *this;
  }
  Riff& raw(const Bytes& tail) {
    bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A WAVEFORMATEX: 18 bytes, then `extra` (whose length becomes cbSize).
inline Bytes waveFormat(std::uint16_t tag, const Bytes& extra = {}) {
  Bytes out;
  appendU16(out, tag);
  appendU16(out, 2);        // channels
  appendU32(out, 22050);    // samples per second
  appendU32(out, 88200);    // average bytes per second
  appendU16(out, 4);        // block align
  appendU16(out, 16);       // bits per sample
  appendU16(out, static_cast<std::uint32_t>(extra.size()));
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// n bytes counting up from `first`, so that any misplaced byte shows.
inline Bytes ramp(std::size_t n, std::uint8_t first = 1) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

}  // namespace velmora::wavetest
