// Standard MIDI File bytes built in code: tracks written event by event, and the chunks around
// them, well-formed or not.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "riff.h"

namespace velmora::test {

inline void putBe16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void putBe32(Bytes& out, std::uint32_t v) {
  putBe16(out, v >> 16);
  putBe16(out, v & 0xFFFF);
}

// One MTrk's body: each event's delta time, then its bytes as given, so running status and
// broken events are the caller's to write.
class Track {
 public:
  Track& event(std::uint32_t delta, std::initializer_list<std::uint8_t> message) {
    varLength(delta);
    bytes_.insert(bytes_.end(), message);
    return *this;
  }
  Track& tempo(std::uint32_t delta, std::uint32_t microsPerQuarter) {
    return event(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microsPerQuarter >> 16),
                         static_cast<std::uint8_t>(microsPerQuarter >> 8),
                         static_cast<std::uint8_t>(microsPerQuarter)});
  }
  Track& end(std::uint32_t delta) { return event(delta, {0xFF, 0x2F, 0x00}); }
  const Bytes& bytes() const { return bytes_; }

 private:
  void varLength(std::uint32_t v) {
    std::uint8_t groups[5];
    int n = 0;
    do {
      groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n-- > 0) bytes_.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
  }

  Bytes bytes_;
};

// A chunk: its id, its body's size big-endian, its body.
inline Bytes chunk(std::string_view id, const Bytes& body) {
  Bytes out;
  test::putText(out, id);
  putBe32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes mtrk(const Track& track) { return chunk("MTrk", track.bytes()); }

// An MThd of `headerLength` bytes (6, or more with zeros behind) counting every chunk as a
// track, then the chunks as given.
inline Bytes smfFile(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& chunks,
                     std::uint32_t headerLength = 6) {
  Bytes header;
  putBe16(header, format);
  putBe16(header, static_cast<std::uint32_t>(chunks.size()));
  putBe16(header, division);
  header.resize(headerLength, 0);
  Bytes out = chunk("MThd", header);
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// A file as a writer makes it: the six-byte header, then one MTrk for each track.
inline Bytes makeSmf(std::uint16_t format, std::uint16_t division,
                     const std::vector<Track>& tracks) {
  std::vector<Bytes> chunks;
  chunks.reserve(tracks.size());
  for (const Track& t : tracks) chunks.push_back(mtrk(t));
  return smfFile(format, division, chunks);
}

}  // namespace velmora::test
