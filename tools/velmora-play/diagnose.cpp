/*
 * Works out in words why a file would not load or play, and whether an output name may be written.
 * The two diagnose functions run their checks from the outside in: the file system, a trial open,
 * the header, then the format and data, returning at the first check that finds a cause. Later
 * checks rely on earlier ones, so the order matters: opening follows the file type test, and the
 * format is read once it is known to be there. Music adds the name rule and the search for a
 * SoundFont. The helpers build the causes and the shell commands offered as hints.
 */
#include "diagnose.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "text.h"
#include "wav.h"

namespace velmora::play {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kMpegLayer3 = 85;
// A header with this tag is refused by unplayable whatever its sub-format, so even PCM wrapped
// this way gets a hint to convert it.
constexpr std::uint16_t kExtensible = 0xFFFE;

// The suffix must be given in lower case, since only the text is folded: "SONG.WAV" matches
// ".wav", but nothing would match ".WAV".
bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(
      suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
      [](char lowered, char c) { return lowered == std::tolower(static_cast<unsigned char>(c)); });
}

// A name as a shell reads it back: quoted when it holds anything but the plainest characters.
std::string shellWord(const std::string& word) {
  // An empty word counts as not plain, so it comes out as a pair of quotes instead of vanishing
  // from the command.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-/+,:=", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the name closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Builds a sox command whose output never has the input's name when that ends in ".wav" in any
// case: a.wav gives a-16bit.wav, while a.flac gives a.wav. More than two channels are mixed down
// with "-c 2", because unplayable accepts PCM with one or two.
std::string convertHint(const std::string& path, std::uint16_t channels) {
  fs::path out(path);
  const bool wave = endsWithNoCase(path, ".wav");
  out.replace_filename(out.stem().string() + (wave ? "-16bit.wav" : ".wav"));
  return "convert it to 16-bit PCM: sox " + shellWord(path) + " -b 16 -e signed-integer " +
         (channels > 2 ? "-c 2 " : "") + shellWord(out.string());
}

// A name missing, or naming something other than a regular file; nullopt for a regular file.
// Only the file system is asked: nothing is opened.
std::optional<Diagnosis> notARegularFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // The status follows symbolic links, so a link whose target is gone looks just like a missing
  // file here. The link itself has to be asked about separately to tell the two apart.
  if (!fs::exists(status)) {
    std::error_code linkError;
    if (fs::is_symlink(fs::symlink_status(path, linkError))) {
      return Diagnosis{"is a symbolic link to a file that does not exist", ""};
    }
    // These two errors just mean that the name, or a directory on the way to it, is not there.
    // Other errors, such as a directory that may not be searched, keep the system's own text.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      return Diagnosis{"cannot be looked at: " + ec.message(), ""};
    }
    return Diagnosis{"no such file", ""};
  }
  switch (status.type()) {
    case fs::file_type::regular: return std::nullopt;
    case fs::file_type::directory: return Diagnosis{"is a directory, not a file", ""};
    case fs::file_type::fifo: return Diagnosis{"is a FIFO (named pipe), not a regular file", ""};
    case fs::file_type::character:
    case fs::file_type::block: return Diagnosis{"is a device, not a regular file", ""};
    case fs::file_type::socket: return Diagnosis{"is a socket, not a regular file", ""};
    default: return Diagnosis{"is not a regular file", ""};
  }
}

// Opens the file just to learn whether that is possible. Call it after notARegularFile, because
// opening a FIFO for reading waits for a writer.
std::optional<Diagnosis> unreadable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) {
    std::fclose(file);
    return std::nullopt;
  }
  return Diagnosis{std::string("cannot be opened: ") + std::strerror(errno), ""};
}

// Null stands for a tag without a name here, which describeTag then shows by number alone.
const char* tagName(std::uint16_t tag) {
  switch (tag) {
    case 0x0001: return "PCM";
    case 0x0002: return "Microsoft ADPCM";
    case 0x0003: return "IEEE float";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG Layer 1 or 2";
    case 0x0055: return "MPEG Layer-3";
    case 0x2000: return "AC-3";
    default: return nullptr;
  }
}

// Starts with a comma, as it is meant to be appended to the name of a format. A bit count of 0 is
// left out.
std::string channelsAndBits(const WaveFormat& f) {
  std::string text = ", " + countOf(f.channels, "channel", "channels");
  if (f.bits != 0) text += ", " + std::to_string(f.bits) + "-bit";
  return text;
}

