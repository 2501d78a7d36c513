#include "platform/portable/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/portable/mixer_kernel.h"

namespace velmora::portable {
namespace {

using kernel::fractionOf;

// Sample readers: the k-th sample of a block, as an unscaled float.
struct U8 {
  static constexpr float kScale = 1.0f / 128.0f;
  static float read(const std::uint8_t* d, std::size_t k) {
    return static_cast<float>(static_cast<int>(d[k]) - 128);
  }
};
struct S16 {
  static constexpr float kScale = 1.0f / 32768.0f;
  static float read(const std::uint8_t* d, std::size_t k) {
    std::int16_t s;
    std::memcpy(&s, d + 2 * k, sizeof s);
    return static_cast<float>(s);
  }
};
struct S24 {
  static constexpr float kScale = 1.0f / 2147483648.0f;
  static float read(const std::uint8_t* d, std::size_t k) {
    const std::uint8_t* b = d + 3 * k;
    auto u = static_cast<std::uint32_t>(b[0]) << 8 | static_cast<std::uint32_t>(b[1]) << 16 |
             static_cast<std::uint32_t>(b[2]) << 24;
    return static_cast<float>(static_cast<std::int32_t>(u));
  }
};
struct S32 {
  static constexpr float kScale = 1.0f / 2147483648.0f;
  static float read(const std::uint8_t* d, std::size_t k) {
    std::int32_t s;
    std::memcpy(&s, d + 4 * k, sizeof s);
    return static_cast<float>(s);
  }
};

template <class F, unsigned C>
void runKernel(const Voice& v, float* __restrict out, std::uint32_t frames, std::uint64_t p,
               std::uint64_t step) {
  const std::uint8_t* __restrict d = v.data;
  const float gl = v.gainLeft;
  const float gr = v.gainRight;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::size_t idx = static_cast<std::size_t>(p >> 32);
    const float f = fractionOf(p);
    if constexpr (C == 1) {
      const float a = F::read(d, idx);
      const float b = F::read(d, idx + 1);
      const float s = a + (b - a) * f;
      out[2 * i] += s * gl;
      out[2 * i + 1] += s * gr;
    } else {
      const float al = F::read(d, 2 * idx);
      const float ar = F::read(d, 2 * idx + 1);
      const float bl = F::read(d, 2 * idx + 2);
      const float br = F::read(d, 2 * idx + 3);
      out[2 * i] += (al + (bl - al) * f) * gl;
      out[2 * i + 1] += (ar + (br - ar) * f) * gr;
    }
    p += step;
  }
}

template <class F, unsigned C>
void frameKernel(const Voice& v, std::uint32_t i, float* left, float* right) {
  if constexpr (C == 1) {
    const float s = F::read(v.data, i);
    *left = s * v.gainLeft;
    *right = s * v.gainRight;
  } else {
    *left = F::read(v.data, 2 * std::size_t{i}) * v.gainLeft;
    *right = F::read(v.data, 2 * std::size_t{i} + 1) * v.gainRight;
  }
}

}  // namespace

template <unsigned C>
void kernel::runS16Plain(const Voice& voice, float* out, std::uint32_t frames,
                         std::uint64_t position, std::uint64_t step) {
  runKernel<S16, C>(voice, out, frames, position, step);
}
template void kernel::runS16Plain<1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                     std::uint64_t);
template void kernel::runS16Plain<2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                     std::uint64_t);

namespace {

#ifdef VELMORA_MIXER_AVX2
bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}
#endif

template <class F, unsigned C>
void bind(Voice& voice, [[maybe_unused]] bool vector) {
  voice.run = runKernel<F, C>;
  voice.frameAt = frameKernel<F, C>;
  voice.formatScale = F::kScale;
#ifdef VELMORA_MIXER_AVX2
  if constexpr (std::is_same_v<F, S16>) {
    if (vector && haveAvx2()) voice.run = kernel::runS16Avx2<C>;
  }
#endif
}

// 10^(-hundredthsOfDb / 2000); -10000 and below are silence.
float attenuation(std::int32_t hundredthsOfDb) {
  if (hundredthsOfDb <= -10000) return 0.0f;
  if (hundredthsOfDb >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredthsOfDb / 2000.0));
}

// Where one read of a voice is: the voice's own, or a read a move left behind.
struct Cursor {
  std::uint64_t position;
  std::uint32_t repeatsLeft;
};

