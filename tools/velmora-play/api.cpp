/*
 * Looks up each listed export by name and stores it in the member of that name, stopping at the
 * first one missing; the members after it keep their earlier values.
 */
#include "api.h"

namespace velmora::play {

bool Api::resolve(const Library& library, std::string& error) {
#define VELMORA_PLAY_RESOLVE(name, bytes)                             \
  {                                                                   \
    AnyFunction function = library.symbol(*findExport(#name), error); \
    if (function == nullptr) return false;                            \
    (name) = reinterpret_cast<decltype(&::name)>(function);           \
  }
  VELMORA_EXPORT_LIST(VELMORA_PLAY_RESOLVE)
#undef VELMORA_PLAY_RESOLVE
  return true;
}

}  // namespace velmora::play
