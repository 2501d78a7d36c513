/*
 * Keeps a playback running and shown on the terminal, with the message, temporary directory and
 * capture helpers it needs around it. runLive is the loop: it reads keys, adds up unpaused time,
 * lets Playback::update ask the library what has ended, and has LiveLine redraw from
 * Playback::entries. The paused, finished, resume and moved flags decide which library calls are
 * made, so pausing and moving have to go through Playback. A Capture has to begin before the
 * library opens its audio and finish after the library is shut down, while its directory still
 * exists.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "keys.h"
#include "platform.h"
#include "text.h"
#include "wav.h"

namespace velmora::play {
namespace {

constexpr std::int32_t kSilent = VELMORA_VOLUME_SILENT;

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void report(const std::string& message) {
  std::FILE* out = messageStream();
  // Names in a message are the user's bytes: none of them may drive the terminal.
  std::fprintf(out, "velmora-play: %s\n", printable(message).c_str());
  std::fflush(out);
}

void reportOutput() {
  const std::string output = outputInUse();
  if (!output.empty()) report("output: " + output);
}

void reportLoadFailure(const std::string& file, const std::string& call, std::int32_t result,
                       const std::string& cause, const std::string& hint,
                       const std::string& meaning) {
  const std::string answer = call + " returned " + std::to_string(result);
  const std::string name = printable(file);
  // With a cause the line reads `a.wav: CAUSE (DSLoad into slot 0 returned 1)`; without one the
  // general meaning of the code follows the answer instead.
  report(cause.empty() ? name + ": " + answer + ": " + meaning
                       : name + ": " + cause + " (" + answer + ")");
  if (!hint.empty()) report("  " + hint);
}

// Marks what has ended and answers whether anything is still to play; during a pause nothing new
// is marked. A looping sound or piece is not marked here, so it keeps the answer true until a key,
// a signal, the limit or the step ends the run. played is in unpaused seconds.
bool Playback::update(double played) {
  bool playing = false;
  for (ShownSound& s : sounds) {
    if (!paused_ && !s.looping && !s.finished && api_.DSStatus(s.slot) == 0) s.finished = true;
    playing = playing || !s.finished;
  }
  if (music && !music->finished) {
    if (!paused_ && !music->looping) {
      const std::int32_t tick = api_.DMPos();
      const std::int32_t length = api_.DMLen();
      // One pass: the position comes back to the start or reaches the end; a piece of no
      // length (0 or 1 tick) has made it at once. Should the position tell nothing, the
      // length in seconds says when.
      const bool ended = length <= 1 || tick < music->lastTick ||
                         tick >= length - music->endsBefore ||
                         played >= music->clock.seconds(length) + 1.0;
      // Stored after the comparison, so that the next pass can see the position fall: 940 followed
      // by 5 means the piece is back at its start.
      music->lastTick = tick;
      if (ended) {
        api_.DMStop();
        music->finished = true;
      }
    }
    playing = playing || !music->finished;
  }
  return playing;
}

// Pauses on one call and resumes on the next. resume marks what this pause itself halted, so that
// a sound which had already ended is not started again.
void Playback::togglePause() {
  if (!paused_) {
    for (ShownSound& s : sounds) {
      s.resume = !s.finished && api_.DSStatus(s.slot) != 0;
      if (s.resume) api_.DSPause(s.slot);
    }
    if (music) {
      music->resume = !music->finished;
      if (music->resume) api_.DMPause();
    }
    paused_ = true;
    return;
  }
  for (ShownSound& s : sounds) {
    if (!s.resume) continue;
    // A resume starts where the pause was; a move made since is made again.
    const std::int32_t movedTo = api_.DSGetPos(s.slot);
    s.looping ? api_.DSLoop(s.slot) : api_.DSPlay(s.slot);
    // movedTo had to be read before the restart, which puts the position back to where the pause
    // was.
    if (s.moved) api_.DSSetPos(s.slot, static_cast<std::uint32_t>(movedTo));
    s.resume = s.moved = false;
  }
  if (music && music->resume) {
    api_.DMPlay();
    music->resume = false;
  }
  paused_ = false;
}

void Playback::move(int seconds) {
  for (ShownSound& s : sounds) {
    // During a pause only sounds that will resume are moved, and the moved flag set below tells
    // togglePause to restore the new position.
    if (s.finished || s.blockAlign == 0 || (paused_ && !s.resume)) continue;
    const std::int64_t length = api_.DSGetLen(s.slot);
    const std::int64_t position = api_.DSGetPos(s.slot);
    const std::int64_t perSecond = std::int64_t{api_.DSGetFreqBase(s.slot)} * s.blockAlign;
    if (length < s.blockAlign || position < 0 || perSecond <= 0) continue;
    // At 44100 frames a second and 4 bytes a block, one second is 176400 bytes. From 400000 in a
    // sound of 500000 bytes a step forward gives 576400 and is held to 499996, the last whole
    // block; a step back from 100000 is held to 0. The remainder is then cut, so that the position
    // does not fall inside a block.
    std::int64_t target =
        std::clamp<std::int64_t>(position + seconds * perSecond, 0, length - s.blockAlign);
    target -= target % s.blockAlign;
    api_.DSSetPos(s.slot, static_cast<std::uint32_t>(target));
    if (paused_) s.moved = true;
  }
}

void Playback::changeVolume(std::int32_t hundredths) {
  for (const ShownSound& s : sounds) {
    const std::int32_t volume = api_.DSGetVol(s.slot);
    if (volume < kSilent || volume > 0) continue;  // no volume: an error's code
    api_.DSSetVol(s.slot, std::clamp(volume + hundredths, kSilent, 0));
  }
}

void Playback::stop() {
  for (const ShownSound& s : sounds) api_.DSStop(s.slot);
  if (music && !music->finished) api_.DMStop();
}

std::vector<Entry> Playback::entries() const {
  std::vector<Entry> list;
  for (const ShownSound& s : sounds) {
    SoundView view;
    view.position = api_.DSGetPos(s.slot);
    view.length = api_.DSGetLen(s.slot);
    view.bytesPerSecond = static_cast<double>(api_.DSGetFreqBase(s.slot)) * s.blockAlign;
    view.looping = s.looping;
    view.finished = s.finished;
    view.volume = api_.DSGetVol(s.slot);
    if (view.volume < kSilent || view.volume > 0) view.volume = 0;
    list.push_back(soundEntry(s.name, view));
  }
  if (music) {
    PieceView view;
    view.position = music->finished ? 0 : api_.DMPos();
    view.length = api_.DMLen();
    view.positionSeconds = music->clock.seconds(view.position);
    view.lengthSeconds = music->clock.seconds(view.length);
    view.looping = music->looping;
    view.finished = music->finished;
    list.push_back(musicEntry(music->name, view));
  }
  return list;
}

void LiveLine::begin() {
  resumes_ = resumeCount();
  if (outputTerminal().live) return;
  std::string text;
  for (const Entry& e : playback_.entries()) text += e.name + ": " + e.length + "\n";
  print(text);
}

void LiveLine::draw() {
  const Terminal t = outputTerminal();
  if (!t.live) return;
  if (const unsigned resumes = resumeCount(); resumes != resumes_) {
    // Back from a suspension: what is on the screen above the cursor is the shell's now.
    resumes_ = resumes;
    rowsDrawn_ = widthDrawn_ = 0;
  }
  std::vector<std::string> rows;
  if (keys && showKeys_) rows.push_back(keysRow(playback_.paused(), transport, t.columns));
  if (!t.cursorMoves) {
    // One row, rewritten from its start: the sounds only.
    std::string text = layoutRows(playback_.entries(), t.columns, 1).front();
    const std::size_t width = displayWidth(text);
    // No erase sequence is used on such a terminal, so spaces have to cover the rest of a longer
    // earlier text.
    if (width < widthDrawn_) text.append(widthDrawn_ - width, ' ');
    widthDrawn_ = width;
    rowsDrawn_ = 1;
    print("\r" + text);
    return;
  }
  // Keep a row free, so that the block never fills the screen.
  const std::size_t room = t.rows > rows.size() + 2 ? t.rows - rows.size() - 1 : 1;
  // On a terminal of 24 rows with the keys' row shown, room is 24 - 1 - 1 = 22. A terminal too
  // small for this still gets a room of 1.
  for (std::string& row : layoutRows(playback_.entries(), t.columns, room))
    rows.push_back(std::move(row));
  // A block that got shorter is filled with empty rows up to its old height, so that the rows left
  // over from the last drawing are wiped.
  rows.resize(std::max(rows.size(), rowsDrawn_));
  lastRowEmpty_ = rows.back().empty();
  std::string out;
  // The cursor was left on the block's last row, so a block of 4 rows needs 3 steps up.
  if (rowsDrawn_ > 1) out += "\x1b[" + std::to_string(rowsDrawn_ - 1) + "A";
  for (std::size_t i = 0; i < rows.size(); ++i)
    out += (i == 0 ? "\r" : "\n\r") + rows[i] + "\x1b[K";
  rowsDrawn_ = rows.size();
  print(out);
}

void LiveLine::finish() {
  if (!outputTerminal().live) {
    std::string text;
    for (const Entry& e : playback_.entries()) text += e.name + ": " + e.detail + "\n";
    print(text);
    return;
  }
  // Without the keys' row the block may end in an empty row, where what follows is written;
  // else what follows starts on the row below it.
  showKeys_ = false;
  draw();
  if (rowsDrawn_ > 0) print(lastRowEmpty_ ? "\r" : "\n");
  rowsDrawn_ = widthDrawn_ = 0;
}

// limit is in unpaused seconds, and 0 or less means none. step, if given, runs before each update
// outside a pause and ends the run by answering false. Without transport only the quit key has an
// effect.
Ending runLive(Playback& playback, double limit, bool transport,
               const std::function<bool(double)>& step) {
  using Clock = std::chrono::steady_clock;
  LiveLine line(playback);
  // Keys come from a terminal on standard input, whatever standard output is (| tee log).
  const bool keys = startKeys();
  line.keys = keys;
  line.transport = transport;
  line.begin();

  KeyDecoder decoder;
  Clock::time_point last = Clock::now();
  Clock::time_point nextDraw = last;
  double played = 0;
  Ending ending = Ending::finished;
  while (true) {
    if (stopSignal() != 0) {
      ending = Ending::stopped;
      break;
    }
    bool quit = false, changed = false;
    for (Key key : decoder.feed(keys ? readKeys() : std::string())) {
      if (key == Key::quit) quit = true;
      if (!transport) continue;
      changed = true;
      switch (key) {
        case Key::pause: playback.togglePause(); break;
        case Key::back: playback.move(-1); break;
        case Key::forward: playback.move(1); break;
        case Key::louder: playback.changeVolume(300); break;
        case Key::quieter: playback.changeVolume(-300); break;
        case Key::quit: break;
      }
    }
    if (quit) {
      ending = Ending::quit;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (!playback.paused()) played += std::chrono::duration<double>(now - last).count();
    // This moves on during a pause too, or the whole pause would be added to played on the first
    // pass after it.
    last = now;

    bool more = true;
    if (!playback.paused()) {
      more = (!step || step(played)) && playback.update(played);
      if (limit > 0 && played >= limit) {
        ending = Ending::timeUp;
        more = false;
      }
    }
    // The loop turns about every 20 ms but draws about every 100 ms, except at once after a
    // transport key and on a last pass, so that the final state is shown.
    if (now >= nextDraw || changed || !more) {
      line.draw();
      nextDraw = now + std::chrono::milliseconds(100);
    }
    if (!more) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (keys) stopKeys();
  line.finish();
  return ending;
}

// Only meaningful once a signal has arrived: SIGINT is 2, which gives 130.
int stoppedStatus() { return 128 + stopSignal(); }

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
    // create_directory answers false for a name that already exists, so an existing directory is
    // not taken over; another random name is tried, up to 16 in all.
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
  const std::filesystem::path pipe = dir / "output.pipe";
  if (!tap_.start(pipe.string(), raw_.string(), error)) return false;
  // SDL's disk driver writes its samples to the file named here, which is the pipe the tap was
  // started on.
  if (!setEnvironment("SDL_AUDIODRIVER", "disk") ||
      !setEnvironment("SDL_DISKAUDIOFILE", pipe.string())) {
    error = "--out needs the Linux library's output, which this platform does not have";
    return false;
  }
  return true;
}

bool Capture::finish(const std::string& wavPath, std::string& error) {
  if (!tap_.finish(error)) return false;
  // A name of its own beside the file, so that the rename cannot cross file systems.
  std::string partial;
  std::random_device random;
  std::error_code ec;
  do {
    partial = wavPath + ".partial-" + std::to_string(random());
  } while (std::filesystem::exists(partial, ec));
  // The raw capture is read as 48000 Hz with two channels. Writing to the partial name first means
  // that a failed conversion leaves an existing file at wavPath untouched.
  if (!convertFloatCapture(raw_.string(), partial, 48000, 2, error)) {
    std::filesystem::remove(partial, ec);
    return false;
  }
  std::filesystem::rename(partial, wavPath, ec);
  if (ec) {
    error = "cannot write " + wavPath + ": " + ec.message();
    std::filesystem::remove(partial, ec);
    return false;
  }
  return true;
}

}  // namespace velmora::play
