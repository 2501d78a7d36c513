// The Linux music objects behind the MusicLoader, MusicPerformance, MusicSegment and
// MusicSegmentState interfaces. Host calls run on the host's thread; the performance renders
// on the output's audio thread. Objects are freed on the host's thread only.
#pragma once

#include <fluidsynth.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/counted.h"
#include "platform/music.h"
#include "platform/linux/engine/music/midi_player.h"
#include "platform/linux/engine/music/smf.h"
#include "platform/linux/engine/music/synth.h"
#include "platform/linux/engine/music/wave_image.h"
#include "platform/linux/engine/music/wave_player.h"
#include "platform/linux/engine/output.h"

namespace velmora::engine::music {

class Performance;

// Runs a host entry point's body: running out of memory is a result, never an exception.
template <typename F>
HRESULT outOfMemoryAsResult(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

class Segment final : public MusicSegment, public Counted<Segment> {
 public:
  explicit Segment(PcmWave wave);
  // A MIDI piece, with the SoundFont that was found for it.
  Segment(MidiSequence sequence, std::string soundFont);

  HRESULT SetRepeats(DWORD repeats) override;
  HRESULT Download(MusicPerformance* performance) override;
  HRESULT SetLength(MUSIC_TIME length) override;
  HRESULT GetLength(MUSIC_TIME* length) override;
  HRESULT SetStartPoint(MUSIC_TIME start) override;
  ULONG Release() override { return releaseOne(); }

  bool isMidi() const { return midi_; }
  const PcmWave& wave() const { return wave_; }
  const MidiSequence& sequence() const { return sequence_; }
  const std::string& soundFont() const { return soundFont_; }
  MUSIC_TIME length() const { return length_; }
  // Whether SetLength gave the length, rather than the file or the default.
  bool lengthStated() const { return lengthStated_; }
  MUSIC_TIME startPoint() const { return startPoint_; }
  DWORD repeats() const { return repeats_; }

 private:
  friend class Counted<Segment>;
  ~Segment() = default;

  bool midi_;
  PcmWave wave_;
  MidiSequence sequence_;
  std::string soundFont_;
  MUSIC_TIME length_;
  bool lengthStated_ = false;
  MUSIC_TIME startPoint_ = 0;
  DWORD repeats_ = 0;
};

// One playing instance of a segment. Its player (the samples or the MIDI events, with where
// they are) is its own, or the one of the paused instance it plays on from.
class SegmentState final : public MusicSegmentState, public Counted<SegmentState> {
 public:
  using Player = std::variant<std::monostate, WavePlayer, MidiPlayer>;

  // From the segment's start point, through `performance`.
  SegmentState(Segment* segment, Performance* performance, std::uint32_t rate);
  // On through the player of `paused`, from where its mix left off.
  SegmentState(SegmentState* paused, Performance* performance);

  HRESULT GetSeek(MUSIC_TIME* seek) override;
  ULONG Release() override { return releaseOne(); }

  Segment* segment() const { return segment_; }

 private:
  friend class Performance;
  friend class Counted<SegmentState>;
  ~SegmentState();

  // The instance whose player sounds for this one.
  SegmentState* source() { return continues_ != nullptr ? continues_ : this; }
  const SegmentState* source() const { return continues_ != nullptr ? continues_ : this; }
  bool isMidi() const { return std::holds_alternative<MidiPlayer>(source()->player_); }
  // The piece's position at `position` of the player, in music time.
  MUSIC_TIME tickAt(std::uint64_t position) const noexcept;
  // The player's position `back` output frames before `position`.
  std::uint64_t positionBefore(std::uint64_t position, std::uint64_t back) const noexcept;
  // Ends the instance for the host: from now on its position is `seek`.
  void fix(MUSIC_TIME seek) noexcept;

  Segment* segment_;
  SegmentState* continues_ = nullptr;  // a reference held
  // Advanced by the performance's audio thread only, once it has been asked to play it.
  Player player_;
  // Until the instance ends for the host: the performance that plays it, which tells its
  // position. From then on null, and the position fixed.
  std::atomic<Performance*> performance_;
  // The start point until the instance sounds; where it was once it has ended for the host.
  std::atomic<MUSIC_TIME> seek_;
  // The furthest position reported.
  MUSIC_TIME seekLimit_;
  // The number of the request that played it; under the output's lock.
  std::uint64_t request_ = 0;
};

// The performance plays one instance at a time (the primary segment). The host's calls ask
// the audio thread for a player to sound, under the output's lock, and read back where its
// mix has got to; the audio thread renders outside that lock, so that no call waits for a
// synthesiser. A stop fades the music out in a few milliseconds and leaves its player where
// the fade left it, so that a resume from the position the stop reported plays on from there.
class Performance final : public MusicPerformance, public MixSource, public Counted<Performance> {
 public:
  Performance() = default;

  HRESULT InitAudio(void** directMusic, void** directSound, HWND window, DWORD defaultPathType,
                    DWORD performanceChannels, DWORD flags, void* audioParams) override;
  HRESULT SetPrepareTime(DWORD milliseconds) override;
  HRESULT PlaySegment(MusicSegment* segment, DWORD flags, REFERENCE_TIME startTime,
                      MusicSegmentState** state) override;
  HRESULT Stop(MusicSegment* segment, MusicSegmentState* state, MUSIC_TIME time,
               DWORD flags) override;
  HRESULT IsPlaying(MusicSegment* segment, MusicSegmentState* state) override;
  HRESULT CloseDown() override;
  ULONG Release() override { return releaseOne(); }

  void renderAhead(std::uint32_t frames, std::uint32_t rate) noexcept override;
  void mixInto(float* out, std::uint32_t frames, std::uint32_t rate) noexcept override;

  // Makes the synthesiser ready with `soundFont` unless it is already; host thread.
  HRESULT prepareMidi(const std::string& soundFont);
  // For tests: the synthesiser, once prepared.
  fluid_synth_t* synth() const { return synth_ != nullptr ? synth_->get() : nullptr; }
  // The heard position of `state`, which this performance plays.
  MUSIC_TIME seekOf(const SegmentState& state);

 private:
  // What the host asks the audio thread to sound, and whether.
  struct Request {
    SegmentState* player = nullptr;  // the instance that owns the player
    bool sounding = false;
    std::uint64_t number = 0;
  };
  // A player on the audio thread, at the gain ramp / fadeFrames_, rising to the whole or
  // falling to nothing.
  struct Lane {
    SegmentState* player = nullptr;
    std::uint32_t ramp = 0;
    bool rising = false;
    bool started = false;
    bool ended = false;
  };
  // Where the audio thread has got to with the live player, as of the request `number`.
  struct Report {
    std::uint64_t number = 0;
    bool sounded = false;        // it has sounded since that request
    std::uint64_t from = 0;      // the output frame it has sounded from since then
    std::uint64_t mixedTo = 0;   // the output frame it reached `position` at
    std::uint64_t position = 0;  // the player's
    bool ended = false;          // its last repeat ended at mixedTo
  };

  friend class Counted<Performance>;
  ~Performance() override;
  HRESULT playSegment(MusicSegment* segment, MusicSegmentState** state);
  HRESULT prepareSynth(const std::string& soundFont);

  // Output's lock held.
  bool sounding(const SegmentState& state) const;
  MUSIC_TIME heardSeek(const SegmentState& state) const;
  void ask(SegmentState* player, bool sounding);
  void releaseUnused(std::vector<SegmentState*>& unused);

  // Audio thread.
  void take(const Request& request, std::uint64_t at) noexcept;
  std::uint32_t renderLane(Lane& lane, float* out, std::uint32_t frames, std::uint64_t at,
                           bool live) noexcept;
  void play(Lane& lane, float* out, std::uint32_t frames, std::uint64_t at, bool live) noexcept;

  Output* output_ = nullptr;
  std::uint32_t rate_ = 0;
  std::uint32_t fadeFrames_ = 1;
  // Set once, under the output's lock.
  Synth* synth_ = nullptr;

  // Host side, under the output's lock.
  SegmentState* current_ = nullptr;  // the instance played last; one reference held
  Request request_;
  std::uint64_t requests_ = 0;
  // A reference to every player the audio thread may still be using.
  std::vector<SegmentState*> held_;
  Report report_;

  // Audio thread; the lanes' players change only under the output's lock.
  Lane live_;
  Lane leaving_;  // the one before, fading out
  bool leavingDone_ = false;
  std::uint64_t taken_ = 0;
  bool silenceSynth_ = false;
  Synth* synthInUse_ = nullptr;  // synth_, as the audio thread last read it
  Report next_;
  std::uint32_t renderedFrames_ = 0;
  std::array<float, 2 * kMixFrames> buffer_{};
  std::array<float, 2 * kMixFrames> scratch_{};
};

class Loader final : public MusicLoader, public Counted<Loader> {
 public:
  HRESULT LoadObjectFromFile(const GUID& classId, const GUID& interfaceId, const WCHAR* fileName,
                             MusicSegment** segment) override;
  HRESULT SetObject(DMObjectDesc* desc) override;
  HRESULT GetObject(DMObjectDesc* desc, const GUID& interfaceId, MusicSegment** segment) override;
  ULONG Release() override { return releaseOne(); }

 private:
  friend class Counted<Loader>;
  ~Loader() = default;
  HRESULT loadFromFile(const WCHAR* fileName, MusicSegment** segment);
};

// A segment from a file's or memory image's bytes, by their content.
HRESULT createSegment(const std::uint8_t* data, std::size_t size, MusicSegment** segment);

}  // namespace velmora::engine::music
