#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

#include "diagnose.h"
#include "modes.h"
#include "platform.h"
#include "results.h"
#include "status.h"
#include "tune.h"
#include "wav.h"

namespace velmora::play {
namespace {

// The demo's parts at full length, in seconds; --seconds scales them down together.
constexpr double kChime = 2.6;  // the chime's 2.5 seconds and a moment to end on its own
constexpr double kTone = 4.0;   // a pan sweep, then a frequency sweep
constexpr double kBarSeconds = 2.0;
constexpr double kTuneSeconds = kTuneQuarters / 2.0;  // 120 quarter notes a minute

// A fade takes the gain along a quarter cosine by steps this small (radians), however late a
// step comes, so that no step is heard as a click.
constexpr double kFadeSeconds = 0.6;
constexpr double kFadeStep = 0.03;
constexpr std::int32_t kSilent = -10000;

// The tune stops this far before its end (in the rest, after its last note has died away),
// before it would start again.
constexpr std::int32_t kTuneStopTicks = 384;

constexpr const char* kFallbackFile = "velmora-demo.wav";

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Playing the part: false after q or a stop signal.
bool carryOn(Ending ending) { return ending == Ending::finished || ending == Ending::timeUp; }

// Fades the sound out with DSSetVol, then stops it and sets its volume back.
Ending fadeOut(const Api& api, Playback& playback, std::int32_t slot) {
  double phase = 0;
  const Ending ending = runLive(playback, 0, false, [&](double t) {
    phase = std::min({phase + kFadeStep, std::numbers::pi / 2 * t / kFadeSeconds, std::numbers::pi / 2});
    const double gain = std::cos(phase);
    api.DSSetVol(slot, gain < 1e-5 ? kSilent : std::max(kSilent, static_cast<std::int32_t>(std::lround(2000 * std::log10(gain)))));
    return phase < std::numbers::pi / 2;
  });
  api.DSStop(slot);
  api.DSSetVol(slot, 0);
  return ending;
}

// 1 when the pan sweep is done: it leaves the centre and comes back to it over this much of
// its time, so that it ends where the frequency sweep begins.
constexpr double kSweepShare = 0.85;

// Left, right and back to the centre, with no steps at either end.
std::int32_t sweptPan(double phase) {
  const double p = std::min(phase / kSweepShare, 1.0);
  const double envelope = std::pow(std::sin(std::numbers::pi * p), 4);
  return static_cast<std::int32_t>(std::lround(-4000 * std::sin(2 * std::numbers::pi * p) * envelope));
}

}  // namespace

int runDemo(const Options& options, const Api& api) {
  double scale = 1.0;
  const double full = kChime + kTone + kTuneSeconds;
  if (options.seconds > 0 && options.seconds < full) scale = options.seconds / full;
  // A shorter tune keeps its closing bars.
  const int bars = std::clamp(static_cast<int>((kTuneSeconds * scale - kTuneRestQuarters / 2.0) / kBarSeconds),
                              1, kTuneBars);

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
      !writeFile(tune, makeTune(bars))) {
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
    if (const std::string refused = refuseOutput(kFallbackFile, {}, false); !refused.empty()) {
      report("no sound device, and " + refused);
      return 1;
    }
    if (!capture.begin(temp.path(), error)) {
      report("no sound device (DSInit with 2 slots returned 1)");
      return 1;
    }
    report(std::string("no sound device: writing to ") + kFallbackFile +
           " (use --out FILE, or SDL_AUDIODRIVER=dummy to play silently)");
    out = kFallbackFile;
    r = api.DSInit(2, 0, ownWindow());
  }
  if (r != results::DSInit::kReady) {
    report("DSInit with 2 slots returned " + std::to_string(r) + ": " + dsInitMeaning(r));
    api.DSBye();
    return 1;
  }

  bool failed = false;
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
    const Diagnosis d = diagnoseMusic(tune, soundFontDirectory());
    report("going on without music: DMLoad of the demo tune returned " + std::to_string(r) + ": " +
           (d.cause.empty() ? dmLoadMeaning(r) : "the tune " + d.cause));
    if (!d.hint.empty()) report("  " + d.hint);
  } else {
    music = true;
  }

  bool going = !failed;
  if (going) {
    std::fprintf(stdout, "chime\n");
    Playback part(api);
    part.sounds = {{0, "chime.wav", 2}};
    api.DSPlay(0);
    const Ending ending = runLive(part, kChime * scale, false);
    going = carryOn(ending);
    // Cut short, it fades; played through, it has ended on its own.
    if (going && ending == Ending::timeUp) going = carryOn(fadeOut(api, part, 0));
    api.DSStop(0);
  }
  if (going) {
    std::fprintf(stdout, "looped tone: pan sweep, then frequency sweep\n");
    const double half = kTone * scale / 2;
    Playback part(api);
    part.sounds = {{1, "tone.wav", 2, true}};
    api.DSLoop(1);
    going = carryOn(runLive(part, kTone * scale, false, [&](double t) {
      if (t < half) {
        api.DSSetPan(1, sweptPan(t / half));
      } else {
        const double u = std::sin(2 * std::numbers::pi * std::min((t - half) / half, 1.0));
        api.DSSetPan(1, 0);
        api.DSSetFreq(1, static_cast<std::uint32_t>(std::lround(kDemoRate * std::exp2(0.75 * u))));
      }
      return true;
    }));
    api.DSSetFreq(1, 0);
    if (going) going = carryOn(fadeOut(api, part, 1));
    api.DSStop(1);
  }
  if (music && going) {
    std::fprintf(stdout, "music\n");
    Playback part(api);
    ShownMusic shown;
    shown.name = "tune.mid";
    shown.endsBefore = kTuneStopTicks;
    part.music = shown;
    api.DMPlay();
    // The piece ends itself; the limit only guards against a position that never moves.
    runLive(part, tuneQuarters(bars) / 2.0 + 2.0, false);
    api.DMStop();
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
  if (stopSignal() != 0) return stoppedStatus();
  return failed ? 1 : 0;
}

}  // namespace velmora::play
