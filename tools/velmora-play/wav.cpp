#include "wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace velmora::play {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
std::uint32_t get16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t get32(const unsigned char* p) { return get16(p) | (get16(p + 2) << 16); }

std::string header16(std::uint32_t rate, std::uint16_t channels, std::uint32_t dataBytes) {
  std::uint32_t blockAlign = channels * 2u;
  std::string h = "RIFF";
  put32(h, 36 + dataBytes);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1);
  put16(h, channels);
  put32(h, rate);
  put32(h, rate * blockAlign);
  put16(h, blockAlign);
  put16(h, 16);
  h += "data";
  put32(h, dataBytes);
  return h;
}

// Walks the chunks of a RIFF/WAVE file, calling visit(id, bodyOffset, size) until it returns true.
template <typename Visit>
bool walkChunks(std::ifstream& in, Visit visit) {
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return false;
  }
  std::streamoff offset = 12;
  unsigned char chunk[8];
  while (in.seekg(offset) && in.read(reinterpret_cast<char*>(chunk), 8)) {
    std::uint32_t size = get32(chunk + 4);
    if (visit(std::string(reinterpret_cast<char*>(chunk), 4), offset + 8, size)) return true;
    offset += 8 + static_cast<std::streamoff>(size) + (size & 1);
  }
  return false;
}

constexpr const char kSoftware[] = "velmora-play";  // its terminator is written too
constexpr std::uint32_t kSoftwareField = sizeof kSoftware + (sizeof kSoftware & 1);
constexpr std::uint32_t kSoftwareChunk = 8 + 4 + 8 + kSoftwareField;  // LIST, INFO, ISFT

// A canonical header with a LIST/INFO chunk naming the software before its "data" chunk.
std::string withSoftware(std::string header) {
  std::string list = "LIST";
  put32(list, kSoftwareChunk - 8);
  list += "INFOISFT";
  put32(list, sizeof kSoftware);
  list.append(kSoftware, sizeof kSoftware);
  list.resize(kSoftwareChunk, '\0');
  header.insert(header.size() - 8, list);
  std::string riffSize;
  put32(riffSize, get32(reinterpret_cast<const unsigned char*>(header.data()) + 4) + kSoftwareChunk);
  header.replace(4, 4, riffSize);
  return header;
}

// A LIST/INFO chunk's body names velmora-play as the software.
bool namesPlayer(const std::string& body) {
  if (body.compare(0, 4, "INFO") != 0) return false;
  for (std::size_t at = 4; at + 8 <= body.size();) {
    const std::uint32_t size = get32(reinterpret_cast<const unsigned char*>(body.data()) + at + 4);
    if (body.compare(at, 4, "ISFT") == 0) return body.compare(at + 8, size, kSoftware, sizeof kSoftware) == 0;
    at += 8 + std::size_t{size} + (size & 1);
  }
  return false;
}

}  // namespace

bool writeWav16(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  std::string bytes = header16(rate, channels, static_cast<std::uint32_t>(samples.size() * 2));
  for (std::int16_t s : samples) put16(bytes, static_cast<std::uint16_t>(s));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::optional<WaveFormat> readWaveFormat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::optional<WaveFormat> format;
  walkChunks(in, [&](const std::string& id, std::streamoff body, std::uint32_t size) {
    if (id != "fmt " || size < 16) return false;
    unsigned char f[16];
    if (!in.seekg(body) || !in.read(reinterpret_cast<char*>(f), 16)) return true;
    format = WaveFormat{static_cast<std::uint16_t>(get16(f)), static_cast<std::uint16_t>(get16(f + 2)),
                        get32(f + 4), static_cast<std::uint16_t>(get16(f + 12)),
                        static_cast<std::uint16_t>(get16(f + 14))};
    return true;
  });
  return format;
}

std::uint32_t loadedBlockAlign(const WaveFormat& format) {
  constexpr std::uint16_t kPcm = 1;
  constexpr std::uint16_t kMpegLayer3 = 85;
  if (format.tag == kPcm) return format.blockAlign;
  if (format.tag == kMpegLayer3) return format.channels * 2u;
  return 0;
}

