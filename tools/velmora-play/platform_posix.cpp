#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "diagnose.h"
#include "platform.h"

namespace velmora::play {
namespace {

// The handlers run on whichever thread takes the signal (the library's audio thread among
// them), so their flags are lock-free atomics rather than volatile sig_atomic_t.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> stopSignalNumber{0};

// The terminal as it was before the keys were taken, and as reading keys needs it. Signal
// handlers read these, so they are set before keysTaken says they hold.
termios savedTerminal{};
termios keyTerminal{};
std::atomic<int> keysTaken{0};
std::atomic<int> takeAgain{0};  // given back for a suspension

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousFault[std::size(kFaults)];

int realStderr = -1;
std::FILE* messages = nullptr;

// Async-signal-safe.
void giveTerminalBack() {
  if (keysTaken != 0) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

extern "C" void onStop(int signal) {
  if (stopSignalNumber != 0) {
    giveTerminalBack();
    _exit(128 + signal);
  }
  stopSignalNumber = signal;
}

std::atomic<unsigned> resumes{0};

extern "C" void onContinue(int) { resumes.fetch_add(1); }

// Ctrl-Z: the terminal as the shell knows it while stopped, and the cursor below the live line,
// where the shell writes; the keys are taken again once the program is back in the foreground.
extern "C" void onSuspend(int) {
  const int savedErrno = errno;
  giveTerminalBack();
  termios output{};
  if (tcgetattr(STDOUT_FILENO, &output) == 0) {
    [[maybe_unused]] const ssize_t ignored = write(STDOUT_FILENO, "\r\n", 2);
  }
  takeAgain = 1;
  handle(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  handle(SIGTSTP, onSuspend);
  errno = savedErrno;
}

// A crash gives the terminal back, then happens again under the handler it had before
// (the default, or a sanitizer's).
extern "C" void onFault(int signal) {
  giveTerminalBack();
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    if (kFaults[i] == signal) sigaction(signal, &previousFault[i], nullptr);
  }
}

}  // namespace

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool Library::open(const std::string& path, std::string& error) {
  // A name without a slash would be looked up in the system's library path, not here.
  std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  return true;
}

AnyFunction Library::symbol(const ExportInfo& info, std::string& error) const {
  std::string name(info.name);
  void* address = dlsym(handle_, name.c_str());
  if (address == nullptr) {
    error = "the library has no export " + name;
    return nullptr;
  }
  AnyFunction function;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

std::string defaultLibraryPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libvelmora.so";
  std::filesystem::path beside = self.parent_path() / "libvelmora.so";
#ifdef VELMORA_PLAY_INSTALLED_LIBRARY
  // Installed, the program is in bin/ and the library, under its soname, in the lib/ beside it.
  if (!std::filesystem::exists(beside, ec)) {
    std::filesystem::path installed =
        (self.parent_path() / VELMORA_PLAY_INSTALLED_LIBRARY).lexically_normal();
    if (std::filesystem::exists(installed, ec)) return installed.string();
  }
#endif
  return beside.string();
}

void* ownWindow() { return nullptr; }

void useLineFeedOutput() {}

bool setEnvironment(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string outputInUse() {
  // Only an SDL already loaded (by the library), never one loaded here.
  void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (sdl == nullptr) return "";
  using DriverFn = const char* (*)();
  using DefaultFn = int (*)(char**, void*, int);
  using FreeFn = void (*)(void*);
  auto driverOf = reinterpret_cast<DriverFn>(dlsym(sdl, "SDL_GetCurrentAudioDriver"));
  auto defaultOf = reinterpret_cast<DefaultFn>(dlsym(sdl, "SDL_GetDefaultAudioInfo"));
  auto release = reinterpret_cast<FreeFn>(dlsym(sdl, "SDL_free"));
  const char* driver = driverOf != nullptr ? driverOf() : nullptr;
  std::string text;
  if (driver != nullptr) {
    text = std::string("SDL's ") + driver + " driver, its default device";
    // SDL_GetDefaultAudioInfo's spec: an SDL_AudioSpec, 32 bytes; room to spare.
    alignas(8) unsigned char spec[64];
    char* name = nullptr;
    if (defaultOf != nullptr && defaultOf(&name, spec, 0) == 0 && name != nullptr) {
      text += std::string(" \"") + name + "\"";
      if (release != nullptr) release(name);
    }
  }
  dlclose(sdl);
  return text;
}

struct OutputTap::State {
  int pipe = -1;
  int raw = -1;
  std::string rawPath;
  std::atomic<bool> finishing{false};
  int writeError = 0;  // the first failed write's errno; the copier's until it is joined
  std::thread copier;

  void copy() {
    char buffer[1 << 16];
    while (true) {
      pollfd waiting{pipe, POLLIN, 0};
      poll(&waiting, 1, 20);
      const ssize_t n = read(pipe, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Nothing waiting: once the output is closed, everything it wrote has been read.
        if (finishing.load()) return;
        continue;
      }
      // After a failed write the pipe is still emptied, so that the driver never waits on it.
      for (ssize_t done = 0; done < n && writeError == 0;) {
        const ssize_t w = write(raw, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) writeError = w < 0 ? errno : ENOSPC;
        done += std::max<ssize_t>(w, 0);
      }
    }
  }
};

OutputTap::OutputTap() = default;

OutputTap::~OutputTap() {
  std::string ignored;
  finish(ignored);
}

bool OutputTap::start(const std::string& pipePath, const std::string& rawPath, std::string& error) {
  if (mkfifo(pipePath.c_str(), 0600) != 0) {
    error = "cannot make the pipe " + pipePath + ": " + std::strerror(errno);
    return false;
  }
  auto s = std::make_unique<State>();
  s->rawPath = rawPath;
  // Open for reading and writing, the pipe never blocks the driver's open and never ends
  // between two of them.
  s->pipe = open(pipePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (s->pipe < 0) {
    error = "cannot open the pipe " + pipePath + ": " + std::strerror(errno);
    return false;
  }
  s->raw = open(rawPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (s->raw < 0) {
    error = "cannot write the capture " + rawPath + ": " + std::strerror(errno);
    close(s->pipe);
    return false;
  }
  State* copying = s.get();
  s->copier = std::thread([copying] { copying->copy(); });
  state_ = std::move(s);
  return true;
}

bool OutputTap::finish(std::string& error) {
  if (!state_) return true;
  const std::unique_ptr<State> s = std::move(state_);
  s->finishing = true;
  s->copier.join();
  int failure = s->writeError;
  if (close(s->raw) != 0 && failure == 0) failure = errno;
  close(s->pipe);
  if (failure != 0)
    error = "cannot write the capture " + s->rawPath + ": " + std::strerror(failure);
  return failure == 0;
}

const SoundFontPlaces* soundFontPlaces() {
  static SoundFontPlaces places;
  const char* own = std::getenv("VELMORA_SOUNDFONT");
  const char* sdl = std::getenv("SDL_SOUNDFONTS");
  places.own = own != nullptr ? own : "";
  places.sdl = sdl != nullptr ? sdl : "";
  return &places;
}

void installStopHandler() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) handle(signal, onStop);
}

int stopSignal() { return stopSignalNumber; }

Terminal outputTerminal() {
  Terminal t;
  t.live = isatty(STDOUT_FILENO) == 1;
  if (!t.live) return t;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    t.columns = size.ws_col;
    if (size.ws_row > 0) t.rows = size.ws_row;
  }
  const char* term = std::getenv("TERM");
  t.cursorMoves = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  return t;
}

bool startKeys() {
  if (keysTaken != 0) return true;
  if (isatty(STDIN_FILENO) != 1 || !inForeground() || tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
    return false;
  keyTerminal = savedTerminal;
  keyTerminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C is a signal
  keyTerminal.c_cc[VMIN] = 0;
  keyTerminal.c_cc[VTIME] = 0;
  static bool atExit = std::atexit(stopKeys) == 0;
  (void)atExit;
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    struct sigaction action {};
    action.sa_handler = onFault;
    sigemptyset(&action.sa_mask);
    sigaction(kFaults[i], &action, &previousFault[i]);
  }
  handle(SIGTSTP, onSuspend);
  keysTaken = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keyTerminal) != 0) {
    stopKeys();
    return false;
  }
  return true;
}

