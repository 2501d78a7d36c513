// COM setup, object creation and the code-page conversion, as the music core calls them.
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/music.h"
#include "platform/linux/directmusic/objects.h"
#include "platform/linux/directmusic/text.h"

namespace velmora::platform {
namespace {

// CoInitialize's count for the calling thread; it has no other effect here.
thread_local int comInitCount = 0;

constexpr UINT kCpOemcp = 1;
constexpr UINT kCpThreadAcp = 3;
constexpr UINT kCpUtf8 = 65001;

}  // namespace

// The first call on a thread gives S_OK and later ones S_FALSE, which is still a success; both
// raise the count, so each needs its own CoUninitialize.
HRESULT CoInitialize(void* /*reserved*/) { return comInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // A call without a matching CoInitialize leaves the count at zero, so the next CoInitialize
  // still gives S_OK.
  if (comInitCount > 0) --comInitCount;
}

namespace {

// Expects `*object` to be null already, as a refusal leaves it untouched. The cast to the
// interface comes before the pointer turns into void*, because the caller can only cast it back to
// that type.
HRESULT createInstance(const GUID& classId, const GUID& interfaceId, void** object) {
  if (sameGuid(classId, CLSID_DirectMusicLoader)) {
    if (!sameGuid(interfaceId, IID_IDirectMusicLoader8)) return E_NOINTERFACE;
    *object = static_cast<MusicLoader*>(new engine::music::Loader());
    return S_OK;
  }
  if (sameGuid(classId, CLSID_DirectMusicPerformance)) {
    if (!sameGuid(interfaceId, IID_IDirectMusicPerformance8)) return E_NOINTERFACE;
    *object = static_cast<MusicPerformance*>(new engine::music::Performance());
    return S_OK;
  }
  return REGDB_E_CLASSNOTREG;
}

int toWide(UINT codePage, const char* multiByte, int bytes, WCHAR* wide, int wideChars) {
  // The page only decides whether the call is accepted: the bytes are read as UTF-8 whichever of
  // the four it is.
  if (codePage != CP_ACP && codePage != kCpOemcp && codePage != kCpThreadAcp && codePage != kCpUtf8)
    return 0;
  if (multiByte == nullptr || bytes == 0 || bytes < -1 || wideChars < 0) return 0;
  if (wide == nullptr && wideChars != 0) return 0;
  // -1 is the whole string with its terminator.
  const std::size_t count =
      bytes == -1 ? std::strlen(multiByte) + 1 : static_cast<std::size_t>(bytes);
  const std::u16string converted = engine::music::utf8ToUtf16(std::string_view(multiByte, count));
  if (converted.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
  const int needed = static_cast<int>(converted.size());
  if (wideChars == 0) return needed;  // the room the caller would need
  // Too little room writes nothing at all: "abc" with bytes -1 needs 4, so wideChars 3 gives 0.
  // With an explicit byte count no terminator is added.
  if (needed > wideChars) return 0;
  std::memcpy(wide, converted.data(), converted.size() * sizeof(WCHAR));
  return needed;
}

}  // namespace

HRESULT CoCreateInstance(const GUID& classId, void* outer, DWORD /*context*/,
                         const GUID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return engine::music::outOfMemoryAsResult(
      [&] { return createInstance(classId, interfaceId, object); });
}

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, const char* multiByte, int bytes,
                        WCHAR* wide, int wideChars) {
  // The converted string is allocated, and running out of memory becomes 0, the same result as a
  // refused argument.
  try {
    return toWide(codePage, multiByte, bytes, wide, wideChars);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace velmora::platform
