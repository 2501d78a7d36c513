// What differs between Windows and Linux: loading the library, the program's own window,
// and the process environment. One implementation file per platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "diagnose.h"
#include "exports.h"

namespace velmora::play {

class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // False with the system's reason in `error`.
  bool open(const std::string& path, std::string& error);
  // The export by the name this platform's library gives it; null with a reason in `error`.
  AnyFunction symbol(const ExportInfo& info, std::string& error) const;

 private:
  void* handle_ = nullptr;
};

// The library beside the running program (Velmora.dll or libvelmora.so); on Linux, when there
// is none, the installed one in the lib/ directory beside the program's bin/.
std::string defaultLibraryPath();

// A window of the program's own to hand to DSInit: hidden, created on first use; null where the
// platform has none.
void* ownWindow();

// Lines on standard output end in a line feed alone, as on Linux, so outputs compare equal.
void useLineFeedOutput();

// False where the platform cannot pass the variable to the library's output.
bool setEnvironment(const std::string& name, const std::string& value);

// The output the library's sound opened, for -v: on Linux SDL's driver and its default device,
// read from the SDL the library loaded; empty where that cannot be told.
std::string outputInUse();

// Gathers what SDL's disk driver writes into one file, every time the library opens its output:
// the driver starts its file anew at each open, so it is given a pipe that this copies from.
class OutputTap {
 public:
  OutputTap();
  OutputTap(const OutputTap&) = delete;
  OutputTap& operator=(const OutputTap&) = delete;
  ~OutputTap();
  // Makes the pipe at `pipePath` and starts copying from it to `rawPath`; false with the
  // reason where that cannot be done (or the platform has no such output).
  bool start(const std::string& pipePath, const std::string& rawPath, std::string& error);
  // Once the output is closed: copies what is left and stops; false with the system's reason
  // when writing `rawPath` failed at any point.
  bool finish(std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Where the library looks for a SoundFont to play MIDI with, as the environment says now;
// null where it needs none.
const SoundFontPlaces* soundFontPlaces();

// Ctrl-C and the other requests to stop: the first is noted for the modes to end cleanly; a
// second, while the program is still ending, ends it at once.
void installStopHandler();
// 0, or the signal that asked the program to stop.
int stopSignal();

struct Terminal {
  bool live = false;  // standard output is a terminal
  std::size_t columns = 80;
  std::size_t rows = 24;
  bool cursorMoves = false;  // it takes ANSI cursor movements and line erasing
};
// Standard output as a terminal, measured now.
Terminal outputTerminal();

// Keys typed at the terminal while playing, unechoed and read without waiting. False when
// standard input is not the terminal of the foreground job. The terminal's own settings come
// back with stopKeys, at exit, and on every signal that stops or ends the program.
bool startKeys();
// What was typed since the last call; arrow keys as ANSI sequences (ESC [ A ...).
std::string readKeys();
void stopKeys();

// How many times the program has been continued after a stop (Ctrl-Z, then fg); 0 where the
// platform has no such thing. The first call starts the count.
unsigned resumeCount();

// The sound services' messages to standard error (SDL, ALSA) go nowhere from now on, while
// the program's own go on through messageStream(); restoreOtherMessages undoes it.
void quietOtherMessages();
void restoreOtherMessages();
// Where the program's own messages go: standard error as it was.
std::FILE* messageStream();

}  // namespace velmora::play
