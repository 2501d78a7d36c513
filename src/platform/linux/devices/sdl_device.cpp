#include "platform/linux/devices/sdl_device.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/linux/devices/device.h"
#include "platform/linux/engine/output.h"

namespace velmora::engine {
namespace {

constexpr Uint16 kPeriodFrames = 480;  // 10 ms at 48 kHz
// For a real output: SDL's pulseaudio driver has the server hold one period ahead, no more, and
// with every core busy 10 ms of it leaves gaps where 30 ms leaves none (tests/server/load_test).
constexpr Uint16 kServerPeriodFrames = 1440;
// How often a lost device is tried again.
constexpr auto kReopenEvery = std::chrono::milliseconds(250);

// SDL's own dummy and disk drivers never starve; they keep the short period.
Uint16 periodFor(const char* driver) {
  if (driver == nullptr) return kPeriodFrames;
  const std::string_view name = driver;
  return name == "dummy" || name == "disk" ? kPeriodFrames : kServerPeriodFrames;
}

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
    stopWatching();
    std::lock_guard guard(lock_);
    closeLocked();
  }

 private:
  static void SDLCALL callback(void* device, Uint8* stream, int len);
  SDL_AudioDeviceID openPlaying();
  void closeLocked();

  // Output that comes back by itself: while a device is open, a thread of its own asks SDL
  // every 250 ms whether it was lost (its server went away, it was unplugged) and then opens
  // the default output again before closing the lost one. SDL's thread for the lost device
  // goes on calling the mix at its pace until then, so the mix's clock runs on, and the new
  // device plays on from where it is.
  void watch();
  void reopenIfLost();
  void startWatching();
  // Without the device's lock: the watching thread takes it.
  void stopWatching();

  // Guards the fields up to the next comment. Taken after the output's registry lock and
  // before none of the output's; SDL's callback never takes it.
  mutable std::mutex lock_;
  SDL_AudioDeviceID id_ = 0;
  Uint16 askedPeriod_ = kPeriodFrames;
  // The exit hook is registered once, with the first open; after it ran no device opens.
  bool exitHookRegistered_ = false;
  bool exiting_ = false;
  // The watching thread, and what ends it (under watchLock_).
  std::thread watcher_;
  std::mutex watchLock_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;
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
  askedPeriod_ = periodFor(SDL_GetCurrentAudioDriver());
  const SDL_AudioDeviceID id = openPlaying();
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  id_ = id;
  // Nothing renders for it until it starts, and the output reads these only once it has it.
  period_ = 0;
  handedMixed_ = 0;
  SDL_PauseAudioDevice(id, 0);
  startWatching();
  return true;
}

// The default output, opened paused.
SDL_AudioDeviceID SdlDevice::openPlaying() {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kDeviceRate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = askedPeriod_;
  want.callback = callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

void SdlDevice::reopenIfLost() {
  std::lock_guard guard(lock_);
  if (id_ == 0 || SDL_GetAudioDeviceStatus(id_) != SDL_AUDIO_STOPPED) return;
  const SDL_AudioDeviceID fresh = openPlaying();
  if (fresh == 0) return;
  // Closing waits for a callback under way, which takes none of the locks held here.
  SDL_CloseAudioDevice(id_);
  id_ = fresh;
  SDL_PauseAudioDevice(fresh, 0);
}

void SdlDevice::watch() {
  std::unique_lock lock(watchLock_);
  while (!watchWake_.wait_for(lock, kReopenEvery, [this] { return watchStop_; })) {
    lock.unlock();
    reopenIfLost();
    lock.lock();
  }
}

// Without a thread to spare, the device plays as it would, without coming back.
void SdlDevice::startWatching() {
  watchStop_ = false;
  try {
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
  }
}

void SdlDevice::stopWatching() {
  if (!watcher_.joinable()) return;
  {
    std::lock_guard guard(watchLock_);
    watchStop_ = true;
  }
  watchWake_.notify_all();
  watcher_.join();
}

void SdlDevice::closeLocked() {
  if (id_ == 0) return;
  SDL_CloseAudioDevice(id_);
  id_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlDevice::closeForGood() {
  stopWatching();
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
