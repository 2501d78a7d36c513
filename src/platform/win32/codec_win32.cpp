// The compressed-wave codec over the system's Audio Compression Manager (msacm32).
#include "platform/codec.h"

#include <msacm.h>

namespace velmora {
namespace {

// Our stream header is handed to the system as its own.
static_assert(sizeof(AcmStreamHeader) == sizeof(ACMSTREAMHEADER));
// Ties the system's header size to the constant as well, so the constant, our structure and the
// system's must all agree.
static_assert(sizeof(ACMSTREAMHEADER) == kAcmStreamHeaderSize);
// Equal sizes alone would not notice two fields that changed places, so the offsets are compared
// too.
static_assert(offsetof(AcmStreamHeader, pbSrc) == offsetof(ACMSTREAMHEADER, pbSrc));
static_assert(offsetof(AcmStreamHeader, cbSrcLength) == offsetof(ACMSTREAMHEADER, cbSrcLength));
static_assert(offsetof(AcmStreamHeader, pbDst) == offsetof(ACMSTREAMHEADER, pbDst));
static_assert(offsetof(AcmStreamHeader, cbDstLength) == offsetof(ACMSTREAMHEADER, cbDstLength));
static_assert(offsetof(AcmStreamHeader, cbDstLengthUsed) ==
              offsetof(ACMSTREAMHEADER, cbDstLengthUsed));
static_assert(offsetof(AcmStreamHeader, dwReservedDriver) ==
              offsetof(ACMSTREAMHEADER, dwReservedDriver));

// acmStreamOpen lets the system write its handle straight into ours, which must therefore have the
// same size.
static_assert(sizeof(HACMSTREAM) == sizeof(::HACMSTREAM));

::HACMSTREAM sys(HACMSTREAM stream) { return reinterpret_cast<::HACMSTREAM>(stream); }
// A cast and not a copy: whatever the system writes, such as cbDstLengthUsed, lands directly in
// the caller's header, and prepare, convert and unprepare all see the same object.
LPACMSTREAMHEADER sys(AcmStreamHeader* header) {
  return reinterpret_cast<LPACMSTREAMHEADER>(header);
}
// The system's prototypes take formats as non-const; they only read them.
LPWAVEFORMATEX sys(const WAVEFORMATEX* format) { return const_cast<LPWAVEFORMATEX>(format); }

}  // namespace

namespace platform {

// The leading :: here and in the wrappers below names the system's function, not the wrapper of
// the same name. The chosen format is written to dest, which must have room for destSize bytes.
MMRESULT acmFormatSuggest(void* driver, const WAVEFORMATEX* source, WAVEFORMATEX* dest,
                          DWORD destSize, DWORD flags) {
  return ::acmFormatSuggest(static_cast<HACMDRIVER>(driver), sys(source), dest, destSize, flags);
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, void* driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* dest, void* filter, DWORD_PTR callback,
                       DWORD_PTR instance, DWORD flags) {
  // The system's handle is kept as it stands: our stream type only names it.
  return ::acmStreamOpen(reinterpret_cast<LPHACMSTREAM>(stream), static_cast<HACMDRIVER>(driver),
                         sys(source), sys(dest), static_cast<LPWAVEFILTER>(filter), callback,
                         instance, flags);
}

// The flags decide the direction: input is either a source size, answered with the destination
// bytes needed, or the reverse.
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags) {
  return ::acmStreamSize(sys(stream), input, output, flags);
}

// Has to succeed before acmStreamConvert may use the header.
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, AcmStreamHeader* header, DWORD flags) {
  return ::acmStreamPrepareHeader(sys(stream), sys(header), flags);
}

MMRESULT acmStreamConvert(HACMSTREAM stream, AcmStreamHeader* header, DWORD flags) {
  return ::acmStreamConvert(sys(stream), sys(header), flags);
}

// Undoes the preparation; it belongs before the header's buffers are freed and before the stream
// is closed.
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, AcmStreamHeader* header, DWORD flags) {
  return ::acmStreamUnprepareHeader(sys(stream), sys(header), flags);
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags) {
  return ::acmStreamClose(sys(stream), flags);
}

}  // namespace platform
}  // namespace velmora
