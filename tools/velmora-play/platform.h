// What differs between Windows and Linux: loading the library, the program's own window,
// and the process environment. One implementation file per platform.
#pragma once

#include <string>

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

}  // namespace velmora::play
