// The sound device over the system's DirectSound. Each wrapper holds exactly one reference to
// the object it wraps; its Release gives that reference back and frees the wrapper.
#include "platform/sound.h"

#include <new>

#include <dsound.h>

namespace velmora {
namespace {

// Our 20-byte description is read as the header's first-version description.
static_assert(sizeof(DSBufferDesc) == sizeof(DSBUFFERDESC1));
// Callers put kDSBufferDescSize in dwSize, and DirectSound tells the description's version by that
// field, so the constant has to match the real size.
static_assert(sizeof(DSBUFFERDESC1) == kDSBufferDescSize);
static_assert(offsetof(DSBufferDesc, dwFlags) == offsetof(DSBUFFERDESC1, dwFlags));
static_assert(offsetof(DSBufferDesc, dwBufferBytes) == offsetof(DSBUFFERDESC1, dwBufferBytes));
static_assert(offsetof(DSBufferDesc, dwReserved) == offsetof(DSBUFFERDESC1, dwReserved));
static_assert(offsetof(DSBufferDesc, lpwfxFormat) == offsetof(DSBUFFERDESC1, lpwfxFormat));
// CreateSoundBuffer passes our description through a pointer to the longer DSBUFFERDESC, so the
// fields up to the last shared one must sit at the same offsets there too.
static_assert(offsetof(DSBUFFERDESC, lpwfxFormat) == offsetof(DSBUFFERDESC1, lpwfxFormat));

class DsBuffer final : public SoundBuffer {
 public:
  // Takes over the caller's reference without an AddRef; the caller must not release it as well.
  explicit DsBuffer(IDirectSoundBuffer* buffer) : buffer_(buffer) {}

  HRESULT Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2,
               DWORD* bytes2, DWORD flags) override {
    // The pointers lead straight into DirectSound's memory. A range that runs past the buffer's
    // end comes back in two parts; otherwise the second is null with 0 bytes.
    return buffer_->Lock(offset, bytes, audio1, bytes1, audio2, bytes2, flags);
  }
  HRESULT Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) override {
    // Expects the pointers that Lock handed out, with the bytes written to each part.
    return buffer_->Unlock(audio1, bytes1, audio2, bytes2);
  }
  HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) override {
    return buffer_->Play(reserved1, priority, flags);
  }
  HRESULT Stop() override { return buffer_->Stop(); }
  HRESULT SetCurrentPosition(DWORD position) override {
    return buffer_->SetCurrentPosition(position);
  }
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    return buffer_->GetCurrentPosition(play, write);
  }
  HRESULT GetStatus(DWORD* status) override { return buffer_->GetStatus(status); }
  HRESULT GetVolume(LONG* volume) override { return buffer_->GetVolume(volume); }
  HRESULT SetVolume(LONG volume) override { return buffer_->SetVolume(volume); }
  HRESULT GetPan(LONG* pan) override { return buffer_->GetPan(pan); }
  HRESULT SetPan(LONG pan) override { return buffer_->SetPan(pan); }
  HRESULT GetFrequency(DWORD* frequency) override { return buffer_->GetFrequency(frequency); }
  HRESULT SetFrequency(DWORD frequency) override { return buffer_->SetFrequency(frequency); }
  // Gets back the memory of a lost buffer, not the samples that were in it.
  HRESULT Restore() override { return buffer_->Restore(); }
  ULONG Release() override {
    // The count is kept in a local because no member may be touched after the delete. The wrapper
    // goes even if others still hold the object: from a count of 2 this returns 1.
    const ULONG left = buffer_->Release();
    delete this;
    return left;
  }

 private:
  // Private, so that outside code can end a wrapper only through Release; destruction alone would
  // not give the reference back.
  ~DsBuffer() = default;
  IDirectSoundBuffer* buffer_;
};

class DsDevice final : public SoundDevice {
 public:
  explicit DsDevice(IDirectSound* device) : device_(device) {}

  HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
    return device_->SetCooperativeLevel(window, level);
  }
  HRESULT CreateSoundBuffer(const DSBufferDesc* desc, SoundBuffer** buffer, void* outer) override {
    IDirectSoundBuffer* created = nullptr;
    // A null `buffer` is passed on as null, which leaves the answer to DirectSound and `created`
    // null.
    const HRESULT hr =
        device_->CreateSoundBuffer(reinterpret_cast<LPCDSBUFFERDESC>(desc),
                                   buffer ? &created : nullptr, static_cast<IUnknown*>(outer));
    // Without a new object `*buffer` is not written, so callers set their pointer to null
    // beforehand or on failure.
    if (created) {
      DsBuffer* wrapper = new (std::nothrow) DsBuffer(created);
      if (!wrapper) {
        // No wrapper owns the buffer yet, so without this its reference would leak.
        created->Release();
        return E_OUTOFMEMORY;
      }
      *buffer = wrapper;
    }
    return hr;
  }
  ULONG Release() override {
    // DSBye releases the slot buffers and the primary buffer before it comes here.
    const ULONG left = device_->Release();
    delete this;
    return left;
  }

 private:
  ~DsDevice() = default;
  IDirectSound* device_;
};

}  // namespace

namespace platform {

HRESULT DirectSoundCreate(const void* deviceGuid, SoundDevice** device, void* outer) {
  IDirectSound* created = nullptr;
  // The leading :: picks the system's function over this one of the same name. A null GUID, as
  // DSInit passes, means the default device.
  const HRESULT hr = ::DirectSoundCreate(
      static_cast<LPCGUID>(deviceGuid), device ? &created : nullptr, static_cast<IUnknown*>(outer));
  if (created) {
    DsDevice* wrapper = new (std::nothrow) DsDevice(created);
    if (!wrapper) {
      // As for a buffer: the unwrapped device is given back and `*device` stays unwritten.
      created->Release();
      return E_OUTOFMEMORY;
    }
    *device = wrapper;
  }
  return hr;
}

// DirectSound does not promise that a new buffer is silent.
bool newBufferHoldsZeros(const WAVEFORMATEX&) { return false; }

// DirectSound's buffers are its own: the samples go in through Lock and Unlock.
bool adoptSamples(SoundBuffer*, Block&, std::size_t, DWORD, DWORD) { return false; }

}  // namespace platform
}  // namespace velmora
