// Writes the wave fuzzer's seed corpus into argv[1] and empties its working corpus argv[2].
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/riff.h"

namespace fs = std::filesystem;
using namespace velmora::wavetest;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED_DIR WORK_DIR\n", argv[0]);
    return 2;
  }
  const fs::path seeds = argv[1];
  const fs::path work = argv[2];
  fs::remove_all(seeds);
  fs::remove_all(work);
  fs::create_directories(seeds);
  fs::create_directories(work);

  const Bytes mp3 = waveFormat(85, {1, 0, 2, 0, 0, 0, 0x80, 1, 1, 0, 0x71, 5});
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"pcm", Riff(46).chunk("fmt ", waveFormat(1)).chunk("data", ramp(8)).bytes()},
      {"mp3", Riff().chunk("fmt ", mp3).chunk("fact", {0x10, 0, 0, 0}).chunk("data", ramp(33)).bytes()},
      {"odd_chunk", Riff().chunk("LIST", ramp(5)).chunk("fmt ", waveFormat(1)).chunk("data", ramp(3)).bytes()},
      {"data_past_end", Riff().chunk("fmt ", mp3).chunk("data", ramp(12), 200, false).bytes()},
      {"fmt_past_end", Riff().chunk("fmt ", waveFormat(85), 30, false).bytes()},
      {"huge_skip", Riff().chunk("fmt ", mp3).chunk("junk", {}, 0xFFFFFFF0u, false).chunk("data", ramp(4)).bytes()},
      {"other_tag", Riff().chunk("fmt ", waveFormat(2)).chunk("data", ramp(4)).bytes()},
  };
  for (const auto& [name, bytes] : files) {
    std::FILE* f = std::fopen((seeds / name).string().c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
