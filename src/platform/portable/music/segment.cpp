/*
 * Holds a piece of music, either a PCM wave or a MIDI sequence, and the playing instance made from
 * it. A SegmentState builds the matching player from the segment's settings when it is
 * constructed, and holds a reference to the segment so that the wave or sequence outlives the
 * player. Each mix advances the player and publishes its position in seek_, which GetSeek reads
 * atomically without taking a lock.
 */
#include <algorithm>
#include <limits>

#include "platform/portable/music/objects.h"

namespace velmora::portable::music {

// ---- Segment ----

Segment::Segment(PcmWave wave) : midi_(false), wave_(std::move(wave)), length_(1) {}

// length_ is computed from the member because the parameter has been moved from by then, so the
// class must keep sequence_ declared before length_.
Segment::Segment(MidiSequence sequence, std::string soundFont)
    : midi_(true),
      sequence_(std::move(sequence)),
      soundFont_(std::move(soundFont)),
      length_(midiLength(sequence_)) {}

HRESULT Segment::SetRepeats(DWORD repeats) {
  repeats_ = repeats;
  return S_OK;
}

// A wave needs no preparation and succeeds at once; a MIDI segment has the performance prepare its
// sound font. The cast turns away performances of another implementation.
HRESULT Segment::Download(MusicPerformance* performance) {
  if (performance == nullptr) return E_POINTER;
  auto* ours = dynamic_cast<Performance*>(performance);
  if (ours == nullptr) return E_INVALIDARG;
  return midi_ ? ours->prepareMidi(soundFont_) : S_OK;
}

HRESULT Segment::SetLength(MUSIC_TIME length) {
  if (length <= 0) return E_INVALIDARG;
  // Together with the check in SetStartPoint this keeps the start within the length: with a start
  // of 500, a length of 400 is refused and 500 is accepted.
  if (length < startPoint_) return DMUS_E_OUT_OF_RANGE;
  length_ = length;
  // Tells a length the caller gave from the initial one; seekLimitOf caps a wave's position only
  // in the first case.
  lengthStated_ = true;
  return S_OK;
}

HRESULT Segment::GetLength(MUSIC_TIME* length) {
  if (length == nullptr) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT Segment::SetStartPoint(MUSIC_TIME start) {
  // The start may equal the length. A wave whose length was never set still has length 1, so it
  // takes only 0 or 1 here: SetLength has to come first.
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

// ---- SegmentState ----

namespace {

// The wave player is not given the segment's length: for a wave that only limits the reported
// position, through seekLimitOf.
std::variant<WavePlayer, MidiPlayer> playerFor(const Segment& segment, std::uint32_t rate) {
  if (!segment.isMidi())
    return WavePlayer(segment.wave(), segment.startPoint(), segment.repeats(), rate);
  return MidiPlayer(segment.sequence(), segment.length(), segment.startPoint(), segment.repeats(),
                    rate);
}

// A wave's samples can run on past the length stated for it (a length in whole milliseconds
// leaves up to one more out): there its position stays at the length, so that a pause stores
// a point the segment accepts as its next start.
MUSIC_TIME seekLimitOf(const Segment& segment) {
  if (!segment.isMidi() && segment.lengthStated()) return segment.length();
  return std::numeric_limits<MUSIC_TIME>::max();
}

}  // namespace

SegmentState::SegmentState(Segment* segment, std::uint32_t rate)
    : segment_(segment), player_(playerFor(*segment, rate)), seekLimit_(seekLimitOf(*segment)) {
  // Lets GetSeek report the start point before the first mix has run.
  seek_.store(segment->startPoint());
  // Last, so that nothing is held when the MIDI player's chase runs out of memory.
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
  if (const auto* midi = std::get_if<MidiPlayer>(&player_)) midi->start(synth);
}

void SegmentState::stop(fluid_synth_t* synth) noexcept {
  // A state that has already ended must not touch the synth again.
  if (!playing()) return;
  finish();
  if (std::holds_alternative<MidiPlayer>(player_)) MidiPlayer::stop(synth);
}

void SegmentState::mix(float* out, std::uint32_t frames, const SynthOut& synth) noexcept {
  if (!playing()) return;
  bool more = false;
  MUSIC_TIME seek = 0;
  if (auto* wave = std::get_if<WavePlayer>(&player_)) {
    more = wave->mix(out, frames);
    seek = wave->seek();
  } else if (auto* midi = std::get_if<MidiPlayer>(&player_)) {
    // Without a synth a MIDI segment ends here instead of counting as playing forever in silence.
    if (synth.synth == nullptr) {
      finish();
      return;
    }
    more = midi->mix(out, frames, synth);
    seek = midi->seek();
  }
  // With a stated length of 1000, a player position of 1001 is stored as 1000. The store comes
  // before finish, so the last position is in place when the state ends.
  seek_.store(std::min(seek, seekLimit_), std::memory_order_release);
  if (!more) finish();
}

}  // namespace velmora::portable::music
