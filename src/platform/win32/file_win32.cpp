// Files through the C runtime with 64-bit offsets, opened without denying others any access;
// blocks from the C runtime's heap.
#include "platform/file.h"

#include <io.h>
#include <share.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace velmora {
namespace {

std::FILE* stream(PlatformFile* file) { return reinterpret_cast<std::FILE*>(file); }

}  // namespace

namespace platform {

// Only a file on disk is kept: a pipe or a character device (CON, a serial port) could be
// read without end or wait for a writer.
PlatformFile* openFile(const char* path) {
  std::FILE* file = _fsopen(path, "rb", _SH_DENYNO);
  if (file == nullptr) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
    std::fclose(file);
    return nullptr;
  }
  return reinterpret_cast<PlatformFile*>(file);
}

void closeFile(PlatformFile* file) {
  if (file != nullptr) std::fclose(stream(file));
}

std::size_t readFile(PlatformFile* file, void* dest, std::size_t n) {
  return std::fread(dest, 1, n, stream(file));
}

bool seekFile(PlatformFile* file, std::int64_t position) {
  return position >= 0 && _fseeki64(stream(file), position, SEEK_SET) == 0;
}

std::int64_t tellFile(PlatformFile* file) { return _ftelli64(stream(file)); }

std::int64_t fileLength(PlatformFile* file) {
  const std::int64_t here = tellFile(file);
  if (here < 0 || _fseeki64(stream(file), 0, SEEK_END) != 0) return -1;
  const std::int64_t end = tellFile(file);
  if (!seekFile(file, here)) return -1;
  return end;
}

void* allocateBlock(std::size_t bytes) { return std::calloc(bytes, 1); }

void freeBlock(void* block) noexcept { std::free(block); }

}  // namespace platform
}  // namespace velmora
