#include <algorithm>
#include <limits>

#include "platform/linux/directmusic/objects.h"

namespace velmora::engine::music {

// ---- Segment ----

Segment::Segment(PcmWave wave) : midi_(false), wave_(std::move(wave)), length_(1) {}

Segment::Segment(MidiSequence sequence, std::string soundFont)
    : midi_(true),
      sequence_(std::move(sequence)),
      soundFont_(std::move(soundFont)),
      length_(midiLength(sequence_)) {}

HRESULT Segment::SetRepeats(DWORD repeats) {
  repeats_ = repeats;
  return S_OK;
}

HRESULT Segment::Download(MusicPerformance* performance) {
  if (performance == nullptr) return E_POINTER;
  auto* ours = dynamic_cast<Performance*>(performance);
  if (ours == nullptr) return E_INVALIDARG;
  return midi_ ? ours->prepareMidi(soundFont_) : S_OK;
}

// A length of 0 is taken, as the system's segment takes it (a wave that says 0 bytes a second).
HRESULT Segment::SetLength(MUSIC_TIME length) {
  if (length < 0) return E_INVALIDARG;
  if (length < startPoint_) return DMUS_E_OUT_OF_RANGE;
  length_ = length;
  lengthStated_ = true;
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

// ---- SegmentState ----

namespace {

SegmentState::Player playerFor(const Segment& segment, std::uint32_t rate) {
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

SegmentState::SegmentState(Segment* segment, Performance* performance, std::uint32_t rate)
    : segment_(segment),
      player_(playerFor(*segment, rate)),
      performance_(performance),
      seek_(segment->startPoint()),
      seekLimit_(seekLimitOf(*segment)) {
  // Last, so that nothing is held when the MIDI player's chase runs out of memory.
  segment_->AddRef();
}

SegmentState::SegmentState(SegmentState* paused, Performance* performance)
    : segment_(paused->segment_),
      continues_(paused->source()),
      performance_(performance),
      seek_(paused->seek_.load()),
      seekLimit_(paused->seekLimit_) {
  segment_->AddRef();
  continues_->AddRef();
}

SegmentState::~SegmentState() {
  if (continues_ != nullptr) continues_->Release();
  segment_->Release();
}

HRESULT SegmentState::GetSeek(MUSIC_TIME* seek) {
  if (seek == nullptr) return E_POINTER;
  Performance* performance = performance_.load(std::memory_order_acquire);
  *seek = performance != nullptr ? performance->seekOf(*this) : seek_.load();
  return S_OK;
}

MUSIC_TIME SegmentState::tickAt(std::uint64_t position) const noexcept {
  MUSIC_TIME tick = 0;
  if (const auto* wave = std::get_if<WavePlayer>(&source()->player_))
    tick = wave->tickAt(position);
  else if (const auto* midi = std::get_if<MidiPlayer>(&source()->player_))
    tick = midi->tickAt(position);
  return std::min(tick, seekLimit_);
}

std::uint64_t SegmentState::positionBefore(std::uint64_t position,
                                           std::uint64_t back) const noexcept {
  if (const auto* wave = std::get_if<WavePlayer>(&source()->player_))
    return wave->positionBefore(position, back);
  if (const auto* midi = std::get_if<MidiPlayer>(&source()->player_))
    return midi->positionBefore(position, back);
  return position;
}

void SegmentState::fix(MUSIC_TIME seek) noexcept {
  seek_.store(seek);
  performance_.store(nullptr, std::memory_order_release);
}

}  // namespace velmora::engine::music
