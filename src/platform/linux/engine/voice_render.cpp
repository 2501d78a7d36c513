// A voice rendered: its spans through the kernels, the seams where a window reaches past the
// block's ends, the wrap of a loop and the end of a one-shot, and the position heard.
#include "platform/linux/engine/voice_render.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/linux/engine/halves.h"
#include "platform/linux/engine/kernels.h"
#include "platform/linux/engine/mixer.h"

namespace velmora::engine {
namespace {

// A position at or past the end goes back into the block for every repeat it passed, counted
// down in the voice. False when it passed its last end.
bool wrap(Voice& voice, std::uint64_t& p, std::uint64_t end) {
  const std::uint64_t wraps = p / end;
  if (!voice.looping || (voice.repeatsLeft != kRepeatEndlessly && wraps > voice.repeatsLeft))
    return false;
  if (voice.repeatsLeft != kRepeatEndlessly) voice.repeatsLeft -= static_cast<std::uint32_t>(wraps);
  p -= wraps * end;
  return true;
}

// Source frames a seam's windows are assembled in: room for the widest filter and a run of
// output frames past it.
constexpr std::uint32_t kSeamFrames = 512;

// Sample k of the voice's block, in valueOf's units.
template <class S>
float sampleOf(const std::uint8_t* data, std::size_t k) {
  return static_cast<float>(valueOf(reinterpret_cast<const S*>(data)[k]));
}
float sampleOf(const Voice& v, std::size_t k) {
  switch (v.form) {
    case SampleForm::u8: return sampleOf<std::uint8_t>(v.data, k);
    case SampleForm::s16: return sampleOf<std::int16_t>(v.data, k);
    case SampleForm::s24: return sampleOf<Packed24>(v.data, k);
    case SampleForm::s32: return sampleOf<Packed32>(v.data, k);
  }
  return 0.0f;
}

// Frame i of what the voice plays around its block (i may lie before or past it), into
// channels floats at `to`, unscaled, in valueOf's units.
void seamFrame(const Voice& v, std::int64_t i, float* to) {
  const unsigned channels = v.channels;
  const std::int64_t n = v.frames;
  std::int64_t at = i;
  if (i < 0 || i >= n) {
    const bool repeats = i < 0 || v.repeatsLeft == kRepeatEndlessly ||
                         static_cast<std::uint64_t>(i / n) <= v.repeatsLeft;
    if (!v.looping || !repeats) {
      std::fill(to, to + channels, 0.0f);
      return;
    }
    at = ((i % n) + n) % n;
  }
  if (at >= v.held) {
    std::fill(to, to + channels, v.tail);
    return;
  }
  const auto k = static_cast<std::size_t>(at) * channels;
  for (unsigned c = 0; c < channels; ++c) to[c] = sampleOf(v, k + c);
}

// Output frames from position p (inside the block) whose windows reach past either end of
// it, through a window assembled as seamFrame says; stops where the straight run can take
// over or at the end of the block. Returns the frames rendered, at least 1.
std::uint32_t renderSeam(const Voice& v, float* out, std::uint32_t frames, std::uint64_t p,
                         std::uint64_t step, const kernel::Filter& filter) {
  const std::uint32_t before = filter.taps / 2 - 1;
  const std::uint32_t after = filter.taps / 2;
  const std::int64_t first = static_cast<std::int64_t>(p >> 32) - before;
  const std::uint64_t end = std::uint64_t{v.frames} << 32;
  const std::int64_t lastHeld = first + kSeamFrames - 1;
  std::uint32_t n = 0;
  std::uint64_t q = p;
  while (n < frames && q < end) {
    const auto i = static_cast<std::int64_t>(q >> 32);
    if (i + after > lastHeld) break;
    if (n > 0 && i >= before && i + after < std::min(v.held, v.frames)) break;
    if (n > 0 && i >= v.held + std::int64_t{before} && i + after < v.frames) break;
    ++n;
    q += step;
  }
  const auto last = static_cast<std::int64_t>((p + (n - 1) * step) >> 32) + after;
  float window[2 * kSeamFrames];
  for (std::int64_t i = first; i <= last; ++i) seamFrame(v, i, window + (i - first) * v.channels);
  Voice held = v;
  held.data = reinterpret_cast<const std::uint8_t*>(window);
  held.frames = static_cast<std::uint32_t>(last - first + 1);
  const std::uint64_t at = (std::uint64_t{before} << 32) | (p & 0xFFFFFFFFu);
  if (v.channels == 2) {
    kernel::runPlain<float, 2>(held, out, n, at, step);
  } else {
    kernel::runPlain<float, 1>(held, out, n, at, step);
  }
  return n;
}

// A voice at the output's rate on whole frames: every output frame is one source frame as it
// is, with nothing of its neighbours, so a 16-bit sound at full volume comes out unchanged.
template <class S, unsigned C>
void runUnity(const Voice& v, float* __restrict out, std::uint32_t frames, std::size_t first) {
  const S* __restrict s = reinterpret_cast<const S*>(v.data) + C * first;
  const float gl = v.gainLeft;
  const float gr = v.gainRight;
  for (std::uint32_t i = 0; i < frames; ++i) {
    out[2 * i] += static_cast<float>(valueOf(s[C * i])) * gl;
    out[2 * i + 1] += static_cast<float>(valueOf(s[C * i + C - 1])) * gr;
  }
}

// Adds the same frame to every one of `frames`.
void addConstant(float* out, std::uint32_t frames, float left, float right) {
  for (std::uint32_t i = 0; i < frames; ++i) {
    out[2 * i] += left;
    out[2 * i + 1] += right;
  }
}

}  // namespace

std::uint32_t renderSpan(const Voice& voice, float* out, std::uint32_t frames,
                         std::uint64_t position, std::uint64_t step) {
  const std::uint64_t end = std::uint64_t{voice.frames} << 32;
  const std::uint32_t held = std::min(voice.held, voice.frames);
  if (step == std::uint64_t{1} << 32 && (position & 0xFFFFFFFFu) == 0) {
    if (position >= end) return 0;
    const auto first = static_cast<std::uint32_t>(position >> 32);
    if (first >= held) {
      const auto n = std::min(frames, voice.frames - first);
      addConstant(out, n, voice.tail * voice.gainLeft, voice.tail * voice.gainRight);
      return n;
    }
    const auto n = std::min(frames, held - first);
    const bool mono = voice.channels == 1;
    switch (voice.form) {
      case SampleForm::u8:
        (mono ? runUnity<std::uint8_t, 1> : runUnity<std::uint8_t, 2>)(voice, out, n, first);
        break;
      case SampleForm::s16:
        (mono ? runUnity<std::int16_t, 1> : runUnity<std::int16_t, 2>)(voice, out, n, first);
        break;
      case SampleForm::s24:
        (mono ? runUnity<Packed24, 1> : runUnity<Packed24, 2>)(voice, out, n, first);
        break;
      case SampleForm::s32:
        (mono ? runUnity<Packed32, 1> : runUnity<Packed32, 2>)(voice, out, n, first);
        break;
    }
    return n;
  }
  const kernel::Filter& filter = kernel::filterFor(step);
  // Positions whose whole window lies inside what the block holds, and inside its tail.
  const std::uint32_t before = filter.taps / 2 - 1;
  const std::uint64_t straightFrom = std::uint64_t{before} << 32;
  const std::uint32_t after = filter.taps / 2;
  const std::uint64_t straightTo = held > after ? std::uint64_t{held - after} << 32 : 0;
  const std::uint64_t tailFrom = (std::uint64_t{held} + before) << 32;
  const std::uint64_t tailTo = voice.frames > after ? std::uint64_t{voice.frames - after} << 32 : 0;
  std::uint64_t p = position;
  std::uint32_t done = 0;
  while (done < frames && p < end) {
    std::uint32_t n;
    if (p >= straightFrom && p < straightTo) {
      const std::uint64_t straight = (straightTo - 1 - p) / step + 1;
      n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, straight));
      // A fast voice reads a decimated copy where the copy holds its windows.
      std::uint32_t halved = 0, until = n;
      if (step > (std::uint64_t{2} << 32) && voice.halves != nullptr)
        halved = voice.halves->render(voice, out, n, p, step, until);
      if (halved > 0) {
        n = halved;
      } else {
        n = until;
        voice.run(voice, out, n, p, step);
      }
    } else if (p >= tailFrom && p < tailTo) {
      // A window of one value sums to it: the taps sum to 1.
      const std::uint64_t constant = (tailTo - 1 - p) / step + 1;
      n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, constant));
      addConstant(out, n, voice.tail * voice.gainLeft, voice.tail * voice.gainRight);
    } else {
      n = renderSeam(voice, out, frames - done, p, step, filter);
    }
    p += n * step;
    out += 2 * std::size_t{n};
    done += n;
  }
  return done;
}

