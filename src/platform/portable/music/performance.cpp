/*
 * Joins the shared output as a mix source, builds a FluidSynth synthesiser when a MIDI piece first
 * needs one, and keeps one segment state current at a time. Host calls swap that state under the
 * output's lock, and the audio thread mixes whichever is current. InitAudio has to come first,
 * since playing without an output returns DMUS_E_NOT_INIT; CloseDown undoes it, after which
 * InitAudio may be called again.
 */
#include <mutex>
#include <string>

#include "platform/portable/music/objects.h"

namespace velmora::portable::music {
namespace {

// The library writes no messages; FluidSynth's go nowhere.
void silenceSynthLog() {
  // FluidSynth's log functions are global to the process, so setting them once serves every
  // performance.
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
      fluid_set_log_function(level, nullptr, nullptr);
  });
}

constexpr double kSynthGain = 0.7;

}  // namespace

Performance::~Performance() { CloseDown(); }

HRESULT Performance::InitAudio(void** /*directMusic*/, void** /*directSound*/, HWND /*window*/,
                               DWORD /*defaultPathType*/, DWORD /*performanceChannels*/,
                               DWORD /*flags*/, void* /*audioParams*/) {
  if (output_ != nullptr) return DMUS_E_ALREADY_INITED;
  return outOfMemoryAsResult([this] {
    Output* output = Output::acquire();
    if (output == nullptr) return DMUS_E_DRIVER_FAILED;
    rate_ = output->rate();
    try {
      // If this throws, the acquired output is given back and output_ stays null, so CloseDown has
      // nothing to undo and InitAudio can be tried again.
      output->addSource(this);
    } catch (const std::bad_alloc&) {
      Output::release(output);
      throw;
    }
    output_ = output;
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
  // Later MIDI pieces return here: the synthesiser is kept until CloseDown.
  if (synth_ != nullptr) return S_OK;
  if (soundFont.empty()) return DMUS_E_SYNTHNOTCONFIGURED;
  silenceSynthLog();
  fluid_settings_t* settings = new_fluid_settings();
  if (settings == nullptr) return E_OUTOFMEMORY;
  // MidiPlayer counts its event times in frames at this same rate, so a different one here would
  // put pitch and timing out.
  fluid_settings_setnum(settings, "synth.sample-rate", static_cast<double>(rate_));
  fluid_settings_setnum(settings, "synth.gain", kSynthGain);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (synth == nullptr) {
    delete_fluid_settings(settings);
    return E_OUTOFMEMORY;
  }
  if (fluid_synth_sfload(synth, soundFont.c_str(), 1) == FLUID_FAILED) {
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return DMUS_E_SYNTHNOTCONFIGURED;
  }
  // The font is loaded before the lock is taken, so the audio thread waits for two pointer writes
  // and not for the file.
  std::lock_guard guard(output_->lock());
  settings_ = settings;
  synth_ = synth;
  return S_OK;
}

HRESULT Performance::PlaySegment(MusicSegment* segment, DWORD /*flags*/,
                                 REFERENCE_TIME /*startTime*/, MusicSegmentState** state) {
  // Cleared first, so a failed call leaves the host a null state.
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
  // Every segment plays as the primary segment: the one playing stops as this one starts.
  auto* next = new SegmentState(ours, rate_);
  // The new state is already built, its MIDI chase included, so running out of memory leaves the
  // old piece playing and the lock is held for the swap alone.
  SegmentState* previous = nullptr;
  {
    std::lock_guard guard(output_->lock());
    previous = current_;
    if (previous != nullptr) previous->stop(synth_);
    next->start(synth_);
    current_ = next;
  }
  if (previous != nullptr) previous->Release();
  if (state != nullptr) {
    // A state is born with one reference, which current_ keeps; the host's copy needs its own to
    // outlive a replacement.
    next->AddRef();
    *state = next;
  }
  return S_OK;
}

HRESULT Performance::Stop(MusicSegment* segment, MusicSegmentState* state, MUSIC_TIME /*time*/,
                          DWORD /*flags*/) {
  if (output_ == nullptr) return S_OK;
  SegmentState* stopped = nullptr;
  {
    std::lock_guard guard(output_->lock());
    SegmentState* c = current_;
    const bool all = segment == nullptr && state == nullptr;
    // Either match is enough here, whereas IsPlaying wants both to match when both are given.
    if (c != nullptr && (all || static_cast<MusicSegmentState*>(c) == state ||
                         static_cast<MusicSegment*>(c->segment()) == segment)) {
      c->stop(synth_);
      current_ = nullptr;
      stopped = c;
    }
  }
  if (stopped != nullptr) stopped->Release();
  return S_OK;
}

HRESULT Performance::IsPlaying(MusicSegment* segment, MusicSegmentState* state) {
  if (segment == nullptr && state == nullptr) return E_POINTER;
  if (output_ == nullptr) return S_FALSE;
  std::lock_guard guard(output_->lock());
  const SegmentState* c = current_;
  // A piece that has ended stays in current_ until it is stopped or replaced, so the pointer alone
  // does not mean it is sounding.
  if (c == nullptr || !c->playing()) return S_FALSE;
  if (segment != nullptr && static_cast<MusicSegment*>(c->segment()) != segment) return S_FALSE;
  if (state != nullptr && static_cast<const MusicSegmentState*>(c) != state) return S_FALSE;
  return S_OK;
}

HRESULT Performance::CloseDown() {
  if (output_ == nullptr) return S_OK;
  // Once removed the audio thread no longer calls mixInto, so what it read can go.
  output_->removeSource(this);
  if (current_ != nullptr) {
    current_->stop(synth_);
    current_->Release();
    current_ = nullptr;
  }
  // The synthesiser goes before the settings it was made from, and after the stop above, which
  // still uses it.
  if (synth_ != nullptr) delete_fluid_synth(synth_);
  if (settings_ != nullptr) delete_fluid_settings(settings_);
  synth_ = nullptr;
  settings_ = nullptr;
  Output::release(output_);
  output_ = nullptr;
  return S_OK;
}

ULONG Performance::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

void Performance::mixInto(float* out, std::uint32_t frames, std::uint32_t /*rate*/) noexcept {
  // Scratch holds 512 stereo frames; renderSynth splits longer requests, so 1200 frames go as 512,
  // 512 and 176.
  const SynthOut synth{synth_, scratch_.data(), kScratchFrames};
  // Keeps the synthesiser from being rendered twice for one block, which would run it ahead of the
  // output. A MIDI piece ending mid-block has already filled the rest with its tail.
  bool synthRendered = false;
  if (current_ != nullptr && current_->playing()) {
    synthRendered = current_->segment()->isMidi();
    current_->mix(out, frames, synth);
  }
  // A piece that ended or was replaced lets its last notes ring out.
  if (!synthRendered && synth_ != nullptr && fluid_synth_get_active_voice_count(synth_) > 0)
    renderSynth(synth, out, frames);
}

}  // namespace velmora::portable::music
