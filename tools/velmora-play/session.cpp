#include "session.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

#include "platform.h"
#include "status.h"
#include "wav.h"

namespace velmora::play {
namespace {

volatile std::sig_atomic_t stopFlag = 0;

extern "C" void onInterrupt(int) { stopFlag = 1; }

}  // namespace

void installStopHandler() { std::signal(SIGINT, onInterrupt); }
bool stopRequested() { return stopFlag != 0; }

void report(const std::string& message) {
  std::fprintf(stderr, "velmora-play: %s\n", message.c_str());
  std::fflush(stderr);
}

void LiveLine::draw() {
  std::string text;
  for (const ShownSlot& s : slots) {
    if (!text.empty()) text += " | ";
    text += slotStatus(s.name, api_.DSGetPos(s.slot), api_.DSGetLen(s.slot), api_.DSGetFreqBase(s.slot),
                       s.blockAlign);
  }
  if (!musicName.empty()) {
    if (!text.empty()) text += " | ";
    text += musicStatus(musicName, api_.DMPos(), api_.DMLen());
  }
  std::size_t length = text.size();
  // Spaces over what is left of a longer previous line.
  if (length < lastLength_) text.append(lastLength_ - length, ' ');
  std::fprintf(stdout, "\r%s", text.c_str());
  std::fflush(stdout);
  lastLength_ = length > 0 ? length : 1;
}

void LiveLine::finish() {
  if (lastLength_ == 0) return;
  std::fprintf(stdout, "\n");
  std::fflush(stdout);
  lastLength_ = 0;
}

bool runLive(LiveLine& line, double limit, const std::function<bool(double)>& step) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point nextDraw = start;
  while (!stopRequested()) {
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    bool more = step(elapsed) && (limit <= 0 || elapsed < limit);
    if (Clock::now() >= nextDraw || !more) {
      line.draw();
      nextDraw += std::chrono::milliseconds(100);
    }
    if (!more) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool TempDir::create(std::string& error) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    error = "no temporary directory: " + ec.message();
    return false;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = base / ("velmora-play-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return true;
    }
  }
  error = "cannot create a temporary directory in " + base.string();
  return false;
}

bool Capture::begin(const std::filesystem::path& dir, std::string& error) {
  raw_ = dir / "output.f32";
  if (!setEnvironment("SDL_AUDIODRIVER", "disk") || !setEnvironment("SDL_DISKAUDIOFILE", raw_.string())) {
    error = "--out needs the Linux library's output, which this platform does not have";
    return false;
  }
  return true;
}

bool Capture::finish(const std::string& wavPath, std::string& error) {
  return convertFloatCapture(raw_.string(), wavPath, 48000, 2, error);
}

}  // namespace velmora::play