// The number is printed in decimal: 0x0011 gives "format tag 17 (IMA ADPCM)".
std::string describeTag(std::uint16_t tag) {
  const char* name = tagName(tag);
  return "format tag " + std::to_string(tag) +
         (name != nullptr ? std::string(" (") + name + ")" : "");
}

// What the library cannot play in this format, or empty when it can.
std::string unplayable(const WaveInspection& w) {
  // The format must be present; diagnoseWave tests for it before it calls this.
  const WaveFormat& f = *w.format;
  if (f.tag == kExtensible) {
    std::string text = "WAVE_FORMAT_EXTENSIBLE" + channelsAndBits(f);
    if (w.subFormat != 0) text += ", sub-format " + describeTag(w.subFormat);
    return text;
  }
  if (f.tag == kPcm) {
    const bool channelsOk = f.channels == 1 || f.channels == 2;
    const bool bitsOk = f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
    if (!channelsOk || !bitsOk)
      return std::to_string(f.bits) + "-bit PCM, " + countOf(f.channels, "channel", "channels");
    if (f.rate == 0) return "PCM at 0 samples a second";
    // For 16-bit stereo the block align must be 2 * 16 / 8 = 4. The bit counts let through above
    // are multiples of 8, so the division leaves no remainder.
    if (f.blockAlign != f.channels * f.bits / 8) {
      return "PCM whose block align " + std::to_string(f.blockAlign) +
             " is not channels x bits / 8 (" + std::to_string(f.channels * f.bits / 8) + ")";
    }
    return "";
  }
  // Layer-3 passes as a format. diagnoseWave comes back to it once the data chunk has been
  // checked.
  if (f.tag == kMpegLayer3) return "";
  return describeTag(f.tag) + channelsAndBits(f);
}

// Names what a file that is not RIFF/WAVE looks like from its first bytes.
Diagnosis notAWave(const std::string& path, const std::string& head) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return head.compare(at, magic.size(), magic) == 0;
  };
  // The channel count of such a file is not known here; passing 2 keeps "-c 2" out of the command.
  const std::string convert = convertHint(path, 2);
  // The form type sits in bytes 8 to 11, after "RIFF" and the size. With fewer than 12 bytes there
  // is no form to quote, and the general answer at the end is given.
  if (starts("RIFF") && head.size() >= 12) {
    return {"is a RIFF file of form \"" + printable(head.substr(8, 4)) + "\", not a WAVE file", ""};
  }
  if (starts("RIFX")) return {"is a big-endian RIFF file (RIFX), not a RIFF WAVE file", convert};
  if (starts("RF64")) return {"is an RF64 wave, not a RIFF WAVE file", convert};
  if (starts("MThd"))
    return {"is a MIDI file, not a wave file",
            "play it as music: velmora-play --music " + shellWord(path)};
  // Matches either an ID3 tag or the eleven set bits that begin an MPEG audio frame: 0xFF, then a
  // byte whose top three bits are set, such as 0xFB.
  if (starts("ID3") || (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
                        (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0)) {
    // sox has no MP3 handler on Debian 12; ffmpeg keeps the stream as it is, inside a WAVE.
    fs::path out(path);
    out.replace_extension(".wav");
    return {"is an MPEG audio (MP3) file without a RIFF WAVE header",
            "wrap it in a WAVE file: ffmpeg -i " + shellWord(path) + " -c:a copy -f wav " +
                shellWord(out.string())};
  }
  if (starts("OggS")) return {"is an Ogg file, not a RIFF WAVE file", convert};
  if (starts("fLaC")) return {"is a FLAC file, not a RIFF WAVE file", convert};
  if (starts("FORM") && (starts("AIFF", 8) || starts("AIFC", 8)))
    return {"is an AIFF file, not a RIFF WAVE file", convert};
  return {"is not a RIFF WAVE file (it does not start with \"RIFF\" and \"WAVE\")", ""};
}

// A regular file that starts as a SoundFont does: RIFF, a size, "sfbk".
bool isSoundFont(const fs::path& path) {
  std::error_code ec;
  // Tested before the open, since the path may come from the environment and could name a FIFO, on
  // which the open would wait.
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  char head[12] = {};
  // The read fails on a file shorter than 12 bytes, which makes the answer false before any
  // comparison.
  return in.read(head, sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "sfbk", 4) == 0;
}

