// MPEG Layer-3 to 16-bit PCM over libmpg123, shaped like the compression manager's calls.
// A conversion decodes the whole source block from memory straight into the destination.
#include "platform/codec.h"

#include <mpg123.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace velmora {

struct AcmStream {
  WAVEFORMATEX source;
  WAVEFORMATEX dest;
};

namespace platform {
namespace {

constexpr DWORD kPreparedFlag = 0x00020000;  // ACMSTREAMHEADER_STATUSF_PREPARED
constexpr DWORD kDoneFlag = 0x00010000;      // ACMSTREAMHEADER_STATUSF_DONE

bool layer3Rate(DWORD rate) {
  switch (rate) {
    case 8000:
    case 11025:
    case 12000:
    case 16000:
    case 22050:
    case 24000:
    case 32000:
    case 44100:
    case 48000: return true;
    default: return false;
  }
}

bool decodableSource(const WAVEFORMATEX* f) {
  return f != nullptr && f->wFormatTag == WAVE_FORMAT_MPEGLAYER3 &&
         (f->nChannels == 1 || f->nChannels == 2) && layer3Rate(f->nSamplesPerSec);
}

void fillPcm(WAVEFORMATEX& d, const WAVEFORMATEX& s) {
  d.wFormatTag = WAVE_FORMAT_PCM;
  d.nChannels = s.nChannels;
  d.nSamplesPerSec = s.nSamplesPerSec;
  d.wBitsPerSample = 16;
  d.nBlockAlign = static_cast<WORD>(s.nChannels * 2);
  d.nAvgBytesPerSec = d.nSamplesPerSec * d.nBlockAlign;
  d.cbSize = 0;
}

bool matchingPcm(const WAVEFORMATEX& d, const WAVEFORMATEX& s) {
  WAVEFORMATEX want{};
  fillPcm(want, s);
  return d.wFormatTag == want.wFormatTag && d.nChannels == want.nChannels &&
         d.nSamplesPerSec == want.nSamplesPerSec && d.wBitsPerSample == want.wBitsPerSample &&
         d.nBlockAlign == want.nBlockAlign;
}

// The most PCM bytes that `input` bytes of Layer-3 at this rate can decode to: every frame
// at the lowest bitrate its MPEG version allows. Free-format streams below that are cut off
// at the destination's end rather than overrun it.
std::uint64_t maxOutputBytes(const WAVEFORMATEX& source, std::uint64_t input) {
  const DWORD rate = source.nSamplesPerSec;
  const bool mpeg1 = rate >= 32000;
  const std::uint64_t samplesPerFrame = mpeg1 ? 1152 : 576;
  const std::uint64_t minBitrate = mpeg1 ? 32000 : 8000;
  // frame bytes = samplesPerFrame / 8 * bitrate / rate, without the optional padding byte
  const std::uint64_t minFrameBytes =
      std::max<std::uint64_t>(1, samplesPerFrame / 8 * minBitrate / rate);
  const std::uint64_t frames = input / minFrameBytes + 1;
  return frames * samplesPerFrame * source.nChannels * 2;
}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
  std::size_t furthest;
};

ssize_t readMemory(void* handle, void* out, std::size_t bytes) {
  auto* r = static_cast<MemoryReader*>(handle);
  const std::size_t n = std::min(bytes, r->size - r->position);
  std::memcpy(out, r->data + r->position, n);
  r->position += n;
  r->furthest = std::max(r->furthest, r->position);
  return static_cast<ssize_t>(n);
}

off_t seekMemory(void* handle, off_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(handle);
  off_t base = 0;
  if (whence == SEEK_CUR)
    base = static_cast<off_t>(r->position);
  else if (whence == SEEK_END)
    base = static_cast<off_t>(r->size);
  else if (whence != SEEK_SET)
    return -1;
  const off_t target = base + offset;
  if (target < 0 || target > static_cast<off_t>(r->size)) return -1;
  r->position = static_cast<std::size_t>(target);
  return target;
}

bool libraryReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
#if MPG123_API_VERSION < 46
    ready = mpg123_init() == MPG123_OK;
#else
    ready = true;
#endif
  });
  return ready;
}

// Every rate the decoder knows, both channel counts, 16-bit: no stream then leaves it without
// an output format, which it would report on standard error whatever its flags say.
bool allowEveryFormat(mpg123_handle* mh) {
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  if (mpg123_format_none(mh) != MPG123_OK) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK)
      return false;
  }
  return true;
}

// Whether the decoder now puts out the declared format.
bool givesFormat(mpg123_handle* mh, long rate, int channels) {
  long outRate = 0;
  int outChannels = 0;
  int encoding = 0;
  return mpg123_getformat(mh, &outRate, &outChannels, &encoding) == MPG123_OK && outRate == rate &&
         outChannels == channels && encoding == MPG123_ENC_SIGNED_16;
}

// The layer a frame header names: 1, 2 or 3 (0 is reserved).
int layerOf(unsigned long header) { return static_cast<int>(4 - ((header >> 17) & 3u)) & 3; }

