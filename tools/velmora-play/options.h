// The command line: modes, options, and the help that explains them.
#pragma once

#include <string>
#include <vector>

namespace velmora::play {

enum class Mode { play, script, demo, version, help };

struct Options {
  Mode mode = Mode::play;
  std::string library;
  bool loop = false;
  std::string music;
  double seconds = 0;  // 0: no limit
  std::string out;
  bool force = false;    // --out may replace a file that velmora-play did not write
  bool verbose = false;  // the libraries' own messages reach standard error
  std::string script;
  std::vector<std::string> files;
};

struct Parsed {
  Options options;
  std::string error;  // a usage error: the options do not make one thing to do
};

Parsed parseArguments(int argc, const char* const* argv);

// The usage lines, for --help and after a usage error.
const char* usageText();
// Everything --help prints after the usage: modes, options, keys, the script format and
// its names. Plain text, so that a manual page can be made from it.
std::string helpText();

}  // namespace velmora::play
