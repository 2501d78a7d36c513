// Included by one source file of a test executable: under AddressSanitizer its heap refuses
// blocks over 512 MiB and answers null, as a 32-bit process's heap would, so the refusal is seen.
#pragma once

#include "sanitizers.h"

#if defined(VELMORA_ASAN)
// Exported so that the sanitizer runtime finds it; the runtime gives it its name.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=512";
}
inline constexpr bool kAllocationsCapped = true;
#else
inline constexpr bool kAllocationsCapped = false;
#endif