std::uint32_t renderRead(Voice& v, float* out, std::uint32_t frames, std::uint64_t step,
                         bool& ended) {
  const std::uint32_t asked = frames;
  const std::uint64_t end = std::uint64_t{v.frames} << 32;
  std::uint64_t p = v.position;
  ended = false;
  while (frames > 0) {
    if (p >= end && !wrap(v, p, end)) {
      ended = true;
      v.position = p;
      return asked - frames;
    }
    const std::uint32_t n = renderSpan(v, out, frames, p, step);
    p += n * step;
    out += 2 * std::size_t{n};
    frames -= n;
  }
  // A read that ended exactly on this call's last frame ends now, not on the next.
  if (p >= end && !wrap(v, p, end)) ended = true;
  v.position = p;
  return asked;
}

void stopVoice(Voice& voice, std::uint64_t position) {
  voice.playing = false;
  voice.position = position;
  if (voice.shaping & kShapeRamp) {
    voice.gainLeft = voice.shape.targetLeft;
    voice.gainRight = voice.shape.targetRight;
  }
  voice.shaping = 0;
}

std::uint32_t renderVoice(Voice& voice, float* out, std::uint32_t frames, std::uint32_t rate) {
  if (!voice.playing || voice.frames == 0 || rate == 0) return 0;
  const std::uint64_t step = stepFor(voice.frequency, rate);
  std::uint32_t done = 0;
  if (voice.shaping != 0) {
    done = renderShaped(voice, out, frames, step);
    if (!voice.playing || done == frames) return done;
    out += 2 * std::size_t{done};
  }
  bool ended = false;
  const std::uint32_t filled = renderRead(voice, out, frames - done, step, ended);
  if (ended) stopVoice(voice, 0);
  return done + filled;
}

