#include <algorithm>
#include <vector>

#include "platform/portable/music/objects.h"

namespace velmora::portable::music {

// ---- Segment ----

Segment::Segment(PcmWave wave) : midi_(false), wave_(std::move(wave)), length_(1) {}

Segment::Segment(MidiSequence sequence)
    : midi_(true), sequence_(std::move(sequence)), length_(midiLength(sequence_)) {}

HRESULT Segment::SetRepeats(DWORD repeats) {
  repeats_ = repeats;
  return S_OK;
}

HRESULT Segment::Download(MusicPerformance* performance) {
  if (performance == nullptr) return E_POINTER;
  auto* ours = dynamic_cast<Performance*>(performance);
  if (ours == nullptr) return E_INVALIDARG;
  return midi_ ? ours->prepareMidi() : S_OK;
}

HRESULT Segment::SetLength(MUSIC_TIME length) {
  if (length <= 0) return E_INVALIDARG;
  if (length < startPoint_) return DMUS_E_OUT_OF_RANGE;
  length_ = length;
  return S_OK;
}

HRESULT Segment::GetLength(MUSIC_TIME* length) {
  if (length == nullptr) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT Segment::SetStartPoint(MUSIC_TIME start) {
  if (start < 0 || start > length_) return DMUS_E_OUT_OF_RANGE;
  startPoint_ = start;
  return S_OK;
}

ULONG Segment::AddRef() { return ++refs_; }

ULONG Segment::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// ---- rendering helpers ----

void renderSynth(const SynthOut& synth, float* out, std::uint32_t frames) noexcept {
  while (frames > 0) {
    const std::uint32_t chunk = std::min(frames, synth.scratchFrames);
    fluid_synth_write_float(synth.synth, static_cast<int>(chunk), synth.scratch, 0, 2,
                            synth.scratch, 1, 2);
    for (std::uint32_t i = 0; i < 2 * chunk; ++i) out[i] += synth.scratch[i];
    out += 2 * chunk;
    frames -= chunk;
  }
}

namespace {

void sendEvent(fluid_synth_t* synth, const MidiEvent& e) noexcept {
  const int channel = e.status & 0x0F;
  switch (e.status & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(synth, channel, e.data1);
      break;
    case 0x90:
      if (e.data2 == 0)
        fluid_synth_noteoff(synth, channel, e.data1);
      else
        fluid_synth_noteon(synth, channel, e.data1, e.data2);
      break;
    case 0xA0:
      fluid_synth_key_pressure(synth, channel, e.data1, e.data2);
      break;
    case 0xB0:
      fluid_synth_cc(synth, channel, e.data1, e.data2);
      break;
    case 0xC0:
      fluid_synth_program_change(synth, channel, e.data1);
      break;
    case 0xD0:
      fluid_synth_channel_pressure(synth, channel, e.data1);
      break;
    case 0xE0:
      fluid_synth_pitch_bend(synth, channel, e.data1 | e.data2 << 7);
      break;
    default:
      break;
  }
}

// What a listener starting mid-piece must already have heard: everything but the notes.
bool chased(const MidiEvent& e) {
  const int kind = e.status & 0xF0;
  return kind == 0xB0 || kind == 0xC0 || kind == 0xD0 || kind == 0xE0;
}

// Controllers whose meaning depends on the ones before them: parameter selection and data
// entry, and the channel mode messages.
bool orderDependent(std::uint8_t controller) {
  return controller == 6 || controller == 38 || (controller >= 96 && controller <= 101) ||
         controller >= 120;
}

// The chased messages among the first `count` events whose effect a later one does not wholly
// replace, in order: the same state as sending every one of them.
std::vector<MidiEvent> chaseBefore(const std::vector<MidiEvent>& events, std::size_t count) {
  constexpr std::size_t kProgram = 128;
  constexpr std::size_t kPressure = 129;
  constexpr std::size_t kBend = 130;
  constexpr std::size_t kKeys = 131;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> latest(16 * kKeys, kNone);  // per channel and key, its last in `kept`
  std::vector<MidiEvent> kept;
  std::vector<bool> replaced;
  for (std::size_t i = 0; i < count; ++i) {
    const MidiEvent& e = events[i];
    if (!chased(e)) continue;
    std::size_t* slots = &latest[static_cast<std::size_t>(e.status & 0x0F) * kKeys];
    std::size_t key = kNone;
    switch (e.status & 0xF0) {
      case 0xB0:
        if (orderDependent(e.data1))
          std::fill(slots, slots + kKeys, kNone);  // what came before stays as it was sent
        else
          key = e.data1;
        break;
      case 0xC0:
        // A program change takes the bank selected before it.
        slots[0] = slots[32] = kNone;
        key = kProgram;
        break;
      case 0xD0:
        key = kPressure;
        break;
      default:
        key = kBend;
        break;
    }
    if (key != kNone) {
      if (slots[key] != kNone) replaced[slots[key]] = true;
      slots[key] = kept.size();
    }
    kept.push_back(e);
    replaced.push_back(false);
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!replaced[i]) kept[out++] = kept[i];
  kept.resize(out);
  kept.shrink_to_fit();
  return kept;
}

constexpr float kSampleScale = 1.0f / 32768.0f;
constexpr float kFraction = 1.0f / 4294967296.0f;

}  // namespace

// ---- SegmentState ----

SegmentState::SegmentState(Segment* segment, std::uint32_t rate)
    : segment_(segment), repeatsLeft_(segment->repeats()) {
  const MUSIC_TIME start = segment->startPoint();
  if (segment->isMidi()) {
    clock_ = MidiClock(&segment->sequence(), rate);
    MUSIC_TIME length = 1;
    segment->GetLength(&length);
    loopFrames_ = std::max<std::int64_t>(1, clock_.frameOfTick(length));
    frame_ = std::min(clock_.frameOfTick(start), loopFrames_);
    const auto& events = segment->sequence().events;
    while (cursor_ < events.size() && clock_.frameOfUnits(events[cursor_].units) < frame_) ++cursor_;
    chase_ = chaseBefore(events, cursor_);
  } else {
    const PcmWave& wave = segment->wave();
    step_ = (static_cast<std::uint64_t>(wave.rate) << 32) / rate;
    const std::uint64_t end = static_cast<std::uint64_t>(wave.frames()) << 32;
    position_ = waveStartPosition(start, wave.rate);
    // A start past the samples lands where a repeat of them would be.
    if (end != 0 && position_ >= end) position_ %= end;
  }
  seek_.store(start);
  // Last, so that nothing is held when the chase above runs out of memory.
  segment_->AddRef();
}

SegmentState::~SegmentState() { segment_->Release(); }

HRESULT SegmentState::GetSeek(MUSIC_TIME* seek) {
  if (seek == nullptr) return E_POINTER;
  *seek = seek_.load(std::memory_order_acquire);
  return S_OK;
}

ULONG SegmentState::AddRef() { return ++refs_; }

ULONG SegmentState::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

void SegmentState::start(fluid_synth_t* synth) noexcept {
  if (!segment_->isMidi() || synth == nullptr) return;
  fluid_synth_system_reset(synth);
  for (const MidiEvent& e : chase_) sendEvent(synth, e);
}

void SegmentState::stop(fluid_synth_t* synth) noexcept {
  if (!playing()) return;
  finish();
  if (segment_->isMidi() && synth != nullptr) fluid_synth_all_sounds_off(synth, -1);
}

void SegmentState::mix(float* out, std::uint32_t frames, const SynthOut& synth) noexcept {
  if (!playing()) return;
  if (segment_->isMidi()) {
    if (synth.synth == nullptr) {
      finish();
      return;
    }
    mixMidi(out, frames, synth);
  } else {
    mixWave(out, frames);
  }
}

void SegmentState::mixWave(float* out, std::uint32_t frames) noexcept {
  const PcmWave& wave = segment_->wave();
  const std::size_t count = wave.frames();
  if (count == 0) {
    finish();
    return;
  }
  const std::int16_t* s = wave.samples.data();
  const std::size_t channels = wave.channels;
  const std::uint64_t end = static_cast<std::uint64_t>(count) << 32;
  for (std::uint32_t f = 0; f < frames; ++f) {
    const std::size_t index = static_cast<std::size_t>(position_ >> 32);
    const float frac = static_cast<float>(position_ & 0xFFFFFFFFu) * kFraction;
    // The sample after the last is the first when a repeat follows, so the wrap is seamless.
    std::size_t next = index + 1;
    const bool haveNext = next < count || repeatsLeft_ != 0;
    if (next == count) next = 0;
    const float l0 = s[index * channels];
    const float r0 = s[index * channels + channels - 1];
    const float l1 = haveNext ? s[next * channels] : 0.0f;
    const float r1 = haveNext ? s[next * channels + channels - 1] : 0.0f;
    out[2 * f] += (l0 + (l1 - l0) * frac) * kSampleScale;
    out[2 * f + 1] += (r0 + (r1 - r0) * frac) * kSampleScale;
    position_ += step_;
    if (position_ >= end) {
      // One step can pass the end many times over (a tiny wave at a huge rate): count them.
      const std::uint64_t wraps = position_ / end;
      if (repeatsLeft_ != DMUS_SEG_REPEAT_INFINITE && wraps > repeatsLeft_) {
        position_ -= std::uint64_t{repeatsLeft_} * end;
        repeatsLeft_ = 0;
        seek_.store(waveTickAt(position_, wave.rate), std::memory_order_release);
        finish();
        return;
      }
      if (repeatsLeft_ != DMUS_SEG_REPEAT_INFINITE) repeatsLeft_ -= static_cast<DWORD>(wraps);
      position_ -= wraps * end;
    }
  }
  seek_.store(waveTickAt(position_, wave.rate), std::memory_order_release);
}

// Events go to the synthesiser at their own frame; it applies them from its next 64-frame
// block, so a note starts at most 63 frames late.
void SegmentState::mixMidi(float* out, std::uint32_t frames, const SynthOut& synth) noexcept {
  const auto& events = segment_->sequence().events;
  auto dispatchDue = [&] {
    while (cursor_ < events.size() && clock_.frameOfUnits(events[cursor_].units) <= frame_)
      sendEvent(synth.synth, events[cursor_++]);
  };
  while (frames > 0) {
    dispatchDue();
    std::int64_t until = loopFrames_;
    if (cursor_ < events.size()) until = std::min(until, clock_.frameOfUnits(events[cursor_].units));
    const auto chunk = static_cast<std::uint32_t>(
        std::min<std::int64_t>({static_cast<std::int64_t>(frames), until - frame_,
                                static_cast<std::int64_t>(synth.scratchFrames)}));
    if (chunk > 0) {
      renderSynth(synth, out, chunk);
      out += 2 * chunk;
      frames -= chunk;
      frame_ += chunk;
    }
    if (frame_ >= loopFrames_) {
      dispatchDue();
      if (repeatsLeft_ == 0) {
        seek_.store(clock_.tickAtFrame(frame_), std::memory_order_release);
        finish();
        // Notes end with their release; the synthesiser's tail fills the block.
        fluid_synth_all_notes_off(synth.synth, -1);
        renderSynth(synth, out, frames);
        return;
      }
      if (repeatsLeft_ != DMUS_SEG_REPEAT_INFINITE) --repeatsLeft_;
      frame_ -= loopFrames_;
      cursor_ = 0;
    }
  }
  seek_.store(clock_.tickAtFrame(frame_), std::memory_order_release);
}

}  // namespace velmora::portable::music
