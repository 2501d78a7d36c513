#include "platform/portable/music/midi_player.h"

#include <algorithm>

namespace velmora::portable::music {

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

}  // namespace

MidiPlayer::MidiPlayer(const MidiSequence& sequence, MUSIC_TIME length, MUSIC_TIME start,
                       DWORD repeats, std::uint32_t rate)
    : sequence_(&sequence), clock_(&sequence, rate), repeatsLeft_(repeats) {
  loopFrames_ = std::max<std::int64_t>(1, clock_.frameOfTick(length));
  frame_ = std::min(clock_.frameOfTick(start), loopFrames_);
  const auto& events = sequence.events;
  while (cursor_ < events.size() && clock_.frameOfUnits(events[cursor_].units) < frame_) ++cursor_;
  chase_ = chaseBefore(events, cursor_);
}

void MidiPlayer::start(fluid_synth_t* synth) const noexcept {
  if (synth == nullptr) return;
  fluid_synth_system_reset(synth);
  for (const MidiEvent& e : chase_) sendEvent(synth, e);
}

void MidiPlayer::stop(fluid_synth_t* synth) noexcept {
  if (synth != nullptr) fluid_synth_all_sounds_off(synth, -1);
}

// Events go to the synthesiser at their own frame; it applies them from its next 64-frame
// block, so a note starts at most 63 frames late.
bool MidiPlayer::mix(float* out, std::uint32_t frames, const SynthOut& synth) noexcept {
  const auto& events = sequence_->events;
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
        // Notes end with their release; the synthesiser's tail fills the block.
        fluid_synth_all_notes_off(synth.synth, -1);
        renderSynth(synth, out, frames);
        return false;
      }
      if (repeatsLeft_ != DMUS_SEG_REPEAT_INFINITE) --repeatsLeft_;
      frame_ -= loopFrames_;
      cursor_ = 0;
    }
  }
  return true;
}

}  // namespace velmora::portable::music
