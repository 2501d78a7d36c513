// Writes the seed corpus of the music readers' fuzzers: `smf` or `wave_image` into argv[2],
// and empties the working corpus argv[3].
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/riff.h"

namespace fs = std::filesystem;
using namespace velmora::wavetest;

namespace {

void appendBe(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One MTrk's body: delta times and raw event bytes, running status left to the caller.
class Track {
 public:
  Track& at(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
    Bytes groups;
    do {
      groups.insert(groups.begin(), static_cast<std::uint8_t>((delta & 0x7F) | (groups.empty() ? 0 : 0x80)));
      delta >>= 7;
    } while (delta != 0);
    body_.insert(body_.end(), groups.begin(), groups.end());
    body_.insert(body_.end(), bytes);
    return *this;
  }
  Track& tempo(std::uint32_t delta, std::uint32_t micros) {
    return at(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(micros >> 16),
                      static_cast<std::uint8_t>(micros >> 8), static_cast<std::uint8_t>(micros)});
  }
  Track& end(std::uint32_t delta) { return at(delta, {0xFF, 0x2F, 0x00}); }
  const Bytes& body() const { return body_; }

 private:
  Bytes body_;
};

Bytes chunk(const char* id, const Bytes& body) {
  Bytes out(id, id + 4);
  appendBe(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A header of `headerLength` bytes (6, or more with padding), then the chunks as given.
Bytes smf(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& chunks,
          std::uint32_t headerLength = 6) {
  Bytes header;
  appendBe(header, format, 2);
  appendBe(header, static_cast<std::uint32_t>(chunks.size()), 2);
  appendBe(header, division, 2);
  header.resize(headerLength, 0);
  Bytes out = chunk("MThd", header);
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

Bytes mtrk(const Track& t) { return chunk("MTrk", t.body()); }

std::vector<std::pair<std::string, Bytes>> smfSeeds() {
  // Notes under running status around a tempo change, a one-byte message running too.
  const Track single = Track()
                           .tempo(0, 500000)
                           .at(0, {0xC0, 5})
                           .at(0, {0x90, 60, 100})
                           .at(48, {64, 90})
                           .at(48, {67, 80})
                           .tempo(0, 250000)
                           .at(96, {0x90, 60, 0})  // the tempo's meta event ended running status
                           .at(0, {64, 0})
                           .at(0, {67, 0})
                           .at(10, {0xD0, 40})
                           .at(10, {50})
                           .at(20, {0xE0, 0, 0x40})
                           .end(0);
  const Track conductor =
      Track().tempo(0, 600000).tempo(0, 400000).tempo(192, 1000000).tempo(384, 300000).end(100);
  // A system exclusive message ends running status, so the status is given again after it.
  const Track melody = Track()
                           .at(0, {0x91, 72, 64})
                           .at(96, {74, 64})
                           .at(0, {0xF0, 0x03, 0x7E, 0x09, 0xF7})
                           .at(96, {0x81, 72, 0})
                           .at(0, {74, 0})
                           .at(0, {0xFF, 0x01, 0x04, 'l', 'e', 'a', 'd'})
                           .end(200);
  const Track controls = Track()
                             .at(0, {0xB2, 7, 100})
                             .at(30, {10, 64})
                             .at(300, {0xA2, 60, 20})
                             .at(5, {0xF7, 0x01, 0x00})
                             .at(5, {0x92, 60, 90});  // no end-of-track: the chunk's end closes it
  // As long as music time allows, and fast at its very end.
  const Track longest = Track().tempo(0x0FFFFFFF, 1).end(0);
  const Track smpte = Track().tempo(0, 400000).at(0, {0x90, 60, 100}).at(40, {60, 0}).end(40);
  return {
      {"format0", smf(0, 96, {mtrk(single)})},
      {"format1", smf(1, 192, {mtrk(conductor), mtrk(melody), chunk("XFih", {1, 2, 3}), mtrk(controls)})},
      {"long_header", smf(1, 480, {mtrk(conductor), mtrk(controls)}, 10)},
      {"smpte", smf(0, 0xE728, {mtrk(smpte)})},  // 25 frames a second, 40 ticks a frame
      {"longest", smf(0, 96, {mtrk(longest)})},
  };
}

std::vector<std::pair<std::string, Bytes>> waveSeeds() {
  const Bytes stereo16 = pcmWaveFormat({.channels = 2, .rate = 44100});
  const Bytes mono8 = waveFormatEx({.channels = 1, .rate = 11025, .bits = 8});  // with cbSize
  const Bytes mono16 = pcmWaveFormat({.channels = 1});
  return {
      {"stereo16", Riff(60).chunk("LIST", ramp(5)).chunk("fmt ", stereo16).chunk("data", ramp(24, 0xF0)).bytes()},
      {"mono8", Riff().chunk("data", ramp(7, 0x7C)).chunk("fmt ", mono8).bytes()},
      {"data_past_end", Riff().chunk("fmt ", mono16).chunk("data", ramp(10), 64, false).bytes()},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 4 ? argv[1] : "";
  if (kind != "smf" && kind != "wave_image") {
    std::fprintf(stderr, "usage: %s smf|wave_image SEED_DIR WORK_DIR\n", argv[0]);
    return 2;
  }
  const fs::path seeds = argv[2];
  const fs::path work = argv[3];
  fs::remove_all(seeds);
  fs::remove_all(work);
  fs::create_directories(seeds);
  fs::create_directories(work);
  for (const auto& [name, bytes] : kind == "smf" ? smfSeeds() : waveSeeds()) {
    std::FILE* f = std::fopen((seeds / name).string().c_str(), "wb");
    if (f == nullptr) return 1;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return 1;
  }
  return 0;
}
