/*
 * Implements the platform functions with Win32 and the C runtime's console calls. Loading the
 * library, finding its path, the hidden window, the console size and the keys do real work here;
 * the rest answer that there is nothing to do or that the feature is absent, so callers need no
 * platform checks. The stop flag is set by the signal handler and read through stopSignal, and
 * startKeys must succeed before readKeys returns anything.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "diagnose.h"
#include "platform.h"

namespace velmora::play {
namespace {

volatile std::sig_atomic_t stopSignalNumber = 0;
bool keysTaken = false;

// The first signal is only recorded, so that the program can end cleanly. A second ends it at once
// without running exit handlers, with status 130 for Ctrl-C (128 + 2).
extern "C" void onStop(int signal) {
  if (stopSignalNumber != 0) std::_Exit(128 + signal);
  stopSignalNumber = signal;
  // The C runtime puts the default action back before it calls a handler, so without this line a
  // second Ctrl-C would not come here.
  std::signal(signal, onStop);
}

std::string lastErrorText() {
  // Read before anything else, as later system calls may overwrite it.
  DWORD code = GetLastError();
  char buffer[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, sizeof buffer, nullptr);
  // System messages end in a full stop and a line break; trimming them lets the error number
  // follow on the same line.
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
    buffer[--length] = '\0';
  }
  std::string text = length > 0 ? std::string(buffer, length) : "system error";
  return text + " (error " + std::to_string(code) + ")";
}

}  // namespace

Library::~Library() {
  // Functions got from symbol() must not be called after this.
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool Library::open(const std::string& path, std::string& error) {
  handle_ = LoadLibraryA(path.c_str());
  if (handle_ == nullptr) {
    error = lastErrorText();
    return false;
  }
  return true;
}

AnyFunction Library::symbol(const ExportInfo& info, std::string& error) const {
  // 64-bit Windows has one calling convention, and its DLL exports the plain names.
#if defined(_WIN64)
  std::string name(info.name);
#else
  // 32-bit exports are looked up under a decorated name, and the error below shows that name, not
  // the plain one.
  std::string name = decoratedName(info);
#endif
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
  if (address == nullptr) {
    error = "the library has no export " + name;
    return nullptr;
  }
  return reinterpret_cast<AnyFunction>(address);
}

std::string defaultLibraryPath() {
  char buffer[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  std::string self(buffer, length);
  std::size_t slash = self.find_last_of("\\/");
  // The length is 0 on failure and MAX_PATH when the path was cut short. Either way the bare file
  // name is returned, leaving the search to the system.
  if (length == 0 || length >= MAX_PATH || slash == std::string::npos) return "Velmora.dll";
  return self.substr(0, slash + 1) + "Velmora.dll";
}

void* ownWindow() {
  // Made once, on the first call; a null result is kept too and not tried again.
  static HWND window = [] {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "VelmoraPlayWindow";
    RegisterClassA(&windowClass);
    // Never shown: it only gives the sound device a window to belong to.
    HWND hidden = CreateWindowExA(0, windowClass.lpszClassName, "velmora-play", WS_OVERLAPPEDWINDOW,
                                  0, 0, 16, 16, nullptr, nullptr, instance, nullptr);
    if (hidden != nullptr) return hidden;
    // Without a display (Wine with no X server) only a message-only window can be made.
    return CreateWindowExA(0, windowClass.lpszClassName, "velmora-play", 0, 0, 0, 0, 0,
                           HWND_MESSAGE, nullptr, instance, nullptr);
  }();
  return window;
}

void useLineFeedOutput() {
  // Text already buffered must go out under the old mode before the switch.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool setEnvironment(const std::string&, const std::string&) { return false; }

// The unique_ptr member needs a complete State where the destructor is defined, so this empty one
// has to come first.
struct OutputTap::State {};
OutputTap::OutputTap() = default;
OutputTap::~OutputTap() = default;
bool OutputTap::start(const std::string&, const std::string&, std::string& error) {
  error = "--out needs the Linux library's output, which this platform does not have";
  return false;
}
bool OutputTap::finish(std::string&) { return true; }

// DirectMusic brings its own General MIDI instruments.
// DirectSound names no driver to the program.
std::string outputInUse() { return ""; }

const SoundFontPlaces* soundFontPlaces() { return nullptr; }

void installStopHandler() { std::signal(SIGINT, onStop); }

int stopSignal() { return stopSignalNumber; }

Terminal outputTerminal() {
  Terminal t;
  t.live = _isatty(_fileno(stdout)) != 0;
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!t.live || !GetConsoleScreenBufferInfo(console, &info)) return t;
  // The window's edges are inclusive, hence the 1: columns 0 to 119 make 120. The visible window
  // is measured, not the scroll buffer, which may be far taller.
  t.columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  t.rows = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
  // Consoles that know ANSI sequences (Windows 10 and later) say so when asked to take them.
  constexpr DWORD kVirtualTerminal = 0x0004;
  // The current mode is read first so that its other bits are kept when the ANSI bit is added.
  DWORD mode = 0;
  t.cursorMoves =
      GetConsoleMode(console, &mode) &&
      ((mode & kVirtualTerminal) != 0 || SetConsoleMode(console, mode | kVirtualTerminal));
  return t;
}

// The console hands over keys unechoed one at a time: no mode to set or restore.
bool startKeys() {
  keysTaken = _isatty(_fileno(stdin)) != 0;
  return keysTaken;
}

std::string readKeys() {
  std::string typed;
  // _getch would wait for a key, so it is called only once _kbhit reports one.
  while (keysTaken && _kbhit()) {
    const int c = _getch();
    if (c != 0 && c != 0xE0) {
      typed += static_cast<char>(c);
      continue;
    }
    // A first code of 0 or 0xE0 announces a special key, whose own code follows: 0xE0 then 75 is
    // the left arrow and becomes ESC [ D. The second code is read even for keys not used here, or
    // 75 would next be taken for a typed "K".
    switch (_getch()) {
      case 72: typed += "\x1b[A"; break;
      case 80: typed += "\x1b[B"; break;
      case 77: typed += "\x1b[C"; break;
      case 75: typed += "\x1b[D"; break;
      default: break;
    }
  }
  return typed;
}

void stopKeys() { keysTaken = false; }

unsigned resumeCount() { return 0; }

// Nothing is redirected here, so messageStream can return stderr itself.
void quietOtherMessages() {}
void restoreOtherMessages() {}
std::FILE* messageStream() { return stderr; }

}  // namespace velmora::play
