#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <string>

#include "platform.h"

namespace velmora::play {
namespace {

std::string lastErrorText() {
  DWORD code = GetLastError();
  char buffer[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, sizeof buffer, nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
    buffer[--length] = '\0';
  }
  std::string text = length > 0 ? std::string(buffer, length) : "system error";
  return text + " (error " + std::to_string(code) + ")";
}

}  // namespace

// The library stays loaded until the process ends: a sound service's threads may outlive the
// Bye calls for a moment, and unloading code they still run would crash the exit.
Library::~Library() = default;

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
  if (length == 0 || length >= MAX_PATH || slash == std::string::npos) return "Velmora.dll";
  return self.substr(0, slash + 1) + "Velmora.dll";
}

void* ownWindow() {
  static HWND window = [] {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "VelmoraPlayWindow";
    RegisterClassA(&windowClass);
    // Never shown: it only gives the sound device a window to belong to.
    HWND hidden = CreateWindowExA(0, windowClass.lpszClassName, "velmora-play", WS_OVERLAPPEDWINDOW, 0,
                                  0, 16, 16, nullptr, nullptr, instance, nullptr);
    if (hidden != nullptr) return hidden;
    // Without a display (Wine with no X server) only a message-only window can be made.
    return CreateWindowExA(0, windowClass.lpszClassName, "velmora-play", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, instance, nullptr);
  }();
  return window;
}

void useLineFeedOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool setEnvironment(const std::string&, const std::string&) { return false; }

}  // namespace velmora::play
