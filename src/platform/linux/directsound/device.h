// The sound device: the buffers it made, mixed into the output as one source.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/linux/counted.h"
#include "platform/linux/engine/output.h"
#include "platform/sound.h"

namespace velmora::engine::directsound {

class Buffer;
class PrimaryBuffer;

class Device final : public SoundDevice, public MixSource, public Counted<Device> {
 public:
  explicit Device(Output* output) : output_(output) { output_->addSource(this); }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    return level >= DSSCL_NORMAL && level <= 3 ? DS_OK : DSERR_INVALIDPARAM;
  }
  HRESULT CreateSoundBuffer(const DSBufferDesc* desc, SoundBuffer** buffer, void* outer) override;
  ULONG Release() override { return releaseOne(); }

  void mixInto(float* out, std::uint32_t frames, std::uint32_t rate) noexcept override;
  bool finished() const noexcept override;

  std::mutex& lock() { return output_->lock(); }
  Output& output() { return *output_; }

  // A buffer the host has released: gone now if silent, else once its fade-out has sounded.
  void release(Buffer* buffer);
  void forgetPrimary() { primary_ = nullptr; }

 private:
  friend class Counted<Device>;
  ~Device() override;
  // The host's last reference: released now when silent, else retired to the output, which
  // mixes the buffers' fades to their end and then deletes it.
  void lastReleased();
  // Frees the released buffers whose fade has ended, one at a time: out of the list under the
  // lock, freed outside it, so the mix never waits on a large block going back.
  void freeFaded();

  Output* output_;
  std::vector<Buffer*> buffers_;  // changed under the output's lock
  PrimaryBuffer* primary_ = nullptr;
  bool retired_ = false;
};

}  // namespace velmora::engine::directsound
