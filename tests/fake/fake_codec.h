// A scripted stand-in for the compressed-wave codec. Every call is recorded with its
// arguments, in order; each answer comes from the script a test sets up.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/codec.h"

namespace velmora::fake {

enum class AcmOp {
  FormatSuggest,
  StreamOpen,
  StreamSize,
  PrepareHeader,
  Convert,
  UnprepareHeader,
  Close
};

struct AcmCall {
  AcmOp op;
  DWORD flags = 0;
  HACMSTREAM stream = nullptr;  // the stream the call named (StreamOpen: the one it made)
  // FormatSuggest and StreamOpen.
  const void* driver = nullptr;
  const WAVEFORMATEX* sourcePointer = nullptr;
  std::vector<std::uint8_t> sourceFormat;  // the WAVEFORMATEX and its cbSize bytes, as passed
  const WAVEFORMATEX* destPointer = nullptr;
  WAVEFORMATEX destFormat{};  // FormatSuggest: as passed in; StreamOpen: as passed
  DWORD destSize = 0;
  bool streamPlace = false;  // StreamOpen: a place for the handle was given
  const void* filter = nullptr;
  DWORD_PTR callback = 0;
  DWORD_PTR instance = 0;
  // StreamSize.
  DWORD input = 0;
  bool outputPlace = false;
  // The header calls: the header's address and its content on entry.
  const AcmStreamHeader* headerPointer = nullptr;
  AcmStreamHeader header{};
  std::vector<std::uint8_t> sourceData;  // Convert: the cbSrcLength bytes at pbSrc
};

struct CodecScript {
  MMRESULT suggestResult = MMSYSERR_NOERROR;
  // What acmFormatSuggest writes into the destination; nothing when empty.
  std::optional<WAVEFORMATEX> suggested = WAVEFORMATEX{1, 2, 44100, 176400, 4, 16, 0};
  MMRESULT openResult = MMSYSERR_NOERROR;
  // What acmStreamSize stores; nothing when empty.
  std::optional<DWORD> estimate = 4096;
  MMRESULT sizeResult = MMSYSERR_NOERROR;
  MMRESULT prepareResult = MMSYSERR_NOERROR;
  // The bytes that acmStreamConvert writes from pbDst on (cut to cbDstLength).
  std::vector<std::uint8_t> output = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // cbDstLengthUsed as the codec reports it; by default the number of bytes written.
  std::optional<DWORD> reportedUsed;
  MMRESULT convertResult = MMSYSERR_NOERROR;
  MMRESULT unprepareResult = MMSYSERR_NOERROR;
  MMRESULT closeResult = MMSYSERR_NOERROR;
};

// The script the next calls answer from, and the calls made so far.
CodecScript& codecScript();
const std::vector<AcmCall>& codecCalls();
// The handle acmStreamOpen hands out.
HACMSTREAM fakeStream();
// Back to the default script, with no calls recorded.
void resetCodec();

}  // namespace velmora::fake
