// The compressed-wave codec, shaped like the Audio Compression Manager calls that the
// wave conversion makes. Each backend defines these functions; the one linked in is used.
#pragma once

#include "platform/types.h"

#if defined(ACMERR_NOTPOSSIBLE)
#error "include platform/codec.h before the system's msacm.h"
#endif

namespace velmora {

inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
inline constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;
inline constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;

struct AcmStream;  // opaque: whatever the backend's stream is
using HACMSTREAM = AcmStream*;

// ACMSTREAMHEADER: 84 bytes on 32-bit Windows; on 64-bit Windows its pointer-size fields and
// five more reserved words make 124, byte-packed as the system's header declares it.
#if defined(_WIN64)
inline constexpr int kAcmReservedWords = 15;
inline constexpr DWORD kAcmStreamHeaderSize = 124;
#else
inline constexpr int kAcmReservedWords = 10;
inline constexpr DWORD kAcmStreamHeaderSize = 84;
#endif
#pragma pack(push, 1)
struct AcmStreamHeader {
  DWORD cbStruct;
  DWORD fdwStatus;
  DWORD_PTR dwUser;
  BYTE* pbSrc;
  DWORD cbSrcLength;
  DWORD cbSrcLengthUsed;
  DWORD_PTR dwSrcUser;
  BYTE* pbDst;
  DWORD cbDstLength;
  DWORD cbDstLengthUsed;
  DWORD_PTR dwDstUser;
  DWORD dwReservedDriver[kAcmReservedWords];
};
#pragma pack(pop)

namespace platform {

MMRESULT acmFormatSuggest(void* driver, const WAVEFORMATEX* source, WAVEFORMATEX* dest,
                          DWORD destSize, DWORD flags);
MMRESULT acmStreamOpen(HACMSTREAM* stream, void* driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* dest, void* filter, DWORD_PTR callback,
                       DWORD_PTR instance, DWORD flags);
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, AcmStreamHeader* header, DWORD flags);
MMRESULT acmStreamConvert(HACMSTREAM stream, AcmStreamHeader* header, DWORD flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, AcmStreamHeader* header, DWORD flags);
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags);

}  // namespace platform
}  // namespace velmora
