// The portable music objects behind the MusicLoader, MusicPerformance, MusicSegment and
// MusicSegmentState interfaces. Host calls run on the host's thread; the performance mixes on
// the output's audio thread, and everything that mix reads is changed only under the output's
// lock. Objects are freed on the host's thread only.
#pragma once

#include <fluidsynth.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <variant>

#include "platform/music.h"
#include "platform/portable/music/midi_player.h"
#include "platform/portable/music/smf.h"
#include "platform/portable/music/wave_image.h"
#include "platform/portable/music/wave_player.h"
#include "platform/portable/output.h"

namespace velmora::portable::music {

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

class Segment final : public MusicSegment {
 public:
  explicit Segment(PcmWave wave);
  // A MIDI piece, with the SoundFont that was found for it.
  Segment(MidiSequence sequence, std::string soundFont);

  HRESULT SetRepeats(DWORD repeats) override;
  HRESULT Download(MusicPerformance* performance) override;
  HRESULT SetLength(MUSIC_TIME length) override;
  HRESULT GetLength(MUSIC_TIME* length) override;
  HRESULT SetStartPoint(MUSIC_TIME start) override;
  ULONG Release() override;
  ULONG AddRef();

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
  ~Segment() = default;

  std::atomic<ULONG> refs_{1};
  bool midi_;
  PcmWave wave_;
  MidiSequence sequence_;
  std::string soundFont_;
  MUSIC_TIME length_;
  bool lengthStated_ = false;
  MUSIC_TIME startPoint_ = 0;
  DWORD repeats_ = 0;
};

// One playing instance of a segment, from its start point.
class SegmentState final : public MusicSegmentState {
 public:
  SegmentState(Segment* segment, std::uint32_t rate);

  HRESULT GetSeek(MUSIC_TIME* seek) override;
  ULONG Release() override;
  ULONG AddRef();

  Segment* segment() const { return segment_; }
  bool playing() const { return playing_.load(std::memory_order_acquire); }

  // With the output's lock held: begin sounding (MIDI: reset the synthesiser's channels and
  // apply the controllers and programs before the start point), and stop at once.
  void start(fluid_synth_t* synth) noexcept;
  void stop(fluid_synth_t* synth) noexcept;
  // On the audio thread, with the output's lock held.
  void mix(float* out, std::uint32_t frames, const SynthOut& synth) noexcept;

 private:
  ~SegmentState();
  void finish() noexcept { playing_.store(false, std::memory_order_release); }

  std::atomic<ULONG> refs_{1};
  Segment* segment_;
  // Read and advanced by mix only, with the output's lock held.
  std::variant<WavePlayer, MidiPlayer> player_;
  std::atomic<bool> playing_{true};
  std::atomic<MUSIC_TIME> seek_{0};
  // The furthest position reported.
  MUSIC_TIME seekLimit_;
};

class Performance final : public MusicPerformance, public MixSource {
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
  ULONG Release() override;

  void mixInto(float* out, std::uint32_t frames, std::uint32_t rate) noexcept override;

  // Makes the synthesiser ready with `soundFont` unless it is already; host thread.
  HRESULT prepareMidi(const std::string& soundFont);
  // For tests: the synthesiser, once prepared.
  fluid_synth_t* synth() const { return synth_; }

 private:
  ~Performance() override;
  HRESULT playSegment(MusicSegment* segment, MusicSegmentState** state);
  HRESULT prepareSynth(const std::string& soundFont);

  static constexpr std::uint32_t kScratchFrames = 512;

  std::atomic<ULONG> refs_{1};
  Output* output_ = nullptr;
  std::uint32_t rate_ = 0;
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  SegmentState* current_ = nullptr;  // one reference held; guarded by the output's lock
  std::array<float, 2 * kScratchFrames> scratch_{};
};

class Loader final : public MusicLoader {
 public:
  HRESULT LoadObjectFromFile(const GUID& classId, const GUID& interfaceId, const WCHAR* fileName,
                             MusicSegment** segment) override;
  HRESULT SetObject(DMObjectDesc* desc) override;
  HRESULT GetObject(DMObjectDesc* desc, const GUID& interfaceId,
                    MusicSegment** segment) override;
  ULONG Release() override;

 private:
  ~Loader() = default;
  HRESULT loadFromFile(const WCHAR* fileName, MusicSegment** segment);
  std::atomic<ULONG> refs_{1};
};

// A segment from a file's or memory image's bytes, by their content.
HRESULT createSegment(const std::uint8_t* data, std::size_t size, MusicSegment** segment);

}  // namespace velmora::portable::music
