#include "status.h"

#include <cstdio>

#include "results.h"

namespace velmora::play {
namespace {

constexpr const char* kNotAWave =
    "cannot open it, it is not a RIFF WAVE file, or its format is neither PCM nor MPEG Layer-3";

}  // namespace

std::string slotStatus(std::string_view name, std::int32_t position, std::int32_t length,
                       std::int32_t rate, std::uint32_t blockAlign) {
  std::string text(name);
  text += ' ' + std::to_string(position) + '/' + std::to_string(length) + " B";
  double bytesPerSecond = static_cast<double>(rate) * blockAlign;
  if (bytesPerSecond > 0) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, " %.2f/%.2f s", position / bytesPerSecond,
                  length / bytesPerSecond);
    text += seconds;
  }
  return text;
}

std::string musicStatus(std::string_view name, std::int32_t position, std::int32_t length) {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, " %.2f/%.2f s", position / kTicksPerSecond,
                length / kTicksPerSecond);
  return std::string(name) + ' ' + std::to_string(position) + '/' + std::to_string(length) +
         " ticks" + seconds;
}

std::string dsInitMeaning(std::int32_t result) {
  switch (result) {
    case results::DSInit::kNoDevice: return "no sound device (creating the sound device failed)";
    case results::DSInit::kNoPrimaryBuffer: return "creating the primary sound buffer failed";
    case results::DSInit::kNoSlotTable: return "no memory for a table of that many slots";
    default: return "unexpected result";
  }
}

std::string dsLoadMeaning(std::int32_t result) {
  switch (result) {
    case results::DSLoad::kNotRead: return kNotAWave;
    case results::DSLoad::kNoBuffer: return "creating its sound buffer failed";
    case results::DSLoad::kNotLocked: return "locking its sound buffer failed";
    default: return "unexpected result";
  }
}

std::string dmInitMeaning(std::int32_t result) {
  switch (result) {
    case results::DMInit::kFailed: return "the music service could not be set up (no output, or no performance)";
    default: return "unexpected result";
  }
}

std::string dmLoadMeaning(std::int32_t result) {
  switch (result) {
    case results::DMLoad::kRefused: return "the music service refused it (not music it can play; for MIDI, perhaps no SoundFont is installed)";
    case results::DMLoad::kNotRead: return kNotAWave;
    default: return "unexpected result";
  }
}

std::string hex32(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace velmora::play
