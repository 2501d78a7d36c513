#include "platform/portable/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmora::portable {
namespace {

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

// The fraction of a 32.32 position as a float in [0, 1); through a signed 24-bit integer,
// which converts faster than an unsigned 32-bit one.
inline float fractionOf(std::uint64_t p) {
  return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(p) >> 8)) *
         (1.0f / 16777216.0f);
}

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

#if defined(__x86_64__) || defined(__i386__)
#define VELMORA_MIXER_AVX2 1
// 16-bit sources eight output frames at a time. While the eight frames' sources lie within
// a window of nine (a step up to 1) or sixteen (below 2) source frames, loads of the window
// and permutes pick the samples; beyond that a 32-bit gather per frame fetches a frame and
// the next one together.
template <unsigned C>
__attribute__((target("avx2,fma"))) void runS16Avx2(const Voice& v, float* __restrict out,
                                                    std::uint32_t frames, std::uint64_t p,
                                                    std::uint64_t step) {
  const float stepf = static_cast<float>(static_cast<double>(step) * (1.0 / 4294967296.0));
  const __m256 offsets = _mm256_mul_ps(_mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7),
                                       _mm256_set1_ps(stepf));
  const __m256 gl = _mm256_set1_ps(v.gainLeft);
  const __m256 gr = _mm256_set1_ps(v.gainRight);
  const __m256i one = _mm256_set1_epi32(1);
  const bool slow = step <= (std::uint64_t{1} << 32);
  const bool narrow = step < (std::uint64_t{2} << 32);
  // The caller's run keeps every next frame inside the block; rounding must not step past it.
  const std::uint64_t lastIndex = v.frames - 2;
  const std::uint8_t* d = v.data;
  std::uint32_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const std::uint64_t base = p >> 32;
    const __m256 x = _mm256_add_ps(_mm256_set1_ps(fractionOf(p)), offsets);
    // Rounding can carry x up to the next whole frame, past the window or the block: each
    // path caps the index, and the fraction is taken from the capped index.
    __m256i index = _mm256_cvttps_epi32(x);
    __m256 f;
    __m256 left, right;
    if (slow && base + 9 <= v.frames) {
      index = _mm256_min_epi32(index, _mm256_set1_epi32(7));
      f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(index));
      // A step of at most 1: every index is below 8, so the frames from base and the frames
      // from base + 1 hold every sample and its successor at the same index.
      if constexpr (C == 1) {
        const auto* w = reinterpret_cast<const __m128i*>(d + 2 * base);
        const __m256 now = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(w)));
        const __m256 nxt = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * base + 2))));
        const __m256 a = _mm256_permutevar8x32_ps(now, index);
        const __m256 b = _mm256_permutevar8x32_ps(nxt, index);
        const __m256 s = _mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a);
        left = _mm256_mul_ps(s, gl);
        right = _mm256_mul_ps(s, gr);
      } else {
        const __m256i now = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * base)), index);
        const __m256i nxt = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * base + 4)), index);
        const __m256 al = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(now, 16), 16));
        const __m256 ar = _mm256_cvtepi32_ps(_mm256_srai_epi32(now, 16));
        const __m256 bl = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(nxt, 16), 16));
        const __m256 br = _mm256_cvtepi32_ps(_mm256_srai_epi32(nxt, 16));
        left = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(bl, al), f, al), gl);
        right = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(br, ar), f, ar), gr);
      }
    } else if (narrow && base + 16 <= v.frames) {
      index = _mm256_min_epi32(index, _mm256_set1_epi32(14));
      f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(index));
      const __m256i next = _mm256_add_epi32(index, one);
      // bit 3 of an index says which half of the window it is in
      const __m256 nowHigh = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
      const __m256 nextHigh = _mm256_castsi256_ps(_mm256_slli_epi32(next, 28));
      if constexpr (C == 1) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * base));
        const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(raw)));
        const __m256 hi =
            _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(raw, 1)));
        const __m256 a = _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, index),
                                          _mm256_permutevar8x32_ps(hi, index), nowHigh);
        const __m256 b = _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, next),
                                          _mm256_permutevar8x32_ps(hi, next), nextHigh);
        const __m256 s = _mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a);
        left = _mm256_mul_ps(s, gl);
        right = _mm256_mul_ps(s, gr);
      } else {
        const auto* w = reinterpret_cast<const __m256i*>(d + 4 * base);
        const __m256 lo = _mm256_castsi256_ps(_mm256_loadu_si256(w));
        const __m256 hi = _mm256_castsi256_ps(_mm256_loadu_si256(w + 1));
        const __m256i now = _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_permutevar8x32_ps(lo, index), _mm256_permutevar8x32_ps(hi, index), nowHigh));
        const __m256i nxt = _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_permutevar8x32_ps(lo, next), _mm256_permutevar8x32_ps(hi, next), nextHigh));
        const __m256 al = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(now, 16), 16));
        const __m256 ar = _mm256_cvtepi32_ps(_mm256_srai_epi32(now, 16));
        const __m256 bl = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(nxt, 16), 16));
        const __m256 br = _mm256_cvtepi32_ps(_mm256_srai_epi32(nxt, 16));
        left = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(bl, al), f, al), gl);
        right = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(br, ar), f, ar), gr);
      }
    } else {
      index = _mm256_min_epi32(index, _mm256_set1_epi32(static_cast<int>(lastIndex - base)));
      f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(index));
      if constexpr (C == 1) {
        const auto* src = reinterpret_cast<const int*>(d + 2 * base);
        const __m256i pair = _mm256_i32gather_epi32(src, index, 2);
        const __m256 a = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16));
        const __m256 b = _mm256_cvtepi32_ps(_mm256_srai_epi32(pair, 16));
        const __m256 s = _mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a);
        left = _mm256_mul_ps(s, gl);
        right = _mm256_mul_ps(s, gr);
      } else {
        const auto* src = reinterpret_cast<const int*>(d + 4 * base);
        const __m256i now = _mm256_i32gather_epi32(src, index, 4);
        const __m256i nxt = _mm256_i32gather_epi32(src + 1, index, 4);
        const __m256 al = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(now, 16), 16));
        const __m256 ar = _mm256_cvtepi32_ps(_mm256_srai_epi32(now, 16));
        const __m256 bl = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(nxt, 16), 16));
        const __m256 br = _mm256_cvtepi32_ps(_mm256_srai_epi32(nxt, 16));
        left = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(bl, al), f, al), gl);
        right = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(br, ar), f, ar), gr);
      }
    }
    const __m256 lo = _mm256_unpacklo_ps(left, right);  // frames 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(left, right);  // frames 2 3 | 6 7
    float* o = out + 2 * std::size_t{i};
    _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_permute2f128_ps(lo, hi, 0x20)));
    _mm256_storeu_ps(o + 8,
                     _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_permute2f128_ps(lo, hi, 0x31)));
    p += 8 * step;
  }
  if (i < frames) runKernel<S16, C>(v, out + 2 * std::size_t{i}, frames - i, p, step);
}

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
    if (vector && haveAvx2()) voice.run = runS16Avx2<C>;
  }
#endif
}

// 10^(-hundredthsOfDb / 2000); -10000 and below are silence.
float attenuation(std::int32_t hundredthsOfDb) {
  if (hundredthsOfDb <= -10000) return 0.0f;
  if (hundredthsOfDb >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredthsOfDb / 2000.0));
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
    if (p >= end) {
      if (!voice.looping) {
        voice.playing = false;
        voice.position = 0;
        return asked - frames;
      }
      p %= end;
    }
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
    // The last source frame: toward the first one when looping, held when not.
    float l0, r0, l1, r1;
    voice.frameAt(voice, voice.frames - 1, &l0, &r0);
    if (voice.looping) {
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
  voice.position = p;
  // A one-shot that ended exactly on this call's last frame stops now, not on the next.
  if (p >= end && !voice.looping) {
    voice.playing = false;
    voice.position = 0;
  } else if (p >= end) {
    voice.position = p % end;
  }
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
