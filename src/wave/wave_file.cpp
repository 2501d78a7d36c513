#include "wave/wave_file.h"

#include <cstring>
#include <limits>

#include "wave/riff.h"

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

  std::size_t read(void* dest, std::size_t n) override {
    return platform::readFile(file_, dest, n);
  }
  bool seekTo(std::int64_t position) override { return platform::seekFile(file_, position); }
  std::int64_t tell() override { return platform::tellFile(file_); }
  std::int64_t length() override { return platform::fileLength(file_); }

 private:
  PlatformFile* file_;
};

// A copy of `size` bytes (and `allocated` - size zeros) of which only `present` lie in the
// file; the rest stay 0.
Block copyOfChunk(const riff::Chunk& chunk, std::size_t allocated) {
  Block block = allocateZeroed(allocated);
  if (block && chunk.present != 0) std::memcpy(block.get(), chunk.body, chunk.present);
  return block;
}

}  // namespace

// A block of 0 bytes is still a block.
Block allocateZeroed(std::size_t n) {
  return Block(static_cast<std::uint8_t*>(platform::allocateBlock(n == 0 ? 1 : n)));
}

void WaveFile::reset() {
  imageSize = 0;
  dataSize = 0;
  dataRead = 0;
  formatSize = 0;
}

void WaveFile::release() {
  dataBlock.reset();
  dataBlockSize = 0;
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

bool WaveFile::readFromFile(const char* fileName, PcmImage kept) {
  reset();
  release();
  if (fileName == nullptr) return false;
  FileSource file(fileName);
  if (!file.isOpen()) return false;
  return readFromSource(file, kept);
}

bool WaveFile::readFromSource(ByteSource& source, PcmImage kept) {
  reset();
  release();

  const std::int64_t length = source.length();
  // imageSize is a signed 32-bit count: longer files cannot be described.
  if (length < 0 || length > std::numeric_limits<std::int32_t>::max()) return false;
  if (!source.seekTo(0)) return false;
  const std::size_t allocated = withFrameRoom(static_cast<std::size_t>(length));
  image = allocateZeroed(allocated);
  if (!image) return false;
  imageSize = static_cast<std::int32_t>(length);
  readInPieces(source, image.get(), static_cast<std::uint32_t>(imageSize));

  const auto size = static_cast<std::size_t>(imageSize);
  if (!riff::isForm(image.get(), size, "WAVE")) return false;

  // A data chunk keeps its declared size, zero-filled past the end of the file; so does a
  // format chunk. A skip of any size moves forward. The last data chunk is taken once the
  // walk is over, which may hand it the file's own block.
  riff::ChunkWalk walk(image.get(), size);
  riff::Chunk data;
  bool haveData = false;
  for (riff::Chunk chunk; walk.next(chunk);) {
    if (chunk.id == "fmt ") {
      formatBlock.reset();
      formatBlockSize = 0;
      formatSize = chunk.size;
      formatBlock = copyOfChunk(chunk, chunk.size);
      if (!formatBlock) return false;
      formatBlockSize = chunk.size;
    } else if (chunk.id == "data") {
      haveData = false;
      // dataSize is signed 32-bit; a larger chunk cannot be described.
      if (chunk.size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
      data = chunk;
      haveData = true;
    }
  }
  if (haveData) {
    const auto offset = static_cast<std::size_t>(data.body - image.get());
    // In place when the file holds the whole chunk, on an even byte for 16-bit samples.
    if (kept == PcmImage::none && data.present == data.size && offset % 2 == 0) {
      dataBlock = Block(image.release() + offset, FreeBlock{offset});
      dataBlockSize = allocated - offset;
    } else {
      dataBlock = copyOfChunk(data, withFrameRoom(data.size));
      if (!dataBlock) return false;
      dataBlockSize = withFrameRoom(data.size);
    }
    dataSize = static_cast<std::int32_t>(data.size);
    dataRead = static_cast<std::uint32_t>(data.present);
  }
  if (kept == PcmImage::none) {
    image.reset();
    imageSize = 0;
  }
  return true;
}

}  // namespace velmora
