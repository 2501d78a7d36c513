// What the mixer's per-instruction-set files share. The inline helpers have internal linkage:
// each file compiles its own copy for its own instruction set, so the linker can never hand
// a copy built for AVX2 to the plain loops.
#pragma once

#include <cstdint>

#include "platform/portable/mixer.h"

namespace velmora::portable::kernel {
namespace {

// The fraction of a 32.32 position as a float in [0, 1); through a signed 24-bit integer,
// which converts faster than an unsigned 32-bit one.
inline float fractionOf(std::uint64_t p) {
  return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(p) >> 8)) *
         (1.0f / 16777216.0f);
}

}  // namespace

// The plain loop over 16-bit sources of C channels (mixer.cpp); the vector kernels finish
// with it.
template <unsigned C>
void runS16Plain(const Voice& voice, float* out, std::uint32_t frames, std::uint64_t position,
                 std::uint64_t step);

// mixer_avx2.cpp, built for AVX2 and FMA: call only where the processor has both.
template <unsigned C>
void runS16Avx2(const Voice& voice, float* out, std::uint32_t frames, std::uint64_t position,
                std::uint64_t step);

}  // namespace velmora::portable::kernel