std::optional<std::vector<std::int16_t>> readWav16(const std::string& path, WaveFormat* format) {
  std::optional<WaveFormat> fmt = readWaveFormat(path);
  if (!fmt || fmt->tag != 1 || fmt->bits != 16) return std::nullopt;
  if (format != nullptr) *format = *fmt;
  std::ifstream in(path, std::ios::binary);
  std::optional<std::vector<std::int16_t>> samples;
  walkChunks(in, [&](const std::string& id, std::streamoff body, std::uint32_t size) {
    if (id != "data") return false;
    std::string bytes(size, '\0');
    if (!in.seekg(body) || !in.read(bytes.data(), size)) return true;
    std::vector<std::int16_t> s(size / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] = static_cast<std::int16_t>(get16(reinterpret_cast<const unsigned char*>(bytes.data()) + 2 * i));
    }
    samples = std::move(s);
    return true;
  });
  return samples;
}

WaveInspection inspectWave(const std::string& path) {
  WaveInspection found;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return found;
  found.opened = true;
  found.fileSize = static_cast<std::uint64_t>(in.tellg());
  char head[12];
  in.seekg(0);
  in.read(head, sizeof head);
  found.head.assign(head, static_cast<std::size_t>(in.gcount()));
  in.clear();
  in.seekg(0);
  // The last chunk of each kind counts, as for the library's reader.
  found.riffWave = found.head.size() == 12 && found.head.compare(0, 4, "RIFF") == 0 &&
                   found.head.compare(8, 4, "WAVE") == 0;
  walkChunks(in, [&](const std::string& id, std::streamoff body, std::uint32_t size) {
    if (id == "fmt ") {
      unsigned char f[26] = {};
      in.seekg(body);
      in.read(reinterpret_cast<char*>(f), std::min<std::uint32_t>(size, sizeof f));
      in.clear();
      found.formatSize = size;
      found.format.reset();
      found.subFormat = 0;
      if (size >= 16) {
        found.format = WaveFormat{static_cast<std::uint16_t>(get16(f)), static_cast<std::uint16_t>(get16(f + 2)),
                                  get32(f + 4), static_cast<std::uint16_t>(get16(f + 12)),
                                  static_cast<std::uint16_t>(get16(f + 14))};
      }
      if (size >= sizeof f) found.subFormat = static_cast<std::uint16_t>(get16(f + 24));
    } else if (id == "data") {
      found.dataSize = size;
    } else if (id == "LIST") {
      std::string bytes(std::min<std::uint32_t>(size, 256), '\0');
      in.seekg(body);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<std::size_t>(in.gcount()));
      in.clear();
      found.fromPlayer = found.fromPlayer || namesPlayer(bytes);
    }
    return false;
  });
  return found;
}

bool convertFloatCapture(const std::string& rawPath, const std::string& wavPath, std::uint32_t rate,
                         std::uint16_t channels, std::string& error) {
  std::ifstream in(rawPath, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "the output wrote no capture (" + rawPath + ")";
    return false;
  }
  std::uint64_t bytes = static_cast<std::uint64_t>(in.tellg());
  std::uint64_t frameBytes = 4u * channels;
  std::uint64_t frames = bytes / frameBytes;
  std::uint64_t dataBytes = frames * channels * 2;
  if (dataBytes > std::numeric_limits<std::uint32_t>::max() - 36 - kSoftwareChunk) {
    error = "the capture is too long for a wave file";
    return false;
  }
  in.seekg(0);
  std::ofstream out(wavPath, std::ios::binary);
  std::string header = withSoftware(header16(rate, channels, static_cast<std::uint32_t>(dataBytes)));
  out.write(header.data(), static_cast<std::streamsize>(header.size()));

  std::vector<float> block(4096u * channels);
  std::string converted;
  for (std::uint64_t left = frames; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 4096));
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n * frameBytes));
    if (!in) break;
    converted.clear();
    for (std::size_t i = 0; i < n * channels; ++i) {
      float v = std::isnan(block[i]) ? 0.0f : std::clamp(block[i], -1.0f, 1.0f);
      put16(converted, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f))));
    }
    out.write(converted.data(), static_cast<std::streamsize>(converted.size()));
    left -= n;
  }
  if (!in || !out) {
    error = "cannot write " + wavPath;
    return false;
  }
  return true;
}

}  // namespace velmora::play
