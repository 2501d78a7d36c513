/*
 * Turns positions, lengths and states already read from the library into the text of the live
 * line, and result codes into words. A sound or piece first becomes an Entry carrying a long and a
 * brief wording; layoutRows then measures the entries against the terminal and picks the wording
 * and the name length that fit. Nothing here calls the library or keeps state between calls, so
 * each redraw builds its rows afresh from the values passed in.
 */
#include "status.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "text.h"
#include "velmora.h"

namespace velmora::play {
namespace {

// Shared by the sound and the music loader, whose codes for an unreadable file do not tell these
// causes apart.
constexpr const char* kNotAWave =
    "cannot open it, it is not a RIFF WAVE file, or its format is neither PCM nor MPEG Layer-3";
// Columns a name must get before fitRow accepts a wording, and the width names are cut to when
// space runs out.
constexpr std::size_t kShortestName = 12;

// A pattern may use fewer than three values: printf ignores surplus arguments. Text beyond 95
// characters is cut off.
std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

// Rounds down, so 100% appears only once the end is reached. The 64-bit type matters: in 32 bits,
// position * 100 would overflow past about 21 million bytes.
std::string percent(std::int64_t position, std::int64_t length) {
  return length > 0 ? std::to_string(position * 100 / length) + "%" : "0%";
}

// "P.PP/L.LL s -R.RR s NN%", "P.PP/L.LL s loop" or "done L.LL s".
std::string timeText(double position, double length, bool looping, bool finished,
                     std::int64_t rawPosition, std::int64_t rawLength) {
  // Tested before looping, so an entry with both flags set reads as done.
  if (finished) return format("done %.2f s", length);
  std::string text = format("%.2f/%.2f s", position, length);
  if (looping) return text + " loop";
  // musicEntry does not cap the position at the length, so the time left is held at 0 instead of
  // turning negative.
  return text + format(" -%.2f s ", std::max(0.0, length - position)) +
         percent(rawPosition, rawLength);
}

// `keep`: the first character in which the name differs from the others, to stay in sight.
std::string fitRow(const Entry& e, std::size_t usable, std::size_t keep) {
  const std::size_t nameWidth = displayWidth(e.name);
  // With 39 usable columns, "0.50/1.00 s -0.50 s 50% 44100/88200 B" needs 38 with its space and
  // leaves 1 for the name, too few. The brief "0.50/1.00 s -0.50 s 50%" needs 24 and leaves 15, so
  // the name is shortened to 15.
  for (const std::string* text : {&e.detail, &e.brief}) {
    const std::size_t need = displayWidth(*text) + 1;
    // Keeps the unsigned subtraction below from wrapping round.
    if (need >= usable) continue;
    const std::size_t room = usable - need;
    if (nameWidth <= room) return e.name + ' ' + *text;
    if (room >= kShortestName) return shortenAround(e.name, room, keep) + ' ' + *text;
  }
  // Neither wording left enough room: the name keeps its minimum and the end of the row is lost.
  return cutToWidth(shortenAround(e.name, kShortestName, keep) + ' ' + e.brief, usable);
}

}  // namespace

Entry soundEntry(std::string_view name, const SoundView& s) {
  // A negative length counts as 0, which also keeps the clamp's bounds in order; std::clamp is
  // undefined when they are reversed.
  const std::int32_t length = std::max(s.length, 0);
  const std::int32_t position = std::clamp(s.position, 0, length);
  const std::string bytes = std::to_string(position) + "/" + std::to_string(length) + " B";
  Entry e;
  e.name = printable(name);
  if (s.bytesPerSecond > 0) {
    e.brief = timeText(position / s.bytesPerSecond, length / s.bytesPerSecond, s.looping,
                       s.finished, position, length);
    e.detail = e.brief + ' ' + (s.finished ? std::to_string(length) + " B" : bytes);
    e.length = format("%.2f s, ", length / s.bytesPerSecond) + std::to_string(length) + " B";
  } else {
    e.brief = s.finished  ? std::string("done")
              : s.looping ? std::string("loop")
                          : percent(position, length);
    e.detail = (s.finished ? std::to_string(length) + " B" : bytes) + ' ' + e.brief;
    e.length = std::to_string(length) + " B";
  }
  // Added to both wordings so that it survives on a narrow terminal: -300 gives " vol -3 dB".
  if (s.volume != 0) {
    const std::string volume = format(" vol %.0f dB", s.volume / 100.0);
    e.detail += volume;
    e.brief += volume;
  }
  return e;
}

Entry musicEntry(std::string_view name, const PieceView& p) {
  const std::int32_t length = std::max(p.length, 0);
  const std::int32_t position = std::max(p.position, 0);
  Entry e;
  e.name = printable(name);
  // The seconds come ready-made from the caller, while the percentage is worked out from ticks.
  e.brief = timeText(p.positionSeconds, p.lengthSeconds, p.looping, p.finished, position, length);
  e.detail = e.brief + ' ' + (p.finished ? "" : std::to_string(position) + "/") +
             std::to_string(length) + " ticks";
  e.length = format("%.2f s, ", p.lengthSeconds) + std::to_string(length) + " ticks";
  return e;
}

std::vector<std::string> layoutRows(const std::vector<Entry>& entries, std::size_t columns,
                                    std::size_t maxRows) {
  // Widths of 0 and 1 both give 1, as the unsigned subtraction would wrap at 0.
  const std::size_t usable = columns > 1 ? columns - 1 : 1;
  maxRows = std::max<std::size_t>(maxRows, 1);
  std::string oneRow;
  for (const Entry& e : entries) {
    if (!oneRow.empty()) oneRow += " | ";
    oneRow += e.name + ' ' + e.detail;
  }
  if (displayWidth(oneRow) <= usable) return {oneRow};
  // With a single row there is no place for a count, so entries past the edge vanish unannounced.
  if (maxRows == 1) {
    std::string briefRow;
    for (const Entry& e : entries) {
      if (!briefRow.empty()) briefRow += " | ";
      briefRow += shortenMiddle(e.name, kShortestName) + ' ' + e.brief;
    }
    return {cutToWidth(briefRow, usable)};
  }
  // One row is held back for the count: 10 entries in 4 rows show 3 and "... and 7 more".
  const std::size_t shown = entries.size() <= maxRows ? entries.size() : maxRows - 1;
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < shown; ++i) {
    std::size_t keep = 0;
    // Compares with hidden entries too. "step-left.wav" beside "step-right.wav" shares "step-", so
    // shortening keeps the part after it in view.
    for (std::size_t j = 0; j < entries.size(); ++j) {
      if (j != i) keep = std::max(keep, commonPrefix(entries[i].name, entries[j].name));
    }
    rows.push_back(fitRow(entries[i], usable, keep));
  }
  if (shown < entries.size())
    rows.push_back(
        cutToWidth("... and " + std::to_string(entries.size() - shown) + " more", usable));
  return rows;
}

