// The mixer's AVX2 kernels, in a file of their own so that only they are built for AVX2 and
// FMA; bindFormat picks them at run time where the processor has both. The vector plan
// (kernels.h) at eight floats a vector: each output frame's window is a few loads, multiplied
// by its weights and summed; the sums of eight mono (four stereo) frames are gathered into one
// vector at once. 8- and 16-bit samples at a step up to 1 multiply the nearest table's 16-bit
// weights in pairs (vpmaddwd), summed exactly in 32 bits; everything else is in floats, eight
// taps a vector. Samples are read as the source holds them; no load reaches past the window it
// serves.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/engine/kernels.h"

namespace velmora::engine::kernel {
namespace {

struct Avx2 {
  using Float = __m256;
  using Int = __m256i;
  static constexpr unsigned kLanes = 8;

  static Float set1(float x) { return _mm256_set1_ps(x); }
  static Float pairs(float left, float right) {
    return _mm256_setr_ps(left, right, left, right, left, right, left, right);
  }

  static __m128i bytes16(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
  }
  static __m128i bytes8(const void* at) { return _mm_loadl_epi64(static_cast<const __m128i*>(at)); }
  // The low eight unsigned 8-bit samples of x as 16-bit ones, as valueOf widens them.
  static __m128i widen8(__m128i x) {
    return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_xor_si128(x, _mm_set1_epi8(-128)));
  }
  // Sixteen of them.
  static __m256i widen16(__m128i x) {
    return _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_xor_si128(x, _mm_set1_epi8(-128))), 8);
  }
  static const std::uint8_t* bytesOf(const Packed24* s) { return s[0].b; }
  // The shuffle that puts the packed 24-bit samples at byte offsets a, b, c and d into the top
  // three bytes of four 32-bit lanes.
  static __m128i mask24(int a, int b, int c, int d) {
    auto at = [](int offset) { return static_cast<char>(offset); };
    return _mm_setr_epi8(-1, at(a), at(a + 1), at(a + 2), -1, at(b), at(b + 1), at(b + 2), -1,
                         at(c), at(c + 1), at(c + 2), -1, at(d), at(d + 1), at(d + 2));
  }
  // Eight of them from two sixteen-byte loads `apart` bytes apart: the low half's at offsets
  // a, b, c and d, the high half's four bytes further on.
  static __m256i spread24(const std::uint8_t* at, unsigned apart, int a, int b, int c, int d) {
    const __m256i x = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + apart),
                                          reinterpret_cast<const __m128i*>(at));
    return _mm256_shuffle_epi8(
        x, _mm256_setr_m128i(mask24(a, b, c, d), mask24(a + 4, b + 4, c + 4, d + 4)));
  }

  static Float load8(const std::uint8_t* s) {
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(widen8(bytes8(s))));
  }
  static Float load8(const std::int16_t* s) {
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(bytes16(s)));
  }
  // Samples 0 to 3 from the window's sixteen bytes here, 4 to 7 from the sixteen that end them.
  static Float load8(const Packed24* s) {
    return _mm256_cvtepi32_ps(spread24(bytesOf(s), 8, 0, 3, 6, 9));
  }
  static Float load8(const Packed32* s) {
    return _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
  }
  static Float load8(const float* s) { return _mm256_loadu_ps(s); }

  // Eight interleaved stereo frames as their left and right samples. The 16-bit pairs come
  // out in tap order, and the 24-bit ones; the other floats in the order 0 1 4 5 2 3 6 7, which
  // reorder() gives the weights.
  static void split16(__m256i x, Float& left, Float& right) {
    left = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16));
    right = _mm256_cvtepi32_ps(_mm256_srai_epi32(x, 16));
  }
  static void load8(const std::uint8_t* s, Float& left, Float& right) {
    split16(widen16(bytes16(s)), left, right);
  }
  static void load8(const std::int16_t* s, Float& left, Float& right) {
    split16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), left, right);
  }
  // In tap order (no weights to reorder): frames 0 1 | 4 5 and 2 3 | 6 7, each pair from
  // sixteen bytes that end inside the eight frames.
  static void load8(const Packed24* s, Float& left, Float& right) {
    const __m256i a = spread24(bytesOf(s), 20, 0, 6, 3, 9);       // L0 L1 R0 R1 | L4 L5 R4 R5
    const __m256i b = spread24(bytesOf(s) + 12, 20, 0, 6, 3, 9);  // L2 L3 R2 R3 | L6 L7 R6 R7
    left = _mm256_cvtepi32_ps(_mm256_unpacklo_epi64(a, b));
    right = _mm256_cvtepi32_ps(_mm256_unpackhi_epi64(a, b));
  }
  static void load8(const Packed32* s, Float& left, Float& right) {
    const __m256 a = load8(s);
    const __m256 b = load8(s + 8);
    left = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    right = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void load8(const float* s, Float& left, Float& right) {
    const __m256 a = _mm256_loadu_ps(s);
    const __m256 b = _mm256_loadu_ps(s + 8);
    left = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    right = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static Float reorder(const std::uint8_t*, Float w) { return w; }
  static Float reorder(const std::int16_t*, Float w) { return w; }
  static Float reorder(const Packed24*, Float w) { return w; }
  static Float reorder(const void*, Float w) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(w), _MM_SHUFFLE(3, 1, 2, 0)));
  }

  // Taps k to k + 7 of the weights: row c's, or (T 0) `between` of the way to the next
  // phase's.
  template <unsigned T>
  static Float weights(const float* c, unsigned taps, unsigned k, Float between) {
    if (T != 0) return _mm256_loadu_ps(c + k);
    return _mm256_fmadd_ps(between, _mm256_loadu_ps(c + taps + k), _mm256_loadu_ps(c + k));
  }

  template <unsigned T, class S>
  static Float dotMono(const S* s, const float* c, unsigned taps, Float between) {
    const unsigned n = T != 0 ? T : taps;
    __m256 sum = _mm256_mul_ps(load8(s), weights<T>(c, n, 0, between));
#pragma GCC unroll 8
    for (unsigned k = 8; k < n; k += 8)
      sum = _mm256_fmadd_ps(load8(s + k), weights<T>(c, n, k, between), sum);
    return sum;
  }

  template <unsigned T, class S>
  static void dotStereo(const S* s, const float* c, unsigned taps, Float between, Float& left,
                        Float& right) {
    const unsigned n = T != 0 ? T : taps;
    __m256 l, r;
    load8(s, l, r);
    __m256 w = reorder(s, weights<T>(c, n, 0, between));
    left = _mm256_mul_ps(l, w);
    right = _mm256_mul_ps(r, w);
#pragma GCC unroll 8
    for (unsigned k = 8; k < n; k += 8) {
      load8(s + 2 * k, l, r);
      w = reorder(s, weights<T>(c, n, k, between));
      left = _mm256_fmadd_ps(l, w, left);
      right = _mm256_fmadd_ps(r, w, right);
    }
  }

  static Int load16(const std::int16_t* s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  }
  static Int load16(const std::uint8_t* s) { return widen16(bytes16(s)); }
  static __m128i load8i(const std::int16_t* s) { return bytes16(s); }
  static __m128i load8i(const std::uint8_t* s) { return widen8(bytes8(s)); }

  // One mono frame's window of 8- or 16-bit samples against its integer row: sixteen taps a
  // vector, and the last eight in half of one.
  template <class S>
  static Int dotFixedMono(const S* s, const std::int16_t* row, unsigned n) {
    __m256i sum = _mm256_setzero_si256();
    unsigned k = 0;
#pragma GCC unroll 8
    for (; k + 16 <= n; k += 16)
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(load16(s + k), load16(row + k)));
    if (k < n) {
      const __m128i last = _mm_madd_epi16(load8i(s + k), load8i(row + k));
      sum = _mm256_add_epi32(sum, _mm256_zextsi128_si256(last));
    }
    return sum;
  }

  // Each lane's four frames L0 R0 .. L3 R3 as L0 L1 L2 L3 R0 R1 R2 R3.
  static Int stereoSplit() {
    return _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9,
                            12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  }
  // One stereo frame's window against the rows laid out for stereo:
  // L01 L23 R01 R23 | L45 L67 R45 R67.
  static Int dotFixedStereo(const std::int16_t* s, const std::int16_t* pairs, unsigned n,
                            Int split) {
    __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (unsigned k = 0; k < n; k += 8) {
      const __m256i x = _mm256_shuffle_epi8(load16(s + 2 * k), split);
      // weights k..k+3 twice, then k+4..k+7 twice
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(x, load16(pairs + 2 * k)));
    }
    return sum;
  }
  // The same for 8-bit frames: eight frames' sixteen bytes in both halves, each half's four
  // split and widened in one shuffle.
  static Int dotFixedStereo(const std::uint8_t* s, const std::int16_t* pairs, unsigned n, Int) {
    const __m256i split =
        _mm256_setr_epi8(-1, 0, -1, 2, -1, 4, -1, 6, -1, 1, -1, 3, -1, 5, -1, 7, -1, 8, -1, 10, -1,
                         12, -1, 14, -1, 9, -1, 11, -1, 13, -1, 15);
    const __m256i flip = _mm256_set1_epi8(-128);
    __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (unsigned k = 0; k < n; k += 8) {
      const __m256i both = _mm256_broadcastsi128_si256(bytes16(s + 2 * k));
      const __m256i x = _mm256_shuffle_epi8(_mm256_xor_si256(both, flip), split);
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(x, load16(pairs + 2 * k)));
    }
    return sum;
  }

  // The lane sums of eight vectors, in their order.
  static Float sums(const Float* a) {
    const __m256 u0 = _mm256_hadd_ps(_mm256_hadd_ps(a[0], a[1]), _mm256_hadd_ps(a[2], a[3]));
    const __m256 u1 = _mm256_hadd_ps(_mm256_hadd_ps(a[4], a[5]), _mm256_hadd_ps(a[6], a[7]));
    return _mm256_add_ps(_mm256_permute2f128_ps(u0, u1, 0x20),
                         _mm256_permute2f128_ps(u0, u1, 0x31));
  }
  // The lane sums of eight vectors of 32-bit integers, in their order, as floats.
  static Float sums(const Int* a) {
    const __m256i u0 =
        _mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3]));
    const __m256i u1 =
        _mm256_hadd_epi32(_mm256_hadd_epi32(a[4], a[5]), _mm256_hadd_epi32(a[6], a[7]));
    return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                                               _mm256_permute2x128_si256(u0, u1, 0x31)));
  }
  // Four stereo frames' sums, left and right of each, from their four windows' vectors.
  static Float stereoSums(const Int* a) {
    const __m256i t0 = _mm256_hadd_epi32(a[0], a[1]);  // L0 R0 L1 R1, half each
    const __m256i t1 = _mm256_hadd_epi32(a[2], a[3]);
    return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_permute2x128_si256(t0, t1, 0x20),
                                               _mm256_permute2x128_si256(t0, t1, 0x31)));
  }

  // Adds eight mono frames (sums s, already scaled) into out as stereo with gains gl and gr.
  static void addMono(float* o, Float s, Float gl, Float gr) {
    const __m256 left = _mm256_mul_ps(s, gl);
    const __m256 right = _mm256_mul_ps(s, gr);
    const __m256 lo = _mm256_unpacklo_ps(left, right);  // frames 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(left, right);  // frames 2 3 | 6 7
    _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_permute2f128_ps(lo, hi, 0x20)));
    _mm256_storeu_ps(o + 8,
                     _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_permute2f128_ps(lo, hi, 0x31)));
  }
  // Adds four stereo frames (left right, in turn) into out at gains g.
  static void addStereo(float* o, Float lr, Float g) {
    _mm256_storeu_ps(o, _mm256_fmadd_ps(lr, g, _mm256_loadu_ps(o)));
  }
};

}  // namespace

