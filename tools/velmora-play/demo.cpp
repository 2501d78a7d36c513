#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <thread>

#include "diagnose.h"
#include "modes.h"
#include "platform.h"
#include "status.h"
#include "text.h"
#include "tune.h"
#include "wav.h"

namespace velmora::play {
namespace {

// The demo's parts at full length, in seconds; --seconds scales them down together.
constexpr double kChime = 2.6;  // the chime's 2.5 seconds and a moment to end on its own
constexpr double kTone = 4.0;   // a pan sweep, then a frequency sweep
constexpr double kBarSeconds = 2.0;
constexpr double kTuneSeconds = kTuneQuarters / 2.0;  // 120 quarter notes a minute

// A fade takes the gain down a quarter cosine over a few tens of milliseconds, one DSSetVol a
// turn of the live loop; the library ramps each new volume in, so a handful of steps is smooth.
constexpr double kFadeSeconds = 0.06;
constexpr std::int32_t kSilent = VELMORA_VOLUME_SILENT;

// The tune stops this far before its end (in the rest, after its last note has died away),
// before it would start again.
constexpr std::int32_t kTuneStopTicks = 384;

constexpr const char* kFallbackFile = "velmora-demo.wav";

// A breath of silence between two parts.
void breathe() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Playing the part: false after q or a stop signal.
bool carryOn(Ending ending) { return ending == Ending::finished || ending == Ending::timeUp; }

// Takes a sound's volume down with DSSetVol to silence, a step each time it is called with the
// seconds since the fade began; false once it is silent.
class Fade {
 public:
  Fade(const Api& api, std::int32_t slot) : api_(api), slot_(slot) {}
  bool step(double seconds) {
    phase_ = std::min(std::numbers::pi / 2 * seconds / kFadeSeconds, std::numbers::pi / 2);
    const double gain = std::cos(phase_);
    const auto volume =
        gain < 1e-5 ? kSilent : static_cast<std::int32_t>(std::lround(2000 * std::log10(gain)));
    api_.DSSetVol(slot_, std::max(kSilent, volume));
    return phase_ < std::numbers::pi / 2;
  }
  // Stops the sound and gives it back its volume.
  void end() {
    api_.DSStop(slot_);
    api_.DSSetVol(slot_, 0);
  }

 private:
  const Api& api_;
  std::int32_t slot_;
  double phase_ = 0;
};

// The share of its time the pan sweep takes to leave the centre and come back to it, so that
// it has ended where the frequency sweep begins.
constexpr double kSweepShare = 0.85;

// Left to -4000, right to 4000 and back to the centre, leaving it and coming back to it so
// gently that neither end is a step.
std::int32_t sweptPan(double phase) {
  constexpr double kPeak = 0.5176;  // the largest |sin(2 pi p) sin^4(pi p)|
  const double p = std::min(phase / kSweepShare, 1.0);
  const double envelope = std::pow(std::sin(std::numbers::pi * p), 4);
  return static_cast<std::int32_t>(
      std::lround(-4000 / kPeak * std::sin(2 * std::numbers::pi * p) * envelope));
}

}  // namespace

int runDemo(const Options& options, const Api& api) {
  double scale = 1.0;
  const double full = kChime + kTone + kTuneSeconds;
  if (options.seconds > 0 && options.seconds < full) scale = options.seconds / full;
  // A shorter tune keeps its closing bars.
  const int bars =
      std::clamp(static_cast<int>((kTuneSeconds * scale - kTuneRestQuarters / 2.0) / kBarSeconds),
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
  if (!writeWav16(chime, kDemoRate, 1, makeChime()) ||
      !writeWav16(tone, kDemoRate, 1, makeLoopTone()) || !writeFile(tune, makeTune(bars))) {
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
  if (r == VELMORA_DSINIT_NO_DEVICE && out.empty()) {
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
  if (r != VELMORA_DSINIT_READY) {
    report("DSInit with 2 slots returned " + std::to_string(r) + ": " + dsInitMeaning(r));
    api.DSBye();
    return 1;
  }
  if (options.verbose && out.empty()) reportOutput();

  bool failed = false;
  const std::pair<std::string, std::int32_t> sounds[] = {{chime, 0}, {tone, 1}};
  for (const auto& [file, slot] : sounds) {
    r = api.DSLoad(file.c_str(), slot);
    if (r != VELMORA_DSLOAD_LOADED) {
      report(file + ": DSLoad returned " + std::to_string(r) + ": " + dsLoadMeaning(r));
      failed = true;
    }
  }

  // The music's output opens while the sounds' is open, so a capture is one continuous file.
  bool music = false;
  r = api.DMInit();
  if (r != VELMORA_DMINIT_READY) {
    report("going on without music: DMInit returned " + std::to_string(r) + ": " +
           dmInitMeaning(r));
  } else if ((r = api.DMLoad(tune.c_str())) != VELMORA_DMLOAD_LOADED) {
    const Diagnosis d = diagnoseMusic(tune, soundFontPlaces());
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
    Fade fade(api, 0);
    const double until = kChime * scale;
    api.DSPlay(0);
    // Played through, it ends on its own; cut short, it fades.
    going = carryOn(
        runLive(part, 0, false, [&](double t) { return t < until || fade.step(t - until); }));
    fade.end();
    if (going) breathe();
  }
  if (going) {
    std::fprintf(stdout, "looped tone: pan sweep, then frequency sweep\n");
    const double half = kTone * scale / 2;
    Playback part(api);
    part.sounds = {{1, "tone.wav", 2, true}};
    Fade fade(api, 1);
    api.DSLoop(1);
    going = carryOn(runLive(part, 0, false, [&](double t) {
      if (t < half) {
        api.DSSetPan(1, sweptPan(t / half));
      } else if (t < 2 * half) {
        const double u = std::sin(2 * std::numbers::pi * (t - half) / half);
        api.DSSetPan(1, 0);
        api.DSSetFreq(1, static_cast<std::uint32_t>(std::lround(kDemoRate * std::exp2(0.75 * u))));
      } else {
        api.DSSetFreq(1, 0);
        return fade.step(t - 2 * half);
      }
      return true;
    }));
    fade.end();
    if (going) breathe();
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
    std::fprintf(stdout, "wrote %s\n", printable(out).c_str());
  }
  if (stopSignal() != 0) return stoppedStatus();
  return failed ? 1 : 0;
}

}  // namespace velmora::play
