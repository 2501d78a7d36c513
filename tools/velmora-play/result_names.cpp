#include "result_names.h"

#include <cstdio>
#include <initializer_list>

#include "velmora.h"

namespace velmora::play {
namespace {

struct Named {
  std::int32_t value;
  std::string_view name;
};

// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is pasted into a name.
#define VELMORA_PLAY_NAMED(name) \
  Named { VELMORA_##name, #name }

// The exports that answer small codes of their own; 0 is their success and goes unnamed.
struct Codes {
  std::initializer_list<std::string_view> functions;
  std::initializer_list<Named> codes;
};
const Codes kCodes[] = {
    {{"DSInit"},
     {VELMORA_PLAY_NAMED(DSINIT_NO_DEVICE), VELMORA_PLAY_NAMED(DSINIT_NO_PRIMARY_BUFFER),
      VELMORA_PLAY_NAMED(DSINIT_NO_SLOT_TABLE)}},
    {{"DSLoad"},
     {VELMORA_PLAY_NAMED(DSLOAD_NOT_READ), VELMORA_PLAY_NAMED(DSLOAD_NO_BUFFER),
      VELMORA_PLAY_NAMED(DSLOAD_NOT_WRITTEN)}},
    {{"DMInit"}, {VELMORA_PLAY_NAMED(DMINIT_FAILED)}},
    {{"DMBye"}, {VELMORA_PLAY_NAMED(DMBYE_NOT_INITIALISED)}},
    {{"DMLoad"}, {VELMORA_PLAY_NAMED(DMLOAD_REFUSED), VELMORA_PLAY_NAMED(DMLOAD_NOT_READ)}},
    {{"DMPlay", "DMPause", "DMStop", "DMClose"}, {VELMORA_PLAY_NAMED(DM_NO_MUSIC)}},
};

// Only the slot functions pass HRESULTs on, but a negative answer of any export that is one
// of these numbers is shown with its name: no value an export answers takes these numbers.
constexpr Named kHresults[] = {
    VELMORA_PLAY_NAMED(SLOT_EMPTY),           VELMORA_PLAY_NAMED(E_INVALIDARG),
    VELMORA_PLAY_NAMED(E_OUTOFMEMORY),        VELMORA_PLAY_NAMED(E_FAIL),
    VELMORA_PLAY_NAMED(DSERR_INVALIDCALL),    VELMORA_PLAY_NAMED(DSERR_PRIOLEVELNEEDED),
    VELMORA_PLAY_NAMED(DSERR_CONTROLUNAVAIL),
};

#undef VELMORA_PLAY_NAMED

}  // namespace

std::string_view resultName(std::string_view function, std::int32_t result) {
  if (result < 0) {
    for (const Named& h : kHresults)
      if (h.value == result) return h.name;
    return {};
  }
  for (const Codes& c : kCodes) {
    for (std::string_view f : c.functions) {
      if (f != function) continue;
      for (const Named& code : c.codes)
        if (code.value == result) return code.name;
      return {};
    }
  }
  return {};
}

std::string describeResult(std::string_view function, std::int32_t result) {
  std::string text = std::to_string(result);
  const std::string_view name = resultName(function, result);
  if (result >= 0 && name.empty()) return text;
  text += " (";
  if (result < 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
    text += hex;
    if (!name.empty()) text += ", ";
  }
  text += name;
  return text + ")";
}

}  // namespace velmora::play
