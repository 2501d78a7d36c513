// UTF-8 and UTF-16 for file names: the system code page here is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace velmora::portable::music {

// Malformed sequences become U+FFFD, one for each byte that starts no valid sequence.
std::u16string utf8ToUtf16(std::string_view bytes);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);

}  // namespace velmora::portable::music
