// Every export runs its internal function here: nothing thrown crosses the C boundary.
#pragma once

#include <cstdint>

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

}  // namespace velmora
