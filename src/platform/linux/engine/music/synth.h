// The MIDI synthesiser and its SoundFont, kept for the whole process and lent to one
// performance at a time: making and deleting a synthesiser leaks FluidSynth's process-wide
// setup every time, and loading a SoundFont takes a while.
#pragma once

#include <fluidsynth.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/music.h"

namespace velmora::engine::music {

// FluidSynth reports on standard error through log functions that are process-wide, and a host
// may set its own. While one of these lives they drop every message; the host's functions
// come back with the last one. (FluidSynth hands back a function without the data it was set
// with: the host's come back with none.) Any thread, the audio thread included: it holds a
// lock for the swap only.
class QuietSynthLog {
 public:
  QuietSynthLog() noexcept;
  ~QuietSynthLog();
  QuietSynthLog(const QuietSynthLog&) = delete;
  QuietSynthLog& operator=(const QuietSynthLog&) = delete;
};

class Synth {
 public:
  fluid_synth_t* get() const { return synth_; }
  // On the audio thread: adds `frames` of its output to out.
  void render(float* out, std::uint32_t frames) noexcept;
  // Ends every voice, clears the effects and resets the channels, rendering the few frames
  // that takes and dropping them, up to the start of a block of frames: events sent next take
  // effect from the very next frame, and nothing of what sounded before is heard again.
  void silence() noexcept;

 private:
  friend class SynthPool;
  static constexpr std::uint32_t kScratchFrames = 512;

  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  std::uint32_t rate_ = 0;
  std::string soundFont_;  // the file loaded, as it was then
  int soundFontId_ = FLUID_FAILED;
  bool lent_ = false;
  std::uint64_t written_ = 0;  // frames rendered since it was made
  std::array<float, 2 * kScratchFrames> scratch_{};
};

// A synthesiser at `rate` with `soundFont` loaded, reset, for the caller alone until it gives
// it back; null with the reason in `result` (E_OUTOFMEMORY, DMUS_E_SYNTHNOTCONFIGURED).
Synth* borrowSynth(std::uint32_t rate, const std::string& soundFont, HRESULT& result);
// Whether FluidSynth loads `soundFont`: S_OK once it has, DMUS_E_SYNTHNOTCONFIGURED when it
// cannot, E_OUTOFMEMORY. A synthesiser borrowed next finds it loaded.
HRESULT checkSoundFont(const std::string& soundFont);
// Silences it and makes it available again. Not while the audio thread renders through it.
void returnSynth(Synth* synth);

}  // namespace velmora::engine::music
