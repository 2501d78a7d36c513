/*
 * Plays the part of COM and DirectMusic for the music code and logs the calls as text lines.
 * CoCreateInstance makes loaders and performances, a loader makes segments, and PlaySegment makes
 * segment states, with results taken from a script where it has one. All of it shares one World,
 * which resetMusic puts back to its defaults between tests. Objects stay allocated after their
 * last Release, so a later use is noted as a violation instead of touching freed memory.
 */
#include "fake_music.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace velmora::fake {
namespace {

constexpr HRESULT kNotInitialised = static_cast<HRESULT>(0x800401F0u);  // CO_E_NOTINITIALIZED

// The count starts at 1 because a COM object is handed out with one reference owned by the
// receiver. Clearing tracked hides an object from liveMusicObjects without releasing it.
struct Tracked {
  std::string name;
  int references = 1;
  bool tracked = true;
  virtual ~Tracked() = default;
};

struct World {
  MusicScript script;
  std::vector<std::string> log;
  std::vector<std::string> violations;
  std::vector<std::unique_ptr<Tracked>> objects;  // never freed before the process ends
  int loaders = 0, performances = 0, segments = 0, states = 0;
  int comDepth = 0;
  std::optional<SeenDesc> seenDesc;
  const DMObjectDesc* seenDescAddress = nullptr;
};

// Built on first use, so it exists however early the first call comes.
World& world() {
  static World w;
  return w;
}

void record(std::string line) { world().log.push_back(std::move(line)); }
void violation(std::string what) { world().violations.push_back(std::move(what)); }

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string guidName(const GUID& id) {
  struct Known {
    const GUID* id;
    const char* name;
  };
  static const Known known[] = {
      {&CLSID_DirectMusicLoader, "CLSID_DirectMusicLoader"},
      {&CLSID_DirectMusicPerformance, "CLSID_DirectMusicPerformance"},
      {&CLSID_DirectMusicSegment, "CLSID_DirectMusicSegment"},
      {&IID_IDirectMusicLoader8, "IID_IDirectMusicLoader8"},
      {&IID_IDirectMusicPerformance8, "IID_IDirectMusicPerformance8"},
      {&IID_IDirectMusicSegment8, "IID_IDirectMusicSegment8"},
  };
  // Compared by value, so a caller's own copy of an identifier is still recognised.
  for (const Known& k : known)
    if (sameGuid(id, *k.id)) return k.name;
  return "unknown-guid";
}

std::string wideText(const WCHAR* text) {
  std::string out;
  for (; *text != 0; ++text) {
    const auto c = static_cast<std::uint32_t>(*text);
    if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else
      out += "\\u" + hex(c);
  }
  return out;
}

// Every method goes through this: a call on a released object is reported, not served.
bool enter(Tracked& self, const char* method) {
  // On false the calling method returns E_POINTER and leaves its out parameters alone.
  if (self.references > 0) return true;
  violation(self.name + "." + method + " after release");
  return false;
}

ULONG releaseOne(Tracked& self) {
  record(self.name + ".Release()");
  // The count stops at 0, so a surplus Release is reported each time and cannot wrap the unsigned
  // result.
  if (self.references <= 0) {
    violation(self.name + ".Release after release");
    return 0;
  }
  return static_cast<ULONG>(--self.references);
}

// Names are the kind and a number counted from 1, such as segment1 and segment2. The returned
// pointer stays valid as objects grows, because the vector moves the owning pointers and not the
// objects.
template <typename T>
T* make(int& counter, const char* kind) {
  auto object = std::make_unique<T>();
  object->name = kind + std::to_string(++counter);
  T* raw = object.get();
  world().objects.push_back(std::move(object));
  return raw;
}

std::string nameOf(const Tracked* object, const char* nullName = "null") {
  if (object == nullptr) return nullName;
  // A released argument is reported but still named, so the log line shows which object was
  // passed.
  if (object->references <= 0) violation(object->name + " passed after release");
  return object->name;
}

class FakeSegmentState final : public MusicSegmentState, public Tracked {
 public:
  HRESULT GetSeek(MUSIC_TIME* seek) override {
    record(name + ".GetSeek()");
    if (!enter(*this, "GetSeek")) return E_POINTER;
    auto& positions = world().script.seek;
    // Each call takes one scripted position. Once they run out, *seek keeps the caller's value and
    // the call still succeeds.
    if (!positions.empty()) {
      *seek = positions.front();
      positions.pop_front();
    }
    return S_OK;
  }
  ULONG Release() override { return releaseOne(*this); }
};

class FakeSegment final : public MusicSegment, public Tracked {
 public:
  // The image a segment made from memory reads from; it must stay as it was handed over.
  const BYTE* memory = nullptr;
  std::vector<std::uint8_t> memoryCopy;
  MUSIC_TIME length = 0;

