/*
 * Answers the platform's codec functions from one shared script and logs them in one shared list,
 * without decoding anything. A call first appends its entry, then fills in what it was given,
 * writes whatever output the script holds and returns the scripted result. Script and list live
 * for the whole process, so a test calls resetCodec before it sets up its answers, or it inherits
 * those of the test before.
 */
#include "fake_codec.h"

#include <algorithm>
#include <cstring>

namespace velmora::fake {
namespace {

CodecScript script;
std::vector<AcmCall> calls;
// Its address serves as the stream handle; the byte itself is never read.
unsigned char streamObject;

// The whole format description as a codec would read it: 18 bytes and cbSize more.
std::vector<std::uint8_t> copyFormat(const WAVEFORMATEX* format) {
  if (format == nullptr) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(format);
  // The caller's block must really hold the extra bytes: a format with cbSize 12 is copied as 18 +
  // 12 = 30.
  const std::size_t size = sizeof(WAVEFORMATEX) + format->cbSize;
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The reference points into calls, and the next push_back may move the entries, so a caller fills
// in its entry before anything else is recorded.
AcmCall& record(AcmOp op, HACMSTREAM stream, DWORD flags) {
  AcmCall call{};
  call.op = op;
  call.stream = stream;
  call.flags = flags;
  calls.push_back(call);
  return calls.back();
}

AcmCall& recordHeader(AcmOp op, HACMSTREAM stream, AcmStreamHeader* header, DWORD flags) {
  AcmCall& call = record(op, stream, flags);
  call.headerPointer = header;
  // Copied by value, so the entry keeps the header as it was on entry even after acmStreamConvert
  // updates the lengths.
  if (header != nullptr) call.header = *header;
  return call;
}

}  // namespace

CodecScript& codecScript() { return script; }
const std::vector<AcmCall>& codecCalls() { return calls; }
HACMSTREAM fakeStream() { return reinterpret_cast<HACMSTREAM>(&streamObject); }

void resetCodec() {
  script = CodecScript{};
  calls.clear();
}

}  // namespace velmora::fake

namespace velmora::platform {

using namespace velmora::fake;

MMRESULT acmFormatSuggest(void* driver, const WAVEFORMATEX* source, WAVEFORMATEX* dest,
                          DWORD destSize, DWORD flags) {
  AcmCall& call = record(AcmOp::FormatSuggest, nullptr, flags);
  call.driver = driver;
  call.sourcePointer = source;
  call.sourceFormat = copyFormat(source);
  call.destPointer = dest;
  call.destSize = destSize;
  // Taken before the suggestion overwrites dest, so a test can see which fields the caller had
  // filled in.
  if (dest != nullptr)
    std::memcpy(&call.destFormat, dest, std::min<DWORD>(destSize, sizeof(WAVEFORMATEX)));
  // The suggestion is written whatever suggestResult says, so a script can pair a failure with a
  // filled destination.
  if (script.suggested && dest != nullptr) {
    std::memcpy(dest, &*script.suggested, std::min<DWORD>(destSize, sizeof(WAVEFORMATEX)));
  }
  return script.suggestResult;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, void* driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* dest, void* filter, DWORD_PTR callback,
                       DWORD_PTR instance, DWORD flags) {
  // A failing script logs a null stream and leaves the caller's handle as it was.
  const HACMSTREAM made = script.openResult == MMSYSERR_NOERROR ? fakeStream() : nullptr;
  AcmCall& call = record(AcmOp::StreamOpen, made, flags);
  call.streamPlace = stream != nullptr;
  call.driver = driver;
  call.sourcePointer = source;
  call.sourceFormat = copyFormat(source);
  call.destPointer = dest;
  if (dest != nullptr) call.destFormat = *dest;
  call.filter = filter;
  call.callback = callback;
  call.instance = instance;
  if (stream != nullptr && made != nullptr) *stream = made;
  return script.openResult;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags) {
  AcmCall& call = record(AcmOp::StreamSize, stream, flags);
  call.input = input;
  call.outputPlace = output != nullptr;
  if (script.estimate && output != nullptr) *output = *script.estimate;
  return script.sizeResult;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, AcmStreamHeader* header, DWORD flags) {
  recordHeader(AcmOp::PrepareHeader, stream, header, flags);
  return script.prepareResult;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, AcmStreamHeader* header, DWORD flags) {
  AcmCall& call = recordHeader(AcmOp::Convert, stream, header, flags);
  if (header == nullptr) return script.convertResult;
  // The input is copied now because the caller may free or reuse it once the call returns.
  if (header->pbSrc != nullptr) {
    call.sourceData.assign(header->pbSrc, header->pbSrc + header->cbSrcLength);
  }
  // With the default 16 bytes of output and a cbDstLength of 10, 10 bytes are written.
  const DWORD written =
      std::min<DWORD>(static_cast<DWORD>(script.output.size()), header->cbDstLength);
  if (written != 0) std::memcpy(header->pbDst, script.output.data(), written);
  header->cbSrcLengthUsed = header->cbSrcLength;
  // A script may report a count that differs from the bytes written, say 40 after writing 16, to
  // test how the caller treats the codec's word.
  header->cbDstLengthUsed = script.reportedUsed.value_or(written);
  return script.convertResult;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, AcmStreamHeader* header, DWORD flags) {
  recordHeader(AcmOp::UnprepareHeader, stream, header, flags);
  return script.unprepareResult;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags) {
  record(AcmOp::Close, stream, flags);
  return script.closeResult;
}

}  // namespace velmora::platform
