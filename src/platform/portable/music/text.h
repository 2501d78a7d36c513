// UTF-8 and UTF-16 for file names: the system code page here is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace velmora::portable::music {

// Malformed sequences become U+FFFD, one for each byte that starts no valid sequence.
std::u16string utf8ToUtf16(std::string_view bytes);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);

// A host's file name, from its bytes to the wide characters the loader is handed (as
// utf8ToUtf16), and back. A name whose bytes are not UTF-8 converts with U+FFFD, so the
// thread keeps its last such name: the same wide name comes back as exactly those bytes.
std::u16string hostNameToWide(std::string_view bytes);
std::string wideToHostName(std::u16string_view wide);

}  // namespace velmora::portable::music
