// Linked into libvelmora.so only while no portable music backend is built: the music
// exports then report that the music service is not there.
#include "platform/music.h"

namespace velmora::platform {

HRESULT CoInitialize(void*) { return S_OK; }
void CoUninitialize() {}

HRESULT CoCreateInstance(const GUID&, void*, DWORD, const GUID&, void** object) {
  if (object != nullptr) *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

int MultiByteToWideChar(UINT, DWORD, const char* multiByte, int bytes, WCHAR* wide,
                        int wideChars) {
  if (multiByte == nullptr) return 0;
  int count = 0;
  const bool terminated = bytes < 0;
  while (terminated ? true : count < bytes) {
    const unsigned char c = static_cast<unsigned char>(multiByte[count]);
    if (wide != nullptr) {
      if (count >= wideChars) return 0;
      wide[count] = c;
    }
    ++count;
    if (terminated && c == 0) break;
  }
  return count;
}

}  // namespace velmora::platform
