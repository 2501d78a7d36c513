// What the player and the demo share: the sounds and music in play with what the keys do to
// them, the live line, the loop that runs them, a temporary directory and the capture of the
// output to a wave file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api.h"
#include "music_clock.h"
#include "options.h"
#include "platform.h"
#include "status.h"

namespace velmora::play {

struct ShownSound {
  std::int32_t slot = 0;
  std::string name;
  std::uint32_t blockAlign = 0;  // bytes a frame of the PCM the library holds; 0 when unknown
  bool looping = false;
  bool finished = false;
  bool resume = false;  // it played when everything was paused
  bool moved = false;   // moved while paused, so moved again once resumed
};

struct ShownMusic {
  std::string name;
  MusicClock clock;
  bool looping = false;
  std::int32_t endsBefore = 0;  // music time before its end at which the pass counts as made
  bool finished = false;
  bool resume = false;
  std::int32_t lastTick = 0;
};

// The sounds and the piece in play, and what the keys do to all of them.
class Playback {
 public:
  explicit Playback(const Api& api) : api_(api) {}
  std::vector<ShownSound> sounds;
  std::optional<ShownMusic> music;

  // Notes the one-shots that have ended, and a piece that has made its one pass (it is
  // stopped then, as it would start again); true while anything plays on. `played`: seconds
  // of playing so far, pauses left out.
  bool update(double played);
  bool paused() const { return paused_; }
  // DSPause and DMPause what plays; DSPlay (DSLoop) and DMPlay it again.
  void togglePause();
  // DSSetPos every sound that has not ended `seconds` on, within its buffer.
  void move(int seconds);
  // DSSetVol every sound `hundredths` of a decibel up or down, within -10000..0.
  void changeVolume(std::int32_t hundredths);
  void stop();  // DSStop and DMStop what was played

  std::vector<Entry> entries() const;

 private:
  const Api& api_;
  bool paused_ = false;
};

// The live line on a terminal: a row of keys, then the sounds on as few rows as fit,
// redrawn in place. Anywhere else, one line for each sound as it starts and one at the end.
class LiveLine {
 public:
  explicit LiveLine(const Playback& playback) : playback_(playback) {}
  bool keys = false;       // a row of keys on a terminal: the keys are taken
  bool transport = false;  // and all of them work, not only q

  void begin();
  void draw();
  void finish();

 private:
  const Playback& playback_;
  bool showKeys_ = true;
  std::size_t rowsDrawn_ = 0;
  std::size_t widthDrawn_ = 0;  // of the one row, where the cursor cannot move up
  bool lastRowEmpty_ = false;   // the cursor rests on an empty row after the block
  unsigned resumes_ = 0;        // after a suspension the block starts anew, below the shell's lines
};

enum class Ending { finished, timeUp, quit, stopped };

// Runs the playback until it ends (or `step` says so: it gets the seconds played), `limit`
// seconds pass (0: no limit), q or a stop signal. Keys: `transport` all of them, else q only.
Ending runLive(Playback& playback, double limit, bool transport,
               const std::function<bool(double)>& step = nullptr);

// The exit status after a stop signal: 128 and its number, as shells expect (130 for Ctrl-C).
int stoppedStatus();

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
// The contract with the portable output: float32, stereo, 48000 frames a second. Every time
// an output was open is in the file, one after another.
class Capture {
 public:
  bool begin(const std::filesystem::path& dir, std::string& error);
  // After the output has closed. Written beside `wavPath` first and renamed over it, so that a
  // failure at any step (a full disk) leaves `wavPath` as it was.
  bool finish(const std::string& wavPath, std::string& error);

 private:
  std::filesystem::path raw_;
  OutputTap tap_;
};

void report(const std::string& message);  // one line on the program's standard error
void reportOutput();  // for -v: the output the library opened, when it can be told

// "FILE: CAUSE (EXPORT returned N)", and the hint on a line of its own; the result code's
// meaning when nothing wrong was found in the file.
void reportLoadFailure(const std::string& file, const std::string& call, std::int32_t result,
                       const std::string& cause, const std::string& hint,
                       const std::string& meaning);

}  // namespace velmora::play
