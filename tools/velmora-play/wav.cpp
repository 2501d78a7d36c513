/*
 * Writes, reads and inspects RIFF/WAVE files, and turns a raw float capture into a 16-bit one.
 * Readers load the file, or just its first mebibyte, into memory and walk its chunks there; a
 * chunk's `size` is what its header declares and `present` what was actually loaded. Both writers
 * start from header16, and convertFloatCapture adds a software tag through withSoftware that
 * inspectWave later recognizes through namesPlayer. The strict readers take the first fitting
 * chunk, while inspectWave lets later format and data chunks replace earlier ones.
 */
#include "wav.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string_view>

#include "wave/riff.h"

namespace velmora::play {
namespace {

using riff::appendLe16;
using riff::appendLe32;
using riff::le16;
using riff::le32;

std::string header16(std::uint32_t rate, std::uint16_t channels, std::uint32_t dataBytes) {
  const std::uint32_t blockAlign = channels * 2u;
  std::string h = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header counts as 36. The caller must
  // keep 36 + dataBytes within 32 bits.
  appendLe32(h, 36 + dataBytes);
  h += "WAVEfmt ";
  appendLe32(h, 16);
  appendLe16(h, 1);
  appendLe16(h, channels);
  appendLe32(h, rate);
  appendLe32(h, rate * blockAlign);
  appendLe16(h, static_cast<std::uint16_t>(blockAlign));
  appendLe16(h, 16);
  h += "data";
  appendLe32(h, dataBytes);
  return h;
}

// Up to `limit` bytes from the start of the file; empty when it cannot be read.
std::vector<std::uint8_t> readStart(const std::string& path, std::streamoff limit) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  // The stream was opened at its end, so tellg gives the size; a failed tellg gives -1 and ends in
  // the empty result below.
  const std::streamoff size = std::min(static_cast<std::streamoff>(in.tellg()), limit);
  // Empty, or larger than one read can take here.
  if (size <= 0 || size > std::numeric_limits<std::streamsize>::max()) return {};
  try {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
      return {};
    return bytes;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::vector<std::uint8_t> readWhole(const std::string& path) {
  return readStart(path, std::numeric_limits<std::streamoff>::max());
}

// Where a wave's header chunks are: a file's format and the chunks before its samples lie
// within its first mebibyte in every wave seen in practice.
constexpr std::streamoff kHeadBytes = std::streamoff{1} << 20;

// The first chunk with this identifier that `accept` takes; nullopt for none, or when the
// file is no RIFF/WAVE.
template <typename Accept>
std::optional<riff::Chunk> firstChunk(const std::vector<std::uint8_t>& file, std::string_view id,
                                      Accept accept) {
  // Callers keep `file` alive for as long as they use the returned chunk's body.
  if (!riff::isForm(file.data(), file.size(), "WAVE")) return std::nullopt;
  riff::ChunkWalk walk(file.data(), file.size());
  for (riff::Chunk chunk; walk.next(chunk);) {
    if (chunk.id == id && accept(chunk)) return chunk;
  }
  return std::nullopt;
}

// The format of the first "fmt " chunk of 16 bytes or more; nullopt when it is cut short.
std::optional<WaveFormat> formatOf(const std::vector<std::uint8_t>& file) {
  const auto fmt = firstChunk(file, "fmt ", [](const riff::Chunk& c) { return c.size >= 16; });
  if (!fmt || fmt->present < 16) return std::nullopt;
  const std::uint8_t* f = fmt->body;
  // Bytes 8 to 11, the average byte rate, are passed over.
  return WaveFormat{le16(f), le16(f + 2), le32(f + 4), le16(f + 12), le16(f + 14)};
}

constexpr const char kSoftware[] = "velmora-play";  // its terminator is written too
constexpr std::uint32_t kSoftwareField = sizeof kSoftware + (sizeof kSoftware & 1);
// The name takes 13 bytes with its terminator and 14 padded, so the whole chunk is 8 + 4 + 8 + 14
// = 34.
constexpr std::uint32_t kSoftwareChunk = 8 + 4 + 8 + kSoftwareField;  // LIST, INFO, ISFT

// A canonical header with a LIST/INFO chunk naming the software before its "data" chunk.
std::string withSoftware(std::string header) {
  std::string list = "LIST";
  appendLe32(list, kSoftwareChunk - 8);
  list += "INFOISFT";
  // The size field holds the unpadded 13; the resize below adds the pad byte that chunk alignment
  // needs.
  appendLe32(list, sizeof kSoftware);
  list.append(kSoftware, sizeof kSoftware);
  list.resize(kSoftwareChunk, '\0');
  // The header must end in the 8 bytes of the "data" identifier and size, so this lands just
  // before them. The RIFF size then has to grow by the same 34 bytes.
  header.insert(header.size() - 8, list);
  std::string riffSize;
  appendLe32(riffSize,
             le32(reinterpret_cast<const std::uint8_t*>(header.data()) + 4) + kSoftwareChunk);
  header.replace(4, 4, riffSize);
  return header;
}

// A LIST/INFO chunk's body names velmora-play as the software.
bool namesPlayer(const riff::Chunk& list) {
  const std::string_view body(reinterpret_cast<const char*>(list.body), list.present);
  if (body.substr(0, 4) != "INFO") return false;
  for (std::size_t at = 4; at + 8 <= body.size();) {
    const std::uint32_t size = le32(list.body + at + 4);
    // The first ISFT entry decides. The terminator is compared too, so a longer name that merely
    // begins the same does not match.
    if (body.substr(at, 4) == "ISFT")
      return body.substr(at + 8, size) == std::string_view(kSoftware, sizeof kSoftware);
    // Entries of odd size are followed by a pad byte that their size does not count.
    at += 8 + std::size_t{size} + (size & 1);
  }
  return false;
}

}  // namespace

bool writeWav16(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  std::string bytes = header16(rate, channels, static_cast<std::uint32_t>(samples.size() * 2));
  for (std::int16_t s : samples) appendLe16(bytes, static_cast<std::uint16_t>(s));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A path that cannot be opened leaves the stream failed, so the write does nothing and the
  // result is false.
  return static_cast<bool>(out);
}

std::optional<WaveFormat> readWaveFormat(const std::string& path) {
  // Only the head is loaded, so a long file costs no more than a mebibyte of memory.
  return formatOf(readStart(path, kHeadBytes));
}

// Bytes per frame once loaded: PCM keeps the file's own value, MPEG Layer 3 counts as 16-bit
// samples (stereo gives 4), and 0 stands for other formats.
std::uint32_t loadedBlockAlign(const WaveFormat& format) {
  constexpr std::uint16_t kPcm = 1;
  constexpr std::uint16_t kMpegLayer3 = 85;
  if (format.tag == kPcm) return format.blockAlign;
  if (format.tag == kMpegLayer3) return format.channels * 2u;
  return 0;
}

std::optional<std::vector<std::int16_t>> readWav16(const std::string& path, WaveFormat* format) {
  const std::vector<std::uint8_t> file = readWhole(path);
  std::optional<WaveFormat> fmt = formatOf(file);
  if (!fmt || fmt->tag != 1 || fmt->bits != 16) return std::nullopt;
  // Set before the samples are looked at, so the caller can receive a format even when the result
  // is nullopt.
  if (format != nullptr) *format = *fmt;
  const auto data = firstChunk(file, "data", [](const riff::Chunk&) { return true; });
  // Samples cut short are refused as a whole, not returned in part.
  if (!data || data->present < data->size) return std::nullopt;
  std::vector<std::int16_t> samples(data->size / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(le16(data->body + 2 * i));
  return samples;
}

// Fills the result in stages and returns early, so a file that is no wave still reports its size
// and first bytes.
WaveInspection inspectWave(const std::string& path) {
  WaveInspection found;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return found;
  found.opened = true;
  found.fileSize = static_cast<std::uint64_t>(in.tellg());
  in.close();
  const std::vector<std::uint8_t> start = readStart(path, kHeadBytes);
  found.head.assign(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min<std::size_t>(start.size(), 12)));
  found.riffWave = riff::isForm(start.data(), start.size(), "WAVE");
  if (!found.riffWave) return found;
  // The last chunk of each kind counts, as for the library's reader.
  riff::ChunkWalk walk(start.data(), start.size());
  for (riff::Chunk chunk; walk.next(chunk);) {
    if (chunk.id == "fmt ") {
      // Zero-filled, so a chunk with fewer bytes loaded than declared yields zero fields instead
      // of reading past its end.
      std::uint8_t f[26] = {};
      std::copy_n(chunk.body, std::min<std::size_t>(chunk.present, sizeof f), f);
      found.formatSize = chunk.size;
      // Clears what an earlier "fmt " chunk left, so a later one that is too short does not leave
      // the old format standing.
      found.format.reset();
      found.subFormat = 0;
      if (chunk.size >= 16)
        found.format = WaveFormat{le16(f), le16(f + 2), le32(f + 4), le16(f + 12), le16(f + 14)};
      // In the extensible layout the sub-format identifier starts at byte 24, and its first two
      // bytes hold the format tag.
      if (chunk.size >= sizeof f) found.subFormat = le16(f + 24);
    } else if (chunk.id == "data") {
      // The declared size, since the samples may run far beyond the part loaded.
      found.dataSize = chunk.size;
    } else if (chunk.id == "LIST") {
      found.fromPlayer = found.fromPlayer || namesPlayer(chunk);
    }
  }
  return found;
}

// Converts in blocks, so memory use does not grow with the capture's length. `channels` must not
// be zero, as it divides the file size.
bool convertFloatCapture(const std::string& rawPath, const std::string& wavPath, std::uint32_t rate,
                         std::uint16_t channels, std::string& error) {
  std::ifstream in(rawPath, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "the output wrote no capture (" + rawPath + ")";
    return false;
  }
  std::uint64_t bytes = static_cast<std::uint64_t>(in.tellg());
  std::uint64_t frameBytes = 4u * channels;
  // Rounds down, so an incomplete last frame is dropped.
  std::uint64_t frames = bytes / frameBytes;
  std::uint64_t dataBytes = frames * channels * 2;
  // The RIFF size field must hold the samples plus 36 and the 34-byte software chunk. Checking
  // before fopen leaves an existing file at wavPath untouched.
  if (dataBytes > std::numeric_limits<std::uint32_t>::max() - 36 - kSoftwareChunk) {
    error = "the capture is too long for a wave file";
    return false;
  }
  in.seekg(0);
  std::FILE* out = std::fopen(wavPath.c_str(), "wb");
  if (out == nullptr) {
    error = "cannot write " + wavPath + ": " + std::strerror(errno);
    return false;
  }
  int failure = 0;  // the errno of the first write that failed
  // After one failure later calls write nothing, so the first error is the one reported.
  const auto put = [&](const std::string& text) {
    if (failure == 0 && std::fwrite(text.data(), 1, text.size(), out) != text.size())
      failure = errno != 0 ? errno : EIO;
  };
  put(withSoftware(header16(rate, channels, static_cast<std::uint32_t>(dataBytes))));

  std::vector<float> block(4096u * channels);
  std::string converted;
  for (std::uint64_t left = frames; left > 0 && failure == 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 4096));
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n * frameBytes));
    // Each read asks only for bytes counted beforehand, so a failed stream means the capture came
    // up short; the check after the loop reports it.
    if (!in) break;
    converted.clear();
    for (std::size_t i = 0; i < n * channels; ++i) {
      // NaN passes through std::clamp unchanged and has no defined rounding, so it becomes
      // silence; infinities clamp to full scale.
      float v = std::isnan(block[i]) ? 0.0f : std::clamp(block[i], -1.0f, 1.0f);
      const auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0f));
      appendLe16(converted, static_cast<std::uint16_t>(sample));
    }
    put(converted);
    left -= n;
  }
  // Buffered data may fail to reach the disk only at the flush or the close, so both are checked
  // before success is reported.
  if ((std::fflush(out) != 0 || std::ferror(out) != 0) && failure == 0) failure = errno;
  if (std::fclose(out) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    error = "cannot write " + wavPath + ": " + std::strerror(failure);
    return false;
  }
  if (!in) {
    error = "cannot read the capture " + rawPath;
    return false;
  }
  return true;
}

}  // namespace velmora::play