// Looks at the directory's own entries, without going into subdirectories. The extension must be
// lower-case ".sf2" and the content must match too. A directory that is missing or cannot be read
// sets the error code and counts as holding none.
bool holdsSoundFont(const std::string& directory) {
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".sf2" && isSoundFont(it->path())) return true;
  }
  return false;
}

// Why no SoundFont could be had, or nullopt when one is there to be had.
std::optional<Diagnosis> noSoundFont(const SoundFontPlaces& places) {
  const std::string install = "install one (sudo apt-get install " +
                              std::string(kSoundFontPackage) +
                              "), or set VELMORA_SOUNDFONT=/path/to/file.sf2";
  // When this is set it decides alone: a bad value is reported even if the other places hold a
  // usable SoundFont.
  if (!places.own.empty()) {
    std::error_code ec;
    if (!fs::exists(places.own, ec))
      return Diagnosis{"VELMORA_SOUNDFONT names " + places.own + ", which does not exist",
                       "set VELMORA_SOUNDFONT to a General MIDI .sf2 file, or unset it"};
    if (!isSoundFont(places.own))
      return Diagnosis{"VELMORA_SOUNDFONT names " + places.own + ", which is not a SoundFont",
                       "set VELMORA_SOUNDFONT to a General MIDI .sf2 file, or unset it"};
    return std::nullopt;
  }
  // Walks the semicolon-separated list and stops at the first SoundFont. For "a;;b" the pieces are
  // [0,1), [2,2) and [3,4); the empty one is skipped, and from becomes 5, past the size of 4,
  // which ends the loop. Without the min, a last piece with no semicolon after it would end at
  // npos.
  for (std::size_t from = 0; from <= places.sdl.size() && !places.sdl.empty();) {
    const std::size_t to = std::min(places.sdl.find(';', from), places.sdl.size());
    if (to > from && isSoundFont(places.sdl.substr(from, to - from))) return std::nullopt;
    from = to + 1;
  }
  if (holdsSoundFont(places.directory)) return std::nullopt;
  std::string where = "VELMORA_SOUNDFONT is not set, ";
  if (!places.sdl.empty()) where += "SDL_SOUNDFONTS names none, ";
  return Diagnosis{"no SoundFont to play MIDI with (" + where + "and " + places.directory +
                       " holds no .sf2 file)",
                   install};
}

// Replaces the last extension, or adds one where there is none: song.MID becomes song.mid.
std::string replaceExtension(const std::string& path, const char* extension) {
  fs::path p(path);
  p.replace_extension(extension);
  return p.string();
}

}  // namespace

// The length test keeps size() - 4 from wrapping around on shorter names.
bool isMidiName(std::string_view path) {
  return path.size() >= 4 && path.substr(path.size() - 4) == ".mid";
}

Diagnosis diagnoseWave(const std::string& path) {
  if (auto d = notARegularFile(path)) return *d;
  if (auto d = unreadable(path)) return *d;
  const WaveInspection w = inspectWave(path);
  if (w.fileSize == 0) return {"is empty (0 bytes)", ""};
  if (!w.riffWave) return notAWave(path, w.head);
  // formatSize without format means that the chunk was found but was too short, so the two cases
  // get different causes.
  if (!w.formatSize) return {"has no format chunk (\"fmt \")", ""};
  if (!w.format)
    return {
        "has a format chunk of " + std::to_string(*w.formatSize) + " bytes, too short for a format",
        ""};
  if (const std::string format = unplayable(w); !format.empty()) {
    return {"holds a format it cannot play: " + format, convertHint(path, w.format->channels)};
  }
  if (!w.dataSize) return {"holds no sound data (no \"data\" chunk)", ""};
  if (*w.dataSize == 0) return {"holds no sound data (its \"data\" chunk is empty)", ""};
  // The header, format and data have all passed by now, so what remains for a refused Layer-3 file
  // is the conversion itself.
  if (w.format->tag == kMpegLayer3) {
    return {"holds MPEG Layer-3 data that could not be converted to PCM",
            convertHint(path, w.format->channels)};
  }
  // An empty cause tells the caller that these checks found nothing wrong.
  return {};
}