// A position at or past the end goes back into the block for every repeat it passed. False
// when it passed its last end.
bool wrap(bool looping, Cursor& c, std::uint64_t end) {
  const std::uint64_t wraps = c.position / end;
  if (!looping || (c.repeatsLeft != kRepeatEndlessly && wraps > c.repeatsLeft)) return false;
  if (c.repeatsLeft != kRepeatEndlessly) c.repeatsLeft -= static_cast<std::uint32_t>(wraps);
  c.position -= wraps * end;
  return true;
}

// Adds `frames` output frames of the read at c into out at the gains of v, moving c on. Returns
// the frames filled, fewer than asked when the read ended; `ended` says whether it did, also
// on the last frame asked.
std::uint32_t renderRead(const Voice& v, Cursor& c, float* out, std::uint32_t frames,
                         std::uint64_t step, bool& ended) {
  const std::uint32_t asked = frames;
  const std::uint64_t end = std::uint64_t{v.frames} << 32;
  const std::uint64_t lastStraight = std::uint64_t{v.frames - 1} << 32;
  ended = false;
  while (frames > 0) {
    if (c.position >= end && !wrap(v.looping, c, end)) {
      ended = true;
      return asked - frames;
    }
    const std::uint64_t p = c.position;
    if (p < lastStraight) {
      // Output frames while the next source frame is still inside the block.
      const std::uint64_t straight = (lastStraight - 1 - p) / step + 1;
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, straight));
      v.run(v, out, n, p, step);
      c.position += n * step;
      out += 2 * std::size_t{n};
      frames -= n;
      continue;
    }
    // The last source frame: toward the first one when a repeat follows, held when not.
    float l0, r0, l1, r1;
    v.frameAt(v, v.frames - 1, &l0, &r0);
    if (v.looping && c.repeatsLeft != 0) {
      v.frameAt(v, 0, &l1, &r1);
    } else {
      l1 = l0;
      r1 = r0;
    }
    const float f = fractionOf(p);
    out[0] += l0 + (l1 - l0) * f;
    out[1] += r0 + (r1 - r0) * f;
    out += 2;
    c.position += step;
    --frames;
  }
  // A read that ended exactly on this call's last frame ends now, not on the next.
  if (c.position >= end && !wrap(v.looping, c, end)) ended = true;
  return asked;
}

std::uint16_t framesOf(std::uint32_t ms, std::uint32_t rate) {
  const std::uint64_t n = std::uint64_t{rate} * ms / 1000;
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(n, 1, 0xFFFF));
}

// A raised cosine: the level of a fade at `x` of its length, 0 to 1, its slope 0 at both ends,
// so a fade starts and ends without a corner.
float fadeCurve(float x) { return 0.5f - 0.5f * std::cos(3.14159265f * x); }

// Adds n frames of `from` into out, frame i at gains g + d * (i + 1): two frames a step in one
// vector. The frame number is counted in floats, exactly, rather than the gains summed, so a
// ramp comes out the same however the output splits it.
void addRamped(float* __restrict out, const float* __restrict from, std::uint32_t n, float gl,
               float gr, float dl, float dr) {
  typedef float TwoFrames __attribute__((vector_size(16)));
  const TwoFrames base = {gl, gr, gl, gr};
  const TwoFrames slope = {dl, dr, dl, dr};
  const TwoFrames two = {2.0f, 2.0f, 2.0f, 2.0f};
  TwoFrames k = {1.0f, 1.0f, 2.0f, 2.0f};
  std::uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    TwoFrames s, o;
    std::memcpy(&s, from + 2 * std::size_t{i}, sizeof s);
    std::memcpy(&o, out + 2 * std::size_t{i}, sizeof o);
    o += s * (base + slope * k);
    std::memcpy(out + 2 * std::size_t{i}, &o, sizeof o);
    k += two;
  }
  if (i < n) {
    const auto last = static_cast<float>(i + 1);
    out[2 * i] += from[2 * i] * (gl + dl * last);
    out[2 * i + 1] += from[2 * i + 1] * (gr + dr * last);
  }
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

