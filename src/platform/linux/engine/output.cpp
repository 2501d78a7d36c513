#include "platform/linux/engine/output.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::portable {
namespace {

constexpr std::uint32_t kDeviceRate = 48000;
constexpr Uint16 kPeriodFrames = 480;  // 10 ms at 48 kHz
// For a real output: SDL's pulseaudio driver has the server hold one period ahead, no more, and
// with every core busy 10 ms of it leaves gaps where 30 ms leaves none (tests/server/load_test).
constexpr Uint16 kServerPeriodFrames = 1440;

// SDL's own dummy and disk drivers never starve; they keep the short period.
Uint16 periodFor(const char* driver) {
  if (driver == nullptr) return kPeriodFrames;
  const std::string_view name = driver;
  return name == "dummy" || name == "disk" ? kPeriodFrames : kServerPeriodFrames;
}

struct State {
  // Guards the fields below except `mix`; never taken by the audio thread.
  std::mutex registry;
  int users = 0;
  bool manualWanted = false;
  std::uint32_t manualRate = kDeviceRate;
  bool manual = false;
  SDL_AudioDeviceID device = 0;
  Uint16 devicePeriod = kPeriodFrames;
  // While a device is open: the thread that reopens it when it is lost, and what stops it.
  // Between its start and its join, only that thread touches `device`.
  std::thread watcher;
  std::mutex watch;
  std::condition_variable watchWake;
  bool watchStop = false;
  // The exit hook is registered once, with the first device; after it ran no device opens.
  bool exitHookRegistered = false;
  bool exiting = false;