template <class S, unsigned C>
void runAvx2(const Voice& v, float* out, std::uint32_t frames, std::uint64_t p,
             std::uint64_t step) {
  runVector<Avx2, S, C>(v, out, frames, p, step);
}

template void runAvx2<std::uint8_t, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                       std::uint64_t);
template void runAvx2<std::uint8_t, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                       std::uint64_t);
template void runAvx2<std::int16_t, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                       std::uint64_t);
template void runAvx2<std::int16_t, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                       std::uint64_t);
template void runAvx2<Packed24, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                   std::uint64_t);
template void runAvx2<Packed24, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                   std::uint64_t);
template void runAvx2<Packed32, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                   std::uint64_t);
template void runAvx2<Packed32, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                   std::uint64_t);

template <class S, unsigned C>
void runAvx2Over(const Voice& v, const Filter& filter, float* out, std::uint32_t frames,
                 std::uint64_t p, std::uint64_t step) {
  runVectorOver<Avx2, S, C>(v, filter, out, frames, p, step);
}

// Over the decimated copies' forms only.
template void runAvx2Over<std::int16_t, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                           std::uint64_t, std::uint64_t);
template void runAvx2Over<std::int16_t, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                           std::uint64_t, std::uint64_t);
template void runAvx2Over<float, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                    std::uint64_t, std::uint64_t);
template void runAvx2Over<float, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                    std::uint64_t, std::uint64_t);

}  // namespace velmora::engine::kernel