  // Compares the live image with the copy taken in GetObject. This reads through the caller's
  // pointer, so the image must stay allocated for as long as the segment is called.
  bool enterSegment(const char* method) {
    if (!enter(*this, method)) return false;
    if (memory != nullptr && std::memcmp(memory, memoryCopy.data(), memoryCopy.size()) != 0)
      violation(name + " image changed before " + method);
    return true;
  }
  HRESULT SetRepeats(DWORD repeats) override {
    // In hex, so that an endless repeat count reads as 0xffffffff.
    record(name + ".SetRepeats(" + hex(repeats) + ")");
    return enterSegment("SetRepeats") ? S_OK : E_POINTER;
  }
  HRESULT Download(MusicPerformance* performance) override;
  HRESULT SetLength(MUSIC_TIME newLength) override {
    record(name + ".SetLength(" + std::to_string(newLength) + ")");
    if (!enterSegment("SetLength")) return E_POINTER;
    length = newLength;
    return S_OK;
  }
  HRESULT GetLength(MUSIC_TIME* out) override {
    record(name + ".GetLength()");
    if (!enterSegment("GetLength")) return E_POINTER;
    *out = length;
    return S_OK;
  }
  HRESULT SetStartPoint(MUSIC_TIME start) override {
    record(name + ".SetStartPoint(" + std::to_string(start) + ")");
    return enterSegment("SetStartPoint") ? S_OK : E_POINTER;
  }
  ULONG Release() override {
    // The image is read here too, so the owner has to release the segment before it frees the
    // image.
    if (references > 0) enterSegment("Release");  // releaseOne reports a release too many
    return releaseOne(*this);
  }
};

// The dynamic_cast crosses from the interface to the fake behind it, which carries the name; a
// null pointer is logged as "null".
std::string segmentName(MusicSegment* segment) {
  return nameOf(segment == nullptr ? nullptr : dynamic_cast<FakeSegment*>(segment));
}
std::string stateName(MusicSegmentState* state) {
  return nameOf(state == nullptr ? nullptr : dynamic_cast<FakeSegmentState*>(state));
}

// What a failing loader leaves in the out reference: a segment nobody may touch.
FakeSegment* garbageSegment() {
  // With a count of 0 from the start, a method call on it or its use as an argument becomes a
  // violation. It stays outside World's objects, so it never counts as live and resetMusic does
  // not affect it.
  static FakeSegment* garbage = [] {
    auto* segment = new FakeSegment;
    segment->name = "garbage-segment";
    segment->references = 0;
    return segment;
  }();
  return garbage;
}

FakeSegment* newSegment() {
  FakeSegment* segment = make<FakeSegment>(world().segments, "segment");
  // The scripted length is read at creation, so changing the script later does not alter segments
  // already made.
  segment->length = world().script.newSegmentLength;
  return segment;
}

class FakePerformance final : public MusicPerformance, public Tracked {
 public:
  HRESULT InitAudio(void** directMusic, void** directSound, HWND window, DWORD pathType,
                    DWORD channels, DWORD flags, void* params) override {
    // Addresses differ from run to run, so the log tells only null from non-null.
    auto ptr = [](const void* p) { return std::string(p == nullptr ? "null" : "ptr"); };
    record(name + ".InitAudio(" + ptr(directMusic) + ", " + ptr(directSound) + ", " + ptr(window) +
           ", " + std::to_string(pathType) + ", " + std::to_string(channels) + ", " + hex(flags) +
           ", " + ptr(params) + ")");
    if (!enter(*this, "InitAudio")) return E_POINTER;
    return world().script.initAudio;
  }
  HRESULT SetPrepareTime(DWORD milliseconds) override {
    record(name + ".SetPrepareTime(" + std::to_string(milliseconds) + ")");
    return enter(*this, "SetPrepareTime") ? S_OK : E_POINTER;
  }
  HRESULT PlaySegment(MusicSegment* segment, DWORD flags, REFERENCE_TIME startTime,
                      MusicSegmentState** state) override {
    // Built first but recorded later, because a successful call ends with the name of the state it
    // made. A released segment is therefore reported even when the call is then refused.
    std::string line = name + ".PlaySegment(" + segmentName(segment) + ", " +
                       std::to_string(flags) + ", " + std::to_string(startTime) + ")";
    if (!enter(*this, "PlaySegment") || segment == nullptr || state == nullptr) {
      record(line);
      return E_POINTER;
    }
    FakeSegmentState* made = make<FakeSegmentState>(world().states, "state");
    record(line + " -> " + made->name);
    *state = made;
    return S_OK;
  }
  HRESULT Stop(MusicSegment* segment, MusicSegmentState* state, MUSIC_TIME time,
               DWORD flags) override {
    record(name + ".Stop(" + segmentName(segment) + ", " + stateName(state) + ", " +
           std::to_string(time) + ", " + std::to_string(flags) + ")");
    return enter(*this, "Stop") ? S_OK : E_POINTER;
  }
  HRESULT IsPlaying(MusicSegment* segment, MusicSegmentState* state) override {
    record(name + ".IsPlaying(" + segmentName(segment) + ", " + stateName(state) + ")");
    if (!enter(*this, "IsPlaying")) return E_POINTER;
    auto& answers = world().script.isPlaying;
    // Answers are used up from the front, and an empty list means not playing. A script of two
    // S_OK answers gives two polls that say playing, then S_FALSE from the third on.
    if (answers.empty()) return S_FALSE;
    const HRESULT answer = answers.front();
    answers.pop_front();
    return answer;
  }
  HRESULT CloseDown() override {
    record(name + ".CloseDown()");
    return enter(*this, "CloseDown") ? S_OK : E_POINTER;
  }
  ULONG Release() override { return releaseOne(*this); }
};

// Defined after FakePerformance because the dynamic_cast needs that class to be complete.
HRESULT FakeSegment::Download(MusicPerformance* performance) {
  record(name + ".Download(" +
         nameOf(performance == nullptr ? nullptr : dynamic_cast<FakePerformance*>(performance)) +
         ")");
  return enterSegment("Download") ? S_OK : E_POINTER;
}

class FakeLoader final : public MusicLoader, public Tracked {
 public:
  HRESULT LoadObjectFromFile(const GUID& classId, const GUID& interfaceId, const WCHAR* fileName,
                             MusicSegment** segment) override {
    std::string line = name + ".LoadObjectFromFile(" + guidName(classId) + ", " +
                       guidName(interfaceId) + ", \"" + wideText(fileName) + "\")";
    // The line is logged by answer, once the outcome is known, so a call on a released loader
    // leaves only a violation.
    if (!enter(*this, "LoadObjectFromFile")) return E_POINTER;
    return answer(line, world().script.loadObjectFromFile, interfaceId, segment);
  }
  HRESULT SetObject(DMObjectDesc* desc) override {
    record(name + ".SetObject(desc)");
    if (!enter(*this, "SetObject")) return E_POINTER;
    // Keeps the descriptor and the bytes it points to, so a test can inspect both after the
    // caller's own are gone.
    SeenDesc seen{*desc, {}};
    if (desc->pbMemData != nullptr && desc->llMemLength > 0)
      seen.memory.assign(desc->pbMemData,
                         desc->pbMemData + static_cast<std::size_t>(desc->llMemLength));
    world().seenDesc = std::move(seen);
    world().seenDescAddress = desc;
    return world().script.setObject;
  }
  HRESULT GetObject(DMObjectDesc* desc, const GUID& interfaceId, MusicSegment** segment) override {
    // The same descriptor means the same address with unchanged content since SetObject, so an
    // edit between the two calls shows up in the log as "other desc".
    const bool same = desc == world().seenDescAddress && world().seenDesc &&
                      std::memcmp(desc, &world().seenDesc->desc, sizeof *desc) == 0;
    std::string line = name + ".GetObject(" + (same ? "same desc" : "other desc") + ", " +
                       guidName(interfaceId) + ")";
    if (!enter(*this, "GetObject")) return E_POINTER;
    const HRESULT result = answer(line, world().script.getObject, interfaceId, segment);
    // After a failure *segment is the shared garbage segment, which must not be given an image. On
    // success answer has just made a FakeSegment, which is what the static_cast relies on.
    if (result >= 0 && desc->pbMemData != nullptr && desc->llMemLength > 0) {
      auto* made = static_cast<FakeSegment*>(*segment);
      made->memory = desc->pbMemData;
      // The reference copy is taken at this moment, so changes made to the image before GetObject
      // are not reported.
      made->memoryCopy.assign(desc->pbMemData,
                              desc->pbMemData + static_cast<std::size_t>(desc->llMemLength));
    }
    return result;
  }
  ULONG Release() override { return releaseOne(*this); }

