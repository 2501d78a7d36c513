#include <cstring>
#include <limits>
#include <utility>

#include "platform/codec.h"
#include "results.h"
#include "wave/riff.h"
#include "wave/wave_file.h"

namespace velmora {
namespace {

using results::EnsurePcm::kConversionFailed;
using results::EnsurePcm::kNoPcmFormat;
using results::EnsurePcm::kPcm;
using results::EnsurePcm::kRefused;

constexpr std::uint32_t kFormatExSize = 18;   // a WAVEFORMATEX, cbSize included
constexpr std::uint32_t kPcmFormatSize = 16;  // the bytes of it that the image's "fmt " chunk holds
constexpr std::uint32_t kImageHeaderSize = 44;

// The whole-file image of a PCM record: RIFF, "fmt " with 16 bytes, "data".
Block buildImage(const WaveFile& record) {
  const auto dataSize = static_cast<std::uint32_t>(record.dataSize);
  Block image = allocateZeroed(static_cast<std::size_t>(record.imageSize));
  if (!image) return image;
  std::uint8_t* p = image.get();
  std::memcpy(p, "RIFF", 4);
  // dataSize is at most INT32_MAX - 44 (checked by the caller), so + 36 cannot wrap.
  riff::storeLe32(p + 4, dataSize + (kImageHeaderSize - 8));
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  riff::storeLe32(p + 16, record.formatSize);
  std::memcpy(p + 20, record.formatBlock.get(), kPcmFormatSize);
  std::memcpy(p + 36, "data", 4);
  riff::storeLe32(p + 40, dataSize);
  if (dataSize != 0) std::memcpy(p + kImageHeaderSize, record.dataBlock.get(), dataSize);
  return image;
}

// The byte rate of the first MPEG Layer-3 frame header in `data`; 0 when there is none.
DWORD firstFrameByteRate(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint16_t kMpeg1Kbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                                   112, 128, 160, 192, 224, 256, 320};
  static constexpr std::uint16_t kMpeg2Kbps[15] = {0,  8,  16, 24,  32,  40,  48, 56,
                                                   64, 80, 96, 112, 128, 144, 160};
  for (std::size_t i = 0; data != nullptr && i + 4 <= size; ++i) {
    if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) continue;
    const unsigned version = (data[i + 1] >> 3) & 3u;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layer = (data[i + 1] >> 1) & 3u;    // 1: Layer III
    const unsigned bitrate = data[i + 2] >> 4;         // 0: free format, 15: invalid
    const unsigned rate = (data[i + 2] >> 2) & 3u;     // 3: reserved
    if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rate == 3) continue;
    return DWORD{version == 3 ? kMpeg1Kbps[bitrate] : kMpeg2Kbps[bitrate]} * 1000 / 8;
  }
  return 0;
}

// The source format as the codec can take it. A codec sizes its output in frames of
// byte rate x 1152 / rate bytes, worked out in 32 bits: where that is 0 (some writers leave
// the byte rate 0) the copy in `completed` says the first frame's byte rate, or failing one,
// the lowest its MPEG version has. A complete format goes to the codec as it is.
const WAVEFORMATEX* codecSourceFormat(const WaveFile& source, Block& completed) {
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(source.formatBlock.get());
  const DWORD rate = format->nSamplesPerSec;
  if (rate == 0 || static_cast<DWORD>(format->nAvgBytesPerSec * 1152u) / rate != 0) return format;
  DWORD byteRate = firstFrameByteRate(source.dataBlock.get(), source.dataRead);
  if (byteRate == 0) byteRate = rate >= 32000 ? 32000 / 8 : 8000 / 8;
  completed = allocateZeroed(source.formatSize);
  if (!completed) return nullptr;
  std::memcpy(completed.get(), source.formatBlock.get(), source.formatSize);
  reinterpret_cast<WAVEFORMATEX*>(completed.get())->nAvgBytesPerSec = byteRate;
  return reinterpret_cast<const WAVEFORMATEX*>(completed.get());
}

}  // namespace

std::int32_t EnsurePcm(WaveFile& record, PcmImage image) {
  if (!record.formatBlock || record.formatSize < 2) return kRefused;
  switch (riff::le16(record.formatBlock.get())) {
    case WAVE_FORMAT_PCM: return kPcm;
    case WAVE_FORMAT_MPEGLAYER3: return ConvertToPcm(record, image);
    default: return kRefused;
  }
}

