// Where the General MIDI SoundFont is found.
#pragma once

#include <string>
#include <vector>

namespace velmora::engine::music {

// The SoundFonts to play MIDI with, the first that loads to be used: the file
// VELMORA_SOUNDFONT names when it is set; else the SoundFonts among the paths of
// SDL_SOUNDFONTS (separated by ':' or ';', as SDL_mixer reads it) when that is set; else the
// directory's default-GM.sf2, then its other .sf2 files by name.
std::vector<std::string> soundFontCandidates();
// The first of them; empty when there is none.
std::string findSoundFont();

// For tests: search `directory` instead of the system's; an empty string goes back to it.
void useSoundFontDirectory(const std::string& directory);

}  // namespace velmora::engine::music
