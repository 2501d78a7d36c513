#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform.h"

namespace velmora::play {

// The library stays loaded until the process ends: a sound service's threads may outlive the
// Bye calls for a moment, and unloading code they still run would crash the exit.
Library::~Library() = default;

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

}  // namespace velmora::play