 private:
  static HRESULT answer(const std::string& line, HRESULT scripted, const GUID& interfaceId,
                        MusicSegment** segment) {
    // A wrong interface turns a scripted success into E_NOINTERFACE, while a scripted failure
    // keeps its own code.
    if (scripted >= 0 && !sameGuid(interfaceId, IID_IDirectMusicSegment8)) scripted = E_NOINTERFACE;
    if (scripted < 0) {
      record(line + " -> failed");
      *segment = garbageSegment();
      return scripted;
    }
    FakeSegment* made = newSegment();
    record(line + " -> " + made->name);
    *segment = made;
    return scripted;
  }
};

}  // namespace

// Objects from earlier tests are kept but no longer tracked, so their leaks do not show up in the
// next test. The counters restart, so the next loader is loader1 again and expected logs do not
// depend on test order.
void resetMusic() {
  World& w = world();
  for (auto& object : w.objects) object->tracked = false;
  w.script = MusicScript{};
  w.log.clear();
  w.violations.clear();
  w.loaders = w.performances = w.segments = w.states = 0;
  w.comDepth = 0;
  w.seenDesc.reset();
  w.seenDescAddress = nullptr;
}

MusicScript& musicScript() { return world().script; }
const std::vector<std::string>& musicLog() { return world().log; }