Diagnosis diagnoseMusic(const std::string& path, const SoundFontPlaces* soundFonts) {
  if (auto d = notARegularFile(path)) return *d;
  if (auto d = unreadable(path)) return *d;
  // A name that is not taken as MIDI is read as a wave. Before the wave checks, two likely mix-ups
  // are caught: ".mid" in another case, and MIDI content under some other name. Either is cured by
  // renaming, which the wave checks could not suggest.
  if (!isMidiName(path)) {
    const WaveInspection w = inspectWave(path);
    if (endsWithNoCase(path, ".mid")) {
      return {"its name ends in \"" + path.substr(path.size() - 4) +
                  "\": only a name ending in a lower-case \".mid\" is loaded as MIDI, so it was "
                  "read as a wave file",
              "rename it to " + shellWord(replaceExtension(path, ".mid"))};
    }
    if (w.head.compare(0, 4, "MThd") == 0) {
      return {
          "is a MIDI file, but only a name ending in \".mid\" is loaded as MIDI; any other is read "
          "as a wave file",
          "rename it to " + shellWord(replaceExtension(path, ".mid"))};
    }
    return diagnoseWave(path);
  }

  std::ifstream in(path, std::ios::binary);
  char bytes[14] = {};
  in.read(bytes, sizeof bytes);
  // Keeps just the bytes that were read, so a file shorter than 14 bytes is not padded with zeros
  // that look like content.
  const std::string head(bytes, static_cast<std::size_t>(in.gcount()));
  if (head.empty()) return {"is empty (0 bytes)", ""};
  if (head.compare(0, 4, "MThd") != 0) {
    if (head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0) {
      return {"is a wave file, but its name ends in \".mid\", so it is loaded as MIDI",
              "rename it to " + shellWord(replaceExtension(path, ".wav"))};
    }
    return {"is not a Standard MIDI File (it does not start with \"MThd\")", ""};
  }
  // A null pointer skips the format test as well as the SoundFont search.
  if (soundFonts != nullptr) {
    // The format is a big-endian number in bytes 8 and 9: 00 02 gives 0 << 8 | 2 = 2, which is
    // refused. A header too short to hold it gives -1, which passes the test below.
    const int format = head.size() >= 10 ? static_cast<unsigned char>(head[8]) << 8 |
                                               static_cast<unsigned char>(head[9])
                                         : -1;
    if (format > 1)
      return {"is a MIDI file of format " + std::to_string(format) +
                  "; only formats 0 and 1 are played",
              ""};
    if (auto d = noSoundFont(*soundFonts)) return *d;
  }
  return {};
}

std::string refuseOutput(const std::string& out, const std::vector<std::string>& inputs,
                         bool force) {
  std::error_code ec;
  for (const std::string& input : inputs) {
    std::error_code sameError;
    // The first test finds one existing file under two names, such as a hard link. The second
    // compares resolved paths, so it also works for names that do not exist yet, such as a.wav and
    // ./a.wav.
    const bool same =
        fs::equivalent(input, out, sameError) ||
        fs::weakly_canonical(input, sameError) == fs::weakly_canonical(out, sameError);
    if (same) {
      std::string refusal = "--out " + out;
      refusal += " is also a file to play (" + input + "); write to another file";
      return refusal;
    }
  }
  const fs::file_status status = fs::status(out, ec);
  if (fs::exists(status)) {
    if (fs::is_directory(status))
      return "--out " + out + " is a directory; --out needs a file name";
    if (!fs::is_regular_file(status)) return "--out " + out + " is not a regular file";
    // force lifts this one refusal. An output that is also an input, a directory or another
    // special file is still refused. The header is read here because the file is now known to be a
    // regular one.
    if (!force && !inspectWave(out).fromPlayer) {
      return out +
             " already exists and was not written by velmora-play: choose another name, or add "
             "--force to replace it";
    }
    return "";
  }
  fs::path parent = fs::path(out).parent_path();
  // A bare file name has no parent path and means the current directory. Missing directories are
  // reported, not created.
  if (parent.empty()) parent = ".";
  if (!fs::is_directory(parent, ec))
    return "cannot write " + out + ": there is no directory " + parent.string();
  return "";
}

}  // namespace velmora::play
