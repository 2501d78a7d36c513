// What is wrong with a file the library would not load, worked out by the player itself from
// the file system and the file's header, and what to do about it. Nothing here blocks on a
// FIFO or a device: a file is opened only once it is known to be a regular one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::play {

struct Diagnosis {
  std::string cause;  // empty when nothing wrong was found
  std::string hint;   // what to do; may be empty
};

// Where the Linux library looks for a General MIDI SoundFont, and the package that puts one there.
inline constexpr const char* kSoundFontDirectory = "/usr/share/sounds/sf2";
inline constexpr const char* kSoundFontPackage = "timgm6mb-soundfont";

// The places the Linux library takes a SoundFont from, in its order: the file VELMORA_SOUNDFONT
// names (when set, the only one), the semicolon-separated paths of SDL_SOUNDFONTS, a directory.
struct SoundFontPlaces {
  std::string own;  // VELMORA_SOUNDFONT; empty when unset
  std::string sdl;  // SDL_SOUNDFONTS; empty when unset
  std::string directory = kSoundFontDirectory;
};

// The library's own rule: a name ending in ".mid", in lower case, is MIDI; any other is a wave.
bool isMidiName(std::string_view path);

// A file DSLoad (or a wave DMLoad) refused.
Diagnosis diagnoseWave(const std::string& path);

// A file DMLoad refused. `soundFonts` null: the platform needs no SoundFont.
Diagnosis diagnoseMusic(const std::string& path, const SoundFontPlaces* soundFonts);

// Why velmora-play must not write `out`, or empty when it may: it is one of the inputs, not a
// regular file, or an existing file that velmora-play did not write (unless `force`).
std::string refuseOutput(const std::string& out, const std::vector<std::string>& inputs,
                         bool force);

}  // namespace velmora::play
