/*
 * Stands in for the sound device so that a test can script and inspect it. A call is first written
 * to the log by record(), then answer() picks its result, and the object's state changes only when
 * that result is not a failure. Devices, buffers, script and log all live in one SoundFake reached
 * through state(), which owns the objects while callers hold plain pointers. Release only lowers a
 * count and frees nothing, so a late call still reaches a real object and is reported as a fault.
 * resetSound() is what destroys the objects.
 */
#include "fake_sound.h"

#include <cstdint>
#include <cstdio>

namespace velmora {
namespace fake {
namespace {

SoundFake& state() {
  static SoundFake fake;
  return fake;
}

std::string number(unsigned long long v) { return std::to_string(v); }
std::string signedNumber(long long v) { return std::to_string(v); }

std::string hex(unsigned long long v) {
  // Room for "0x", the 16 digits of a 64-bit value and the terminator, 19 characters in all.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", v);
  return text;
}

// `refs` is the count before the call takes effect. The Release that takes it from 1 to 0 is
// therefore no fault, while a second one arrives with 0 and is.
void record(const std::string& object, const std::string& call, int refs) {
  SoundFake& f = state();
  const std::string line = object.empty() ? call : object + "." + call;
  f.log.push_back(line);
  if (!object.empty() && refs <= 0) {
    f.faults.push_back("call on released " + line);
  }
  // Runs before the answer is chosen and before the object changes, so an observer sees the state
  // the call found and can still queue the answer to this very call.
  if (f.observer) {
    f.observer(line);
  }
}

// Queued answers go first, one per call, then `otherwise`. With "Play" holding one failure and one
// DS_OK, the first Play fails, the second succeeds and later ones get the default. Looking up an
// operation that was never scripted makes an empty queue, which gives the default too.
HRESULT answer(const std::string& op, HRESULT otherwise) {
  auto& queue = state().script.next[op];
  if (queue.empty()) {
    return otherwise;
  }
  const HRESULT result = queue.front();
  queue.pop_front();
  return result;
}

// A buffer's Get method: recorded, answered as scripted, and on success what `read` gives
// (read after the answer) written to `out` when there is one.
template <typename T, typename Read>
HRESULT getMember(const FakeSoundBuffer& buffer, const std::string& method, T* out, Read read) {
  record(buffer.name, method + "()", buffer.refs);
  const HRESULT result = answer(method, DS_OK);
  // Any result that is not negative counts as success, as for every HRESULT. On failure `out`
  // keeps what the caller had in it.
  if (result >= 0 && out != nullptr) *out = read();
  return result;
}

// A buffer's Set method: recorded with its argument as shown, answered as scripted, and the
// value kept on success.
template <typename T>
HRESULT setMember(const FakeSoundBuffer& buffer, const std::string& method,
                  const std::string& shown, T& member, T value) {
  record(buffer.name, method + "(" + shown + ")", buffer.refs);
  const HRESULT result = answer(method, DS_OK);
  // After a scripted failure the old value stays, so the matching Get goes on reporting it.
  if (result >= 0) member = value;
  return result;
}

}  // namespace

SoundFake& sound() { return state(); }

void resetSound() {
  SoundFake& f = state();
  f.script = SoundScript{};
  f.log.clear();
  f.faults.clear();
  f.observer = nullptr;
  // Names are made from the sizes of these lists, so emptying them restarts the numbering at buf1
  // and dev1.
  f.buffers.clear();
  f.devices.clear();
}

// Released objects stay in the lists, so the counts are tested rather than the list sizes taken.
int SoundFake::liveObjects() const {
  int live = 0;
  for (const auto& d : devices) live += d->refs > 0 ? 1 : 0;
  for (const auto& b : buffers) live += b->refs > 0 ? 1 : 0;
  return live;
}

// Finds released buffers as well, which lets a test look at one after the code has let go of it.
// Null when no buffer has the name.
FakeSoundBuffer* SoundFake::buffer(const std::string& bufferName) const {
  for (const auto& b : buffers) {
    if (b->name == bufferName) return b.get();
  }
  return nullptr;
}

HRESULT FakeSoundDevice::SetCooperativeLevel(HWND window, DWORD level) {
  record(name,
         "SetCooperativeLevel(" + hex(reinterpret_cast<std::uintptr_t>(window)) + "," +
             number(level) + ")",
         refs);
  return answer("SetCooperativeLevel", DS_OK);
}

HRESULT FakeSoundDevice::CreateSoundBuffer(const DSBufferDesc* desc, SoundBuffer** buffer,
                                           void* outer) {
  SoundFake& f = state();
  // Returns before answer() is asked, so a malformed call uses up no queued result.
  if (desc == nullptr || buffer == nullptr) {
    record(name, "CreateSoundBuffer(null)", refs);
    f.faults.push_back(name + ".CreateSoundBuffer without a description or an out place");
    return DSERR_INVALIDPARAM;
  }
  record(name,
         "CreateSoundBuffer(" + number(desc->dwSize) + "," + hex(desc->dwFlags) + "," +
             number(desc->dwBufferBytes) + "," + number(desc->dwReserved) + "," +
             (desc->lpwfxFormat != nullptr ? "fmt" : "null") + ")",
         refs);
  if (outer != nullptr) {
    f.faults.push_back(name + ".CreateSoundBuffer with an outer object");
  }
  // The flag chooses only the default. Both kinds of buffer draw on the same "CreateSoundBuffer"
  // queue, so queued answers follow the order of creation.
  const bool primary = (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
  const HRESULT result =
      answer("CreateSoundBuffer", primary ? f.script.primaryBuffer : f.script.soundBuffer);
  if (result < 0) {
    *buffer = nullptr;
    return result;
  }
  auto made = std::make_unique<FakeSoundBuffer>();
  made->name = "buf" + number(f.buffers.size() + 1);
  made->primary = primary;
  made->desc = *desc;
  // The copied description still holds the caller's format pointer, which may not outlive the
  // call, so the format itself is copied too.
  if (desc->lpwfxFormat != nullptr) {
    made->format = *desc->lpwfxFormat;
  }
  made->samples.assign(primary ? 0 : desc->dwBufferBytes, f.script.newBufferFill);
  *buffer = made.get();
  // The plain pointer stays valid when the list of buffers grows, because the list moves its
  // unique_ptrs and not the buffers.
  buffersMade.push_back(made.get());
  f.buffers.push_back(std::move(made));
  return result;
}

ULONG FakeSoundDevice::Release() {
  record(name, "Release()", refs);
  --refs;
  // Tested for exactly 0, so the check for buffers outliving their device runs once. An extra
  // Release goes below 0 and is reported by record() alone.
  if (refs == 0) {
    for (const FakeSoundBuffer* b : buffersMade) {
      if (b->refs > 0) {
        state().faults.push_back(name + " released before " + b->name);
      }
    }
  }
  // A count below 0 is returned as 0, since the cast would turn it into a huge number.
  return refs > 0 ? static_cast<ULONG>(refs) : 0;
}

// The whole buffer is handed out as the first region whatever offset and size are asked for; those
// are only logged. The second region is always empty, so a caller never sees a lock that wraps
// around.
HRESULT FakeSoundBuffer::Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1,
                              void** audio2, DWORD* bytes2, DWORD flags) {
  record(name, "Lock(" + number(offset) + "," + number(bytes) + "," + number(flags) + ")", refs);
  const HRESULT result = answer("Lock", state().script.lock);
  if (result < 0) {
    return result;
  }
  if (audio1 == nullptr || bytes1 == nullptr) {
    state().faults.push_back(name + ".Lock without a place for the first region");
    return DSERR_INVALIDPARAM;
  }
  *audio1 = samples.data();
  *bytes1 = static_cast<DWORD>(samples.size());
  if (audio2 != nullptr) *audio2 = nullptr;
  if (bytes2 != nullptr) *bytes2 = 0;
  return result;
}

HRESULT FakeSoundBuffer::Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) {
  record(name, "Unlock(" + number(bytes1) + "," + number(bytes2) + ")", refs);
  // No lock state is kept: the regions are compared with what Lock gives out. A 1000-byte buffer
  // must come back with its own start, 1000 bytes and no second region.
  if (audio1 != samples.data() || bytes1 != samples.size() || audio2 != nullptr) {
    state().faults.push_back(name + ".Unlock with regions that Lock did not give");
  }
  return answer("Unlock", DS_OK);
}

HRESULT FakeSoundBuffer::Play(DWORD reserved1, DWORD priority, DWORD flags) {
  record(name, "Play(" + number(reserved1) + "," + number(priority) + "," + number(flags) + ")",
         refs);
  const HRESULT result = answer("Play", DS_OK);
  if (result >= 0) {
    // Replaces the whole status, so playing again without the loop flag drops an earlier looping
    // bit. A looping Play gives 1 | 4 = 5.
    status = DSBSTATUS_PLAYING | ((flags & DSBPLAY_LOOPING) != 0 ? DSBSTATUS_LOOPING : 0);
  }
  return result;
}

HRESULT FakeSoundBuffer::Stop() {
  record(name, "Stop()", refs);
  const HRESULT result = answer("Stop", DS_OK);
  if (result >= 0) {
    // The position is left where it was, as DirectSound does: Stop does not rewind.
    status = 0;
  }
  return result;
}

HRESULT FakeSoundBuffer::SetCurrentPosition(DWORD position) {
  return setMember(*this, "SetCurrentPosition", number(position), playPosition, position);
}

HRESULT FakeSoundBuffer::GetCurrentPosition(DWORD* play, DWORD* write) {
  record(name,
         std::string("GetCurrentPosition(") + (play != nullptr ? "play" : "null") + "," +
             (write != nullptr ? "write" : "null") + ")",
         refs);
  const HRESULT result = answer("GetCurrentPosition", DS_OK);
  if (result >= 0) {
    // Both cursors report the same position; the fake puts no distance between playing and
    // writing.
    if (play != nullptr) *play = playPosition;
    if (write != nullptr) *write = playPosition;
  }
  return result;
}

HRESULT FakeSoundBuffer::GetStatus(DWORD* out) {
  return getMember(*this, "GetStatus", out, [this] { return status; });
}

HRESULT FakeSoundBuffer::GetVolume(LONG* out) {
  return getMember(*this, "GetVolume", out, [this] { return volume; });
}

HRESULT FakeSoundBuffer::SetVolume(LONG value) {
  return setMember(*this, "SetVolume", signedNumber(value), volume, value);
}

HRESULT FakeSoundBuffer::GetPan(LONG* out) {
  return getMember(*this, "GetPan", out, [this] { return pan; });
}

HRESULT FakeSoundBuffer::SetPan(LONG value) {
  return setMember(*this, "SetPan", signedNumber(value), pan, value);
}

HRESULT FakeSoundBuffer::GetFrequency(DWORD* out) {
  // With a 22050 Hz format this reports 22050 until a rate is set, and again after
  // SetFrequency(0), which in DirectSound also means the original rate.
  return getMember(*this, "GetFrequency", out,
                   [this] { return frequency != 0 ? frequency : format.nSamplesPerSec; });
}

HRESULT FakeSoundBuffer::SetFrequency(DWORD value) {
  return setMember(*this, "SetFrequency", number(value), frequency, value);
}

HRESULT FakeSoundBuffer::Restore() {
  record(name, "Restore()", refs);
  return answer("Restore", DS_OK);
}

ULONG FakeSoundBuffer::Release() {
  record(name, "Release()", refs);
  --refs;
  return refs > 0 ? static_cast<ULONG>(refs) : 0;
}

}  // namespace fake

