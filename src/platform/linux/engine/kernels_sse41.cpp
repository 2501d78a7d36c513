// The mixer's SSE4.1 kernels, for processors without AVX2: the vector plan (kernels.h) at
// four floats a vector (8- and 16-bit samples at a step up to 1 in integers, the rest in
// floats four taps a vector), in a file of their own built for SSE4.1 only. Samples are read
// as the source holds them; no load reaches past the window it serves.
#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/linux/engine/kernels.h"

namespace velmora::engine::kernel {
namespace {

struct Sse41 {
  using Float = __m128;
  using Int = __m128i;
  static constexpr unsigned kLanes = 4;

  static Float set1(float x) { return _mm_set1_ps(x); }
  static Float pairs(float left, float right) { return _mm_setr_ps(left, right, left, right); }

  static __m128i bytes16(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
  }
  static __m128i bytes8(const void* at) { return _mm_loadl_epi64(static_cast<const __m128i*>(at)); }
  // The low eight unsigned 8-bit samples of x as 16-bit ones, as valueOf widens them.
  static __m128i widen8(__m128i x) {
    return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_xor_si128(x, _mm_set1_epi8(-128)));
  }
  // The packed 24-bit samples of x at byte offsets a, b, c and d in the top three bytes of
  // four 32-bit lanes.
  static __m128i spread24(__m128i x, int a, int b, int c, int d) {
    auto at = [](int offset) { return static_cast<char>(offset); };
    return _mm_shuffle_epi8(
        x, _mm_setr_epi8(-1, at(a), at(a + 1), at(a + 2), -1, at(b), at(b + 1), at(b + 2), -1,
                         at(c), at(c + 1), at(c + 2), -1, at(d), at(d + 1), at(d + 2)));
  }
  static const std::uint8_t* bytesOf(const Packed24* s) { return s[0].b; }

