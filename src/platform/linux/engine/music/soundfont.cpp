/*
 * Decides which SoundFont files may be used, and in what order. Two environment variables are
 * consulted first, and either one, when not empty, settles the answer alone; otherwise a directory
 * is searched, whose override is shared under a lock.
 */
#include "platform/linux/engine/music/soundfont.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

namespace velmora::engine::music {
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
  // With an error code, a path that cannot be examined counts as no SoundFont instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  char head[12] = {};
  if (!in.read(head, sizeof head)) return false;
  // Bytes 4 to 7 hold the RIFF size and are not compared.
  return std::equal(head, head + 4, "RIFF") && std::equal(head + 8, head + 12, "sfbk");
}

// An unset variable and an empty one look the same to the callers.
std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

void useSoundFontDirectory(const std::string& directory) {
  std::lock_guard guard(directoryLock());
  directoryOverride() = directory;
}

std::vector<std::string> soundFontCandidates() {
  // The host's own choice first, and alone: a file that does not load refuses the piece
  // rather than playing it with another.
  if (std::string chosen = setting("VELMORA_SOUNDFONT"); !chosen.empty()) return {chosen};
  std::vector<std::string> found;
  if (const std::string list = setting("SDL_SOUNDFONTS"); !list.empty()) {
    // Each pass takes one piece up to a separator or the end; empty pieces, as in "a.sf2;;b.sf2",
    // are skipped. The last piece sets start to size + 1, which ends the loop.
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find_first_of(":;", start), list.size());
      const std::filesystem::path path = list.substr(start, end - start);
      if (!path.empty() && isSoundFont(path)) found.push_back(path.string());
      start = end + 1;
    }
    // A list that names no SoundFont gives an empty result; the directory is not tried.
    return found;
  }

  std::filesystem::path dir;
  {
    // The lock covers only the copy of the name, not the file access after it.
    std::lock_guard guard(directoryLock());
    dir = directoryOverride().empty() ? kSystemDirectory : directoryOverride();
  }
  const std::filesystem::path preferred = dir / "default-GM.sf2";
  if (isSoundFont(preferred)) found.push_back(preferred.string());
  std::vector<std::filesystem::path> others;
  std::error_code ec;
  // An error on opening the directory or stepping through it ends the walk, and the names gathered
  // so far are kept.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    if (p.extension() == ".sf2" && p.filename() != "default-GM.sf2") others.push_back(p);
  }
  // Directory order is unspecified; sorting makes the choice repeatable.
  std::sort(others.begin(), others.end());
  for (const auto& p : others)
    if (isSoundFont(p)) found.push_back(p.string());
  return found;
}

std::string findSoundFont() {
  std::vector<std::string> candidates = soundFontCandidates();
  return candidates.empty() ? std::string() : std::move(candidates.front());
}

}  // namespace velmora::engine::music
