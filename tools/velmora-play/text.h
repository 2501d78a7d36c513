// Small text helpers for what the player prints: names made safe for a terminal and fitted to
// a width, plurals, and the nearest of a list of names.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velmora::play {

// Columns the text takes on a terminal: one per character (UTF-8 lead byte or ASCII).
std::size_t displayWidth(std::string_view text);

// The text with every control character shown as '?', so that no file name can move the
// cursor or change the terminal's state.
std::string printable(std::string_view text);

// The text cut to at most `width` columns: the start and the end kept, "..." between, so
// that a file's extension and the end of its name stay visible.
std::string shortenMiddle(std::string_view text, std::size_t width);

// The same, with the character at `keep` (counted in characters) still shown: the part around
// it stays between two "...", so that names that differ only in their middle stay apart.
std::string shortenAround(std::string_view text, std::size_t width, std::size_t keep);

// Characters at the start that `a` and `b` share.
std::size_t commonPrefix(std::string_view a, std::string_view b);

// The text cut to at most `width` columns at its end.
std::string cutToWidth(std::string_view text, std::size_t width);

// "1 slot", "2 slots".
std::string countOf(long long n, std::string_view singular, std::string_view plural);

// The candidate nearest to `word` by edit distance, ignoring case; empty when none is close
// enough to be a likely typing slip.
std::string_view nearestName(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace velmora::play
