// velmora-play: a host program for the Velmora library. It loads the library by file name and
// calls only its exports.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "api.h"
#include "diagnose.h"
#include "modes.h"
#include "options.h"
#include "platform.h"
#include "script.h"
#include "session.h"
#include "text.h"

namespace velmora::play {
namespace {

// Connects the script runner to the loaded library. It keeps a reference, so the Library must
// outlive it.
class LibraryHost final : public ScriptHost {
 public:
  explicit LibraryHost(const Library& library) : library_(library) {}
  AnyFunction resolve(const ExportInfo& info, std::string& error) override {
    return library_.symbol(info, error);
  }
  void* window() override { return ownWindow(); }
  // Sleeps in slices of at most 20 ms, so that a stop signal ends a long wait soon. The steady
  // clock keeps changes to the system time from altering the length.
  void sleep(std::uint32_t ms) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (stopSignal() == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          end - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
  }
  // Zero means go on; otherwise it is the exit status for the signal that arrived.
  int interruption() override { return stopSignal() != 0 ? stoppedStatus() : 0; }

 private:
  const Library& library_;
};

// One line for the mistake and one to say where the rest is.
int usage(const std::string& problem) {
  report(problem);
  std::fputs("Try 'velmora-play --help' for more.\n", messageStream());
  return 2;
}

// The program's version, then the library's answer to VelmoraVersion.
int printVersion(const Library& library, const std::string& path) {
  // Dereferenced without a test, so the export list must keep VelmoraVersion.
  const ExportInfo& info = *findExport("VelmoraVersion");
  std::string error;
  AnyFunction function = library.symbol(info, error);
  if (function == nullptr) {
    report(path + ": " + error);
    return 1;
  }
  // The null argument list holds only while this export takes no parameters.
  std::printf("library %s: VelmoraVersion %d\n", printable(path).c_str(),
              static_cast<int>(info.call(function, nullptr)));
  return 0;
}

// A non-null api means the output is being captured, and the script's music and sound are then
// closed before the capture is finished. Returns the runner's status, or 2 when the script cannot
// be opened.
int runScriptMode(const Options& options, const Library& library, const Api* api) {
  LibraryHost host(library);
  useLineFeedOutput();
  std::ostringstream errors;  // the runner stops right after its message, so it can wait
  int status;
  if (options.script == "-") {
    status = runScript(std::cin, std::cout, errors, host);
  } else {
    std::ifstream in(options.script);
    if (!in) {
      report("cannot open the script " + options.script);
      return 2;
    }
    status = runScript(in, std::cout, errors, host);
  }
  std::fputs(errors.str().c_str(), messageStream());
  // The capture ends with the output: close what the script left open, unseen.
  if (api != nullptr) {
    api->DMBye();
    api->DSBye();
  }
  return status;
}

int run(int argc, char** argv) {
  const Parsed parsed = parseArguments(argc, argv);
  if (!parsed.error.empty()) return usage(parsed.error);
  const Options& options = parsed.options;
  if (options.mode == Mode::help) {
    std::fputs(usageText(), stdout);
    std::fputs("\n", stdout);
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options.mode == Mode::version) {
    std::printf("velmora-play %s\n", VELMORA_PLAY_VERSION);
    // Flushed before the library is loaded, so the program's own version is out even if loading
    // then fails.
    std::fflush(stdout);
  }

  // Checked before the library is loaded, so a refused name costs nothing and no sound is played.
  // The inputs include the script file, but not "-", which stands for standard input.
  if (!options.out.empty()) {
    std::vector<std::string> inputs = options.files;
    if (!options.music.empty()) inputs.push_back(options.music);
    if (!options.script.empty() && options.script != "-") inputs.push_back(options.script);
    if (const std::string refused = refuseOutput(options.out, inputs, options.force);
        !refused.empty()) {
      report(refused);
      return 2;
    }
  }

  const std::string path = options.library.empty() ? defaultLibraryPath() : options.library;
  Library library;
  std::string error;
  if (!library.open(path, error)) {
    report("cannot load the library " + path + ": " + error);
    return 1;
  }
  if (options.mode == Mode::version) return printVersion(library, path);

  installStopHandler();
  if (!options.verbose) quietOtherMessages();
  // Its destructor undoes quietOtherMessages on every return below, the early error returns
  // included.
  struct Restore {
    ~Restore() { restoreOtherMessages(); }
  } restore;

  // Without a capture the script looks up its exports through the host as it needs them, so the
  // full Api is not resolved first.
  if (options.mode == Mode::script && options.out.empty())
    return runScriptMode(options, library, nullptr);

  Api api;
  if (!api.resolve(library, error)) {
    report(path + ": " + error);
    return 1;
  }
  if (options.mode == Mode::script) {
    // Declared before the capture, so the directory is destroyed after it.
    TempDir temp;
    Capture capture;
    if (!temp.create(error) || !capture.begin(temp.path(), error)) {
      report(error);
      return 1;
    }
    const int status = runScriptMode(options, library, &api);
    // The capture is finished even when the script failed, so what was played up to then is not
    // dropped. The script's own status wins over the 1 for a failed write.
    if (!capture.finish(options.out, error)) {
      report(error);
      return status != 0 ? status : 1;
    }
    return status;
  }
  return options.mode == Mode::demo ? runDemo(options, api) : runPlayer(options, api);
}

}  // namespace
}  // namespace velmora::play

int main(int argc, char** argv) { return velmora::play::run(argc, argv); }