std::string readKeys() {
  std::string typed;
  if (keysTaken == 0 || !inForeground()) return typed;
  if (takeAgain != 0) {
    takeAgain = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keyTerminal);
  }
  char buffer[64];
  for (ssize_t n; (n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;)
    typed.append(buffer, static_cast<std::size_t>(n));
  return typed;
}

void stopKeys() {
  if (keysTaken == 0) return;
  giveTerminalBack();
  keysTaken = 0;
  handle(SIGTSTP, SIG_DFL);
  for (std::size_t i = 0; i < std::size(kFaults); ++i)
    sigaction(kFaults[i], &previousFault[i], nullptr);
}

unsigned resumeCount() {
  static const bool watching = [] {
    handle(SIGCONT, onContinue);
    return true;
  }();
  (void)watching;
  return resumes.load();
}

void quietOtherMessages() {
  if (realStderr >= 0) return;
  std::fflush(stderr);
  const int copy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::FILE* stream = copy >= 0 ? fdopen(copy, "w") : nullptr;
  if (stream == nullptr || nowhere < 0) {
    if (stream != nullptr)
      std::fclose(stream);
    else if (copy >= 0)
      close(copy);
    if (nowhere >= 0) close(nowhere);
    return;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  dup2(nowhere, STDERR_FILENO);
  close(nowhere);
  realStderr = copy;
  messages = stream;
}

void restoreOtherMessages() {
  if (realStderr < 0) return;
  std::fflush(stderr);
  dup2(realStderr, STDERR_FILENO);
  std::fclose(messages);
  messages = nullptr;
  realStderr = -1;
}

std::FILE* messageStream() { return messages != nullptr ? messages : stderr; }

}  // namespace velmora::play
