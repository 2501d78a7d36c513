// The music service over COM and the system's DirectMusic, and the narrow-to-wide name
// conversion. Each wrapper holds exactly one reference to the object it wraps; its Release
// gives that reference back and frees the wrapper.
#include "platform/music.h"

#include <new>

#include <objbase.h>
#include <dmusici.h>

#undef GetObject

namespace velmora {
namespace {

// Our object descriptor is handed to the loader as its own.
static_assert(sizeof(DMObjectDesc) == sizeof(DMUS_OBJECTDESC));
// The library's size constant must match the system's structure too, and the offsets below catch
// fields that moved without changing the size.
static_assert(sizeof(DMUS_OBJECTDESC) == kObjectDescSize);
static_assert(offsetof(DMObjectDesc, guidClass) == offsetof(DMUS_OBJECTDESC, guidClass));
static_assert(offsetof(DMObjectDesc, wszName) == offsetof(DMUS_OBJECTDESC, wszName));
static_assert(offsetof(DMObjectDesc, wszFileName) == offsetof(DMUS_OBJECTDESC, wszFileName));
static_assert(offsetof(DMObjectDesc, llMemLength) == offsetof(DMUS_OBJECTDESC, llMemLength));
static_assert(offsetof(DMObjectDesc, pbMemData) == offsetof(DMUS_OBJECTDESC, pbMemData));
static_assert(offsetof(DMObjectDesc, pStream) == offsetof(DMUS_OBJECTDESC, pStream));
// The time types are converted by value or through a local, so only their widths need to agree.
static_assert(sizeof(MUSIC_TIME) == sizeof(::MUSIC_TIME));
static_assert(sizeof(REFERENCE_TIME) == sizeof(::REFERENCE_TIME));

// The header's MUSIC_TIME is a LONG, ours an int32_t: the same 32 bits under another type. The
// value goes through a local, so that whatever the call does not write stays as it was.
template <typename Call>
HRESULT withMusicTime(MUSIC_TIME* time, Call call) {
  ::MUSIC_TIME value = time ? *time : 0;
  // A null time is passed on as null, which leaves the answer to the system. Otherwise the local
  // starts with the caller's value, so a call that fails without writing hands the same value
  // back.
  const HRESULT hr = call(time ? &value : nullptr);
  if (time) *time = static_cast<MUSIC_TIME>(value);
  return hr;
}

// Wraps a started segment's state, taking over the caller's reference without an AddRef. The
// destructor is private, so Release is the only way to free the wrapper.
class DmSegmentState final : public MusicSegmentState {
 public:
  explicit DmSegmentState(IDirectMusicSegmentState* state) : state_(state) {}
  IDirectMusicSegmentState* real() const { return state_; }

  HRESULT GetSeek(MUSIC_TIME* seek) override {
    return withMusicTime(seek, [this](::MUSIC_TIME* out) { return state_->GetSeek(out); });
  }
  ULONG Release() override {
    // The count is the system object's, which others may hold too. The wrapper goes whatever the
    // count is, so its pointer is dead after one Release even when the result is not 0.
    const ULONG left = state_->Release();
    delete this;
    return left;
  }

 private:
  ~DmSegmentState() = default;
  IDirectMusicSegmentState* state_;
};

class DmPerformance;

// Follows the same ownership rule as DmSegmentState: one reference taken over on construction, and
// a single Release that ends the wrapper.
class DmSegment final : public MusicSegment {
 public:
  explicit DmSegment(IDirectMusicSegment8* segment) : segment_(segment) {}
  IDirectMusicSegment8* real() const { return segment_; }

  HRESULT SetRepeats(DWORD repeats) override { return segment_->SetRepeats(repeats); }
  HRESULT Download(MusicPerformance* performance) override;
  HRESULT SetLength(MUSIC_TIME length) override { return segment_->SetLength(length); }
  HRESULT GetLength(MUSIC_TIME* length) override {
    return withMusicTime(length, [this](::MUSIC_TIME* out) { return segment_->GetLength(out); });
  }
  HRESULT SetStartPoint(MUSIC_TIME start) override { return segment_->SetStartPoint(start); }
  ULONG Release() override {
    const ULONG left = segment_->Release();
    delete this;
    return left;
  }

