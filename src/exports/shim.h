// Every export runs its internal function here: nothing thrown crosses the C boundary.
#pragma once

#include <cstdint>
#include <mutex>

#include "state.h"
#include "velmora.h"

namespace velmora {

template <typename F>
std::int32_t shim(std::int32_t onException, F&& body) noexcept {
  try {
    return static_cast<std::int32_t>(body());
  } catch (...) {
    return onException;
  }
}

// Every export may be called from any thread: the calls of one family run one at a time under
// its lock, the other family's alongside. No platform thread takes either lock.
template <typename F>
std::int32_t soundCall(std::int32_t onException, F&& body) noexcept {
  return shim(onException, [&] {
    std::lock_guard guard(coreState().soundLock);
    return body();
  });
}

template <typename F>
std::int32_t musicCall(std::int32_t onException, F&& body) noexcept {
  return shim(onException, [&] {
    std::lock_guard guard(coreState().musicLock);
    return body();
  });
}

}  // namespace velmora
