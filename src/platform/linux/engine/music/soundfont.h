// Where the General MIDI SoundFont is found.
#pragma once

#include <string>

namespace velmora::portable::music {

// The directory's default-GM.sf2, else its first other .sf2 file by name; empty when there is
// none that can be read.
std::string findSoundFont();

// For tests: search `directory` instead of the system's; an empty string goes back to it.
void useSoundFontDirectory(const std::string& directory);

}  // namespace velmora::portable::music
