#include "platform/linux/engine/music/synth.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::portable::music {

constexpr double kSynthGain = 0.7;
// Voices sounding at once, half FluidSynth's default; past it FluidSynth steals the least
// audible (released, quiet, old). With MidiPlayer::kEventsPerMix it bounds a mix's work.
constexpr int kPolyphony = 128;

class SynthPool {
 public:
  Synth* borrow(std::uint32_t rate, const std::string& soundFont, HRESULT& result);
  void giveBack(Synth* synth);

 private:
  static HRESULT make(Synth& synth, std::uint32_t rate);
  static HRESULT load(Synth& synth, const std::string& soundFont);

  std::mutex lock_;
  std::vector<std::unique_ptr<Synth>> synths_;
};

namespace {

// Never destroyed: deleting the last synthesiser tears down FluidSynth's instrument library,
// which loses what it set up, and the process's end frees the rest.
SynthPool& pool() {
  static SynthPool* p = new SynthPool;
  return *p;
}

// The library writes no messages; FluidSynth's go nowhere.
void silenceSynthLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
      fluid_set_log_function(level, nullptr, nullptr);
  });
}

}  // namespace

HRESULT SynthPool::make(Synth& synth, std::uint32_t rate) {
  silenceSynthLog();
  synth.settings_ = new_fluid_settings();
  if (synth.settings_ == nullptr) return E_OUTOFMEMORY;
  fluid_settings_setnum(synth.settings_, "synth.sample-rate", static_cast<double>(rate));
  fluid_settings_setnum(synth.settings_, "synth.gain", kSynthGain);
  fluid_settings_setint(synth.settings_, "synth.polyphony", kPolyphony);
  synth.synth_ = new_fluid_synth(synth.settings_);
  if (synth.synth_ == nullptr) {
    delete_fluid_settings(synth.settings_);
    synth.settings_ = nullptr;
    return E_OUTOFMEMORY;
  }
  synth.rate_ = rate;
  return S_OK;
}

HRESULT SynthPool::load(Synth& synth, const std::string& soundFont) {
  if (synth.soundFontId_ != FLUID_FAILED) {
    fluid_synth_sfunload(synth.synth_, synth.soundFontId_, 1);
    synth.soundFontId_ = FLUID_FAILED;
    synth.soundFont_.clear();
  }
  // FluidSynth reads the samples with a pool of OpenMP workers that lives as long as the
  // thread that asked for them. On a thread of its own here, they end with it: none is left
  // behind in the host's thread once the music is closed.
  int id = FLUID_FAILED;
  try {
    std::thread([&] { id = fluid_synth_sfload(synth.synth_, soundFont.c_str(), 1); }).join();
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;
  }
  if (id == FLUID_FAILED) return DMUS_E_SYNTHNOTCONFIGURED;
  synth.soundFontId_ = id;
  synth.soundFont_ = soundFont;
  return S_OK;
}

Synth* SynthPool::borrow(std::uint32_t rate, const std::string& soundFont, HRESULT& result) {
  std::lock_guard guard(lock_);
  Synth* chosen = nullptr;
  for (const auto& s : synths_) {
    if (s->lent_ || s->rate_ != rate) continue;
    if (chosen == nullptr || s->soundFont_ == soundFont) chosen = s.get();
  }
  if (chosen == nullptr) {
    auto made = std::make_unique<Synth>();
    result = make(*made, rate);
    if (result < 0) return nullptr;
    synths_.push_back(std::move(made));
    chosen = synths_.back().get();
  }
  if (chosen->soundFont_ != soundFont) {
    result = load(*chosen, soundFont);
    if (result < 0) return nullptr;
  }
  chosen->lent_ = true;
  result = S_OK;
  return chosen;
}

void SynthPool::giveBack(Synth* synth) {
  std::lock_guard guard(lock_);
  synth->silence();
  synth->lent_ = false;
}

void Synth::render(float* out, std::uint32_t frames) noexcept {
  while (frames > 0) {
    const std::uint32_t chunk = std::min(frames, kScratchFrames);
    fluid_synth_write_float(synth_, static_cast<int>(chunk), scratch_.data(), 0, 2, scratch_.data(),
                            1, 2);
    for (std::uint32_t i = 0; i < 2 * chunk; ++i) out[i] += scratch_[i];
    written_ += chunk;
    out += 2 * chunk;
    frames -= chunk;
  }
}

void Synth::silence() noexcept {
  // FluidSynth applies what it is sent when it renders its next block: the voices first, for
  // a reset in the same block keeps them sounding, then the reset.
  auto drop = [this](std::uint64_t frames) {
    while (frames > 0) {
      const auto n = static_cast<int>(std::min<std::uint64_t>(frames, kScratchFrames));
      fluid_synth_write_float(synth_, n, scratch_.data(), 0, 2, scratch_.data(), 1, 2);
      written_ += static_cast<std::uint64_t>(n);
      frames -= static_cast<std::uint64_t>(n);
    }
  };
  const auto block =
      static_cast<std::uint64_t>(std::max(1, fluid_synth_get_internal_bufsize(synth_)));
  fluid_synth_all_sounds_off(synth_, -1);
  drop(block - written_ % block + block);
  fluid_synth_system_reset(synth_);
  drop(block);
}

Synth* borrowSynth(std::uint32_t rate, const std::string& soundFont, HRESULT& result) {
  try {
    return pool().borrow(rate, soundFont, result);
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
    return nullptr;
  }
}

void returnSynth(Synth* synth) {
  if (synth != nullptr) pool().giveBack(synth);
}

}  // namespace velmora::portable::music
