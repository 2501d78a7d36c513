/*
 * Plays wave files and a piece of music through the library's exports, to the sound device or into
 * a wave file. runPlayer starts a capture if an output file is wanted, lets loadSounds and
 * loadMusic fill one Playback with what loaded, and drops from it what will not start. runLive
 * then runs that Playback to its end, and the library is shut down before the captured output
 * becomes the file. A sound that fails to load or start leaves the others playing.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "diagnose.h"
#include "modes.h"
#include "platform.h"
#include "result_names.h"
#include "status.h"
#include "text.h"
#include "wav.h"

namespace velmora::play {
namespace {

namespace fs = std::filesystem;

std::string baseName(const std::string& path) { return fs::path(path).filename().string(); }

bool isRegular(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The piece's clock: its file's tempo map for MIDI, 120 quarter notes a minute for a wave.
MusicClock clockOf(const std::string& path) {
  // A file above 16 MiB (16 << 20 = 16777216 bytes) gets the default clock without being read. If
  // file_size fails it returns the largest uintmax_t, which is over the limit too.
  constexpr std::uintmax_t kLargestMidi = 16u << 20;
  std::error_code ec;
  if (!isMidiName(path) || !isRegular(path) || fs::file_size(path, ec) > kLargestMidi)
    return MusicClock();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return MusicClock::fromMidi(bytes).value_or(MusicClock());
}

// Makes a slot for each file and loads it; what loaded goes into the playback.
bool loadSounds(const Options& options, const Api& api, Playback& playback) {
  const auto count = static_cast<std::int32_t>(options.files.size());
  const std::int32_t r = api.DSInit(count, 0, ownWindow());
  if (r == VELMORA_DSINIT_NO_DEVICE && options.out.empty()) {
    report("no sound device (DSInit with " + countOf(count, "slot", "slots") +
           " returned 1): use --out FILE.wav to write what would be heard, or "
           "SDL_AUDIODRIVER=dummy to play silently");
    return false;
  }
  if (r != VELMORA_DSINIT_READY) {
    report("DSInit with " + countOf(count, "slot", "slots") + " returned " + std::to_string(r) +
           ": " + dsInitMeaning(r));
    return false;
  }
  bool allLoaded = true;
  // The slot number is the file's index in options.files even when an earlier file failed: if file
  // 0 of 3 fails, sounds holds slots 1 and 2. runPlayer relies on this to find the file name for a
  // slot.
  for (std::int32_t slot = 0; slot < count; ++slot) {
    const std::string& file = options.files[static_cast<std::size_t>(slot)];
    const std::int32_t loaded = api.DSLoad(file.c_str(), slot);
    if (loaded != VELMORA_DSLOAD_LOADED) {
      const Diagnosis d = diagnoseWave(file);
      reportLoadFailure(file, "DSLoad into slot " + std::to_string(slot), loaded, d.cause, d.hint,
                        dsLoadMeaning(loaded));
      allLoaded = false;
      continue;
    }
    // Only a regular file is read again here: anything else could wait for a writer.
    const std::optional<WaveFormat> format = isRegular(file) ? readWaveFormat(file) : std::nullopt;
    ShownSound shown;
    shown.slot = slot;
    shown.name = baseName(file);
    // With an unknown format the block size is 0, which Playback::move takes as a sign to leave
    // the sound alone.
    shown.blockAlign = format ? loadedBlockAlign(*format) : 0;
    shown.looping = options.loop;
    playback.sounds.push_back(shown);
  }
  return allLoaded;
}

bool loadMusic(const Options& options, const Api& api, Playback& playback) {
  const std::string& file = options.music;
  std::int32_t r = api.DMInit();
  if (r != VELMORA_DMINIT_READY) {
    report(printable(file) + ": DMInit returned " + std::to_string(r) + ": " + dmInitMeaning(r));
    return false;
  }
  r = api.DMLoad(file.c_str());
  if (r != VELMORA_DMLOAD_LOADED) {
    const Diagnosis d = diagnoseMusic(file, soundFontPlaces());
    reportLoadFailure(file, "DMLoad", r, d.cause, d.hint, dmLoadMeaning(r));
    return false;
  }
  ShownMusic shown;
  shown.name = baseName(file);
  shown.clock = clockOf(file);
  shown.looping = options.loop;
  playback.music = shown;
  // A piece of 0 or 1 tick is reported but still counts as loaded; once started, Playback::update
  // ends it on its first pass.
  const std::int32_t length = api.DMLen();
  if (length <= 1) {
    // Loaded, but nothing to hear: say why, when the file tells.
    const Diagnosis d = diagnoseMusic(file, soundFontPlaces());
    report(printable(file) + ": " + (d.cause.empty() ? "" : d.cause + "; ") + "the piece is " +
           countOf(length, "tick", "ticks") + " long");
    if (!d.hint.empty()) report("  " + d.hint);
  }
  return true;
}

}  // namespace

int runPlayer(const Options& options, const Api& api) {
  // Declared before capture and so destroyed after it: the directory outlives the capture that
  // uses it. The capture has to begin before DSInit or DMInit, since it picks the output through
  // environment variables that SDL reads when it opens audio.
  TempDir temp;
  Capture capture;
  std::string error;
  if (!options.out.empty() && (!temp.create(error) || !capture.begin(temp.path(), error))) {
    report(error);
    return 1;
  }

  Playback playback(api);
  bool failed = false;
  if (!options.files.empty() && !loadSounds(options, api, playback)) failed = true;
  if (!options.music.empty() && !loadMusic(options, api, playback)) failed = true;
  if (options.verbose && options.out.empty()) reportOutput();

  for (auto it = playback.sounds.begin(); it != playback.sounds.end();) {
    const std::int32_t r = it->looping ? api.DSLoop(it->slot) : api.DSPlay(it->slot);
    if (r >= 0) {
      ++it;
      continue;
    }
    report(printable(options.files[static_cast<std::size_t>(it->slot)]) + ": " +
           (it->looping ? "DSLoop" : "DSPlay") + " returned " +
           describeResult(it->looping ? "DSLoop" : "DSPlay", r));
    failed = true;
    it = playback.sounds.erase(it);
  }
  if (playback.music && api.DMPlay() != VELMORA_DM_DONE) {
    report(printable(options.music) + ": DMPlay found no music to play");
    failed = true;
    playback.music.reset();
  }

  Ending ending = Ending::finished;
  if (!playback.sounds.empty() || playback.music) ending = runLive(playback, options.seconds, true);

  // The sounds are stopped while their slots still exist, and both Bye calls come before
  // capture.finish, so the library is shut down before the capture is converted.
  playback.stop();
  if (!options.music.empty()) api.DMBye();
  if (!options.files.empty()) api.DSBye();

  // Stopped early, the file still gets what was played.
  if (!options.out.empty()) {
    if (!capture.finish(options.out, error)) {
      report(error);
      return 1;
    }
    std::printf("wrote %s\n", printable(options.out).c_str());
  }
  // A stop by signal wins over an earlier load or start failure: Ctrl-C gives 128 + 2 = 130 even
  // if a file did not load.
  if (ending == Ending::stopped) return stoppedStatus();
  return failed ? 1 : 0;
}

}  // namespace velmora::play