namespace platform {

HRESULT DirectSoundCreate(const void* deviceGuid, SoundDevice** device, void* outer) {
  fake::SoundFake& f = fake::state();
  // An empty object name logs the call bare, and the count of 1 keeps it from being taken for a
  // call on a released object.
  fake::record("", "DirectSoundCreate", 1);
  if (deviceGuid != nullptr || outer != nullptr) {
    f.faults.push_back("DirectSoundCreate with a device GUID or an outer object");
  }
  const HRESULT result = fake::answer("DirectSoundCreate", f.script.directSoundCreate);
  // With noDevice the scripted result is returned unchanged, so a caller can meet a success that
  // comes with a null device.
  if (result < 0 || f.script.noDevice) {
    *device = nullptr;
    return result;
  }
  auto made = std::make_unique<fake::FakeSoundDevice>();
  made->name = "dev" + fake::number(f.devices.size() + 1);
  *device = made.get();
  f.devices.push_back(std::move(made));
  return result;
}

bool newBufferHoldsZeros(const WAVEFORMATEX&) { return fake::state().script.newBufferHoldsZeros; }

// The fake's buffers are filled through Lock, as DirectSound's are.
bool adoptSamples(SoundBuffer*, Block&, std::size_t, DWORD, DWORD) { return false; }

}  // namespace platform
}  // namespace velmora
