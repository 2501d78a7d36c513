// UTF-8 and UTF-16 for file names: the system code page here is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace velmora::engine::music {

// A host's file name, from its bytes to the wide characters the loader is handed, and back.
// Each byte that starts no valid sequence becomes U+DC80 + (byte - 0x80), a lone surrogate,
// and comes back as that byte: any name round-trips exactly.
std::u16string utf8ToUtf16(std::string_view bytes);
// Other unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);

}  // namespace velmora::engine::music
