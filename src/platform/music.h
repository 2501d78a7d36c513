// The music service, shaped like the COM and DirectMusic calls that the music makes.
// A backend defines the platform:: functions and the objects behind these classes.
#pragma once

#include "platform/types.h"

#if defined(DMUS_PPQ)
#error "include platform/music.h before the system's dmusici.h"
#endif

namespace velmora {

using MUSIC_TIME = std::int32_t;
using REFERENCE_TIME = LONGLONG;

inline constexpr MUSIC_TIME DMUS_PPQ = 768;  // ticks to a quarter note
inline constexpr DWORD DMUS_APATH_SHARED_STEREOPLUSREVERB = 1;
inline constexpr DWORD DMUS_AUDIOF_ALL = 0x3F;
inline constexpr DWORD DMUS_SEG_REPEAT_INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD DMUS_OBJ_CLASS = 0x2;
inline constexpr DWORD DMUS_OBJ_MEMORY = 0x400;
inline constexpr HRESULT DMUS_E_OUT_OF_RANGE = static_cast<HRESULT>(0x88781202u);
inline constexpr HRESULT DMUS_E_LOADER_FAILEDOPEN = static_cast<HRESULT>(0x88781182u);
inline constexpr HRESULT DMUS_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x88781150u);
inline constexpr HRESULT DMUS_E_NOT_INIT = static_cast<HRESULT>(0x88781162u);
inline constexpr HRESULT DMUS_E_LOADER_NOCLASSID = static_cast<HRESULT>(0x88781180u);
inline constexpr HRESULT DMUS_E_LOADER_BADPATH = static_cast<HRESULT>(0x88781181u);
inline constexpr HRESULT DMUS_E_INVALIDFILE = static_cast<HRESULT>(0x88781200u);
inline constexpr HRESULT DMUS_E_WAVEFORMATNOTSUPPORTED = static_cast<HRESULT>(0x8878113Cu);
inline constexpr HRESULT DMUS_E_SYNTHNOTCONFIGURED = static_cast<HRESULT>(0x88781131u);
inline constexpr HRESULT DMUS_E_DRIVER_FAILED = static_cast<HRESULT>(0x88781101u);
inline constexpr HRESULT DMUS_E_ALREADY_INITED = static_cast<HRESULT>(0x88781151u);
inline constexpr DWORD kClsctxInproc = 3;  // CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER
inline constexpr int kMaxPath = 260;       // MAX_PATH, wide characters with the terminator
// DMUS_OBJECTDESC's size as the system checks it: two pointers at its end make it larger on
// 64-bit Windows. Elsewhere the 32-bit layout's.
#if defined(_WIN64)
inline constexpr DWORD kObjectDescSize = 856;
#else
inline constexpr DWORD kObjectDescSize = 848;
#endif

// Class and interface identifiers, as DirectMusic publishes them.
inline constexpr GUID CLSID_DirectMusicLoader = {
    0xD2AC2892, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
inline constexpr GUID CLSID_DirectMusicPerformance = {
    0xD2AC2881, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
inline constexpr GUID CLSID_DirectMusicSegment = {
    0xD2AC2882, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
inline constexpr GUID IID_IDirectMusicLoader8 = {
    0x19E7C08C, 0x0A44, 0x4E6A, {0xA1, 0x16, 0x59, 0x5A, 0x7C, 0xD5, 0xDE, 0x8C}};
inline constexpr GUID IID_IDirectMusicPerformance8 = {
    0x679C4137, 0xC62E, 0x4147, {0xB2, 0xB4, 0x9D, 0x56, 0x9A, 0xCB, 0x25, 0x4C}};
inline constexpr GUID IID_IDirectMusicSegment8 = {
    0xC6784488, 0x41A3, 0x418F, {0xAA, 0x15, 0xB3, 0x50, 0x93, 0xBA, 0x42, 0xD4}};

inline bool sameGuid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// DMUS_OBJECTDESC: 848 bytes on 32-bit Windows, 856 on 64-bit Windows.
struct DMObjectDesc {
  DWORD dwSize;
  DWORD dwValidData;
  GUID guidObject;
  GUID guidClass;
  struct {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
  } ftDate;
  struct {
    DWORD dwVersionMS;
    DWORD dwVersionLS;
  } vVersion;
  WCHAR wszName[64];
  WCHAR wszCategory[64];
  WCHAR wszFileName[kMaxPath];
  LONGLONG llMemLength;
  BYTE* pbMemData;
  void* pStream;
};

class MusicSegmentState {
 public:
  virtual HRESULT GetSeek(MUSIC_TIME* seek) = 0;
  virtual ULONG Release() = 0;

 protected:
  ~MusicSegmentState() = default;
};

class MusicPerformance;

class MusicSegment {
 public:
  virtual HRESULT SetRepeats(DWORD repeats) = 0;
  virtual HRESULT Download(MusicPerformance* performance) = 0;
  virtual HRESULT SetLength(MUSIC_TIME length) = 0;
  virtual HRESULT GetLength(MUSIC_TIME* length) = 0;
  virtual HRESULT SetStartPoint(MUSIC_TIME start) = 0;
  virtual ULONG Release() = 0;

 protected:
  ~MusicSegment() = default;
};

class MusicPerformance {
 public:
  virtual HRESULT InitAudio(void** directMusic, void** directSound, HWND window,
                            DWORD defaultPathType, DWORD performanceChannels, DWORD flags,
                            void* audioParams) = 0;
  virtual HRESULT SetPrepareTime(DWORD milliseconds) = 0;
  virtual HRESULT PlaySegment(MusicSegment* segment, DWORD flags, REFERENCE_TIME startTime,
                              MusicSegmentState** state) = 0;
  virtual HRESULT Stop(MusicSegment* segment, MusicSegmentState* state, MUSIC_TIME time,
                       DWORD flags) = 0;
  virtual HRESULT IsPlaying(MusicSegment* segment, MusicSegmentState* state) = 0;
  virtual HRESULT CloseDown() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~MusicPerformance() = default;
};

class MusicLoader {
 public:
  virtual HRESULT LoadObjectFromFile(const GUID& classId, const GUID& interfaceId,
                                     const WCHAR* fileName, MusicSegment** segment) = 0;
  virtual HRESULT SetObject(DMObjectDesc* desc) = 0;
  virtual HRESULT GetObject(DMObjectDesc* desc, const GUID& interfaceId,
                            MusicSegment** segment) = 0;
  virtual ULONG Release() = 0;

 protected:
  ~MusicLoader() = default;
};

namespace platform {

HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// Writes a MusicLoader* or MusicPerformance* (as the class asks) to *object.
HRESULT CoCreateInstance(const GUID& classId, void* outer, DWORD context, const GUID& interfaceId,
                         void** object);
// Returns the wide characters written, the terminator included when it was in the input;
// 0 when they do not fit.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int bytes, WCHAR* wide,
                        int wideChars);

}  // namespace platform
}  // namespace velmora