std::vector<std::string> takeMusicLog() {
  // Swapping with an empty vector also clears the log, which lets a test check one stage at a
  // time.
  std::vector<std::string> taken;
  taken.swap(world().log);
  return taken;
}

std::vector<std::string> liveMusicObjects() {
  // Names come in order of creation. An object counts as live until its references reach 0, so an
  // empty list means that nothing made since the last reset is still held.
  std::vector<std::string> live;
  for (const auto& object : world().objects)
    if (object->tracked && object->references > 0) live.push_back(object->name);
  return live;
}

const std::vector<std::string>& musicViolations() { return world().violations; }
int comInitDepth() { return world().comDepth; }
const std::optional<SeenDesc>& lastSetObject() { return world().seenDesc; }

}  // namespace velmora::fake

namespace velmora::platform {

using namespace velmora::fake;

HRESULT CoInitialize(void* reserved) {
  record(std::string("CoInitialize(") + (reserved == nullptr ? "null" : "ptr") + ")");
  ++world().comDepth;
  // A nested call answers S_FALSE, which is still a success and still needs its own
  // CoUninitialize.
  return world().comDepth == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  record("CoUninitialize()");
  // A call without a partner is reported and the depth stays at 0, so one surplus call does not
  // upset the pairs that follow.
  if (world().comDepth == 0)
    violation("CoUninitialize without CoInitialize");
  else
    --world().comDepth;
}

HRESULT CoCreateInstance(const GUID& classId, void* outer, DWORD context, const GUID& interfaceId,
                         void** object) {
  std::string line = "CoCreateInstance(" + guidName(classId) + ", " +
                     (outer == nullptr ? "null" : "ptr") + ", " + std::to_string(context) + ", " +
                     guidName(interfaceId) + ")";
  *object = nullptr;
  HRESULT result = S_OK;
  const bool loader = sameGuid(classId, CLSID_DirectMusicLoader);
  const bool performance = sameGuid(classId, CLSID_DirectMusicPerformance);
  // The first matching fault decides: without CoInitialize even an unknown class gives
  // kNotInitialised. The script is consulted only for a request that is valid in all these
  // respects.
  if (world().comDepth == 0)
    result = kNotInitialised;
  else if (!loader && !performance)
    result = REGDB_E_CLASSNOTREG;
  else if (outer != nullptr)
    result = CLASS_E_NOAGGREGATION;
  else if (!sameGuid(interfaceId, loader ? IID_IDirectMusicLoader8 : IID_IDirectMusicPerformance8))
    result = E_NOINTERFACE;
  else
    result = loader ? world().script.createLoader : world().script.createPerformance;
  if (result < 0) {
    record(line + " -> failed");
    return result;
  }
  // This gives a success code with a null object, so a caller that tests only the HRESULT would go
  // on to use a null pointer.
  if (loader ? world().script.noLoader : world().script.noPerformance) {
    record(line + " -> null");
    return result;
  }
  Tracked* made = nullptr;
  if (loader) {
    // The class has two bases at different addresses, and a void pointer cannot be adjusted
    // afterwards. It must therefore hold the interface pointer, while made takes the Tracked side
    // for its name.
    FakeLoader* created = make<FakeLoader>(world().loaders, "loader");
    *object = static_cast<MusicLoader*>(created);
    made = created;
  } else {
    FakePerformance* created = make<FakePerformance>(world().performances, "performance");
    *object = static_cast<MusicPerformance*>(created);
    made = created;
  }
  record(line + " -> " + made->name);
  return result;
}

// Widens each byte, as a single-byte code page does; fails with 0 when the buffer is too small,
// after filling it, as the system's conversion does.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int bytes, WCHAR* wide,
                        int wideChars) {
  std::string line = "MultiByteToWideChar(" + std::to_string(codePage) + ", " +
                     std::to_string(flags) + ", \"" +
                     (multiByte == nullptr ? std::string("(null)") : std::string(multiByte)) +
                     "\", " + std::to_string(bytes) + ", " + std::to_string(wideChars) + ")";
  int result = 0;
  // A null text, a length of 0 or a negative room skips the conversion and leaves the result at 0,
  // the failure value.
  if (multiByte != nullptr && bytes != 0 && wideChars >= 0) {
    // A negative length means a terminated text, and the terminator is counted: "ab" with -1 gives
    // 3.
    const std::size_t count =
        bytes < 0 ? std::strlen(multiByte) + 1 : static_cast<std::size_t>(bytes);
    // A room of 0 asks for the size needed, and wide is not touched, so it may be null.
    if (wideChars == 0) {
      result = static_cast<int>(count);
    } else {
      const std::size_t room = static_cast<std::size_t>(wideChars);
      for (std::size_t i = 0; i < count && i < room; ++i)
        wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(multiByte[i]));
      // Three characters into a room of 2 write two and return 0, leaving the buffer without a
      // terminator.
      result = count <= room ? static_cast<int>(count) : 0;
    }
  }
  record(line + " = " + std::to_string(result));
  return result;
}

}  // namespace velmora::platform
