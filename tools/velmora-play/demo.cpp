#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "modes.h"
#include "platform.h"
#include "results.h"
#include "status.h"
#include "tune.h"
#include "wav.h"

namespace velmora::play {
namespace {

// The demo's phases at full length, in seconds; --seconds scales them down together.
constexpr double kChime = 2.6;  // the chime's 2.5 seconds and a moment to end on its own
constexpr double kTone = 4.0;
constexpr double kMusic = kTuneQuarters / 2.0;  // the tune runs at 120 quarter notes a minute

constexpr const char* kFallbackFile = "velmora-demo.wav";

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int runDemo(const Options& options, const Api& api) {
  TempDir temp;
  std::string error;
  if (!temp.create(error)) {
    report(error);
    return 1;
  }
  const std::string chime = (temp.path() / "chime.wav").string();
  const std::string tone = (temp.path() / "tone.wav").string();
  const std::string tune = (temp.path() / "tune.mid").string();
  if (!writeWav16(chime, kDemoRate, 1, makeChime()) || !writeWav16(tone, kDemoRate, 1, makeLoopTone()) ||
      !writeFile(tune, makeTune())) {
    report("cannot write the demo's sounds in " + temp.path().string());
    return 1;
  }

  std::string out = options.out;
  Capture capture;
  if (!out.empty() && !capture.begin(temp.path(), error)) {
    report(error);
    return 1;
  }

  std::int32_t r = api.DSInit(2, 0, ownWindow());
  if (r == results::DSInit::kNoDevice && out.empty()) {
    api.DSBye();
    if (!capture.begin(temp.path(), error)) {
      report("no sound device (DSInit returned " + std::to_string(r) + ")");
      return 1;
    }
    report(std::string("no sound device; writing the demo to ") + kFallbackFile);
    out = kFallbackFile;
    r = api.DSInit(2, 0, ownWindow());
  }
  if (r != results::DSInit::kReady) {
    report("DSInit returned " + std::to_string(r) + ": " + dsInitMeaning(r));
    api.DSBye();
    return 1;
  }

  bool failed = false;
  LiveLine line(api);
  const std::pair<std::string, std::int32_t> sounds[] = {{chime, 0}, {tone, 1}};
  for (const auto& [file, slot] : sounds) {
    r = api.DSLoad(file.c_str(), slot);
    if (r != results::DSLoad::kLoaded) {
      report(file + ": DSLoad returned " + std::to_string(r) + ": " + dsLoadMeaning(r));
      failed = true;
    }
  }

  // The music's output opens while the sounds' is open, so a capture is one continuous file.
  bool music = false;
  r = api.DMInit();
  if (r != results::DMInit::kReady) {
    report("going on without music: DMInit returned " + std::to_string(r) + ": " + dmInitMeaning(r));
  } else if ((r = api.DMLoad(tune.c_str())) != results::DMLoad::kLoaded) {
    report("going on without music: DMLoad of the demo tune returned " + std::to_string(r) + ": " +
           dmLoadMeaning(r));
  } else {
    music = true;
  }

  double scale = 1.0;
  const double full = kChime + kTone + (music ? kMusic : 0.0);
  if (options.seconds > 0 && options.seconds < full) scale = options.seconds / full;

  bool interrupted = false;
  if (!failed) {
    std::fprintf(stdout, "chime\n");
    line.slots = {{0, "chime.wav", 2}};
    api.DSPlay(0);
    interrupted = !runLive(line, kChime * scale, [&](double) { return api.DSStatus(0) != 0; });
    api.DSStop(0);
    line.finish();
  }
  if (!failed && !interrupted) {
    std::fprintf(stdout, "looped tone: pan sweep, then frequency sweep\n");
    const double half = kTone * scale / 2;
    line.slots = {{1, "tone.wav", 2}};
    api.DSLoop(1);
    interrupted = !runLive(line, kTone * scale, [&](double t) {
      const double phase = std::min(t / half, 1.0);
      if (t < half) {
        api.DSSetPan(1, static_cast<std::int32_t>(std::lround(-4000 * std::cos(std::numbers::pi * phase))));
      } else {
        const double u = std::sin(2 * std::numbers::pi * std::min((t - half) / half, 1.0));
        api.DSSetPan(1, 0);
        api.DSSetFreq(1, static_cast<std::uint32_t>(std::lround(kDemoRate * std::exp2(0.75 * u))));
      }
      return true;
    });
    api.DSStop(1);
    api.DSSetFreq(1, 0);
    line.finish();
  }
  if (music && !interrupted) {
    std::fprintf(stdout, "music\n");
    line.slots.clear();
    line.musicName = "tune.mid";
    api.DMPlay();
    std::int32_t lastTick = 0;
    runLive(line, kMusic * scale, [&](double) {
      std::int32_t tick = api.DMPos();
      bool wrapped = tick < lastTick;
      lastTick = tick;
      return !wrapped;
    });
    api.DMStop();
    line.finish();
  }

  api.DMBye();
  api.DSBye();
  if (!out.empty()) {
    if (!capture.finish(out, error)) {
      report(error);
      return 1;
    }
    std::fprintf(stdout, "wrote %s\n", out.c_str());
  }
  return failed ? 1 : 0;
}

}  // namespace velmora::play
