// Texts the player prints: the entries of the live line, how they fit a terminal, and what a
// result code means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::play {

// One sound or piece of music as the live line shows it.
struct Entry {
  std::string name;    // printable
  std::string detail;  // position, remaining time, share played, state; bytes or ticks last
  std::string brief;   // the same without the bytes or ticks, for a narrow terminal
  std::string length;  // its whole length, for the line printed when it starts
};

struct SoundView {
  std::int32_t position = 0;  // bytes, as DSGetPos answers
  std::int32_t length = 0;    // bytes, as DSGetLen answers
  double bytesPerSecond = 0;  // 0 when the file's format is unknown
  bool looping = false;
  bool finished = false;    // a one-shot that played to its end
  std::int32_t volume = 0;  // hundredths of a decibel, as DSGetVol answers
};
Entry soundEntry(std::string_view name, const SoundView& sound);

struct PieceView {
  std::int32_t position = 0;  // music time, as DMPos answers
  std::int32_t length = 0;    // music time, as DMLen answers
  double positionSeconds = 0;
  double lengthSeconds = 0;
  bool looping = false;
  bool finished = false;  // it made its one pass
};
Entry musicEntry(std::string_view name, const PieceView& piece);

// The rows of the live line on a terminal `columns` wide, at most `maxRows` of them (at least
// 1): every entry on one row when they fit, else a row for each with its name shortened as it
// must be, and the last row saying how many did not fit. No row reaches the last column, so
// the terminal never wraps one.
std::vector<std::string> layoutRows(const std::vector<Entry>& entries, std::size_t columns,
                                    std::size_t maxRows);

// The row of keys above the live line on a terminal `columns` wide: the longest wording that
// fits before the last column, each one keeping "q quit". `transport`: every key works, else
// only q.
std::string keysRow(bool paused, bool transport, std::size_t columns);

std::string dsInitMeaning(std::int32_t result);
std::string dsLoadMeaning(std::int32_t result);
std::string dmInitMeaning(std::int32_t result);
std::string dmLoadMeaning(std::int32_t result);

}  // namespace velmora::play
