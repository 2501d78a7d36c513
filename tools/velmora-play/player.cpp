#include <filesystem>

#include "modes.h"
#include "platform.h"
#include "results.h"
#include "status.h"
#include "wav.h"

namespace velmora::play {
namespace {

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

int runPlayer(const Options& options, const Api& api) {
  TempDir temp;
  Capture capture;
  std::string error;
  if (!options.out.empty() && (!temp.create(error) || !capture.begin(temp.path(), error))) {
    report(error);
    return 1;
  }

  bool failed = false;
  bool soundOpen = false;
  LiveLine line(api);
  std::vector<bool> oneShot;

  if (!options.files.empty()) {
    auto count = static_cast<std::int32_t>(options.files.size());
    std::int32_t r = api.DSInit(count, 0, ownWindow());
    soundOpen = true;
    if (r != results::DSInit::kReady) {
      report("DSInit with " + std::to_string(count) + " slots returned " + std::to_string(r) + ": " +
             dsInitMeaning(r));
      failed = true;
    } else {
      for (std::int32_t slot = 0; slot < count; ++slot) {
        const std::string& file = options.files[static_cast<std::size_t>(slot)];
        r = api.DSLoad(file.c_str(), slot);
        if (r != results::DSLoad::kLoaded) {
          report(file + ": DSLoad into slot " + std::to_string(slot) + " returned " + std::to_string(r) +
                 ": " + dsLoadMeaning(r));
          failed = true;
          continue;
        }
        std::optional<WaveFormat> format = readWaveFormat(file);
        line.slots.push_back({slot, baseName(file), format ? loadedBlockAlign(*format) : 0});
      }
    }
  }

  bool musicOpen = false;
  bool musicPlaying = false;
  if (!options.music.empty()) {
    std::int32_t r = api.DMInit();
    musicOpen = true;
    if (r != results::DMInit::kReady) {
      report(options.music + ": DMInit returned " + std::to_string(r) + ": " + dmInitMeaning(r));
      failed = true;
    } else if ((r = api.DMLoad(options.music.c_str())) != results::DMLoad::kLoaded) {
      report(options.music + ": DMLoad returned " + std::to_string(r) + ": " + dmLoadMeaning(r));
      failed = true;
    } else {
      musicPlaying = true;
      line.musicName = baseName(options.music);
    }
  }

  for (const ShownSlot& s : line.slots) {
    std::int32_t r = options.loop ? api.DSLoop(s.slot) : api.DSPlay(s.slot);
    if (r < 0) {
      report(options.files[static_cast<std::size_t>(s.slot)] + ": " + (options.loop ? "DSLoop" : "DSPlay") +
             " returned " + hex32(r));
      failed = true;
    }
  }
  if (musicPlaying && api.DMPlay() != results::DMTransport::kDone) {
    report(options.music + ": DMPlay found no music to play");
    failed = true;
    musicPlaying = false;
  }

  if (!line.slots.empty() || musicPlaying) {
    std::int32_t lastTick = 0;
    bool musicDone = !musicPlaying;
    runLive(line, options.seconds, [&](double) {
      bool soundsDone = true;
      for (const ShownSlot& s : line.slots) {
        if (options.loop || api.DSStatus(s.slot) != 0) soundsDone = false;
      }
      if (!musicDone) {
        // One pass: the position comes back to the start, or reaches the length.
        std::int32_t tick = api.DMPos();
        std::int32_t length = api.DMLen();
        if (tick < lastTick || (length > 1 && tick >= length)) musicDone = true;
        lastTick = tick;
      }
      return !(soundsDone && musicDone);
    });
    line.finish();
  }

  for (const ShownSlot& s : line.slots) api.DSStop(s.slot);
  if (musicPlaying) api.DMStop();
  if (musicOpen) api.DMBye();
  if (soundOpen) api.DSBye();

  if (!options.out.empty()) {
    if (!capture.finish(options.out, error)) {
      report(error);
      return 1;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace velmora::play
