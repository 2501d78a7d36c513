// The names velmora.h gives the results a host compares against, as velmora-play shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::play {

// The name of `result` from the export `function`, without velmora.h's VELMORA_ prefix: one of
// its small codes other than success, or an HRESULT; empty for a success, a value, or a number
// velmora.h does not name.
std::string_view resultName(std::string_view function, std::int32_t result);

// "N", "N (NAME)", "N (0xXXXXXXXX)" or "N (0xXXXXXXXX, NAME)": the hex for a negative result.
std::string describeResult(std::string_view function, std::int32_t result);

}  // namespace velmora::play