// Decodes src into dst; returns the bytes written and stores the source bytes read.
std::size_t decode(const WAVEFORMATEX& format, const std::uint8_t* src, std::size_t srcLength,
                   std::uint8_t* dst, std::size_t dstLength, std::size_t* srcUsed) {
  *srcUsed = 0;
  if (!libraryReady() || src == nullptr || srcLength == 0 || dst == nullptr) return 0;
  int error = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &error);
  if (mh == nullptr) return 0;
  MemoryReader reader{src, srcLength, 0, 0};
  std::size_t written = 0;
  const long rate = static_cast<long>(format.nSamplesPerSec);
  const int channels = format.nChannels == 1 ? 1 : 2;
  // The output is the declared format whatever the stream's own: a stream at another rate is
  // converted to the declared one (so it keeps its pitch and length), mono is doubled to
  // stereo and stereo mixed to mono. A rate equal to the stream's decodes without conversion.
  // A decoder built without its rate converter gives such a stream nothing instead.
  const long layout = channels == 1 ? MPG123_MONO_MIX : MPG123_FORCE_STEREO;
  const long forcedRate = mpg123_feature(MPG123_FEATURE_DECODE_NTOM) != 0 ? rate : 0;
  bool ok =
      mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | layout, 0) == MPG123_OK &&
      mpg123_param(mh, MPG123_FORCE_RATE, forcedRate, 0) == MPG123_OK && allowEveryFormat(mh) &&
      mpg123_replace_reader_handle(mh, readMemory, seekMemory, nullptr) == MPG123_OK &&
      mpg123_open_handle(mh, &reader) == MPG123_OK;
  if (ok) {
    const std::size_t block = std::size_t{format.nChannels} * 2;
    const std::size_t room = dstLength / block * block;
    // Frame by frame: corrupt bytes are skipped by the decoder's resync, and a frame of another
    // layer goes undecoded (it is damage in a Layer III stream, and the decoder reports some
    // Layer II frames on standard error whatever its flags say). A run of passes that write
    // nothing (errors included) ends the loop, so no input can keep it going.
    int stalls = 0;
    while (written < room && stalls < 64) {
      int result = mpg123_framebyframe_next(mh);
      if (result == MPG123_DONE) break;
      if (result == MPG123_NEW_FORMAT) {
        if (!givesFormat(mh, rate, channels)) break;
        result = MPG123_OK;
      }
      unsigned long header = 0;
      unsigned char* body = nullptr;
      std::size_t bodyBytes = 0;
      if (result != MPG123_OK || mpg123_framedata(mh, &header, &body, &bodyBytes) != MPG123_OK) {
        ++stalls;
        continue;
      }
      if (layerOf(header) != 3) continue;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      if (mpg123_framebyframe_decode(mh, nullptr, &audio, &bytes) != MPG123_OK) bytes = 0;
      const std::size_t n = audio != nullptr ? std::min(bytes, room - written) : 0;
      if (n > 0) std::memcpy(dst + written, audio, n);
      written += n;
      stalls = n > 0 ? 0 : stalls + 1;
    }
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  *srcUsed = std::min(reader.furthest, srcLength);
  return written;
}

}  // namespace

MMRESULT acmFormatSuggest(void*, const WAVEFORMATEX* source, WAVEFORMATEX* dest, DWORD destSize,
                          DWORD flags) {
  if (source == nullptr || dest == nullptr || destSize < 16) return MMSYSERR_INVALPARAM;
  if (flags & ~ACM_FORMATSUGGESTF_WFORMATTAG) return MMSYSERR_INVALFLAG;
  if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && dest->wFormatTag != WAVE_FORMAT_PCM)
    return ACMERR_NOTPOSSIBLE;
  if (!decodableSource(source)) return ACMERR_NOTPOSSIBLE;
  WAVEFORMATEX pcm{};
  fillPcm(pcm, *source);
  std::memcpy(dest, &pcm, std::min<DWORD>(destSize, sizeof pcm));
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, void*, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* dest, void*, DWORD_PTR, DWORD_PTR, DWORD) {
  if (stream == nullptr || source == nullptr || dest == nullptr) return MMSYSERR_INVALPARAM;
  *stream = nullptr;
  if (!decodableSource(source) || !matchingPcm(*dest, *source)) return ACMERR_NOTPOSSIBLE;
  auto* created = new (std::nothrow) AcmStream{};
  if (created == nullptr) return MMSYSERR_NOMEM;
  std::memcpy(&created->source, source, sizeof(WAVEFORMATEX));
  std::memcpy(&created->dest, dest, sizeof(WAVEFORMATEX));
  *stream = created;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (output == nullptr) return MMSYSERR_INVALPARAM;
  if (flags != ACM_STREAMSIZEF_SOURCE) return MMSYSERR_INVALFLAG;
  const std::uint64_t bytes = maxOutputBytes(stream->source, input);
  if (bytes > std::numeric_limits<DWORD>::max()) return ACMERR_NOTPOSSIBLE;
  *output = static_cast<DWORD>(bytes);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, AcmStreamHeader* header, DWORD) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->cbStruct < kAcmStreamHeaderSize) return MMSYSERR_INVALPARAM;
  header->fdwStatus |= kPreparedFlag;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, AcmStreamHeader* header, DWORD) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->cbStruct < kAcmStreamHeaderSize) return MMSYSERR_INVALPARAM;
  std::size_t used = 0;
  const std::size_t written = decode(stream->source, header->pbSrc, header->cbSrcLength,
                                     header->pbDst, header->cbDstLength, &used);
  header->cbSrcLengthUsed = static_cast<DWORD>(used);
  header->cbDstLengthUsed = static_cast<DWORD>(written);
  header->fdwStatus |= kDoneFlag;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, AcmStreamHeader* header, DWORD) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  header->fdwStatus &= ~kPreparedFlag;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  delete stream;
  return MMSYSERR_NOERROR;
}

}  // namespace platform
}  // namespace velmora
