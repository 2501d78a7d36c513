// What the player and the demo share: the options, Ctrl-C, the live line, a temporary
// directory and the capture of the output to a wave file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api.h"

namespace velmora::play {

struct Options {
  std::string library;
  bool loop = false;
  std::string music;
  double seconds = 0;  // 0: no limit
  std::string out;
  std::vector<std::string> files;
};

void installStopHandler();
bool stopRequested();

// A slot shown on the live line.
struct ShownSlot {
  std::int32_t slot;
  std::string name;
  std::uint32_t blockAlign;  // 0 when the file's format is unknown
};

class LiveLine {
 public:
  explicit LiveLine(const Api& api) : api_(api) {}
  std::vector<ShownSlot> slots;
  std::string musicName;  // empty: no music shown

  void draw();
  void finish();  // ends the line, once something was drawn

 private:
  const Api& api_;
  std::size_t lastLength_ = 0;
};

// Calls step(elapsed seconds) about every 20 ms and redraws the line about every 100 ms, until
// step returns false, `limit` seconds pass (0: none) or Ctrl-C. False after Ctrl-C.
bool runLive(LiveLine& line, double limit, const std::function<bool(double)>& step);

class TempDir {
 public:
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  bool create(std::string& error);
  std::filesystem::path path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sends the library's output to a raw file through SDL's disk driver, then makes it a wave.
// The contract with the portable output: float32, stereo, 48000 frames a second.
class Capture {
 public:
  bool begin(const std::filesystem::path& dir, std::string& error);
  bool finish(const std::string& wavPath, std::string& error);

 private:
  std::filesystem::path raw_;
};

void report(const std::string& message);  // one line on stderr

}  // namespace velmora::play
