// The mixer's AVX2 kernel, in a file of its own so that only it is built for AVX2 and FMA;
// bindFormat picks it at run time where the processor has both.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/portable/mixer_kernel.h"

namespace velmora::portable::kernel {

namespace {

// Eight mono frames a, their successors b, interpolated by f and scaled into both sides.
inline void interpolateMono(__m256 a, __m256 b, __m256 f, __m256 gl, __m256 gr, __m256& left,
                            __m256& right) {
  const __m256 s = _mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a);
  left = _mm256_mul_ps(s, gl);
  right = _mm256_mul_ps(s, gr);
}

// Eight stereo frames packed as 16-bit pairs (left low) and their successors, likewise.
inline void interpolateStereo(__m256i now, __m256i nxt, __m256 f, __m256 gl, __m256 gr,
                              __m256& left, __m256& right) {
  const __m256 al = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(now, 16), 16));
  const __m256 ar = _mm256_cvtepi32_ps(_mm256_srai_epi32(now, 16));
  const __m256 bl = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(nxt, 16), 16));
  const __m256 br = _mm256_cvtepi32_ps(_mm256_srai_epi32(nxt, 16));
  left = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(bl, al), f, al), gl);
  right = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(br, ar), f, ar), gr);
}

}  // namespace

// 16-bit sources eight output frames at a time. While the eight frames' sources lie within
// a window of nine (a step up to 1) or sixteen (below 2) source frames, loads of the window
// and permutes pick the samples; beyond that a 32-bit gather per frame fetches a frame and
// the next one together.
template <unsigned C>
void runS16Avx2(const Voice& v, float* __restrict out, std::uint32_t frames, std::uint64_t p,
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
        interpolateMono(a, b, f, gl, gr, left, right);
      } else {
        const __m256i now = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * base)), index);
        const __m256i nxt = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * base + 4)), index);
        interpolateStereo(now, nxt, f, gl, gr, left, right);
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
        interpolateMono(a, b, f, gl, gr, left, right);
      } else {
        const auto* w = reinterpret_cast<const __m256i*>(d + 4 * base);
        const __m256 lo = _mm256_castsi256_ps(_mm256_loadu_si256(w));
        const __m256 hi = _mm256_castsi256_ps(_mm256_loadu_si256(w + 1));
        const __m256i now = _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_permutevar8x32_ps(lo, index), _mm256_permutevar8x32_ps(hi, index), nowHigh));
        const __m256i nxt = _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_permutevar8x32_ps(lo, next), _mm256_permutevar8x32_ps(hi, next), nextHigh));
        interpolateStereo(now, nxt, f, gl, gr, left, right);
      }
    } else {
      index = _mm256_min_epi32(index, _mm256_set1_epi32(static_cast<int>(lastIndex - base)));
      f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(index));
      if constexpr (C == 1) {
        const auto* src = reinterpret_cast<const int*>(d + 2 * base);
        const __m256i pair = _mm256_i32gather_epi32(src, index, 2);
        const __m256 a = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16));
        const __m256 b = _mm256_cvtepi32_ps(_mm256_srai_epi32(pair, 16));
        interpolateMono(a, b, f, gl, gr, left, right);
      } else {
        const auto* src = reinterpret_cast<const int*>(d + 4 * base);
        const __m256i now = _mm256_i32gather_epi32(src, index, 4);
        const __m256i nxt = _mm256_i32gather_epi32(src + 1, index, 4);
        interpolateStereo(now, nxt, f, gl, gr, left, right);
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
  if (i < frames) runS16Plain<C>(v, out + 2 * std::size_t{i}, frames - i, p, step);
}

template void runS16Avx2<1>(const Voice&, float*, std::uint32_t, std::uint64_t, std::uint64_t);
template void runS16Avx2<2>(const Voice&, float*, std::uint32_t, std::uint64_t, std::uint64_t);

}  // namespace velmora::portable::kernel