  static Float load4(const std::uint8_t* s) {
    std::int32_t four;
    std::memcpy(&four, s, sizeof four);
    return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(widen8(_mm_cvtsi32_si128(four))));
  }
  static Float load4(const std::int16_t* s) {
    return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(bytes8(s)));
  }
  // Samples k to k + 3 of a window from its fifth on: the sixteen bytes ending at the fourth,
  // so the load stays inside the window.
  static Float load4(const Packed24* s) {
    return _mm_cvtepi32_ps(spread24(bytes16(bytesOf(s) - 4), 4, 7, 10, 13));
  }
  static Float load4(const Packed32* s) { return _mm_cvtepi32_ps(bytes16(s)); }
  static Float load4(const float* s) { return _mm_loadu_ps(s); }
  // A window's first four samples.
  template <class S>
  static Float first4(const S* s) {
    return load4(s);
  }
  static Float first4(const Packed24* s) {
    return _mm_cvtepi32_ps(spread24(bytes16(bytesOf(s)), 0, 3, 6, 9));
  }

  // Four interleaved stereo frames as their left and right samples, in tap order.
  static void split16(__m128i x, Float& left, Float& right) {
    left = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16));
    right = _mm_cvtepi32_ps(_mm_srai_epi32(x, 16));
  }
  static void load4(const std::uint8_t* s, Float& left, Float& right) {
    split16(widen8(bytes8(s)), left, right);
  }
  static void load4(const std::int16_t* s, Float& left, Float& right) {
    split16(bytes16(s), left, right);
  }
  // Frames 0 and 1 from the first sixteen bytes, 2 and 3 from the sixteen that end the four.
  static void load4(const Packed24* s, Float& left, Float& right) {
    const __m128i a = spread24(bytes16(bytesOf(s)), 0, 6, 3, 9);        // L0 L1 R0 R1
    const __m128i b = spread24(bytes16(bytesOf(s) + 8), 4, 10, 7, 13);  // L2 L3 R2 R3
    left = _mm_cvtepi32_ps(_mm_unpacklo_epi64(a, b));
    right = _mm_cvtepi32_ps(_mm_unpackhi_epi64(a, b));
  }
  static void load4(const Packed32* s, Float& left, Float& right) {
    const __m128 a = _mm_cvtepi32_ps(bytes16(s));
    const __m128 b = _mm_cvtepi32_ps(bytes16(s + 4));
    left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void load4(const float* s, Float& left, Float& right) {
    const __m128 a = _mm_loadu_ps(s);
    const __m128 b = _mm_loadu_ps(s + 4);
    left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }

  template <unsigned T>
  static Float weights(const float* c, unsigned taps, unsigned k, Float between) {
    if (T != 0) return _mm_loadu_ps(c + k);
    return _mm_add_ps(_mm_loadu_ps(c + k), _mm_mul_ps(between, _mm_loadu_ps(c + taps + k)));
  }

  template <unsigned T, class S>
  static Float dotMono(const S* s, const float* c, unsigned taps, Float between) {
    const unsigned n = T != 0 ? T : taps;
    __m128 sum = _mm_mul_ps(first4(s), weights<T>(c, n, 0, between));
#pragma GCC unroll 8
    for (unsigned k = 4; k < n; k += 4)
      sum = _mm_add_ps(sum, _mm_mul_ps(load4(s + k), weights<T>(c, n, k, between)));
    return sum;
  }

  template <unsigned T, class S>
  static void dotStereo(const S* s, const float* c, unsigned taps, Float between, Float& left,
                        Float& right) {
    const unsigned n = T != 0 ? T : taps;
    __m128 l, r;
    load4(s, l, r);
    __m128 w = weights<T>(c, n, 0, between);
    left = _mm_mul_ps(l, w);
    right = _mm_mul_ps(r, w);
#pragma GCC unroll 8
    for (unsigned k = 4; k < n; k += 4) {
      load4(s + 2 * k, l, r);
      w = weights<T>(c, n, k, between);
      left = _mm_add_ps(left, _mm_mul_ps(l, w));
      right = _mm_add_ps(right, _mm_mul_ps(r, w));
    }
  }

  static Int load8i(const std::int16_t* s) { return bytes16(s); }
  static Int load8i(const std::uint8_t* s) { return widen8(bytes8(s)); }

  // One mono frame's window of 8- or 16-bit samples against its integer row, eight taps a
  // vector.
  template <class S>
  static Int dotFixedMono(const S* s, const std::int16_t* row, unsigned n) {
    __m128i sum = _mm_madd_epi16(load8i(s), load8i(row));
#pragma GCC unroll 8
    for (unsigned k = 8; k < n; k += 8)
      sum = _mm_add_epi32(sum, _mm_madd_epi16(load8i(s + k), load8i(row + k)));
    return sum;
  }

  // Four frames L0 R0 .. L3 R3 as L0 L1 L2 L3 R0 R1 R2 R3.
  static Int stereoSplit() {
    return _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  }
  // One stereo frame's window against the rows laid out for stereo: L01 L23 R01 R23.
  static Int dotFixedStereo(const std::int16_t* s, const std::int16_t* pairs, unsigned n,
                            Int split) {
    __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 8
    for (unsigned k = 0; k < n; k += 4) {
      const __m128i x = _mm_shuffle_epi8(load8i(s + 2 * k), split);
      // weights k..k+3 twice
      sum = _mm_add_epi32(sum, _mm_madd_epi16(x, load8i(pairs + 2 * k)));
    }
    return sum;
  }
  // The same for 8-bit frames: their bytes split and widened in one shuffle.
  static Int dotFixedStereo(const std::uint8_t* s, const std::int16_t* pairs, unsigned n, Int) {
    const __m128i split = _mm_setr_epi8(-1, 0, -1, 2, -1, 4, -1, 6, -1, 1, -1, 3, -1, 5, -1, 7);
    const __m128i flip = _mm_set1_epi8(-128);
    __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 8
    for (unsigned k = 0; k < n; k += 4) {
      const __m128i x = _mm_shuffle_epi8(_mm_xor_si128(bytes8(s + 2 * k), flip), split);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(x, load8i(pairs + 2 * k)));
    }
    return sum;
  }

  // The lane sums of four vectors, in their order.
  static Float sums(const Float* a) {
    return _mm_hadd_ps(_mm_hadd_ps(a[0], a[1]), _mm_hadd_ps(a[2], a[3]));
  }
  static Float sums(const Int* a) {
    return _mm_cvtepi32_ps(_mm_hadd_epi32(_mm_hadd_epi32(a[0], a[1]), _mm_hadd_epi32(a[2], a[3])));
  }
  // Two stereo frames' sums, left and right of each, from their two windows' vectors.
  static Float stereoSums(const Int* a) { return _mm_cvtepi32_ps(_mm_hadd_epi32(a[0], a[1])); }

  // Adds four mono frames (sums s, already scaled) into out as stereo with gains gl and gr.
  static void addMono(float* o, Float s, Float gl, Float gr) {
    const __m128 left = _mm_mul_ps(s, gl);
    const __m128 right = _mm_mul_ps(s, gr);
    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(left, right)));
    _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(left, right)));
  }
  // Adds two stereo frames (left right left right) into out at gains g.
  static void addStereo(float* o, Float lr, Float g) {
    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(lr, g)));
  }
};

}  // namespace

template <class S, unsigned C>
void runSse41(const Voice& v, float* out, std::uint32_t frames, std::uint64_t p,
              std::uint64_t step) {
  runVector<Sse41, S, C>(v, out, frames, p, step);
}

template void runSse41<std::uint8_t, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runSse41<std::uint8_t, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runSse41<std::int16_t, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runSse41<std::int16_t, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                        std::uint64_t);
template void runSse41<Packed24, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                    std::uint64_t);
template void runSse41<Packed24, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                    std::uint64_t);
template void runSse41<Packed32, 1>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                    std::uint64_t);
template void runSse41<Packed32, 2>(const Voice&, float*, std::uint32_t, std::uint64_t,
                                    std::uint64_t);

template <class S, unsigned C>
void runSse41Over(const Voice& v, const Filter& filter, float* out, std::uint32_t frames,
                  std::uint64_t p, std::uint64_t step) {
  runVectorOver<Sse41, S, C>(v, filter, out, frames, p, step);
}

// Over the decimated copies' forms only.
template void runSse41Over<std::int16_t, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                            std::uint64_t, std::uint64_t);
template void runSse41Over<std::int16_t, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                            std::uint64_t, std::uint64_t);
template void runSse41Over<float, 1>(const Voice&, const Filter&, float*, std::uint32_t,
                                     std::uint64_t, std::uint64_t);
template void runSse41Over<float, 2>(const Voice&, const Filter&, float*, std::uint32_t,
                                     std::uint64_t, std::uint64_t);

}  // namespace velmora::engine::kernel
