// The mixer's SSE4.1 kernels, for processors without AVX2: the AVX2 kernels' plan at half
// the width (16-bit samples at a step up to 1 in integers, the rest in floats four taps a
// vector), in a file of their own built for SSE4.1 only.
#include <smmintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/engine/mixer_kernel.h"

namespace velmora::portable::kernel {
namespace {

// Reads exactly 8 bytes, so it touches nothing past the fourth sample. Samples keep their integer
// scale: -32768 becomes -32768.0f.
inline __m128 load4(const std::int16_t* s) {
  return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}
inline __m128 load4(const float* s) { return _mm_loadu_ps(s); }

// Four interleaved stereo frames as their left and right samples, in tap order.
inline void load4(const std::int16_t* s, __m128& left, __m128& right) {
  // Each 32-bit lane holds one frame, left in the low half and right in the high half. Shifting up
  // and then arithmetically down sign-extends the left one: for L = -2, R = 5 the lane is
  // 0x0005FFFE, which gives -2, and the single shift below gives 5.
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  left = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16));
  right = _mm_cvtepi32_ps(_mm_srai_epi32(x, 16));
}
inline void load4(const float* s, __m128& left, __m128& right) {
  const __m128 a = _mm_loadu_ps(s);
  const __m128 b = _mm_loadu_ps(s + 4);
  left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

template <unsigned T>
inline __m128 weights(const float* c, unsigned taps, unsigned k, __m128 between) {
  if (T != 0) return _mm_loadu_ps(c + k);
  return _mm_add_ps(_mm_loadu_ps(c + k), _mm_mul_ps(between, _mm_loadu_ps(c + taps + k)));
}

// Returns four partial sums, not the total: lane j has taps j, j + 4, j + 8 and so on. The caller
// collects several such vectors and reduces them together in sums. The tap count must be a
// multiple of 4, or the last load would run past the window.
template <unsigned T, class S>
inline __m128 dotMono(const S* s, const float* c, unsigned taps, __m128 between) {
  const unsigned n = T != 0 ? T : taps;
  __m128 sum = _mm_mul_ps(load4(s), weights<T>(c, n, 0, between));
#pragma GCC unroll 8
  for (unsigned k = 4; k < n; k += 4)
    sum = _mm_add_ps(sum, _mm_mul_ps(load4(s + k), weights<T>(c, n, k, between)));
  return sum;
}

template <unsigned T, class S>
inline void dotStereo(const S* s, const float* c, unsigned taps, __m128 between, __m128& left,
                      __m128& right) {
  const unsigned n = T != 0 ? T : taps;
  __m128 l, r;
  load4(s, l, r);
  __m128 w = weights<T>(c, n, 0, between);
  left = _mm_mul_ps(l, w);
  right = _mm_mul_ps(r, w);
#pragma GCC unroll 8
  for (unsigned k = 4; k < n; k += 4) {
    // k counts frames, and each frame is two samples.
    load4(s + 2 * k, l, r);
    w = weights<T>(c, n, k, between);
    left = _mm_add_ps(left, _mm_mul_ps(l, w));
    right = _mm_add_ps(right, _mm_mul_ps(r, w));
  }
}

// The lane sums of four vectors, in their order.
inline __m128 sums(const __m128* a) {
  return _mm_hadd_ps(_mm_hadd_ps(a[0], a[1]), _mm_hadd_ps(a[2], a[3]));
}

// Adds four mono frames (sums s, already scaled) into out as stereo with gains gl and gr.
inline void addMono(float* o, __m128 s, __m128 gl, __m128 gr) {
  const __m128 left = _mm_mul_ps(s, gl);
  const __m128 right = _mm_mul_ps(s, gr);
  // Interleaves to L0 R0 L1 R1 here and L2 R2 L3 R3 below, the layout of out, and adds to what is
  // already there.
  _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(left, right)));
  _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(left, right)));
}

inline __m128i load8i(const std::int16_t* s) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}