 private:
  ~DmSegment() = default;
  IDirectMusicSegment8* segment_;
};

// Every object behind our interfaces in this backend is one of these wrappers.
IDirectMusicSegment* sys(MusicSegment* segment) {
  // The cast is unchecked, so a segment of any other implementation must not get here. Null stays
  // null, since some calls give it a meaning.
  return segment ? static_cast<DmSegment*>(segment)->real() : nullptr;
}
IDirectMusicSegmentState* sys(MusicSegmentState* state) {
  return state ? static_cast<DmSegmentState*>(state)->real() : nullptr;
}

class DmPerformance final : public MusicPerformance {
 public:
  explicit DmPerformance(IDirectMusicPerformance8* performance) : performance_(performance) {}
  IDirectMusicPerformance8* real() const { return performance_; }

  HRESULT InitAudio(void** directMusic, void** directSound, HWND window, DWORD defaultPathType,
                    DWORD performanceChannels, DWORD flags, void* audioParams) override {
    // These pointers are passed through unwrapped: what the caller gets back through them are the
    // system's own interfaces, not wrappers of this file.
    return performance_->InitAudio(reinterpret_cast<IDirectMusic**>(directMusic),
                                   reinterpret_cast<IDirectSound**>(directSound), window,
                                   defaultPathType, performanceChannels, flags,
                                   static_cast<DMUS_AUDIOPARAMS*>(audioParams));
  }
  HRESULT SetPrepareTime(DWORD milliseconds) override {
    return performance_->SetPrepareTime(milliseconds);
  }
  HRESULT PlaySegment(MusicSegment* segment, DWORD flags, REFERENCE_TIME startTime,
                      MusicSegmentState** state) override {
    // The state is asked for only when the caller wants one. A non-null started therefore implies
    // a non-null state, which makes the write through it below valid.
    IDirectMusicSegmentState* started = nullptr;
    const HRESULT hr =
        performance_->PlaySegment(sys(segment), flags, startTime, state ? &started : nullptr);
    if (started) {
      DmSegmentState* wrapper = new (std::nothrow) DmSegmentState(started);
      if (!wrapper) {
        // With no wrapper to own it, the reference just received has to be given back here.
        started->Release();
        return E_OUTOFMEMORY;
      }
      *state = wrapper;
    }
    return hr;
  }
  HRESULT Stop(MusicSegment* segment, MusicSegmentState* state, MUSIC_TIME time,
               DWORD flags) override {
    // Either pointer may be null, and sys hands the null on, so the system decides what a missing
    // segment or state selects.
    return performance_->Stop(sys(segment), sys(state), time, flags);
  }
  HRESULT IsPlaying(MusicSegment* segment, MusicSegmentState* state) override {
    return performance_->IsPlaying(sys(segment), sys(state));
  }
  HRESULT CloseDown() override { return performance_->CloseDown(); }
  ULONG Release() override {
    const ULONG left = performance_->Release();
    delete this;
    return left;
  }

 private:
  ~DmPerformance() = default;
  IDirectMusicPerformance8* performance_;
};

// Defined after DmPerformance because real() and the cast need the complete class.
HRESULT DmSegment::Download(MusicPerformance* performance) {
  IUnknown* target = performance ? static_cast<DmPerformance*>(performance)->real() : nullptr;
  return segment_->Download(target);
}

// Wraps what the loader gave back for IID_IDirectMusicSegment8 (the only interface asked for).
HRESULT wrapSegment(HRESULT hr, void* object, MusicSegment** segment) {
  // On failure the reference is given back and the caller's pointer is left unwritten, so only the
  // result tells whether a segment arrived.
  if (object && FAILED(hr)) {
    // The library drops whatever a failed load hands back.
    static_cast<IDirectMusicSegment8*>(object)->Release();
    return hr;
  }
  // Callers in DmLoader pass a null object when segment is null, so the write below has a target.
  // A success without an object leaves *segment as it was.
  if (object) {
    auto* real = static_cast<IDirectMusicSegment8*>(object);
    DmSegment* wrapper = new (std::nothrow) DmSegment(real);
    if (!wrapper) {
      real->Release();
      return E_OUTOFMEMORY;
    }
    *segment = wrapper;
  }
  // The loader's own result is kept, not replaced by S_OK, so that successes with a qualification,
  // such as a partial load, reach the caller.
  return hr;
}

// Creates the segments of this backend: both load methods receive a raw object and pass it through
// wrapSegment.
class DmLoader final : public MusicLoader {
 public:
  explicit DmLoader(IDirectMusicLoader8* loader) : loader_(loader) {}

