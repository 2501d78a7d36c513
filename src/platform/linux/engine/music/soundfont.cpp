#include "platform/linux/engine/music/soundfont.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

namespace velmora::portable::music {
namespace {

const char* const kSystemDirectory = "/usr/share/sounds/sf2";

std::mutex& directoryLock() {
  static std::mutex m;
  return m;
}

std::string& directoryOverride() {
  static std::string d;
  return d;
}

// A SoundFont is a RIFF form of type "sfbk".
bool isSoundFont(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  char head[12] = {};
  if (!in.read(head, sizeof head)) return false;
  return std::equal(head, head + 4, "RIFF") && std::equal(head + 8, head + 12, "sfbk");
}

}  // namespace

void useSoundFontDirectory(const std::string& directory) {
  std::lock_guard guard(directoryLock());
  directoryOverride() = directory;
}

std::string findSoundFont() {
  std::filesystem::path dir;
  {
    std::lock_guard guard(directoryLock());
    dir = directoryOverride().empty() ? kSystemDirectory : directoryOverride();
  }
  const std::filesystem::path preferred = dir / "default-GM.sf2";
  if (isSoundFont(preferred)) return preferred.string();

  std::vector<std::filesystem::path> others;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    if (p.extension() == ".sf2" && p.filename() != "default-GM.sf2") others.push_back(p);
  }
  std::sort(others.begin(), others.end());
  for (const auto& p : others)
    if (isSoundFont(p)) return p.string();
  return {};
}

}  // namespace velmora::portable::music
