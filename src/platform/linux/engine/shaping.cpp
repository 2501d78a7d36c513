// What a voice does besides playing at constant gains: the gain law, gain ramps, the fades of
// a stop or a resume, and the crossfade of a move.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/linux/engine/fade.h"
#include "platform/linux/engine/mixer.h"
#include "platform/linux/engine/voice_render.h"

namespace velmora::engine {
namespace {

// 10^(-hundredthsOfDb / 2000); -10000 and below are silence.
float attenuation(std::int32_t hundredthsOfDb) {
  if (hundredthsOfDb <= -10000) return 0.0f;
  if (hundredthsOfDb >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredthsOfDb / 2000.0));
}

std::uint16_t framesOf(std::uint32_t ms, std::uint32_t rate) {
  const std::uint64_t n = std::uint64_t{rate} * ms / 1000;
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(n, 1, 0xFFFF));
}

// The engine's fade at `rate`, in the frames a voice counts its levels in.
std::uint16_t fadeFramesOf(std::uint32_t rate) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(fadeFramesAt(rate), 0xFFFF));
}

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

void targetGains(Voice& voice, std::int32_t volume, std::int32_t pan, float& left, float& right) {
  const float amplitude = attenuation(volume) * voice.formatScale;
  left = amplitude * (pan > 0 ? attenuation(-pan) : 1.0f);
  right = amplitude * (pan < 0 ? attenuation(pan) : 1.0f);
}

// The fade's length at `rate`, and the level of a read that is not fading: full.
void fadeLength(Voice& voice, std::uint32_t rate) {
  voice.shape.fadeFrames = fadeFramesOf(rate);
  if (!(voice.shaping & kShapeFade)) voice.shape.level = voice.shape.fadeFrames;
}

}  // namespace

std::uint32_t renderShaped(Voice& voice, float* out, std::uint32_t frames, std::uint64_t step) {
  constexpr std::uint32_t kChunk = 256;
  alignas(32) float now[2 * kChunk];
  alignas(32) float old[2 * kChunk];
  // Copies of the voice at unit gain, for its own read and for one a move left behind.
  Voice unit = voice;
  unit.gainLeft = unit.gainRight = 1.0f;
  Voice left = unit;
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
    unit.position = voice.position;
    unit.repeatsLeft = voice.repeatsLeft;
    bool ended = false;
    const std::uint32_t filled = renderRead(unit, now, n, step, ended);
    bool oldEnded = false;
    if (voice.shaping & kShapeOld) {
      std::fill(old, old + 2 * n, 0.0f);
      left.position = s.oldPosition;
      left.repeatsLeft = s.oldRepeats;
      renderRead(left, old, n, step, oldEnded);
      s.oldPosition = left.position;
      s.oldRepeats = left.repeatsLeft;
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
          const float at = static_cast<float>(s.level) +
                           static_cast<float>(s.direction) * (static_cast<float>(i) + 0.5f);
          level = fadeLevel(at * perFrame);
        }
        o[2 * i] += now[2 * i] * (gl + dl * k) * level;
        o[2 * i + 1] += now[2 * i + 1] * (gr + dr * k) * level;
        if (leaving) {
          const float away =
              fadeLevel((static_cast<float>(s.oldLevel) - static_cast<float>(i) - 0.5f) * perFrame);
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
    voice.repeatsLeft = unit.repeatsLeft;
    if (ended) {
      stopVoice(voice, 0);
      return done + filled;
    }
    voice.position = unit.position;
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
    s.fadeFrames = fadeFramesOf(rate);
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

}  // namespace velmora::engine