  HRESULT LoadObjectFromFile(const GUID& classId, const GUID& interfaceId, const WCHAR* fileName,
                             MusicSegment** segment) override {
    // wrapSegment casts the untyped result to IDirectMusicSegment8, which is valid only if that
    // interface was requested; any other is refused before the loader is called.
    if (IsEqualGUID(interfaceId, ::IID_IDirectMusicSegment8) == FALSE) return E_NOINTERFACE;
    void* object = nullptr;
    // The loader only reads the name.
    const HRESULT hr = loader_->LoadObjectFromFile(
        classId, interfaceId, const_cast<WCHAR*>(fileName), segment ? &object : nullptr);
    return wrapSegment(hr, object, segment);
  }
  HRESULT SetObject(DMObjectDesc* desc) override {
    // The loader works on the caller's descriptor itself, which the layout checks at the top
    // allow.
    return loader_->SetObject(reinterpret_cast<DMUS_OBJECTDESC*>(desc));
  }
  HRESULT GetObject(DMObjectDesc* desc, const GUID& interfaceId, MusicSegment** segment) override {
    // The same condition as in LoadObjectFromFile, for the same cast in wrapSegment.
    if (IsEqualGUID(interfaceId, ::IID_IDirectMusicSegment8) == FALSE) return E_NOINTERFACE;
    void* object = nullptr;
    const HRESULT hr = loader_->GetObject(reinterpret_cast<DMUS_OBJECTDESC*>(desc), interfaceId,
                                          segment ? &object : nullptr);
    return wrapSegment(hr, object, segment);
  }
  ULONG Release() override {
    const ULONG left = loader_->Release();
    delete this;
    return left;
  }

 private:
  ~DmLoader() = default;
  IDirectMusicLoader8* loader_;
};

}  // namespace

namespace platform {

// S_FALSE, for a thread already initialized, is a success too and needs its own CoUninitialize.
HRESULT CoInitialize(void* reserved) { return ::CoInitialize(reserved); }

void CoUninitialize() { ::CoUninitialize(); }

HRESULT CoCreateInstance(const GUID& classId, void* outer, DWORD context, const GUID& interfaceId,
                         void** object) {
  const bool loader = IsEqualGUID(interfaceId, ::IID_IDirectMusicLoader8) != FALSE;
  const bool performance = IsEqualGUID(interfaceId, ::IID_IDirectMusicPerformance8) != FALSE;
  // Only these two interfaces have a wrapper, and a raw system pointer must not leave through the
  // untyped object.
  if (!loader && !performance) return E_NOINTERFACE;
  void* created = nullptr;
  const HRESULT hr = ::CoCreateInstance(classId, static_cast<IUnknown*>(outer), context,
                                        interfaceId, object ? &created : nullptr);
  // Also covers a null object, for which nothing was requested, so the write through object below
  // is reached only when it is valid.
  if (!created) return hr;
  // Held as the interface types, not as the wrapper classes: the result leaves as a void*, which
  // has to be cast back to exactly the type it was made from.
  MusicLoader* asLoader = nullptr;
  MusicPerformance* asPerformance = nullptr;
  if (loader) {
    asLoader = new (std::nothrow) DmLoader(static_cast<IDirectMusicLoader8*>(created));
  } else {
    asPerformance =
        new (std::nothrow) DmPerformance(static_cast<IDirectMusicPerformance8*>(created));
  }
  // Only one of the two is ever allocated, so both being null means that allocation failed and the
  // system object still needs its Release.
  if (!asLoader && !asPerformance) {
    static_cast<IUnknown*>(created)->Release();
    return E_OUTOFMEMORY;
  }
  *object = asLoader ? static_cast<void*>(asLoader) : static_cast<void*>(asPerformance);
  return hr;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int bytes, WCHAR* wide,
                        int wideChars) {
  // A negative byte count means the input ends at its terminator, which is then converted and
  // counted as well; with wideChars 0 the call only returns the size needed.
  return ::MultiByteToWideChar(codePage, flags, multiByte, bytes, wide, wideChars);
}

}  // namespace platform
}  // namespace velmora
