// One voice of the mixer: a PCM block played at some frequency, with gains, added into
// float stereo through a windowed-sinc resampler whose cut-off follows the step. Everything
// here but bindFormat and the conversions runs with the output's lock held and never
// allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux/engine/sample_formats.h"

namespace velmora::engine {

struct Voice;
class Halves;

// A looping voice's repeats that never run out.
inline constexpr std::uint32_t kRepeatEndlessly = 0xFFFFFFFFu;
// Adds `frames` output frames of `voice` into out, from source position `position`; `step`
// is the source advance per output frame. Both are 32.32 fixed point, in frames. Every
// output frame's whole filter window (windowBefore/windowAfter of the step) must lie inside
// the voice's block: renderVoice reads across the block's ends itself.
using RenderRun = void (*)(const Voice& voice, float* out, std::uint32_t frames,
                           std::uint64_t position, std::uint64_t step);

// Which kernels bindFormat may pick: the best the processor has, or a given set (for tests
// and benchmarks; a set the processor lacks falls back to the plain loops).
enum class KernelSet : std::uint8_t { best, plain, sse41, avx2 };

// How long a gain change takes to reach its new value, in milliseconds of output. A voice
// stopped or moved fades as the engine's fade (fade.h) says.
inline constexpr std::uint32_t kGainRampMs = 5;

// What a voice does besides playing at constant gains: read only while its `shaping` says so.
struct VoiceShaping {
  // The gains a ramp ends on, and the output frames it still takes.
  float targetLeft = 0.0f;
  float targetRight = 0.0f;
  std::uint32_t rampLeft = 0;
  // The level of the read at `position`, in output frames of a fade of `fadeFrames`: 0 silent,
  // fadeFrames full. `direction` +1 fades it in, -1 fades it out and stops the voice at 0.
  std::uint16_t fadeFrames = 0;
  std::uint16_t level = 0;
  std::int8_t direction = 0;
  // A read left behind by a move, fading out from `oldLevel` at the gains it had then.
  std::uint16_t oldLevel = 0;
  std::uint32_t oldRepeats = 0;
  std::uint64_t oldPosition = 0;
  float oldGainLeft = 0.0f;
  float oldGainRight = 0.0f;
};

struct Voice {
  // The samples as the source holds them (`form`), channels interleaved.
  const std::uint8_t* data = nullptr;
  std::uint32_t frames = 0;      // whole frames in data
  std::uint32_t blockAlign = 0;  // bytes per frame
  std::uint64_t position = 0;    // 32.32 fixed point, in frames
  std::uint32_t frequency = 0;   // the frequency now in force, never 0
  // A looping voice's passes still to come after this one, counted down at each wrap; at 0
  // the pass playing is its last and ends as a one-shot does.
  std::uint32_t repeatsLeft = kRepeatEndlessly;
  // Gains already scaled by the form's full scale (1/32768 for 8 and 16 bits, 2^-31 for 24
  // and 32: the kernels sum the samples in the units valueOf gives).
  float gainLeft = 0.0f;
  float gainRight = 0.0f;
  // The straight run: every output frame whose filter window is inside the block.
  RenderRun run = nullptr;
  // Set by the form; the gains multiply it.
  float formatScale = 0.0f;
  std::uint8_t channels = 0;
  SampleForm form = SampleForm::s16;
  // Last, where they fill what would be padding: what every render reads keeps to one cache
  // line.
  bool playing = false;
  bool looping = false;
  // Bits of kShape*: a gain ramp, a fade of the read at `position`, a read fading away.
  std::uint8_t shaping = 0;
  // The frames that data holds, from the first; every frame from here to `frames` is `tail`
  // in every channel (a block whose end its file never had, say). At or above `frames`: all.
  std::uint32_t held = 0xFFFFFFFFu;
  VoiceShaping shape;
  // The value of every sample of the tail, unscaled, in valueOf's units.
  float tail = 0.0f;
  // Decimated copies of data for steps above 2 (halves.h), read there only; null: none.
  const Halves* halves = nullptr;
};
static_assert(offsetof(Voice, shape) <= 64);

inline constexpr std::uint8_t kShapeRamp = 1;
inline constexpr std::uint8_t kShapeFade = 2;
inline constexpr std::uint8_t kShapeOld = 4;

// Builds the filter tables (about 10 ms and 1.1 MB, once a process; throws std::bad_alloc
// without the memory); bindFormat calls it too.
void prepareMixer();
// Readies the fastest kernels for samples played at `frequency` into `rate`: for a frequency
// above the rate, a table for its sixteenth of an octave, built the first time (up to twice
// the rate, 3.3 MB and about 10 ms; above it, up to 700 KB and a millisecond or two, and the
// table the voice's decimated copies play through); until then such a voice plays through
// slower ones. Not on the audio thread.
void prepareFrequency(std::uint32_t frequency, std::uint32_t rate);

// Picks the kernels for samples of `bitsPerSample`; false for a format the mixer cannot play.
bool bindFormat(Voice& voice, unsigned channels, unsigned bitsPerSample,
                KernelSet kernels = KernelSet::best);

// Amplitude for a volume (hundredths of a dB, -10000 silent) and the pan law, at once.
void setGains(Voice& voice, std::int32_t volume, std::int32_t pan);
// The same gains reached over kGainRampMs at `rate` from wherever they are now; at once when
// the voice is not playing.
void rampGains(Voice& voice, std::int32_t volume, std::int32_t pan, std::uint32_t rate);

// Fades a playing voice out over the engine's fade at `rate`; it stops (playing false) where
// the fade ends, its position left where the mix reached, not rewound.
void fadeOut(Voice& voice, std::uint32_t rate);
// Turns a fade-out that has not yet ended back up, from the level it reached.
void fadeBackIn(Voice& voice);
// The voice plays on from `position` (32.32). A read still sounding fades out where it was
// while the new one fades in; a read from frame 0 starts at full level, as a sound's own start
// is meant to be heard. `fresh` (a new start, not a move) puts the gains at their targets at
// once.
void moveTo(Voice& voice, std::uint64_t position, std::uint32_t rate, bool fresh);

// The source advance per output frame, 32.32 fixed point, for a voice at `frequency`.
inline std::uint64_t stepFor(std::uint32_t frequency, std::uint32_t rate) {
  if (rate == 0) return 1;
  const std::uint64_t step = (std::uint64_t{frequency} << 32) / rate;
  return step == 0 ? 1 : step;
}

// Source frames an output frame's filter reads before and after its position's whole frame.
std::uint32_t windowBefore(std::uint64_t step);
std::uint32_t windowAfter(std::uint64_t step);

// Renders the voice into out for `frames` frames at `rate`; stops a one-shot at its end
// (position back to 0) and wraps a loop without a seam, counting every repeat it passes (one
// output frame can pass many); ramps and fades as they were asked. A looping voice's filter
// reads across the seam (the start after the end, the end before the start); a one-shot's
// reads silence beyond its ends, and so does the last pass's past its end. Returns the
// output frames the voice filled: fewer than `frames` only when the voice ended or faded out.
std::uint32_t renderVoice(Voice& voice, float* out, std::uint32_t frames, std::uint32_t rate);

// Adds output frames of the voice from `position` (inside its block) at `step` into out,
// reading across the block's ends as renderVoice does, but neither wrapping nor ending: stops
// after `frames` frames or at the first position at or past the block's end, and returns the
// frames added. For frames of a voice rendered apart from its own state (through a copy at
// other gains, say).
std::uint32_t renderSpan(const Voice& voice, float* out, std::uint32_t frames,
                         std::uint64_t position, std::uint64_t step);

// Asks the caches for what renderVoice(voice, out, frames, rate) will read; for a mix of many
// voices, a voice or two ahead of the one rendering.
void prefetchVoice(const Voice& voice, std::uint32_t frames, std::uint32_t rate);

// The source position (32.32) heard `lag` output frames before the mix reached `mixed`, for
// a voice of `frames` frames that has been mixed for `run` output frames since it was started
// or set (the lag never reaches further back than that): wrapped for a loop, at least 0 for a
// one-shot.
std::uint64_t heardPosition(std::uint64_t mixed, std::uint64_t step, std::uint64_t lag,
                            std::uint64_t run, std::uint32_t frames, bool looping);

}  // namespace velmora::engine
