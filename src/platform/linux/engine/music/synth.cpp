#include "platform/linux/engine/music/synth.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::engine::music {

constexpr double kSynthGain = 0.7;
// Voices sounding at once, half FluidSynth's default; past it FluidSynth steals the least
// audible (released, quiet, old). With MidiPlayer::kEventsPerMix it bounds a mix's work.
constexpr int kPolyphony = 128;

class SynthPool {
 public:
  Synth* borrow(std::uint32_t rate, const std::string& soundFont, HRESULT& result);
  void giveBack(Synth* synth);
  // Loads `soundFont` into a synthesiser nobody borrows, at the rate borrowed last, unless
  // one holds it already.
  HRESULT check(const std::string& soundFont);

 private:
  static HRESULT make(Synth& synth, std::uint32_t rate);
  static HRESULT load(Synth& synth, const std::string& soundFont);

  std::mutex lock_;
  std::vector<std::unique_ptr<Synth>> synths_;
  std::uint32_t lastRate_ = 48000;  // the device's rate until something is borrowed
};

namespace {

// Never destroyed: deleting the last synthesiser tears down FluidSynth's instrument library,
// which loses what it set up, and the process's end frees the rest.
SynthPool& pool() {
  static SynthPool* p = new SynthPool;
  return *p;
}

// A file by its name and what it is now: a SoundFont replaced under the same name is loaded
// afresh.
std::string fileKey(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path;
  return path + '\0' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
         std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec);
}

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The DLS reader under FluidSynth complains through GLib on standard error when a file is no
// SoundFont. GLib's handlers are process-wide: ours hold while we load, one load at a time
// (under the pool's lock), and go again after.
class QuietGlib {
 public:
  QuietGlib() {
    for (std::size_t i = 0; i < kDomains.size(); ++i)
      handlers_[i] = g_log_set_handler(kDomains[i], kLevels, dropMessage, nullptr);
  }
  ~QuietGlib() {
    for (std::size_t i = 0; i < kDomains.size(); ++i)
      g_log_remove_handler(kDomains[i], handlers_[i]);
  }
  QuietGlib(const QuietGlib&) = delete;
  QuietGlib& operator=(const QuietGlib&) = delete;

 private:
  static constexpr std::array<const char*, 2> kDomains = {nullptr, "GLib"};
  static constexpr auto kLevels =
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
  std::array<guint, kDomains.size()> handlers_{};
};

// What QuietSynthLog keeps: how many live, and the host's functions while any does.
struct SynthLogs {
  static constexpr int kLevels = FLUID_DBG + 1;
  std::mutex lock;
  int quiet = 0;
  std::array<fluid_log_function_t, kLevels> host{};
};

SynthLogs& synthLogs() {
  static SynthLogs* logs = new SynthLogs;  // never destroyed: the audio thread may use it late
  return *logs;
}

}  // namespace

QuietSynthLog::QuietSynthLog() noexcept {
  SynthLogs& logs = synthLogs();
  std::lock_guard guard(logs.lock);
  if (logs.quiet++ > 0) return;
  for (int level = 0; level < SynthLogs::kLevels; ++level)
    logs.host[level] = fluid_set_log_function(level, nullptr, nullptr);
}

QuietSynthLog::~QuietSynthLog() {
  SynthLogs& logs = synthLogs();
  std::lock_guard guard(logs.lock);
  if (--logs.quiet > 0) return;
  for (int level = 0; level < SynthLogs::kLevels; ++level)
    fluid_set_log_function(level, logs.host[level], nullptr);
}

HRESULT SynthPool::make(Synth& synth, std::uint32_t rate) {
  QuietSynthLog quiet;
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
  QuietSynthLog quiet;
  QuietGlib quietGlib;
  // The new SoundFont goes on top of the old one, which goes once the new one has loaded: a
  // load that fails leaves the synthesiser as it was.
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
  if (synth.soundFontId_ != FLUID_FAILED) fluid_synth_sfunload(synth.synth_, synth.soundFontId_, 1);
  synth.soundFontId_ = id;
  synth.soundFont_ = fileKey(soundFont);
  return S_OK;
}

HRESULT SynthPool::check(const std::string& soundFont) {
  std::lock_guard guard(lock_);
  const std::string key = fileKey(soundFont);
  Synth* chosen = nullptr;
  for (const auto& s : synths_) {
    if (s->soundFont_ == key) return S_OK;
    if (!s->lent_ && (chosen == nullptr || s->rate_ == lastRate_)) chosen = s.get();
  }
  if (chosen == nullptr) {
    auto made = std::make_unique<Synth>();
    const HRESULT result = make(*made, lastRate_);
    if (result < 0) return result;
    synths_.push_back(std::move(made));
    chosen = synths_.back().get();
  }
  return load(*chosen, soundFont);
}

Synth* SynthPool::borrow(std::uint32_t rate, const std::string& soundFont, HRESULT& result) {
  std::lock_guard guard(lock_);
  lastRate_ = rate;
  const std::string key = fileKey(soundFont);
  Synth* chosen = nullptr;
  for (const auto& s : synths_) {
    if (s->lent_ || s->rate_ != rate) continue;
    if (chosen == nullptr || s->soundFont_ == key) chosen = s.get();
  }
  if (chosen == nullptr) {
    auto made = std::make_unique<Synth>();
    result = make(*made, rate);
    if (result < 0) return nullptr;
    synths_.push_back(std::move(made));
    chosen = synths_.back().get();
  }
  if (chosen->soundFont_ != key) {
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

HRESULT checkSoundFont(const std::string& soundFont) {
  try {
    return pool().check(soundFont);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void returnSynth(Synth* synth) {
  if (synth != nullptr) pool().giveBack(synth);
}

}  // namespace velmora::engine::music
