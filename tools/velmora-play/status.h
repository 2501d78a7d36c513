// Texts the player prints: the pieces of the live line and what a result code means.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::play {

// Music time: 768 ticks a quarter note, so 1536 a second at 120 quarter notes a minute.
constexpr double kTicksPerSecond = 1536.0;

// "NAME POS/LEN B P.PP/L.LL s"; the seconds only when bytes a second are known.
std::string slotStatus(std::string_view name, std::int32_t position, std::int32_t length,
                       std::int32_t rate, std::uint32_t blockAlign);
// "NAME POS/LEN ticks P.PP/L.LL s".
std::string musicStatus(std::string_view name, std::int32_t position, std::int32_t length);

std::string dsInitMeaning(std::int32_t result);
std::string dsLoadMeaning(std::int32_t result);
std::string dmInitMeaning(std::int32_t result);
std::string dmLoadMeaning(std::int32_t result);
// "0x88780096" style, for an HRESULT.
std::string hex32(std::int32_t value);

}  // namespace velmora::play
