#include "wave/wave_file.h"

#include <cstring>
#include <limits>

namespace velmora {
namespace {

// The largest count a single read is asked for.
constexpr std::uint32_t kMaxPiece = 0x7FFFFFFF;

// A file opened by narrow path through the platform.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const char* fileName) : file_(platform::openFile(fileName)) {}
  ~FileSource() override { platform::closeFile(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool isOpen() const { return file_ != nullptr; }

  std::size_t read(void* dest, std::size_t n) override { return platform::readFile(file_, dest, n); }
  bool seekTo(std::int64_t position) override { return platform::seekFile(file_, position); }
  std::int64_t tell() override { return platform::tellFile(file_); }
  std::int64_t length() override { return platform::fileLength(file_); }

 private:
  PlatformFile* file_;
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

// A block of 0 bytes is still a block.
Block allocateZeroed(std::size_t n) {
  return Block(static_cast<std::uint8_t*>(platform::allocateBlock(n == 0 ? 1 : n)));
}

void WaveFile::reset() {
  imageSize = 0;
  dataSize = 0;
  formatSize = 0;
}

void WaveFile::release() {
  dataBlock.reset();
  formatBlock.reset();
  formatBlockSize = 0;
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
      formatBlockSize = 0;
      formatSize = size;
      formatBlock = allocateZeroed(size);
      if (!formatBlock) return false;
      formatBlockSize = size;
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
