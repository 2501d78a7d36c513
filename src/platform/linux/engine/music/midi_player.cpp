#include "platform/linux/engine/music/midi_player.h"

#include <algorithm>

#include "platform/linux/engine/output.h"

namespace velmora::engine::music {

namespace {

// FluidSynth warns on standard error when it substitutes an instrument the SoundFont lacks: a
// program change that makes it do so runs with its messages held back.
void changeProgram(fluid_synth_t* synth, int channel, int program) noexcept {
  fluid_sfont_t* font = fluid_synth_get_sfont(synth, 0);
  int fontId = 0;
  int bank = 0;
  int current = 0;
  if (font != nullptr &&
      fluid_synth_get_program(synth, channel, &fontId, &bank, &current) == FLUID_OK &&
      fluid_sfont_get_preset(font, bank, program) != nullptr) {
    fluid_synth_program_change(synth, channel, program);
    return;
  }
  QuietSynthLog quiet;
  fluid_synth_program_change(synth, channel, program);
}

void sendEvent(fluid_synth_t* synth, const MidiEvent& e) noexcept {
  const int channel = e.status & 0x0F;
  switch (e.status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, channel, e.data1); break;
    case 0x90:
      if (e.data2 == 0)
        fluid_synth_noteoff(synth, channel, e.data1);
      else
        fluid_synth_noteon(synth, channel, e.data1, e.data2);
      break;
    case 0xA0: fluid_synth_key_pressure(synth, channel, e.data1, e.data2); break;
    case 0xB0: fluid_synth_cc(synth, channel, e.data1, e.data2); break;
    case 0xC0: changeProgram(synth, channel, e.data1); break;
    case 0xD0: fluid_synth_channel_pressure(synth, channel, e.data1); break;
    case 0xE0: fluid_synth_pitch_bend(synth, channel, e.data1 | e.data2 << 7); break;
    default: break;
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
      case 0xD0: key = kPressure; break;
      default: key = kBend; break;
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
    : sequence_(&sequence), clock_(&sequence, rate), repeatsLeft_(repeats), length_(length) {
  loopFrames_ = std::max<std::int64_t>(1, clock_.frameOfTick(length));
  if (loopFrames_ < kMixFrames) {
    loopFrames_ = kMixFrames;
    lengthened_ = true;
  }
  frame_ = std::min(clock_.frameOfTick(start), loopFrames_);
  const auto& events = sequence.events;
  // Events are in time order, and so their frames.
  const auto first = std::partition_point(events.begin(), events.end(), [&](const MidiEvent& e) {
    return clock_.frameOfUnits(e.units) < frame_;
  });
  cursor_ = static_cast<std::size_t>(first - events.begin());
  chase_ = chaseBefore(events, cursor_);
}

void MidiPlayer::start(Synth& synth) noexcept {
  synth.silence();
  chased_ = 0;
}

// Events go to the synthesiser at their own frame; it applies them from its next 64-frame
// block, so a note starts at most 63 frames late.
std::uint32_t MidiPlayer::mix(float* out, std::uint32_t frames, Synth& synth) noexcept {
  const auto& events = sequence_->events;
  std::uint32_t budget = kEventsPerMix;
  std::uint32_t chaseBudget = kChasedPerMix;
  auto dispatchDue = [&] {
    for (; chased_ < chase_.size() && chaseBudget > 0; --chaseBudget)
      sendEvent(synth.get(), chase_[chased_++]);
    if (chased_ < chase_.size()) {
      budget = 0;  // no note before the state it plays in
      return;
    }
    for (; cursor_ < events.size() && budget > 0 &&
           clock_.frameOfUnits(events[cursor_].units) <= frame_;
         --budget)
      sendEvent(synth.get(), events[cursor_++]);
  };
  const std::uint32_t asked = frames;
  for (;;) {
    dispatchDue();
    if (frame_ >= loopFrames_) {
      if (repeatsLeft_ == 0) {
        ended_ = true;
        return asked - frames;
      }
      if (repeatsLeft_ != DMUS_SEG_REPEAT_INFINITE) --repeatsLeft_;
      frame_ -= loopFrames_;
      cursor_ = 0;
      chased_ = chase_.size();
      continue;
    }
    if (frames == 0) return asked;
    std::int64_t until = loopFrames_;
    if (budget > 0 && cursor_ < events.size())
      until = std::min(until, clock_.frameOfUnits(events[cursor_].units));
    const auto chunk = static_cast<std::uint32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(frames), until - frame_));
    synth.render(out, chunk);
    out += 2 * chunk;
    frames -= chunk;
    frame_ += chunk;
  }
}

std::uint64_t MidiPlayer::positionBefore(std::uint64_t position,
                                         std::uint64_t back) const noexcept {
  std::int64_t at = static_cast<std::int64_t>(position) - static_cast<std::int64_t>(back);
  if (at < 0) at = (at % loopFrames_ + loopFrames_) % loopFrames_;
  return static_cast<std::uint64_t>(at);
}

MUSIC_TIME MidiPlayer::tickAt(std::uint64_t position) const noexcept {
  const MUSIC_TIME tick = clock_.tickAtFrame(static_cast<std::int64_t>(position));
  return lengthened_ ? std::min(tick, length_) : tick;
}

}  // namespace velmora::engine::music