// Frames of a voice whose shaping is under way, up to where it all ends (the rest is the
// plain run's) or the voice stops: each read through the kernels at unit gain into scratch,
// then added at the ramped gains and fade levels.
std::uint32_t renderShaped(Voice& voice, float* out, std::uint32_t frames, std::uint64_t step) {
  constexpr std::uint32_t kChunk = 256;
  alignas(32) float now[2 * kChunk];
  alignas(32) float old[2 * kChunk];
  Voice unit = voice;
  unit.gainLeft = unit.gainRight = 1.0f;
  VoiceShaping& s = voice.shape;
  const float perFrame = 1.0f / static_cast<float>(s.fadeFrames == 0 ? 1 : s.fadeFrames);
  std::uint32_t done = 0;
  while (done < frames && voice.shaping != 0) {
    // A chunk never crosses the end of a ramp or fade, so each is one straight line in it.
    std::uint32_t n = std::min(frames - done, kChunk);
    if (voice.shaping & kShapeRamp) n = std::min(n, s.rampLeft);
    if (voice.shaping & kShapeFade)
      n = std::min<std::uint32_t>(n, s.direction < 0 ? s.level : s.fadeFrames - s.level);
    if (voice.shaping & kShapeOld) n = std::min<std::uint32_t>(n, s.oldLevel);
    if (n == 0) break;  // nothing left to shape; the setters keep this from happening

    std::fill(now, now + 2 * n, 0.0f);
    Cursor c{voice.position, voice.repeatsLeft};
    bool ended = false;
    const std::uint32_t filled = renderRead(unit, c, now, n, step, ended);
    bool oldEnded = false;
    if (voice.shaping & kShapeOld) {
      std::fill(old, old + 2 * n, 0.0f);
      Cursor o{s.oldPosition, s.oldRepeats};
      renderRead(unit, o, old, n, step, oldEnded);
      s.oldPosition = o.position;
      s.oldRepeats = o.repeatsLeft;
    }

    float gl = voice.gainLeft, gr = voice.gainRight;
    float dl = 0.0f, dr = 0.0f;
    if (voice.shaping & kShapeRamp) {
      dl = (s.targetLeft - gl) / static_cast<float>(s.rampLeft);
      dr = (s.targetRight - gr) / static_cast<float>(s.rampLeft);
    }
    float* o = out + 2 * std::size_t{done};
    if ((voice.shaping & (kShapeFade | kShapeOld)) == 0) {
      addRamped(o, now, n, gl, gr, dl, dr);
    } else {
      const bool fading = (voice.shaping & kShapeFade) != 0;
      const bool leaving = (voice.shaping & kShapeOld) != 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        const auto k = static_cast<float>(i + 1);
        // Levels at the middle of each frame's step, so a fade's first and last frames are
        // neither silent nor full.
        float level = 1.0f;
        if (fading) {
          const float at = static_cast<float>(s.level) + static_cast<float>(s.direction) *
                                                             (static_cast<float>(i) + 0.5f);
          level = fadeCurve(at * perFrame);
        }
        o[2 * i] += now[2 * i] * (gl + dl * k) * level;
        o[2 * i + 1] += now[2 * i + 1] * (gr + dr * k) * level;
        if (leaving) {
          const float away =
              fadeCurve((static_cast<float>(s.oldLevel) - static_cast<float>(i) - 0.5f) * perFrame);
          o[2 * i] += old[2 * i] * s.oldGainLeft * away;
          o[2 * i + 1] += old[2 * i + 1] * s.oldGainRight * away;
        }
      }
    }

    if (voice.shaping & kShapeRamp) {
      s.rampLeft -= n;
      if (s.rampLeft == 0) {
        voice.gainLeft = s.targetLeft;
        voice.gainRight = s.targetRight;
        voice.shaping &= static_cast<std::uint8_t>(~kShapeRamp);
      } else {
        voice.gainLeft = gl + dl * static_cast<float>(n);
        voice.gainRight = gr + dr * static_cast<float>(n);
      }
    }
    if (voice.shaping & kShapeOld) {
      s.oldLevel = static_cast<std::uint16_t>(s.oldLevel - n);
      if (s.oldLevel == 0 || oldEnded) voice.shaping &= static_cast<std::uint8_t>(~kShapeOld);
    }
    voice.repeatsLeft = c.repeatsLeft;
    if (ended) {
      stopVoice(voice, 0);
      return done + filled;
    }
    voice.position = c.position;
    done += n;
    if (voice.shaping & kShapeFade) {
      s.level = static_cast<std::uint16_t>(s.level + s.direction * static_cast<int>(n));
      if (s.direction < 0 && s.level == 0) {
        stopVoice(voice, voice.position);
        return done;
      }
      if (s.direction > 0 && s.level == s.fadeFrames)
        voice.shaping &= static_cast<std::uint8_t>(~kShapeFade);
    }
  }
  return done;
}

}  // namespace

