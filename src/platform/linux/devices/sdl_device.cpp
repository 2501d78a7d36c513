#include "platform/linux/devices/sdl_device.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/linux/devices/device.h"
#include "platform/linux/engine/output.h"

namespace velmora::engine {
namespace {

constexpr Uint16 kPeriodFrames = 480;  // 10 ms at 48 kHz

class SdlDevice final : public AudioDevice {
 public:
  bool open();
  // Closes the device for good: at exit or the library's unload, before the destructors of
  // everything made after the first open, so that the audio thread stops before anything it
  // reads can go. The sources stay with the host that did not release them.
  void closeForGood();

  std::uint32_t rate() const override { return kDeviceRate; }
  std::uint64_t heard(std::uint64_t /*mixed*/) const override {
    const std::uint64_t lag =
        deviceLag(period_, std::chrono::steady_clock::now() - handedOver_, kDeviceRate);
    return handedMixed_ > lag ? handedMixed_ - lag : 0;
  }
  void rendered(std::uint32_t frames, std::uint64_t mixed) override {
    period_ = frames;
    handedMixed_ = mixed;
    handedOver_ = std::chrono::steady_clock::now();
  }
  bool playing() const override {
    std::lock_guard guard(lock_);
    return id_ != 0;
  }
  void close() override {
    std::lock_guard guard(lock_);
    closeLocked();
  }

 private:
  static void SDLCALL callback(void* device, Uint8* stream, int len);
  void closeLocked();

  // Guards the fields up to the next comment. Taken after the output's registry lock and
  // before none of the output's; SDL's callback never takes it.
  mutable std::mutex lock_;
  SDL_AudioDeviceID id_ = 0;
  // The exit hook is registered once, with the first open; after it ran no device opens.
  bool exitHookRegistered_ = false;
  bool exiting_ = false;
  // The last period the callback handed over, the frames mixed by then, and when; under the
  // output's lock.
  std::uint32_t period_ = 0;
  std::uint64_t handedMixed_ = 0;
  std::chrono::steady_clock::time_point handedOver_{};
};

// Never destroyed, like the output's state: its callback may run while the process exits.
SdlDevice& sdl() {
  static SdlDevice& device = *new SdlDevice;
  return device;
}

void closeAtExit() { sdl().closeForGood(); }

void SDLCALL SdlDevice::callback(void* device, Uint8* stream, int len) {
  auto* out = reinterpret_cast<float*>(stream);
  const auto frames =
      static_cast<std::uint32_t>(static_cast<std::size_t>(len) / (2 * sizeof(float)));
  // Before the output has taken the device as its own, and after it let go: silence.
  if (!mixFor(static_cast<SdlDevice*>(device), out, frames))
    std::memset(stream, 0, static_cast<std::size_t>(len));
}

bool SdlDevice::open() {
  std::lock_guard guard(lock_);
  if (exiting_ || id_ != 0) return false;
  if (!exitHookRegistered_) {
    if (std::atexit(closeAtExit) != 0) return false;
    exitHookRegistered_ = true;
  }
  // SDL would otherwise take the host's SIGINT and SIGTERM while the output is open.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kDeviceRate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kPeriodFrames;
  want.callback = callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  id_ = id;
  // Nothing renders for it until it starts, and the output reads these only once it has it.
  period_ = 0;
  handedMixed_ = 0;
  SDL_PauseAudioDevice(id, 0);
  return true;
}

void SdlDevice::closeLocked() {
  if (id_ == 0) return;
  SDL_CloseAudioDevice(id_);
  id_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlDevice::closeForGood() {
  std::lock_guard guard(lock_);
  exiting_ = true;
  closeLocked();
}

}  // namespace

AudioDevice* openSdlDevice() {
  SdlDevice& device = sdl();
  return device.open() ? &device : nullptr;
}

std::uint32_t deviceLag(std::uint32_t period, std::chrono::nanoseconds sinceHandover,
                        std::uint32_t rate) {
  const std::int64_t ns = std::clamp<std::int64_t>(sinceHandover.count(), 0, 1'000'000'000);
  const auto played = static_cast<std::uint64_t>(ns) * rate / 1'000'000'000u;
  return period + (played >= period ? 0 : period - static_cast<std::uint32_t>(played));
}

}  // namespace velmora::engine
