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

// A position at or past the end goes back into the block for every repeat it passed. False,
// with the voice stopped and its position back to 0, when it passed its last end.
bool wrap(Voice& voice, std::uint64_t& p, std::uint64_t end) {
  const std::uint64_t wraps = p / end;
  if (!voice.looping || (voice.repeatsLeft != kRepeatEndlessly && wraps > voice.repeatsLeft)) {
    voice.playing = false;
    voice.position = 0;
    return false;
  }
  if (voice.repeatsLeft != kRepeatEndlessly) voice.repeatsLeft -= static_cast<std::uint32_t>(wraps);
  p -= wraps * end;
  return true;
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

void setGains(Voice& voice, std::int32_t volume, std::int32_t pan) {
  const float amplitude = attenuation(volume) * voice.formatScale;
  voice.gainLeft = amplitude * (pan > 0 ? attenuation(-pan) : 1.0f);
  voice.gainRight = amplitude * (pan < 0 ? attenuation(pan) : 1.0f);
}

std::uint32_t renderVoice(Voice& voice, float* out, std::uint32_t frames, std::uint32_t rate) {
  if (!voice.playing || voice.frames == 0 || rate == 0) return 0;
  const std::uint32_t asked = frames;
  const std::uint64_t step = stepFor(voice.frequency, rate);
  const std::uint64_t end = std::uint64_t{voice.frames} << 32;
  const std::uint64_t lastStraight = std::uint64_t{voice.frames - 1} << 32;
  std::uint64_t p = voice.position;
  while (frames > 0) {
    if (p >= end && !wrap(voice, p, end)) return asked - frames;
    if (p < lastStraight) {
      // Output frames while the next source frame is still inside the block.
      const std::uint64_t straight = (lastStraight - 1 - p) / step + 1;
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, straight));
      voice.run(voice, out, n, p, step);
      p += n * step;
      out += 2 * std::size_t{n};
      frames -= n;
      continue;
    }
    // The last source frame: toward the first one when a repeat follows, held when not.
    float l0, r0, l1, r1;
    voice.frameAt(voice, voice.frames - 1, &l0, &r0);
    if (voice.looping && voice.repeatsLeft != 0) {
      voice.frameAt(voice, 0, &l1, &r1);
    } else {
      l1 = l0;
      r1 = r0;
    }
    const float f = fractionOf(p);
    out[0] += l0 + (l1 - l0) * f;
    out[1] += r0 + (r1 - r0) * f;
    out += 2;
    p += step;
    --frames;
  }
  // A voice that ended exactly on this call's last frame stops now, not on the next.
  if (p < end || wrap(voice, p, end)) voice.position = p;
  return asked;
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