  // Held by whoever renders (the audio thread, renderManual) from the first source's
  // renderAhead to the last mix, and by whoever changes `sources`: never while holding `mix`.
  std::mutex render;
  // Taken by the audio thread for the mix, and by whoever changes what it reads.
  std::mutex mix;
  // Read without the lock too (Output::rate), so a source may ask for it while mixing.
  std::atomic<std::uint32_t> rate{kDeviceRate};
  bool manualOpen = false;
  std::vector<MixSource*> sources;
  // Sources handed over to be mixed to their end; each is in `sources` too.
  std::vector<MixSource*> retired;
  std::uint64_t mixed = 0;
  std::uint32_t manualLag = 0;
  // The device's last period, the frames mixed when the callback handed it over, and when.
  std::uint32_t period = 0;
  std::uint64_t handedMixed = 0;
  std::chrono::steady_clock::time_point handedOver{};
};

// Never destroyed: a host may quit without releasing its sounds, and the audio thread may be
// mixing them while static destructors run.
State& state() {
  static State& s = *new State;
  return s;
}

Output& instance() {
  static Output& output = *new Output;
  return output;
}

// Caller holds the render lock, which keeps `sources` as it is. A device's period counts as
// handed over with its last step.
void mixSteps(State& s, float* out, std::uint32_t frames, bool device) {
  const std::uint32_t rate = s.rate.load(std::memory_order_relaxed);
  const std::uint32_t period = frames;
  while (frames > 0) {
    const std::uint32_t step = std::min(frames, kMixFrames);
    for (MixSource* source : s.sources) source->renderAhead(step, rate);
    std::memset(out, 0, sizeof(float) * 2 * step);
    std::lock_guard guard(s.mix);
    for (MixSource* source : s.sources) source->mixInto(out, step, rate);
    for (std::uint32_t i = 0; i < 2 * step; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    s.mixed += step;
    out += 2 * step;
    frames -= step;
    if (device && frames == 0) {
      s.period = period;
      s.handedMixed = s.mixed;
      s.handedOver = std::chrono::steady_clock::now();
    }
  }
}

// What a source leaves behind when it goes: frames rendered for it, mixed once.
class Tail final : public MixSource {
 public:
  explicit Tail(std::uint32_t frames) : samples_(2 * std::size_t{frames}, 0.0f) {}
  float* data() { return samples_.data(); }
  bool silent() const {
    return std::all_of(samples_.begin(), samples_.end(), [](float x) { return x == 0.0f; });
  }
  void mixInto(float* out, std::uint32_t frames, std::uint32_t /*rate*/) noexcept override {
    const std::size_t n = std::min(2 * std::size_t{frames}, samples_.size() - at_);
    for (std::size_t i = 0; i < n; ++i) out[i] += samples_[at_ + i];
    at_ += n;
  }
  bool finished() const noexcept override { return at_ == samples_.size(); }

 private:
  std::vector<float> samples_;
  std::size_t at_ = 0;
};

std::uint64_t heardLocked(const State& s) {
  std::uint64_t mixed = s.mixed;
  std::uint64_t lag = s.manualLag;
  if (!s.manualOpen) {
    mixed = s.handedMixed;
    lag = deviceLag(s.period, std::chrono::steady_clock::now() - s.handedOver,
                    s.rate.load(std::memory_order_relaxed));
  }
  return mixed > lag ? mixed - lag : 0;
}

// Caller holds neither the render nor the mix lock. Deletes the retired sources that are
// finished (or all of them), a few at a time: out of the mix under both locks, deleted outside.
void deleteRetired(State& s, bool all) {
  constexpr std::size_t kBatch = 8;
  for (;;) {
    MixSource* batch[kBatch];
    std::size_t n = 0;
    {
      std::lock_guard render(s.render);
      std::lock_guard mix(s.mix);
      for (auto it = s.retired.begin(); it != s.retired.end() && n < kBatch;) {
        MixSource* source = *it;
        if (!all && !source->finished()) {
          ++it;
          continue;
        }
        s.sources.erase(std::remove(s.sources.begin(), s.sources.end(), source), s.sources.end());
        it = s.retired.erase(it);
        batch[n++] = source;
      }
    }
    if (n == 0) return;
    for (std::size_t i = 0; i < n; ++i) delete batch[i];
  }
}

// Caller holds the registry lock, not the mix lock. Lets a device play every retired source
// to its end and the listener hear it, for a quarter of a second at most.
void drainRetired(State& s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  bool finished = false;
  std::uint64_t until = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard mix(s.mix);
      if (s.retired.empty()) return;
      if (!finished) {
        finished = std::all_of(s.retired.begin(), s.retired.end(),
                               [](const MixSource* m) { return m->finished(); });
        until = s.mixed;
      }
      if (finished && heardLocked(s) >= until) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SDLCALL audioCallback(void*, Uint8* stream, int len) {
  State& s = state();
  auto frames = static_cast<std::uint32_t>(static_cast<std::size_t>(len) / (2 * sizeof(float)));
  std::lock_guard render(s.render);
  mixSteps(s, reinterpret_cast<float*>(stream), frames, true);
}

// ---- Output that comes back by itself ----
// While a device is open, a thread of its own asks SDL every 250 ms whether it was lost (its
// server went away, it was unplugged) and then opens the default output again, paused, before
// closing the lost one. SDL's thread for the lost device goes on calling the mix at its pace
// until then, so the mix's clock runs on and the new device plays on from where it is.

constexpr auto kReopenEvery = std::chrono::milliseconds(250);

SDL_AudioDeviceID openSdlDevice(Uint16 period) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kDeviceRate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = period;
  want.callback = audioCallback;
  SDL_AudioSpec have{};
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

// On the watching thread, which alone touches `device` meanwhile.
void reopenIfLost(State& s) {
  if (SDL_GetAudioDeviceStatus(s.device) != SDL_AUDIO_STOPPED) return;
  const SDL_AudioDeviceID fresh = openSdlDevice(s.devicePeriod);
  if (fresh == 0) return;
  // Closing waits for a callback under way; this thread holds no lock.
  SDL_CloseAudioDevice(s.device);
  s.device = fresh;
  SDL_PauseAudioDevice(fresh, 0);
}

void watchDevice(State& s) {
  std::unique_lock lock(s.watch);
  while (!s.watchWake.wait_for(lock, kReopenEvery, [&s] { return s.watchStop; })) {
    lock.unlock();
    reopenIfLost(s);
    lock.lock();
  }
}

// Without a thread to spare, the output plays as it would, without coming back.
void startWatching(State& s) {
  s.watchStop = false;
  try {
    s.watcher = std::thread(watchDevice, std::ref(s));
  } catch (const std::system_error&) {
  }
}

// Before anything else closes the device: returns once the watching thread has ended.
void stopWatching(State& s) {
  if (!s.watcher.joinable()) return;
  {
    std::lock_guard guard(s.watch);
    s.watchStop = true;
  }
  s.watchWake.notify_all();
  s.watcher.join();
}

// Runs at exit or at the library's unload, before the destructors of everything made after the
// first device opened: the audio thread stops before anything it reads can go. The sources stay
// with the host that did not release them.
void closeAtExit() {
  State& s = state();
  std::lock_guard guard(s.registry);
  s.exiting = true;
  stopWatching(s);
  if (s.device != 0) {
    SDL_CloseAudioDevice(s.device);
    s.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

bool openDevice(State& s) {
  if (s.exiting) return false;
  if (!s.exitHookRegistered) {
    if (std::atexit(closeAtExit) != 0) return false;
    s.exitHookRegistered = true;
  }
  // SDL would otherwise take the host's SIGINT and SIGTERM while the output is open.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  const Uint16 period = periodFor(SDL_GetCurrentAudioDriver());
  const SDL_AudioDeviceID device = openSdlDevice(period);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  s.device = device;
  s.devicePeriod = period;
  {
    std::lock_guard guard(s.mix);
    s.rate = kDeviceRate;
  }
  SDL_PauseAudioDevice(device, 0);
  startWatching(s);
  return true;
}

}  // namespace

Output* Output::acquire() {
  State& s = state();
  std::lock_guard guard(s.registry);
  deleteRetired(s, false);
  if (s.users == 0) {
    if (s.manualWanted) {
      s.manual = true;
      std::lock_guard mix(s.mix);
      s.rate = s.manualRate;
      s.manualOpen = true;
    } else {
      s.manual = false;
      if (!openDevice(s)) return nullptr;
    }
    std::lock_guard render(s.render);
    std::lock_guard mix(s.mix);
    s.sources.reserve(64);
    s.retired.reserve(16);
    s.mixed = 0;
    s.manualLag = 0;
    s.period = 0;
    s.handedMixed = 0;
  }
  ++s.users;
  return &instance();
}

namespace {

// Caller holds the registry lock; the last use has gone.
void close(State& s) {
  if (!s.manual && s.device != 0) {
    drainRetired(s);
    stopWatching(s);
    // Closing waits for a running callback, so the mix lock must not be held here.
    SDL_CloseAudioDevice(s.device);
    s.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  s.manual = false;
  deleteRetired(s, true);
  std::lock_guard render(s.render);
  std::lock_guard mix(s.mix);
  s.manualOpen = false;
  s.sources.clear();
  s.sources.shrink_to_fit();
  s.retired.shrink_to_fit();
}

// Caller holds the registry lock; one use goes.
void giveBack(State& s) {
  if (--s.users == 0) {
    close(s);
  } else {
    deleteRetired(s, false);
  }
}

}  // namespace

void Output::release(Output* output) {
  if (output == nullptr) return;
  State& s = state();
  std::lock_guard guard(s.registry);
  if (s.users == 0) return;
  giveBack(s);
}

void Output::retire(MixSource* source) {
  if (source == nullptr) return;
  State& s = state();
  std::lock_guard guard(s.registry);
  try {
    std::lock_guard mix(s.mix);
    s.retired.push_back(source);
  } catch (const std::bad_alloc&) {
    delete source;  // no room to keep it: it stops where it is
  }
  if (s.users > 0) giveBack(s);
}

void Output::retireAfter(MixSource* source, std::uint32_t frames) {
  if (source == nullptr) return;
  State& s = state();
  std::lock_guard guard(s.registry);
  frames = std::min(frames, kMixFrames);
  std::unique_ptr<Tail> tail;
  try {
    tail = std::make_unique<Tail>(frames);
    std::lock_guard mix(s.mix);
    s.retired.reserve(s.retired.size() + 1);
  } catch (const std::bad_alloc&) {
    tail.reset();  // no room for what it would add: it stops where it is
  }
  {
    // The render lock keeps every mix out from the source's last frames to its tail's.
    std::lock_guard render(s.render);
    const auto at = std::find(s.sources.begin(), s.sources.end(), source);
    if (at != s.sources.end()) {
      const std::uint32_t rate = s.rate.load(std::memory_order_relaxed);
      if (tail != nullptr) source->renderAhead(frames, rate);
      std::lock_guard mix(s.mix);
      if (tail != nullptr) source->mixInto(tail->data(), frames, rate);
      if (tail != nullptr && !tail->silent()) {
        *at = tail.get();
        s.retired.push_back(tail.release());
      } else {
        s.sources.erase(at);
      }
    }
  }
  if (s.users > 0) giveBack(s);
}

std::uint32_t Output::rate() const { return state().rate.load(std::memory_order_relaxed); }

std::mutex& Output::lock() { return state().mix; }

std::uint64_t Output::mixedFrames() const { return state().mixed; }

std::uint64_t Output::heardFrames() const { return heardLocked(state()); }

std::uint32_t deviceLag(std::uint32_t period, std::chrono::nanoseconds sinceHandover,
                        std::uint32_t rate) {
  const std::int64_t ns = std::clamp<std::int64_t>(sinceHandover.count(), 0, 1'000'000'000);
  const auto played = static_cast<std::uint64_t>(ns) * rate / 1'000'000'000u;
  return period + (played >= period ? 0 : period - static_cast<std::uint32_t>(played));
}

void Output::addSource(MixSource* source) {
  if (source == nullptr) return;
  State& s = state();
  std::lock_guard render(s.render);
  std::lock_guard guard(s.mix);
  if (std::find(s.sources.begin(), s.sources.end(), source) == s.sources.end())
    s.sources.push_back(source);
}

void Output::removeSource(MixSource* source) {
  State& s = state();
  std::lock_guard render(s.render);
  std::lock_guard guard(s.mix);
  s.sources.erase(std::remove(s.sources.begin(), s.sources.end(), source), s.sources.end());
}

void useManualOutput(std::uint32_t rate) {
  State& s = state();
  std::lock_guard guard(s.registry);
  s.manualWanted = true;
  s.manualRate = rate == 0 ? kDeviceRate : rate;
}

void useDeviceOutput() {
  State& s = state();
  std::lock_guard guard(s.registry);
  s.manualWanted = false;
}

void renderManual(float* out, std::uint32_t frames) {
  if (out == nullptr || frames == 0) return;
  State& s = state();
  {
    std::lock_guard render(s.render);
    bool open = false;
    {
      std::lock_guard guard(s.mix);
      open = s.manualOpen;
    }
    if (!open) {
      std::memset(out, 0, sizeof(float) * 2 * frames);
      return;
    }
    mixSteps(s, out, frames, false);
  }
  deleteRetired(s, false);
}

void setManualLag(std::uint32_t frames) {
  State& s = state();
  std::lock_guard guard(s.mix);
  if (s.manualOpen) s.manualLag = frames;
}

}  // namespace velmora::portable
