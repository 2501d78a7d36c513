// velmora-play: a host program for the Velmora library. It loads the library by file name and
// calls only its exports.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "api.h"
#include "modes.h"
#include "platform.h"
#include "script.h"
#include "session.h"

namespace velmora::play {
namespace {

constexpr const char* kUsage =
    "usage: velmora-play [--library PATH] [--loop] [--music FILE] [--seconds N] [--out FILE.wav] FILE...\n"
    "       velmora-play [--library PATH] --script FILE|-\n"
    "       velmora-play [--library PATH] --demo [--seconds N] [--out FILE.wav]\n"
    "       velmora-play [--library PATH] --version\n";

// --help: the usage, then what the program does and each option (the man page is made from it).
constexpr const char* kHelp =
    "\n"
    "Plays wave files and music through the Velmora sound library, runs scripts of export calls,\n"
    "or plays a demo of built-in sounds. The library is loaded by file name when the program\n"
    "starts and is driven only through its exports.\n"
    "\n"
    "options:\n"
    "  --library PATH   load this library instead of the one beside the program\n"
    "  --loop           play the files looping\n"
    "  --music FILE     play FILE as music as well: MIDI for a name ending in .mid, else a wave\n"
    "  --seconds N      stop after N seconds; with --demo, shorten every part in proportion\n"
    "  --out FILE.wav   write what would be heard to a 16-bit stereo wave file (Linux)\n"
    "  --script FILE    run one export call per line of FILE (- reads standard input)\n"
    "  --demo           play the built-in demo\n"
    "  --version        print the program's version and the library's VelmoraVersion\n"
    "  -h, --help       print this help\n";

class LibraryHost final : public ScriptHost {
 public:
  explicit LibraryHost(const Library& library) : library_(library) {}
  AnyFunction resolve(const ExportInfo& info, std::string& error) override {
    return library_.symbol(info, error);
  }
  void* window() override { return ownWindow(); }
  void sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  const Library& library_;
};

int usage(const std::string& problem) {
  if (!problem.empty()) report(problem);
  std::fputs(kUsage, stderr);
  return 2;
}

// The program's version, then the library's answer to VelmoraVersion.
int printVersion(const Library& library, const std::string& path) {
  const ExportInfo& info = *findExport("VelmoraVersion");
  std::string error;
  AnyFunction function = library.symbol(info, error);
  if (function == nullptr) {
    report(path + ": " + error);
    return 1;
  }
  std::printf("library %s: VelmoraVersion %d\n", path.c_str(), static_cast<int>(info.call(function, nullptr)));
  return 0;
}

int run(int argc, char** argv) {
  Options options;
  std::string script;
  bool demo = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string number;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--library") {
      if (!value(options.library)) return usage("--library needs a path");
    } else if (arg == "--script") {
      if (!value(script)) return usage("--script needs a file, or - for standard input");
    } else if (arg == "--music") {
      if (!value(options.music)) return usage("--music needs a file");
    } else if (arg == "--out") {
      if (!value(options.out)) return usage("--out needs a file name");
    } else if (arg == "--seconds") {
      char* end = nullptr;
      if (!value(number) || (options.seconds = std::strtod(number.c_str(), &end), *end != '\0') ||
          !(options.seconds > 0)) {
        return usage("--seconds needs a positive number");
      }
    } else if (arg == "--loop") {
      options.loop = true;
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return usage("unknown option " + std::string(arg));
    } else {
      options.files.emplace_back(arg);
    }
  }
  const int modes = (script.empty() ? 0 : 1) + (demo ? 1 : 0) + (version ? 1 : 0) +
                    (options.files.empty() && options.music.empty() ? 0 : 1);
  if (modes != 1) return usage(modes == 0 ? "nothing to do" : "choose one of --script, --demo, --version or files to play");
  if (version) {
    std::printf("velmora-play %s\n", VELMORA_PLAY_VERSION);
    std::fflush(stdout);
  }

  std::string path = options.library.empty() ? defaultLibraryPath() : options.library;
  Library library;
  std::string error;
  if (!library.open(path, error)) {
    report("cannot load the library " + path + ": " + error);
    return 1;
  }

  if (version) return printVersion(library, path);
  if (!script.empty()) {
    LibraryHost host(library);
    useLineFeedOutput();
    if (script == "-") return runScript(std::cin, std::cout, std::cerr, host);
    std::ifstream in(script);
    if (!in) {
      report("cannot open the script " + script);
      return 2;
    }
    return runScript(in, std::cout, std::cerr, host);
  }

  Api api;
  if (!api.resolve(library, error)) {
    report(path + ": " + error);
    return 1;
  }
  installStopHandler();
  return demo ? runDemo(options, api) : runPlayer(options, api);
}

}  // namespace
}  // namespace velmora::play

int main(int argc, char** argv) { return velmora::play::run(argc, argv); }
