// The reference count of every object the adapters hand out: one at creation, and the last
// Release ends it (a delete, unless the object says otherwise).
#pragma once

#include <atomic>

#include "platform/types.h"

namespace velmora::engine {

// Derived befriends Counted<Derived>; it may define lastReleased() to end otherwise than by
// delete (a buffer whose fade still sounds, say).
template <typename Derived>
class Counted {
 public:
  ULONG AddRef() { return ++refs_; }

 protected:
  ULONG releaseOne() {
    const ULONG left = --refs_;
    if (left == 0) static_cast<Derived*>(this)->lastReleased();
    return left;
  }
  void lastReleased() { delete static_cast<Derived*>(this); }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace velmora::engine
