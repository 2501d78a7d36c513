// Files through stdio with 64-bit offsets, and large blocks offered as huge pages. Plain
// POSIX: the unit tests and the fuzz targets link it too.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velmora {
namespace {

static_assert(sizeof(off_t) >= 8, "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");

std::FILE* stream(PlatformFile* file) { return reinterpret_cast<std::FILE*>(file); }

}  // namespace

namespace platform {

// Opened without blocking, so that a FIFO or a device answers at once; only a regular file
// is kept, and it is read with blocking reads.
PlatformFile* openFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat status;
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* file = nullptr;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 &&
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
    file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return reinterpret_cast<PlatformFile*>(file);
}

void closeFile(PlatformFile* file) {
  if (file != nullptr) std::fclose(stream(file));
}

std::size_t readFile(PlatformFile* file, void* dest, std::size_t n) {
  return std::fread(dest, 1, n, stream(file));
}

bool seekFile(PlatformFile* file, std::int64_t position) {
  return position >= 0 && fseeko(stream(file), static_cast<off_t>(position), SEEK_SET) == 0;
}

std::int64_t tellFile(PlatformFile* file) {
  return static_cast<std::int64_t>(ftello(stream(file)));
}

std::int64_t fileLength(PlatformFile* file) {
  // Only regular files open: their size is told without a seek to the end, which would make
  // stdio read the last block.
  struct stat status;
  if (::fstat(::fileno(stream(file)), &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

// A large calloc is fresh zero pages, so nothing is cleared by hand. Its whole 2 MB pages
// are offered as huge pages: the first write into the block then faults once per 2 MB
// instead of once per 4 KB, and untouched pages still cost nothing. From two huge pages on,
// a block always holds a whole aligned one; below that the advice may find none.
void* allocateBlock(std::size_t bytes) {
  void* block = std::calloc(bytes, 1);
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (block != nullptr && bytes >= 2 * kHuge) {
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  return block;
}

void freeBlock(void* block) noexcept { std::free(block); }

}  // namespace platform
}  // namespace velmora
