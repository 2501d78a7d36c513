// Little-endian loads and stores, and a walk over the chunks of a RIFF file held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmora::riff {

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void storeLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
  storeLe16(p, static_cast<std::uint16_t>(v));
  storeLe16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// Appends to any byte container (std::string, std::vector<std::uint8_t>, ...).
template <typename Bytes>
void appendLe16(Bytes& out, std::uint16_t v) {
  using Byte = typename Bytes::value_type;
  out.push_back(static_cast<Byte>(v & 0xFF));
  out.push_back(static_cast<Byte>(v >> 8));
}

template <typename Bytes>
void appendLe32(Bytes& out, std::uint32_t v) {
  appendLe16(out, static_cast<std::uint16_t>(v));
  appendLe16(out, static_cast<std::uint16_t>(v >> 16));
}

// The 12-byte file header: "RIFF", a size field nobody here trusts, then the form.
inline constexpr std::size_t kHeaderSize = 12;

inline bool isForm(const std::uint8_t* data, std::size_t size, std::string_view form) {
  return data != nullptr && size >= kHeaderSize && std::memcmp(data, "RIFF", 4) == 0 &&
         form.size() == 4 && std::memcmp(data + 8, form.data(), 4) == 0;
}

struct Chunk {
  std::string_view id;     // the identifier's 4 bytes, to compare byte for byte
  std::uint32_t size = 0;  // as its header declares it
  const std::uint8_t* body = nullptr;
  std::size_t present = 0;  // the body bytes the file holds: fewer than size if it ends early
};

// The chunks behind the file header, bounded by the bytes and not by the RIFF size field.
// A pad byte behind an odd-sized chunk is stepped over, unless the next header stands in its
// place (`padMayBeMissing`); a chunk that reaches the end, or a header cut short, ends the
// walk. Nothing here overflows, whatever a size says.
class ChunkWalk {
 public:
  ChunkWalk(const std::uint8_t* data, std::size_t size, bool padMayBeMissing = true)
      : data_(data), size_(size), padMayBeMissing_(padMayBeMissing) {}

  bool next(Chunk& chunk) {
    if (data_ == nullptr || position_ > size_ || size_ - position_ < 8) return false;
    const std::uint8_t* header = data_ + position_;
    const std::size_t body = position_ + 8;
    const std::size_t left = size_ - body;
    chunk.id = std::string_view(reinterpret_cast<const char*>(header), 4);
    chunk.size = le32(header + 4);
    chunk.body = data_ + body;
    if (chunk.size >= left) {
      chunk.present = left;
      position_ = size_;
    } else {
      chunk.present = chunk.size;
      // body + size < size_, so the pad byte's + 1 lands at most on the end.
      position_ = body + chunk.size;
      const bool padless =
          padMayBeMissing_ && !plausibleHeader(position_ + 1) && plausibleHeader(position_);
      if ((chunk.size & 1u) != 0 && !padless) ++position_;
    }
    return true;
  }

 private:
  // Some writers leave out the pad byte behind an odd chunk: the next header starts where an
  // identifier of four printable ASCII bytes does, behind the pad byte or else in its place.
  bool plausibleHeader(std::size_t at) const {
    if (at > size_ || size_ - at < 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
      if (data_[at + i] < 0x20 || data_[at + i] > 0x7E) return false;
    return true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  bool padMayBeMissing_;
  std::size_t position_ = kHeaderSize;
};

}  // namespace velmora::riff
