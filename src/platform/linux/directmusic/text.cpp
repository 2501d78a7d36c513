/*
 * Converts strings between UTF-8 and UTF-16 in one pass each way, holding each character as a code
 * point in between. Both directions accept malformed input and report no error: the decoder
 * escapes a bad byte and moves on by one, and the encoder turns such an escape back into its byte
 * before it looks for other stray surrogates.
 */
#include "platform/linux/directmusic/text.h"

#include <cstdint>

namespace velmora::engine::music {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// A byte that starts no valid sequence becomes a lone low surrogate, U+DC80 to U+DCFF, which
// no valid text holds, so the way back gives the very same byte.
constexpr char32_t kEscapeBase = 0xDC00;

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
    // give 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    std::size_t need = 0;
    char32_t c = 0;
    // The lowest value a sequence of this length may carry: E0 80 AF decodes to 0x2F, below 0x800,
    // and is refused.
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3, c = b0 & 0x07, min = 0x10000;
    } else {
      appendUtf16(out, kEscapeBase + b0);
      ++i;
      continue;
    }
    // Keeps the loop from reading past the end when the last sequence is cut short.
    bool ok = bytes.size() - i > need;
    for (std::size_t k = 1; ok && k <= need; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // Only the first byte is consumed, so the ones after it are decoded afresh: E2 82 41 becomes
      // U+DCE2, U+DC82, then "A".
      appendUtf16(out, kEscapeBase + b0);
      ++i;
      continue;
    }
    appendUtf16(out, c);
    i += need + 1;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // Pairs must be tested first, or the low half of a valid one could pass for an escaped byte.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
      // Written raw, not through appendUtf8, which would encode the surrogate as three bytes.
      out.push_back(static_cast<char>(c - kEscapeBase));
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace velmora::engine::music