// 16-bit samples through integer rows.
template <unsigned T, unsigned C>
std::uint32_t runFixed(const Voice& v, const Fixed& fixed, float* __restrict out,
                       std::uint32_t frames, std::uint64_t& p, std::uint64_t step) {
  const auto* d = reinterpret_cast<const std::int16_t*>(v.data);
  const unsigned n = T != 0 ? T : fixed.taps;
  // The integer sums come out fixedOne times too large. Folding the correction into the gains
  // spares a separate multiply.
  const float unit = fixed.unit;
  std::uint32_t i = 0;
  if constexpr (C == 1) {
    const __m128 gl = _mm_set1_ps(v.gainLeft * unit);
    const __m128 gr = _mm_set1_ps(v.gainRight * unit);
    // Whole blocks only: of 10 frames this renders 8 and returns 8, with p already at the ninth
    // for the plain loop.
    for (; i + 4 <= frames; i += 4) {
      __m128i a[4];
#pragma GCC unroll 8
      for (auto& sum : a) {
        const FixedWindow w = fixedWindowOf<T>(fixed, p);
        const std::int16_t* s = d + w.start;
        // Multiplies eight samples and adds neighbouring products into four 32-bit sums. A row's
        // magnitudes total at most 65535, so even at full scale the sum stays within 65535 * 32768
        // = 2147450880, below 2^31.
        sum = _mm_madd_epi16(load8i(s), load8i(w.row));
#pragma GCC unroll 8
        for (unsigned k = 8; k < n; k += 8)
          sum = _mm_add_epi32(sum, _mm_madd_epi16(load8i(s + k), load8i(w.row + k)));
        p += step;
      }
      // The sums stay exact integers until the whole window is added, then round once on
      // conversion to float.
      addMono(
          out + 2 * std::size_t{i},
          _mm_cvtepi32_ps(_mm_hadd_epi32(_mm_hadd_epi32(a[0], a[1]), _mm_hadd_epi32(a[2], a[3]))),
          gl, gr);
    }
  } else {
    const float l = v.gainLeft * unit;
    const float r = v.gainRight * unit;
    const __m128 g = _mm_setr_ps(l, r, l, r);
    // Four frames L0 R0 .. L3 R3 as L0 L1 L2 L3 R0 R1 R2 R3.
    const __m128i split = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    for (; i + 2 <= frames; i += 2) {
      __m128i a[2];  // per frame: L01 L23 R01 R23, over the window
#pragma GCC unroll 8
      for (auto& sum : a) {
        const FixedWindow w = fixedWindowOf<T>(fixed, p);
        const std::int16_t* s = d + 2 * w.start;
        sum = _mm_setzero_si128();
#pragma GCC unroll 8
        // Four frames are eight samples, a full vector. At k = 4 it loads samples 8 to 15 of the
        // window and entries 8 to 15 of the pairs row, which hold taps 4 to 7 twice.
        for (unsigned k = 0; k < n; k += 4) {
          const __m128i x = _mm_shuffle_epi8(load8i(s + 2 * k), split);
          // weights k..k+3 twice
          sum = _mm_add_epi32(sum, _mm_madd_epi16(x, load8i(w.pairs + 2 * k)));
        }
        p += step;
      }
      // Adds L01 to L23 and R01 to R23 for both frames, leaving L0 R0 L1 R1 to match g and out.
      const __m128 lr = _mm_cvtepi32_ps(_mm_hadd_epi32(a[0], a[1]));
      float* o = out + 2 * std::size_t{i};
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(lr, g)));
    }
  }
  return i;
}

// Samples through float rows. T = 0 is only for interpolating tables: on a nearest table, weights
// would read the next row as differences. A nonzero T must equal filter.taps, since it sets both
// the row stride and the loop length.
template <unsigned T, class S, unsigned C>
std::uint32_t runBlocks(const Voice& v, const Filter& filter, float* __restrict out,
                        std::uint32_t frames, std::uint64_t& p, std::uint64_t step) {
  const S* d = reinterpret_cast<const S*>(v.data);
  const unsigned taps = filter.taps;
  std::uint32_t i = 0;
  if constexpr (C == 1) {
    const __m128 gl = _mm_set1_ps(v.gainLeft);
    const __m128 gr = _mm_set1_ps(v.gainRight);
    for (; i + 4 <= frames; i += 4) {
      __m128 a[4];
#pragma GCC unroll 8
      for (auto& sum : a) {
        const Window w = windowOf<T>(filter, p);
        sum = dotMono<T>(d + w.start, w.row, taps, _mm_set1_ps(w.between));
        p += step;
      }
      addMono(out + 2 * std::size_t{i}, sums(a), gl, gr);
    }
  } else {
    const __m128 g = _mm_setr_ps(v.gainLeft, v.gainRight, v.gainLeft, v.gainRight);
    for (; i + 2 <= frames; i += 2) {
      __m128 a[4];  // left and right of each frame in turn
#pragma GCC unroll 8
      // Each frame fills two slots, so f steps by 2 while p advances once.
      for (unsigned f = 0; f < 4; f += 2) {
        const Window w = windowOf<T>(filter, p);
        dotStereo<T>(d + 2 * w.start, w.row, taps, _mm_set1_ps(w.between), a[f], a[f + 1]);
        p += step;
      }
      float* o = out + 2 * std::size_t{i};
      // The slots' order makes sums return L0 R0 L1 R1, already interleaved.
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(sums(a), g)));
    }
  }
  return i;
}

}  // namespace

// runVector picks the integer or float rows and calls this file's own kernels. The position is
// passed by value, so the caller must advance its own.
template <class S, unsigned C>
void runSse41(const Voice& v, float* out, std::uint32_t frames, std::uint64_t p,
              std::uint64_t step) {
  runVector<S, C>(v, out, frames, p, step);
}

// The template's body is visible only here, so other files link against these instantiations; a
// new sample type or channel count needs its own line.
template void runSse41<std::int16_t, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runSse41<std::int16_t, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runSse41<float, 1>(const Voice&, float*, std::uint32_t, std::uint64_t, std::uint64_t);
template void runSse41<float, 2>(const Voice&, float*, std::uint32_t, std::uint64_t, std::uint64_t);

// The filter must be a nearest table of 32, 40 or 48 taps: runVectorOver takes any count but 32
// and 40 as 48.
template <class S, unsigned C>
void runSse41Over(const Voice& v, const Filter& filter, float* out, std::uint32_t frames,
               std::uint64_t p, std::uint64_t step) {
  runVectorOver<S, C>(v, filter, out, frames, p, step);
}

template void runSse41Over<std::int16_t, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                          std::uint64_t, std::uint64_t);
template void runSse41Over<std::int16_t, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                          std::uint64_t, std::uint64_t);
template void runSse41Over<float, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                   std::uint64_t, std::uint64_t);
template void runSse41Over<float, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                   std::uint64_t, std::uint64_t);

}  // namespace velmora::portable::kernel
