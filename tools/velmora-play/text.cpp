/*
 * Measures and cuts text in whole UTF-8 characters, masks control bytes and compares names. The
 * cutting functions count columns with displayWidth and turn a column into a byte offset with
 * offsetOfColumn, so well-formed text is cut between characters. shortenAround falls back to
 * shortenMiddle, which falls back to cutToWidth when three dots leave no room for text.
 */
#include "text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace velmora::play {
namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset after the first `columns` characters of `text`.
std::size_t offsetOfColumn(std::string_view text, std::size_t columns) {
  // Stops on the lead byte of the character at index `columns`, so the bytes before it stay with
  // their own character: "aéb" with 2 columns gives 3. Shorter text gives text.size().
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if (isContinuation(text[i])) continue;
    if (seen++ == columns) break;
  }
  return i;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Levenshtein distance over bytes in a single row; `diagonal` holds the upper-left cell, which
// row[j] would otherwise have overwritten.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t change = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, change});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); }));
}

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

std::string shortenMiddle(std::string_view text, std::size_t width) {
  const std::size_t have = displayWidth(text);
  if (have <= width) return std::string(text);
  if (width <= 3) return cutToWidth(text, width);
  const std::size_t tail = (width - 3) / 2;
  // An odd column goes to the head: width 10 gives head 4, dots 3, tail 3.
  const std::size_t head = width - 3 - tail;
  std::string out(text.substr(0, offsetOfColumn(text, head)));
  out += "...";
  out += text.substr(offsetOfColumn(text, have - tail));
  return out;
}

std::string shortenAround(std::string_view text, std::size_t width, std::size_t keep) {
  const std::size_t have = displayWidth(text);
  const std::size_t tail = width > 3 ? (width - 3) / 2 : 0;
  const std::size_t head = width > 3 ? width - 3 - tail : 0;
  // have <= width is tested first so that have - tail cannot wrap. A kept character inside head or
  // tail shows with the plain cut anyway.
  if (have <= width || width < 12 || keep < head || keep >= have - tail)
    return shortenMiddle(text, width);
  // head ... middle ... tail, the middle starting just before the character kept
  const std::size_t start = (width - 6) / 4;
  const std::size_t end = (width - 6) / 3;
  // Width 20 leaves 14 columns beside six dots: start 3, end 4, middle 7.
  const std::size_t middle = width - 6 - start - end;
  const std::size_t from = std::max(start, keep > 0 ? keep - 1 : 0);
  // With 30 characters, width 20 and keep 21, from is 20 and 20 + 7 passes 26: a head of 7, the
  // dots and the last 10 characters fill the width.
  if (from + middle >= have - end) {
    // The middle runs into the tail: one "..." before both.
    std::string out(text.substr(0, offsetOfColumn(text, width - 3 - (have - from))));
    return out + "..." + std::string(text.substr(offsetOfColumn(text, from)));
  }
  std::string out(text.substr(0, offsetOfColumn(text, start)));
  out += "...";
  out += text.substr(offsetOfColumn(text, from),
                     offsetOfColumn(text, from + middle) - offsetOfColumn(text, from));
  out += "...";
  out += text.substr(offsetOfColumn(text, have - end));
  return out;
}

std::size_t commonPrefix(std::string_view a, std::string_view b) {
  // Bytes can match halfway into a character: é and è share their first byte, which must not
  // count.
  std::size_t bytes = 0;
  while (bytes < a.size() && bytes < b.size() && a[bytes] == b[bytes]) ++bytes;
  // Back to the start of a character that differs.
  while (bytes > 0 && bytes < a.size() && isContinuation(a[bytes])) --bytes;
  return displayWidth(a.substr(0, bytes));
}

std::string cutToWidth(std::string_view text, std::size_t width) {
  return std::string(text.substr(0, offsetOfColumn(text, width)));
}

std::string countOf(long long n, std::string_view singular, std::string_view plural) {
  return std::to_string(n) + ' ' + std::string(n == 1 ? singular : plural);
}

std::string_view nearestName(std::string_view word, std::span<const std::string_view> candidates) {
  std::string_view best;
  std::size_t bestDistance = 0;
  for (std::string_view candidate : candidates) {
    const std::size_t d = editDistance(word, candidate);
    // On equal distances the earlier candidate stays.
    if (best.empty() || d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  // A slip of a few letters, not a different word.
  const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
  // Words of up to 8 bytes may be off by 2, one of 12 by 4. The view returned points into the
  // candidate's own characters.
  return bestDistance <= allowed ? best : std::string_view{};
}

}  // namespace velmora::play