bool bindFormat(Voice& voice, unsigned channels, unsigned bitsPerSample, bool vector) {
  if (channels != 1 && channels != 2) return false;
  const bool mono = channels == 1;
  switch (bitsPerSample) {
    case 8: mono ? bind<U8, 1>(voice, vector) : bind<U8, 2>(voice, vector); return true;
    case 16: mono ? bind<S16, 1>(voice, vector) : bind<S16, 2>(voice, vector); return true;
    case 24: mono ? bind<S24, 1>(voice, vector) : bind<S24, 2>(voice, vector); return true;
    case 32: mono ? bind<S32, 1>(voice, vector) : bind<S32, 2>(voice, vector); return true;
    default: return false;
  }
}

namespace {

void targetGains(Voice& voice, std::int32_t volume, std::int32_t pan, float& left, float& right) {
  const float amplitude = attenuation(volume) * voice.formatScale;
  left = amplitude * (pan > 0 ? attenuation(-pan) : 1.0f);
  right = amplitude * (pan < 0 ? attenuation(pan) : 1.0f);
}

// The fade's length at `rate`, and the level of a read that is not fading: full.
void fadeLength(Voice& voice, std::uint32_t rate) {
  voice.shape.fadeFrames = framesOf(kFadeMs, rate);
  if (!(voice.shaping & kShapeFade)) voice.shape.level = voice.shape.fadeFrames;
}

}  // namespace

void setGains(Voice& voice, std::int32_t volume, std::int32_t pan) {
  targetGains(voice, volume, pan, voice.gainLeft, voice.gainRight);
  voice.shape.targetLeft = voice.gainLeft;
  voice.shape.targetRight = voice.gainRight;
  voice.shaping &= static_cast<std::uint8_t>(~kShapeRamp);
}

void rampGains(Voice& voice, std::int32_t volume, std::int32_t pan, std::uint32_t rate) {
  if (!voice.playing) {
    setGains(voice, volume, pan);
    return;
  }
  VoiceShaping& s = voice.shape;
  targetGains(voice, volume, pan, s.targetLeft, s.targetRight);
  if (s.targetLeft == voice.gainLeft && s.targetRight == voice.gainRight) {
    voice.shaping &= static_cast<std::uint8_t>(~kShapeRamp);
    return;
  }
  s.rampLeft = framesOf(kGainRampMs, rate);
  voice.shaping |= kShapeRamp;
}

void fadeOut(Voice& voice, std::uint32_t rate) {
  if (!voice.playing) return;
  fadeLength(voice, rate);
  VoiceShaping& s = voice.shape;
  if (s.level == 0) {
    stopVoice(voice, voice.position);
    return;
  }
  s.direction = -1;
  voice.shaping |= kShapeFade;
}

void fadeBackIn(Voice& voice) {
  if (!voice.playing || !(voice.shaping & kShapeFade)) return;
  voice.shape.direction = 1;
  if (voice.shape.level >= voice.shape.fadeFrames)
    voice.shaping &= static_cast<std::uint8_t>(~kShapeFade);
}

void moveTo(Voice& voice, std::uint64_t position, std::uint32_t rate, bool fresh) {
  VoiceShaping& s = voice.shape;
  if (voice.playing) {
    fadeLength(voice, rate);
    const std::uint16_t level = (voice.shaping & kShapeFade) ? s.level : s.fadeFrames;
    // Of two reads already sounding, the louder one is the one kept fading away.
    if (level > 0 && (!(voice.shaping & kShapeOld) || level >= s.oldLevel)) {
      s.oldPosition = voice.position;
      s.oldRepeats = voice.repeatsLeft;
      s.oldLevel = level;
      s.oldGainLeft = voice.gainLeft;
      s.oldGainRight = voice.gainRight;
      voice.shaping |= kShapeOld;
    }
  } else {
    voice.shaping = 0;
    s.fadeFrames = framesOf(kFadeMs, rate);
  }
  if (fresh && (voice.shaping & kShapeRamp)) {
    voice.gainLeft = s.targetLeft;
    voice.gainRight = s.targetRight;
    voice.shaping &= static_cast<std::uint8_t>(~kShapeRamp);
  }
  voice.position = position;
  voice.playing = true;
  if (position >> 32 == 0) {
    voice.shaping &= static_cast<std::uint8_t>(~kShapeFade);
  } else {
    s.level = 0;
    s.direction = 1;
    voice.shaping |= kShapeFade;
  }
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
  Cursor c{voice.position, voice.repeatsLeft};
  bool ended = false;
  const std::uint32_t filled = renderRead(voice, c, out, frames - done, step, ended);
  voice.repeatsLeft = c.repeatsLeft;
  if (ended) {
    stopVoice(voice, 0);
  } else {
    voice.position = c.position;
  }
  return done + filled;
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

}  // namespace velmora::portable
