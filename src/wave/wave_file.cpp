#include "wave/wave_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include <share.h>
#else
#include <sys/mman.h>
#endif

namespace velmora {
namespace {

// The largest count a single read is asked for.
constexpr std::uint32_t kMaxPiece = 0x7FFFFFFF;

// A file opened by narrow path, binary, without shutting others out. The one place
// that knows the platform's stdio.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const char* fileName) {
#if defined(_WIN32)
    file_ = _fsopen(fileName, "rb", _SH_DENYNO);
#else
    file_ = std::fopen(fileName, "rb");
#endif
  }
  ~FileSource() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool isOpen() const { return file_ != nullptr; }

  std::size_t read(void* dest, std::size_t n) override { return std::fread(dest, 1, n, file_); }

  bool seekTo(std::int64_t position) override {
    if (position < 0) return false;
#if defined(_WIN32)
    return _fseeki64(file_, position, SEEK_SET) == 0;
#else
    return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
  }

  std::int64_t tell() override {
#if defined(_WIN32)
    return _ftelli64(file_);
#else
    return static_cast<std::int64_t>(ftello(file_));
#endif
  }

  std::int64_t length() override {
    const std::int64_t here = tell();
    if (here < 0) return -1;
#if defined(_WIN32)
    if (_fseeki64(file_, 0, SEEK_END) != 0) return -1;
#else
    if (fseeko(file_, 0, SEEK_END) != 0) return -1;
#endif
    const std::int64_t end = tell();
    if (!seekTo(here)) return -1;
    return end;
  }

 private:
  std::FILE* file_ = nullptr;
};

std::uint32_t readU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool readTag(ByteSource& source, const char (&tag)[5]) {
  std::uint8_t bytes[4] = {};
  source.read(bytes, sizeof bytes);
  return std::memcmp(bytes, tag, 4) == 0;
}

}  // namespace

// calloc(0) may answer null; a block of 0 bytes is still a block. The whole 2 MB pages
// inside a large block are offered as huge pages: a file read or a decode into it then
// faults once per 2 MB instead of once per 4 KB, and untouched pages still cost nothing.
Block allocateZeroed(std::size_t n) {
  Block block(static_cast<std::uint8_t*>(std::calloc(n == 0 ? 1 : n, 1)));
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (block && n >= 2 * kHuge) {
    const auto start = reinterpret_cast<std::uintptr_t>(block.get());
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + n) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  return block;
}

void WaveFile::reset() {
  imageSize = 0;
  dataSize = 0;
  formatSize = 0;
}

void WaveFile::release() {
  dataBlock.reset();
  formatBlock.reset();
  image.reset();
}

void readInPieces(ByteSource& source, std::uint8_t* dest, std::uint32_t n) {
  while (n >= kMaxPiece) {
    source.read(dest, kMaxPiece);
    dest += kMaxPiece;
    n -= kMaxPiece;
  }
  source.read(dest, n);
}

bool WaveFile::readFromFile(const char* fileName) {
  reset();
  release();
  if (fileName == nullptr) return false;
  FileSource file(fileName);
  if (!file.isOpen()) return false;
  return readFromSource(file);
}

bool WaveFile::readFromSource(ByteSource& source) {
  reset();
  release();

  const std::int64_t length = source.length();
  // imageSize is a signed 32-bit count: longer files cannot be described.
  if (length < 0 || length > std::numeric_limits<std::int32_t>::max()) return false;
  imageSize = static_cast<std::int32_t>(length);

  image = allocateZeroed(static_cast<std::size_t>(imageSize));
  if (!image) return false;
  if (!source.seekTo(0)) return false;
  readInPieces(source, image.get(), static_cast<std::uint32_t>(imageSize));

  if (!source.seekTo(0)) return false;
  if (!readTag(source, "RIFF")) return false;
  // The RIFF size field is never trusted: the walk is bounded by the file's length.
  if (!source.seekTo(8)) return false;
  if (!readTag(source, "WAVE")) return false;

  for (;;) {
    const std::int64_t position = source.tell();
    if (position < 0 || position >= imageSize) break;

    std::uint8_t header[8];
    if (source.read(header, sizeof header) != sizeof header) break;
    const std::uint32_t size = readU32(header + 4);
    // position < 2^31 and size < 2^32, so this sum cannot overflow 64 bits; the
    // pad byte behind an odd-sized chunk belongs to it.
    const std::int64_t next = position + 8 + static_cast<std::int64_t>(size) + (size & 1u);

    if (std::memcmp(header, "fmt ", 4) == 0) {
      formatBlock.reset();
      formatSize = size;
      formatBlock = allocateZeroed(size);
      if (!formatBlock) return false;
      source.read(formatBlock.get(), size);
    } else if (std::memcmp(header, "data", 4) == 0) {
      dataBlock.reset();
      dataSize = 0;
      // dataSize is signed 32-bit; a larger chunk cannot be described.
      if (size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
      dataBlock = allocateZeroed(size);
      if (!dataBlock) return false;
      dataSize = static_cast<std::int32_t>(size);
      readInPieces(source, dataBlock.get(), size);
    }
    if (!source.seekTo(next)) break;
  }
  return true;
}

}  // namespace velmora
