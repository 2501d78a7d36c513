// The exports as typed function pointers, for the modes that call them from code.
#pragma once

#include <string>

#include "exports/export_list.h"
#include "platform.h"
#include "velmora.h"

namespace velmora::play {

struct Api {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the name being declared.
#define VELMORA_PLAY_MEMBER(name, bytes) decltype(&::name) name = nullptr;
  VELMORA_EXPORT_LIST(VELMORA_PLAY_MEMBER)
#undef VELMORA_PLAY_MEMBER

  // Finds all 31; false with the first missing one named in `error`.
  bool resolve(const Library& library, std::string& error);
};

}  // namespace velmora::play
