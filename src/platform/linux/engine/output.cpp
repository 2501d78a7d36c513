#include "platform/linux/engine/output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "platform/linux/devices/device.h"

namespace velmora::engine {
namespace {

// The locks, always taken in this order: registry, render, mix.
struct State {
  // Guards `users` and which device is open; never taken by the audio thread.
  std::mutex registry;
  int users = 0;

  // Held by whoever renders (a device's thread, a test through the manual device) from the
  // first source's renderAhead to the last mix, and by whoever changes `sources`: never
  // while holding `mix`.
  std::mutex render;
  // Taken for each mix, and by whoever changes what it reads; Output::lock() hands it out.
  std::mutex mix;
  // The open device, set and cleared under every lock.
  AudioDevice* device = nullptr;
  // Read without the lock too (Output::rate), so a source may ask for it while mixing.
  std::atomic<std::uint32_t> rate{48000};
  std::vector<MixSource*> sources;
  // Sources handed over to be mixed to their end; each is in `sources` too.
  std::vector<MixSource*> retired;
  std::uint64_t mixed = 0;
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

// Four floats at once, in whatever vector registers the target has (SSE on x86-64).
typedef float Four __attribute__((vector_size(16)));

// Clamps n floats to [-1, 1] as std::clamp does, comparison for comparison (a NaN stays NaN).
void clipAll(float* out, std::size_t n) {
  const Four lo = {-1.0f, -1.0f, -1.0f, -1.0f};
  const Four hi = {1.0f, 1.0f, 1.0f, 1.0f};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Four x;
    std::memcpy(&x, out + i, sizeof x);
#if defined(__SSE__)
    // maxps and minps answer their second operand for a NaN, as the comparisons below do.
    x = _mm_min_ps(hi, _mm_max_ps(lo, x));
#else
    x = lo > x ? lo : x;
    x = hi < x ? hi : x;
#endif
    std::memcpy(out + i, &x, sizeof x);
  }
  for (; i < n; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

// out[i] += from[i] for n floats.
void addAll(float* __restrict out, const float* __restrict from, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Four x, y;
    std::memcpy(&x, out + i, sizeof x);
    std::memcpy(&y, from + i, sizeof y);
    x += y;
    std::memcpy(out + i, &x, sizeof x);
  }
  for (; i < n; ++i) out[i] += from[i];
}

// Caller holds the render lock, which keeps `sources` as it is. The device is told of the
// render with the last step's lock.
void mixSteps(State& s, float* out, std::uint32_t frames) {
  const std::uint32_t rate = s.rate.load(std::memory_order_relaxed);
  const std::uint32_t period = frames;
  while (frames > 0) {
    const std::uint32_t step = std::min(frames, kMixFrames);
    for (MixSource* source : s.sources) source->renderAhead(step, rate);
    std::memset(out, 0, sizeof(float) * 2 * step);
    std::lock_guard guard(s.mix);
    for (MixSource* source : s.sources) source->mixInto(out, step, rate);
    clipAll(out, 2 * std::size_t{step});
    s.mixed += step;
    out += 2 * step;
    frames -= step;
    if (frames == 0) s.device->rendered(period, s.mixed);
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
    addAll(out, samples_.data() + at_, n);
    at_ += n;
  }
  bool finished() const noexcept override { return at_ == samples_.size(); }

 private:
  std::vector<float> samples_;
  std::size_t at_ = 0;
};

// The heard clock. Caller holds the mix lock.
std::uint64_t heardLocked(const State& s) {
  return s.device != nullptr ? s.device->heard(s.mixed) : 0;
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

// Caller holds the registry lock, not the mix lock. Lets a playing device play every retired
// source to its end and the listener hear it, for a quarter of a second at most.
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

// Caller holds the registry lock; the last use has gone.
void close(State& s) {
  AudioDevice* device = s.device;
  if (device->playing()) drainRetired(s);
  // Closing waits for a render under way, so neither the render nor the mix lock is held.
  device->close();
  deleteRetired(s, true);
  std::lock_guard render(s.render);
  std::lock_guard mix(s.mix);
  s.device = nullptr;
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

Output* Output::acquire() {
  State& s = state();
  std::lock_guard guard(s.registry);
  deleteRetired(s, false);
  if (s.users == 0) {
    AudioDevice* device = openManualDevice();
    if (device == nullptr) device = openSdlDevice();
    if (device == nullptr) return nullptr;
    std::lock_guard render(s.render);
    std::lock_guard mix(s.mix);
    s.device = device;
    s.rate = device->rate();
    s.sources.reserve(64);
    s.retired.reserve(16);
    s.mixed = 0;
  }
  ++s.users;
  return &instance();
}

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

bool mixFor(AudioDevice* device, float* out, std::uint32_t frames) {
  State& s = state();
  std::lock_guard render(s.render);
  {
    std::lock_guard guard(s.mix);
    if (s.device != device || device == nullptr) return false;
  }
  mixSteps(s, out, frames);
  return true;
}

void deleteFinishedSources() { deleteRetired(state(), false); }

}  // namespace velmora::engine