std::int32_t ConvertToPcm(WaveFile& record, PcmImage image) {
  // The codec reads the source format as a WAVEFORMATEX plus cbSize bytes behind it.
  if (!record.formatBlock || record.formatSize < kFormatExSize) return kRefused;
  const std::uint16_t extra = riff::le16(record.formatBlock.get() + 16);
  // formatSize is at least 18 here, so the difference cannot wrap.
  if (record.formatSize - kFormatExSize < extra) return kRefused;

  // The record's old content becomes the source; the record starts again empty.
  WaveFile source;
  source.formatBlock = std::move(record.formatBlock);
  source.dataBlock = std::move(record.dataBlock);
  source.image = std::move(record.image);
  source.formatSize = record.formatSize;
  source.formatBlockSize = record.formatBlockSize;
  source.dataSize = record.dataSize;
  source.dataRead = record.dataRead;
  source.dataBlockSize = record.dataBlockSize;
  source.imageSize = record.imageSize;
  record.reset();
  record.release();

  record.formatBlock = allocateZeroed(kFormatExSize);
  if (!record.formatBlock) return kConversionFailed;
  record.formatBlockSize = kFormatExSize;
  record.formatBlock[0] = static_cast<std::uint8_t>(WAVE_FORMAT_PCM);
  Block completedFormat;
  const WAVEFORMATEX* sourceFormat = codecSourceFormat(source, completedFormat);
  if (sourceFormat == nullptr) return kConversionFailed;
  auto* pcmFormat = reinterpret_cast<WAVEFORMATEX*>(record.formatBlock.get());

  if (platform::acmFormatSuggest(nullptr, sourceFormat, pcmFormat, kFormatExSize,
                                 ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR) {
    return kNoPcmFormat;
  }

  HACMSTREAM stream = nullptr;
  const MMRESULT opened = platform::acmStreamOpen(&stream, nullptr, sourceFormat, pcmFormat,
                                                  nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
  if (opened == ACMERR_NOTPOSSIBLE) return kRefused;
  if (opened != MMSYSERR_NOERROR) return kConversionFailed;

  const auto sourceSize = static_cast<DWORD>(source.dataSize);
  DWORD estimate = 0;
  platform::acmStreamSize(stream, sourceSize, &estimate, ACM_STREAMSIZEF_SOURCE);
  const std::size_t allocated = withFrameRoom(estimate);
  Block samples = allocateZeroed(allocated);
  if (!samples) {
    platform::acmStreamClose(stream, 0);
    return kConversionFailed;
  }

  AcmStreamHeader header{};
  header.cbStruct = kAcmStreamHeaderSize;
  header.pbSrc = source.dataBlock.get();
  header.cbSrcLength = sourceSize;
  header.pbDst = samples.get();
  header.cbDstLength = estimate;
  platform::acmStreamPrepareHeader(stream, &header, 0);
  const MMRESULT converted = platform::acmStreamConvert(stream, &header, 0);
  platform::acmStreamUnprepareHeader(stream, &header, 0);
  platform::acmStreamClose(stream, 0);

  const DWORD written = header.cbDstLengthUsed;
  // A count beyond the block would make the image read past it; one beyond
  // INT32_MAX - 44 would not fit imageSize.
  if (converted != MMSYSERR_NOERROR || written == 0 || written > estimate ||
      written > static_cast<DWORD>(std::numeric_limits<std::int32_t>::max()) - kImageHeaderSize) {
    return kConversionFailed;
  }

  record.dataBlock = std::move(samples);
  record.dataBlockSize = allocated;
  record.dataSize = static_cast<std::int32_t>(written);
  record.dataRead = written;
  record.formatSize = kPcmFormatSize;
  // The source goes first: the image's copy of the samples need not sit beside it.
  source.release();
  if (image == PcmImage::none) return kPcm;
  record.imageSize = record.dataSize + static_cast<std::int32_t>(kImageHeaderSize);
  record.image = buildImage(record);
  if (!record.image) {
    record.dataBlock.reset();
    record.dataBlockSize = 0;
    record.reset();
    return kConversionFailed;
  }
  return kPcm;
}

}  // namespace velmora
