// What every seed maker does with its seeds: empties the seed and working corpus directories
// and writes each seed as a file of its name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::fuzzseeds {

using Seeds = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// 0 when every seed was written, 1 otherwise.
inline int writeCorpus(const std::filesystem::path& seeds, const std::filesystem::path& work,
                       const Seeds& files) {
  namespace fs = std::filesystem;
  fs::remove_all(seeds);
  fs::remove_all(work);
  fs::create_directories(seeds);
  fs::create_directories(work);
  for (const auto& [name, bytes] : files) {
    std::FILE* f = std::fopen((seeds / name).string().c_str(), "wb");
    if (f == nullptr) return 1;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return 1;
  }
  return 0;
}

}  // namespace velmora::fuzzseeds
