// The primary buffer stands for the output itself: it is created, released and otherwise
// left alone by the library, so it only answers.
#pragma once

#include "platform/linux/counted.h"
#include "platform/sound.h"

namespace velmora::engine::directsound {

class Device;

// Holds no samples and no format, so calls that would need either fail with DSERR_INVALIDCALL,
// while level and pan calls check their arguments and keep nothing.
class PrimaryBuffer final : public SoundBuffer, public Counted<PrimaryBuffer> {
 public:
  explicit PrimaryBuffer(Device* device) : device_(device) {}
  HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override {
    return DSERR_INVALIDCALL;
  }
  HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    // A play without the looping flag is refused before playing_ changes, so a buffer already
    // playing stays so.
    if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
    playing_ = true;
    return DS_OK;
  }
  HRESULT Stop() override {
    playing_ = false;
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  // Either pointer may be null and is then skipped; both positions read 0 even while playing.
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    if (play != nullptr) *play = 0;
    if (write != nullptr) *write = 0;
    return DS_OK;
  }
  // Play accepts nothing but looping, so playing and looping are reported together.
  HRESULT GetStatus(DWORD* status) override {
    if (status == nullptr) return DSERR_INVALIDPARAM;
    *status = playing_ ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
    return DS_OK;
  }
  HRESULT GetVolume(LONG* volume) override {
    if (volume == nullptr) return DSERR_INVALIDPARAM;
    *volume = 0;
    return DS_OK;
  }
  // The range is inclusive and the value is dropped: after SetVolume(-600) returns DS_OK,
  // GetVolume still gives 0.
  HRESULT SetVolume(LONG volume) override {
    return volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX ? DSERR_INVALIDPARAM : DS_OK;
  }
  HRESULT GetPan(LONG* pan) override {
    if (pan == nullptr) return DSERR_INVALIDPARAM;
    *pan = 0;
    return DS_OK;
  }
  HRESULT SetPan(LONG pan) override {
    return pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT ? DSERR_INVALIDPARAM : DS_OK;
  }
  HRESULT GetFrequency(DWORD*) override { return DSERR_INVALIDCALL; }
  HRESULT SetFrequency(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Restore() override { return DS_OK; }
  ULONG Release() override { return releaseOne(); }

 private:
  friend class Counted<PrimaryBuffer>;
  friend class Device;  // deletes it with itself
  // Private, so that outside code cannot delete the buffer or put one on the stack.
  ~PrimaryBuffer() = default;
  // The device forgets it as it goes.
  void lastReleased();

  // Not owned: the constructor takes no reference and the destructor gives none back.
  Device* device_;
  bool playing_ = false;
};

}  // namespace velmora::engine::directsound