void prefetchVoice(const Voice& voice, std::uint32_t frames, std::uint32_t rate) {
  if (!voice.playing || voice.data == nullptr || voice.frames == 0 || rate == 0) return;
  // Every source frame the next `frames` output frames read (up to the block's end: a seam
  // is a few frames). With thousands of voices the hardware's prefetch cannot follow every
  // stream, and each voice's first miss would cost a full trip to memory and a page walk.
  std::uint64_t step = stepFor(voice.frequency, rate);
  const std::uint32_t before = windowBefore(step);
  const std::uint32_t after = windowAfter(step);
  const std::uint8_t* data = voice.data;
  std::size_t frame = voice.channels * sampleBytes(voice.form);
  auto at = static_cast<std::uint32_t>(voice.position >> 32);
  std::uint32_t held = std::min(voice.held, voice.frames);
  // A fast voice reads its decimated copy, where the sound itself is a few frames a period.
  if (step > (std::uint64_t{2} << 32) && voice.halves != nullptr) {
    const Halves::Copy copy = voice.halves->copyFor(voice, step);
    if (copy.data != nullptr) {
      data = copy.data;
      frame = copy.frameBytes;
      at >>= copy.level;
      held = copy.frames;
      step >>= copy.level;
    }
  }
  const std::uint64_t span = (std::uint64_t{frames} * step >> 32) + 2 * after;
  const std::uint32_t from = at > before ? at - before : 0;
  const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(held, at + span));
  if (to <= from) return;
  const std::uint8_t* window = data + std::size_t{from} * frame;
  const std::size_t bytes = std::size_t{to - from} * frame;
  for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(window + b);
  __builtin_prefetch(window + bytes - 1);
}

std::uint64_t heardPosition(std::uint64_t mixed, std::uint64_t step, std::uint64_t lag,
                            std::uint64_t run, std::uint32_t frames, bool looping) {
  __extension__ typedef unsigned __int128 Wide;
  const Wide distance = Wide{std::min(lag, run)} * step;
  if (!looping) return mixed > distance ? mixed - static_cast<std::uint64_t>(distance) : 0;
  if (frames == 0) return 0;
  const std::uint64_t end = std::uint64_t{frames} << 32;
  const auto wrapped = static_cast<std::uint64_t>(distance % end);
  const std::uint64_t from = mixed % end;
  return from >= wrapped ? from - wrapped : from + end - wrapped;
}

}  // namespace velmora::engine
