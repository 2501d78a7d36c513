// A RIFF/WAVE file taken apart: its "fmt " chunk, its "data" chunk and the whole file.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/file.h"
#include "platform/types.h"

namespace velmora {

// What the reader reads from: a file, or bytes a test or the fuzzer hands it.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes at the current position; returns how many it read.
  virtual std::size_t read(void* dest, std::size_t n) = 0;
  // Moves to an absolute position (may lie past the end); false when it cannot.
  virtual bool seekTo(std::int64_t position) = 0;
  virtual std::int64_t tell() = 0;
  // The length in bytes, or -1 when it cannot be told.
  virtual std::int64_t length() = 0;
};

// A zero-filled block of n bytes (n may be 0), or null when the heap refuses it.
Block allocateZeroed(std::size_t n);
// Zero bytes a sample block keeps behind its samples where it can: room for a buffer to round
// its size up to whole frames of any format in place.
inline constexpr std::size_t kFrameRoom = 8;
// n and that room, when the sum fits a count; else n.
inline std::size_t withFrameRoom(std::size_t n) {
  return n <= static_cast<std::size_t>(-1) - kFrameRoom ? n + kFrameRoom : n;
}

// Whether a record keeps a whole-file image: the reader's of the file, a conversion's of its
// samples. DMLoad hands the image to the loader; a slot takes the format and the samples only,
// and without an image the reader leaves a data chunk the file holds whole in the file's own
// block (imageSize 0), so the samples are never held twice.
enum class PcmImage : std::uint8_t { build, none };

struct WaveFile {
  Block formatBlock;
  Block dataBlock;
  Block image;
  std::int32_t imageSize = 0;
  std::int32_t dataSize = 0;
  std::uint32_t formatSize = 0;
  // The bytes formatBlock holds: formatSize as read, but 18 after a conversion, whose
  // formatSize counts only the 16 that the image's "fmt " chunk carries.
  std::uint32_t formatBlockSize = 0;
  // The leading bytes of dataBlock that the file held (or the codec wrote); the rest are 0.
  std::uint32_t dataRead = 0;
  // The bytes dataBlock holds: dataSize, and behind them kFrameRoom more where it could have
  // them (zeros, but for a block that lies inside the file's: the file's next bytes).
  std::size_t dataBlockSize = 0;

  WaveFile() = default;
  WaveFile(const WaveFile&) = delete;
  WaveFile& operator=(const WaveFile&) = delete;
  ~WaveFile() { release(); }

  // Sizes to 0; blocks untouched.
  void reset();
  // Frees dataBlock, formatBlock and image, in that order.
  void release();
  // False when the file cannot be opened, is not RIFF/WAVE, or a block cannot be had.
  bool readFromFile(const char* fileName, PcmImage image = PcmImage::build);
  // The same over any source, which is read once, whole, into image; the chunks are then
  // taken from image. readFromFile opens the file and calls this.
  bool readFromSource(ByteSource& source, PcmImage image = PcmImage::build);
};

// Reads n bytes into dest, no single read asking for more than 0x7FFFFFFF bytes.
void readInPieces(ByteSource& source, std::uint8_t* dest, std::uint32_t n);

// One of results::EnsurePcm (results.h): kPcm when the record holds PCM, already or converted.
std::int32_t EnsurePcm(WaveFile& record, PcmImage image = PcmImage::build);
// MPEG Layer-3 to PCM in place. On success dataSize is what the codec wrote (dataBlock
// may be larger) and image is a 44-byte-header wave of it (none, imageSize 0, without
// PcmImage::build); on a failure after the format check the record holds only its new
// 18-byte formatBlock.
std::int32_t ConvertToPcm(WaveFile& record, PcmImage image = PcmImage::build);

}  // namespace velmora
