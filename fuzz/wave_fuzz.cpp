// Feeds arbitrary bytes, through the reader's own source seam, to the wave reader and the
// PCM guarantee, with the fake codec answering as the input's last byte picks. Broken
// invariants abort.
#include <cstring>

#include "../tests/support/memory_source.h"
#include "fake_codec.h"
#include "fuzz_check.h"
#include "results.h"
#include "wave/riff.h"
#include "wave/wave_file.h"

// Large blocks come back null, as on a 32-bit heap, and keep each run small.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

using velmora::riff::le16;
using velmora::riff::le32;
using velmora::test::MemorySource;

// Reads both ends of what the record claims a block holds, so a short block shows.
void touch(const velmora::Block& block, std::size_t size) {
  if (size == 0) return;
  volatile std::uint8_t ends = static_cast<std::uint8_t>(block[0] ^ block[size - 1]);
  (void)ends;
}

void scriptCodec(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  fake::resetCodec();
  fake::CodecScript& s = fake::codecScript();
  const std::uint8_t pick = size != 0 ? data[size - 1] : 0;
  s.estimate = static_cast<DWORD>(size + pick);
  s.output.assign(data, data + size);
  switch (pick % 8) {
    case 1: s.suggestResult = MMSYSERR_ERROR; break;
    case 2: s.openResult = ACMERR_NOTPOSSIBLE; break;
    case 3: s.openResult = MMSYSERR_NOMEM; break;
    case 4: s.convertResult = MMSYSERR_ERROR; break;
    case 5: s.reportedUsed = static_cast<DWORD>(pick) << 24; break;
    case 6: s.estimate.reset(); break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  scriptCodec(data, size);

  WaveFile record;
  MemorySource source(data, size);
  const bool read = record.readFromSource(source);
  FUZZ_CHECK(!record.image || source.bytesRead == size);  // every byte once, accepted or not
  if (!read) return 0;
  FUZZ_CHECK(record.imageSize == static_cast<std::int32_t>(size));
  FUZZ_CHECK(size == 0 || std::memcmp(record.image.get(), data, size) == 0);
  FUZZ_CHECK(record.formatBlock || record.formatSize == 0);
  FUZZ_CHECK(record.dataBlock || record.dataSize == 0);
  FUZZ_CHECK(record.dataSize >= 0);
  touch(record.formatBlock, record.formatSize);
  touch(record.dataBlock, static_cast<std::size_t>(record.dataSize));

  // A caller that keeps no image gets the same chunks, with room behind the samples.
  {
    WaveFile samplesOnly;
    MemorySource again(data, size);
    FUZZ_CHECK(samplesOnly.readFromSource(again, PcmImage::none));
    FUZZ_CHECK(!samplesOnly.image && samplesOnly.imageSize == 0);
    FUZZ_CHECK(samplesOnly.formatSize == record.formatSize);
    FUZZ_CHECK(record.formatSize == 0 ||
               std::memcmp(samplesOnly.formatBlock.get(), record.formatBlock.get(),
                           record.formatSize) == 0);
    const auto dataSize = static_cast<std::size_t>(record.dataSize);
    FUZZ_CHECK(samplesOnly.dataSize == record.dataSize && samplesOnly.dataRead == record.dataRead);
    FUZZ_CHECK(dataSize == 0 ||
               std::memcmp(samplesOnly.dataBlock.get(), record.dataBlock.get(), dataSize) == 0);
    FUZZ_CHECK(!samplesOnly.dataBlock || samplesOnly.dataBlockSize >= dataSize + kFrameRoom);
    touch(samplesOnly.dataBlock, samplesOnly.dataBlockSize);
  }

  const std::uint8_t* oldFormat = record.formatBlock.get();
  const int tag = record.formatSize >= 2 ? le16(record.formatBlock.get()) : -1;
  namespace answer = results::EnsurePcm;
  const std::int32_t result = EnsurePcm(record);
  FUZZ_CHECK(result == answer::kPcm || result == answer::kConversionFailed ||
             result == answer::kNoPcmFormat || result == answer::kRefused);
  if (tag != WAVE_FORMAT_MPEGLAYER3) {
    FUZZ_CHECK(result == (tag == WAVE_FORMAT_PCM ? answer::kPcm : answer::kRefused));
    FUZZ_CHECK(record.formatBlock.get() == oldFormat);
    return 0;
  }
  if (result != answer::kPcm) {
    // An incomplete source format is refused before anything changes.
    if (record.formatBlock.get() == oldFormat) {
      FUZZ_CHECK(result == answer::kRefused && record.imageSize == static_cast<std::int32_t>(size));
      return 0;
    }
    FUZZ_CHECK(!record.dataBlock && !record.image && record.dataSize == 0 && record.imageSize == 0);
    return 0;
  }

  // A conversion: the image is a wave file of the new format and samples.
  FUZZ_CHECK(record.formatSize == 16 && record.dataSize > 0);
  FUZZ_CHECK(record.formatBlock[0] == 1 && record.formatBlock[1] == 0);
  FUZZ_CHECK(record.imageSize == record.dataSize + 44);
  const std::uint8_t* image = record.image.get();
  const auto dataSize = static_cast<std::uint32_t>(record.dataSize);
  FUZZ_CHECK(std::memcmp(image, "RIFF", 4) == 0 && le32(image + 4) == dataSize + 36);
  FUZZ_CHECK(std::memcmp(image + 8, "WAVEfmt ", 8) == 0 && le32(image + 16) == 16);
  FUZZ_CHECK(std::memcmp(image + 20, record.formatBlock.get(), 16) == 0);
  FUZZ_CHECK(std::memcmp(image + 36, "data", 4) == 0 && le32(image + 40) == dataSize);
  FUZZ_CHECK(std::memcmp(image + 44, record.dataBlock.get(), dataSize) == 0);

  MemorySource rebuilt(image, static_cast<std::size_t>(record.imageSize));
  WaveFile reread;
  FUZZ_CHECK(reread.readFromSource(rebuilt));
  FUZZ_CHECK(reread.formatSize == 16 && reread.dataSize == record.dataSize);
  FUZZ_CHECK(std::memcmp(reread.dataBlock.get(), record.dataBlock.get(), dataSize) == 0);
  return 0;
}