std::string keysRow(bool paused, bool transport, std::size_t columns) {
  // Ordered from longest to shortest, since the first wording that fits is taken. size() counts
  // bytes, so the wordings must stay ASCII for it to equal columns.
  static constexpr std::string_view kPlaying[] = {
      "space pause | left/right -/+1 s | up/down sounds' volume +/-3 dB | q quit",
      "space pause | left/right 1 s | up/down sounds' vol | q quit",
      "space pause | arrows: sounds | q quit",
      "space pause | q quit",
  };
  static constexpr std::string_view kPaused[] = {
      "paused: space resumes | left/right -/+1 s | up/down sounds' volume | q quit",
      "paused: space resumes | arrows: sounds | q quit",
      "paused: space | arrows: sounds | q quit",
      "paused | q quit",
  };
  static constexpr std::string_view kQuitOnly[] = {"q quits"};
  const std::size_t usable = columns > 1 ? columns - 1 : 1;
  using Wordings = std::span<const std::string_view>;
  const Wordings wordings = !transport ? Wordings(kQuitOnly)
                            : paused   ? Wordings(kPaused)
                                       : Wordings(kPlaying);
  for (std::string_view wording : wordings)
    if (wording.size() <= usable) return std::string(wording);
  // Reached below the shortest wording: "space pause | q quit" has 20 characters and so needs 21
  // columns.
  return cutToWidth("q quit", usable);
}

// For failures only: success has no case and would read as unexpected, as in the three functions
// below.
std::string dsInitMeaning(std::int32_t result) {
  switch (result) {
    case VELMORA_DSINIT_NO_DEVICE: return "no sound device (creating the sound device failed)";
    case VELMORA_DSINIT_NO_PRIMARY_BUFFER: return "creating the primary sound buffer failed";
    case VELMORA_DSINIT_NO_SLOT_TABLE: return "no memory for a table of that many slots";
    default: return "unexpected result";
  }
}

std::string dsLoadMeaning(std::int32_t result) {
  switch (result) {
    case VELMORA_DSLOAD_NOT_READ: return kNotAWave;
    case VELMORA_DSLOAD_NO_BUFFER: return "creating its sound buffer failed";
    case VELMORA_DSLOAD_NOT_WRITTEN: return "locking its sound buffer failed";
    default: return "unexpected result";
  }
}

std::string dmInitMeaning(std::int32_t result) {
  switch (result) {
    case VELMORA_DMINIT_FAILED:
      return "the music service could not be set up (no output, or no performance)";
    default: return "unexpected result";
  }
}

std::string dmLoadMeaning(std::int32_t result) {
  switch (result) {
    case VELMORA_DMLOAD_REFUSED: return "the music service refused it";
    case VELMORA_DMLOAD_NOT_READ: return kNotAWave;
    default: return "unexpected result";
  }
}

}  // namespace velmora::play
