#include <algorithm>
#include <mutex>
#include <string>

#include "platform/linux/directmusic/objects.h"
#include "platform/linux/engine/fade.h"

namespace velmora::engine::music {

Performance::~Performance() { CloseDown(); }

HRESULT Performance::InitAudio(void** /*directMusic*/, void** /*directSound*/, HWND /*window*/,
                               DWORD /*defaultPathType*/, DWORD /*performanceChannels*/,
                               DWORD /*flags*/, void* /*audioParams*/) {
  if (output_ != nullptr) return DMUS_E_ALREADY_INITED;
  return outOfMemoryAsResult([this] {
    Output* output = Output::acquire();
    if (output == nullptr) return DMUS_E_DRIVER_FAILED;
    rate_ = output->rate();
    // A stop fades the music out, and a resume brings it back, as a sound buffer's would.
    fadeFrames_ = fadeFramesAt(rate_);
    // Set before the audio thread can call this source: its render reads it.
    output_ = output;
    try {
      held_.reserve(4);
      output->addSource(this);
    } catch (const std::bad_alloc&) {
      output_ = nullptr;
      Output::release(output);
      throw;
    }
    return S_OK;
  });
}

// Nothing is rendered ahead: the mix is made as the output asks for it.
HRESULT Performance::SetPrepareTime(DWORD /*milliseconds*/) { return S_OK; }

HRESULT Performance::prepareMidi(const std::string& soundFont) {
  return outOfMemoryAsResult([&] { return prepareSynth(soundFont); });
}

HRESULT Performance::prepareSynth(const std::string& soundFont) {
  if (output_ == nullptr) return DMUS_E_NOT_INIT;
  if (synth_ != nullptr) return S_OK;
  if (soundFont.empty()) return DMUS_E_SYNTHNOTCONFIGURED;
  HRESULT hr = S_OK;
  Synth* synth = borrowSynth(rate_, soundFont, hr);
  if (synth == nullptr) return hr;
  std::lock_guard guard(output_->lock());
  synth_ = synth;
  return S_OK;
}

HRESULT Performance::PlaySegment(MusicSegment* segment, DWORD /*flags*/,
                                 REFERENCE_TIME /*startTime*/, MusicSegmentState** state) {
  if (state != nullptr) *state = nullptr;
  return outOfMemoryAsResult([&] { return playSegment(segment, state); });
}

HRESULT Performance::playSegment(MusicSegment* segment, MusicSegmentState** state) {
  if (segment == nullptr) return E_POINTER;
  if (output_ == nullptr) return DMUS_E_NOT_INIT;
  auto* ours = dynamic_cast<Segment*>(segment);
  if (ours == nullptr) return E_INVALIDARG;
  if (ours->isMidi()) {
    const HRESULT hr = prepareMidi(ours->soundFont());
    if (hr < 0) return hr;
  }
  // Playing the paused instance's piece again from the position its stop reported, with no
  // other request since, goes on where its mix left off: nothing twice, nothing missed.
  SegmentState* paused = nullptr;
  {
    std::lock_guard guard(output_->lock());
    SegmentState* c = current_;
    const bool over = report_.number >= (c != nullptr ? c->request_ : 0) && report_.ended;
    if (c != nullptr && c->performance_.load() == nullptr && c->segment_ == ours &&
        c->seek_.load() == ours->startPoint() && request_.player == c->source() && !over)
      paused = c;  // held by current_ until it is replaced below
  }
  SegmentState* next =
      paused != nullptr ? new SegmentState(paused, this) : new SegmentState(ours, this, rate_);

  // Every segment plays as the primary segment: the one playing stops as this one starts.
  SegmentState* previous = nullptr;
  std::vector<SegmentState*> unused;
  try {
    unused.reserve(held_.size() + 1);
    std::lock_guard guard(output_->lock());
    held_.reserve(held_.size() + 1);
    previous = current_;
    if (previous != nullptr && previous->performance_.load() != nullptr)
      previous->fix(heardSeek(*previous));
    current_ = next;
    ask(next->source(), true);
    next->request_ = request_.number;
    releaseUnused(unused);
  } catch (...) {
    next->Release();
    throw;
  }
  if (previous != nullptr) previous->Release();
  for (SegmentState* s : unused) s->Release();
  if (state != nullptr) {
    next->AddRef();
    *state = next;
  }
  return S_OK;
}

HRESULT Performance::Stop(MusicSegment* segment, MusicSegmentState* state, MUSIC_TIME /*time*/,
                          DWORD /*flags*/) {
  if (output_ == nullptr) return S_OK;
  std::lock_guard guard(output_->lock());
  SegmentState* c = current_;
  const bool all = segment == nullptr && state == nullptr;
  if (c != nullptr && c->performance_.load() != nullptr &&
      (all || static_cast<MusicSegmentState*>(c) == state ||
       static_cast<MusicSegment*>(c->segment()) == segment)) {
    // The position is where the stop was asked; the player fades out from where it is.
    c->fix(heardSeek(*c));
    ask(request_.player, false);
  }
  return S_OK;
}

HRESULT Performance::IsPlaying(MusicSegment* segment, MusicSegmentState* state) {
  if (segment == nullptr && state == nullptr) return E_POINTER;
  if (output_ == nullptr) return S_FALSE;
  std::lock_guard guard(output_->lock());
  const SegmentState* c = current_;
  if (c == nullptr || !sounding(*c)) return S_FALSE;
  if (segment != nullptr && static_cast<MusicSegment*>(c->segment()) != segment) return S_FALSE;
  if (state != nullptr && static_cast<const MusicSegmentState*>(c) != state) return S_FALSE;
  return S_OK;
}

HRESULT Performance::CloseDown() {
  if (output_ == nullptr) return S_OK;
  {
    std::lock_guard guard(output_->lock());
    if (current_ != nullptr && current_->performance_.load() != nullptr) {
      // Where the listener was; the music then fades out from where the mix had got to.
      current_->fix(heardSeek(*current_));
      if (request_.player != nullptr) ask(request_.player, false);
    }
  }
  // Once retired the audio thread no longer renders, so what it used can go; its fade plays
  // on without it.
  Output::retireAfter(this, fadeFrames_);
  if (current_ != nullptr) {
    current_->Release();
    current_ = nullptr;
  }
  for (SegmentState* s : held_) s->Release();
  held_.clear();
  request_ = {};
  report_ = {};
  live_ = {};
  leaving_ = {};
  taken_ = 0;
  synthInUse_ = nullptr;
  returnSynth(synth_);
  synth_ = nullptr;
  output_ = nullptr;
  return S_OK;
}

MUSIC_TIME Performance::seekOf(const SegmentState& state) {
  std::lock_guard guard(output_->lock());
  return heardSeek(state);
}

// ---- The host's side, with the output's lock held ----

bool Performance::sounding(const SegmentState& state) const {
  if (state.performance_.load() == nullptr) return false;
  // A last repeat that has ended sounds until the listener has heard its end.
  const Report& r = report_;
  return !(r.number >= state.request_ && r.ended && output_->heardFrames() >= r.mixedTo);
}

MUSIC_TIME Performance::heardSeek(const SegmentState& state) const {
  const Report& r = report_;
  const MUSIC_TIME start = state.seek_.load();
  if (r.number < state.request_ || !r.sounded) return start;
  const std::uint64_t heard = output_->heardFrames();
  if (heard <= r.from) return start;
  return state.tickAt(state.positionBefore(r.position, heardLag(r.mixedTo, r.from, heard)));
}

void Performance::ask(SegmentState* player, bool sounding) {
  request_ = {player, sounding, ++requests_};
  if (player != nullptr && std::find(held_.begin(), held_.end(), player) == held_.end()) {
    player->AddRef();
    held_.push_back(player);
  }
}

// The players the audio thread can no longer reach go into `unused`, to be released after
// the lock; `unused` has room for all of them.
void Performance::releaseUnused(std::vector<SegmentState*>& unused) {
  auto inUse = [this](const SegmentState* s) {
    return s == request_.player || s == live_.player || s == leaving_.player;
  };
  for (SegmentState* s : held_)
    if (!inUse(s)) unused.push_back(s);
  const auto gone =
      std::remove_if(held_.begin(), held_.end(), [&](const SegmentState* s) { return !inUse(s); });
  held_.erase(gone, held_.end());
}

// ---- The audio thread's side ----

// Output's lock held: a new player takes the live lane, or the live one rises or falls.
void Performance::take(const Request& request, std::uint64_t at) noexcept {
  taken_ = request.number;
  if (request.player != live_.player) {
    if (live_.player != nullptr) {
      if (live_.ramp > 0 && leaving_.player == nullptr) {
        leaving_ = live_;
        leaving_.rising = false;
      } else if (live_.player->isMidi()) {
        // Silent already, or no room left to fade: its notes end now.
        silenceSynth_ = true;
      }
    }
    live_ = {request.player, request.sounding ? fadeFrames_ : 0, request.sounding, false, false};
    next_ = {request.number, false, at, at, 0, false};
    return;
  }
  if (live_.player == nullptr) return;
  live_.rising = request.sounding;
  next_.number = request.number;
  next_.sounded = false;
}

void Performance::renderAhead(std::uint32_t frames, std::uint32_t /*rate*/) noexcept {
  std::uint64_t at = 0;
  {
    std::lock_guard guard(output_->lock());
    at = output_->mixedFrames();
    if (request_.number != taken_) take(request_, at);
    synthInUse_ = synth_;
  }
  if (silenceSynth_ && synthInUse_ != nullptr) synthInUse_->silence();
  silenceSynth_ = false;
  if (live_.player == nullptr && leaving_.player == nullptr) return;
  renderedFrames_ = frames;
  std::fill_n(buffer_.begin(), 2 * frames, 0.0f);
  // Two MIDI players share the synthesiser: the one arriving waits for the other's fade.
  std::uint32_t wait = 0;
  if (leaving_.player != nullptr) {
    const std::uint32_t faded = renderLane(leaving_, buffer_.data(), frames, at, false);
    if (leaving_.ramp == 0) {
      leavingDone_ = true;
      if (leaving_.player->isMidi() && synthInUse_ != nullptr) synthInUse_->silence();
      if (leaving_.player->isMidi() && live_.player != nullptr && live_.player->isMidi())
        wait = faded;
    } else if (leaving_.player->isMidi() && live_.player != nullptr && live_.player->isMidi()) {
      wait = frames;
    }
  }
  if (live_.player != nullptr && wait < frames)
    renderLane(live_, buffer_.data() + 2 * wait, frames - wait, at + wait, true);
}

void Performance::mixInto(float* out, std::uint32_t frames, std::uint32_t /*rate*/) noexcept {
  const std::uint32_t n = std::min(frames, renderedFrames_);
  for (std::uint32_t i = 0; i < 2 * n; ++i) out[i] += buffer_[i];
  renderedFrames_ = 0;
  report_ = next_;
  if (leavingDone_) {
    leaving_ = {};
    leavingDone_ = false;
  }
}

// Renders the lane into out at its gain, which moves one step a frame toward its end;
// returns the frames until it fell silent (all of them when it did not).
std::uint32_t Performance::renderLane(Lane& lane, float* out, std::uint32_t frames,
                                      std::uint64_t at, bool live) noexcept {
  std::uint32_t done = 0;
  while (done < frames) {
    // Silent with nowhere to rise: its player stays where it is.
    if (lane.ramp == 0 && !lane.rising) break;
    std::uint32_t n = frames - done;
    const bool whole = lane.ramp == fadeFrames_ && lane.rising;
    if (whole) {
      play(lane, out + 2 * done, n, at + done, live);
    } else {
      n = std::min(n, lane.rising ? fadeFrames_ - lane.ramp : lane.ramp);
      std::fill_n(scratch_.begin(), 2 * n, 0.0f);
      play(lane, scratch_.data(), n, at + done, live);
      const float unit = 1.0f / static_cast<float>(fadeFrames_);
      float* o = out + 2 * done;
      for (std::uint32_t i = 0; i < n; ++i) {
        // Rising, the first frame is already louder than silence; falling, the last is not
        // yet silent: every frame played is heard.
        if (lane.rising) ++lane.ramp;
        const float g = fadeLevel(static_cast<float>(lane.ramp) * unit);
        if (!lane.rising) --lane.ramp;
        o[2 * i] += scratch_[2 * i] * g;
        o[2 * i + 1] += scratch_[2 * i + 1] * g;
      }
    }
    done += n;
  }
  return done;
}

// Adds the lane's player into out for `frames` frames at output frame `at`; the live lane's
// report follows it.
void Performance::play(Lane& lane, float* out, std::uint32_t frames, std::uint64_t at,
                       bool live) noexcept {
  SegmentState& source = *lane.player->source();
  std::uint32_t played = 0;
  std::uint64_t position = 0;
  bool ended = false;
  if (auto* wave = std::get_if<WavePlayer>(&source.player_)) {
    if (!lane.ended) played = wave->mix(out, frames);
    ended = wave->ended();
    position = wave->position();
  } else if (auto* midi = std::get_if<MidiPlayer>(&source.player_)) {
    if (synthInUse_ != nullptr) {
      if (!lane.started) midi->start(*synthInUse_);
      if (!lane.ended) {
        played = midi->mix(out, frames, *synthInUse_);
        // Its last repeat has ended: the notes are released, and their tail rings on.
        if (midi->ended()) fluid_synth_all_notes_off(synthInUse_->get(), -1);
      }
      if (played < frames && fluid_synth_get_active_voice_count(synthInUse_->get()) > 0)
        synthInUse_->render(out + 2 * played, frames - played);
    }
    ended = synthInUse_ == nullptr || midi->ended();
    position = midi->position();
  }
  lane.started = true;
  if (!live || lane.ended) return;
  if (!next_.sounded) {
    next_.sounded = true;
    next_.from = at;
  }
  lane.ended = ended;
  next_.ended = lane.ended;
  next_.mixedTo = at + played;
  next_.position = position;
}

}  // namespace velmora::engine::music
