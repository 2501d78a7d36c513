/*
 * Plays one piece of background music through DirectMusic's loader and performance, keeping
 * everything in the process-wide state. DMInit creates the two objects, DMLoad turns a MIDI file
 * or a wave image into a segment, and the transport starts and stops that segment. A non-null
 * segment means a piece is loaded; it exists only between DMInit and DMBye, so functions that test
 * it use the performance without a further check. Pausing stores a resume point for the next
 * DMPlay. Nothing here locks: the exports hold the family's lock around each call.
 */
#include "music/music.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "state.h"
#include "wave/riff.h"

namespace velmora {
namespace {

MusicState& music() { return coreState().music; }
WaveFile& musicWave() { return coreState().musicWave; }

constexpr DWORD kPerformanceChannels = 64;
constexpr DWORD kPrepareTimeMs = 500;
constexpr std::uint32_t kByteRateOffset = 8;  // nAvgBytesPerSec within the format block
constexpr std::uint32_t kByteRateEnd = kByteRateOffset + 4;
constexpr std::int64_t kQuarterNoteMs = 500;  // at 120 quarter notes a minute

// Clears the caller's pointer as well as dropping the reference, so a second call on it does
// nothing. failInit and DMBye rely on this for objects that may not exist.
template <typename T>
void releaseAndClear(T*& reference) {
  if (reference != nullptr) {
    reference->Release();
    reference = nullptr;
  }
}

// A null segment and state mean everything the performance is playing. The performance must exist.
void stopAllMusic() { music().musicPerformance->Stop(nullptr, nullptr, 0, 0); }

// Byte for byte and case-sensitive: ".MID" is not a MIDI name.
bool isMidiName(const char* fileName) {
  const std::size_t length = std::strlen(fileName);
  return length >= 4 && std::memcmp(fileName + length - 4, ".mid", 4) == 0;
}

DWORD byteRateOf(const WaveFile& wave) {
  return riff::le32(wave.formatBlock.get() + kByteRateOffset);
}

std::int32_t failInit() {
  releaseAndClear(music().musicLoader);
  releaseAndClear(music().musicPerformance);
  return results::DMInit::kFailed;
}

// Hands the loader the image of the music wave and takes the segment it makes.
std::int32_t loadWave(const char* fileName, MusicSegment** segment) {
  if (!musicWave().readFromFile(fileName)) return results::DMLoad::kNotRead;
  // byteRateOf reads bytes 8 to 11 without a check of its own, so a format block shorter than 12
  // bytes is refused here.
  if (musicWave().formatBlock == nullptr || musicWave().formatSize < kByteRateEnd)
    return results::DMLoad::kNotRead;
  if (EnsurePcm(musicWave()) != results::EnsurePcm::kPcm) return results::DMLoad::kNotRead;

  DMObjectDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = kObjectDescSize;  // the 32-bit layout's size, whatever this build's is
  desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
  desc.guidClass = CLSID_DirectMusicSegment;
  desc.llMemLength = musicWave().imageSize;
  desc.pbMemData = musicWave().image.get();
  // SetObject tells the loader where the image lies; GetObject with the same description then
  // makes the segment.
  if (music().musicLoader->SetObject(&desc) < 0) return results::DMLoad::kRefused;
  if (music().musicLoader->GetObject(&desc, IID_IDirectMusicSegment8, segment) < 0)
    return results::DMLoad::kRefused;
  return results::DMLoad::kLoaded;
}

}  // namespace

// Goes from bytes to whole milliseconds to ticks, dropping the fraction each time: 24000 bytes at
// 16000 a second are 1500 ms, and 1500 * 768 / 500 = 2304 ticks. A zero rate gives length 0
// instead of a division by zero.
MUSIC_TIME waveLengthInTicks(DWORD byteRate, std::int32_t dataLength) {
  if (byteRate == 0) return 0;
  // Double arithmetic as it stands, not rounded: 9 bytes at 9 a second give 999 ms.
  const double perMs = static_cast<double>(byteRate) * 0.001;
  const auto milliseconds = static_cast<std::int64_t>(static_cast<double>(dataLength) / perMs);
  // Multiplying first keeps lengths that are no multiple of 500 ms exact to the tick. The product
  // needs 64 bits, and a long wave at a low rate can still exceed MUSIC_TIME, hence the cap below.
  const std::int64_t ticks = milliseconds * DMUS_PPQ / kQuarterNoteMs;
  return static_cast<MUSIC_TIME>(
      std::min<std::int64_t>(ticks, std::numeric_limits<MUSIC_TIME>::max()));
}

std::int32_t DMInit() {
  // Called again while initialised: everything held goes back first, COM included.
  if (music().musicInitialised != 0) DMBye();

  platform::CoInitialize(nullptr);
  void* object = nullptr;
  if (platform::CoCreateInstance(CLSID_DirectMusicLoader, nullptr, kClsctxInproc,
                                 IID_IDirectMusicLoader8, &object) < 0 ||
      object == nullptr)  // a success that hands back nothing fails as well
    return failInit();
  music().musicLoader = static_cast<MusicLoader*>(object);

  // Reset so that the null check below cannot be met by the loader's pointer left from the first
  // call.
  object = nullptr;
  if (platform::CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, kClsctxInproc,
                                 IID_IDirectMusicPerformance8, &object) < 0 ||
      object == nullptr)
    return failInit();
  music().musicPerformance = static_cast<MusicPerformance*>(object);

  if (music().musicPerformance->InitAudio(nullptr, nullptr, nullptr,
                                          DMUS_APATH_SHARED_STEREOPLUSREVERB, kPerformanceChannels,
                                          DMUS_AUDIOF_ALL, nullptr) < 0)
    return failInit();
  music().musicPerformance->SetPrepareTime(kPrepareTimeMs);
  // Set only once every step has succeeded: after a failure DMLoad refuses and DMBye answers that
  // music was not set up.
  music().musicInitialised = 1;
  return results::DMInit::kReady;
}

std::int32_t DMBye() {
  if (music().musicInitialised == 0) return results::DMBye::kNotInitialised;
  // The piece is stopped while the performance still runs. DMClose leaves the segment state
  // behind, so it is released below, and every object goes before COM does.
  DMClose();
  music().musicPerformance->CloseDown();
  releaseAndClear(music().musicSegmentState);
  releaseAndClear(music().musicSegment);
  releaseAndClear(music().musicLoader);
  releaseAndClear(music().musicPerformance);
  platform::CoUninitialize();
  music().musicInitialised = 0;
  return results::DMBye::kDone;
}

std::int32_t DMLoad(const char* fileName) {
  // Without DMInit there is no loader: nothing is read and nothing is called.
  if (music().musicInitialised == 0) return results::DMLoad::kRefused;
  // A null name counts as an unreadable wave. The piece is closed before the wave is emptied,
  // because its segment may have been made from that image.
  if (fileName == nullptr) {
    DMClose();
    musicWave().reset();
    musicWave().release();
    return results::DMLoad::kNotRead;
  }

  const bool midi = isMidiName(fileName);
  WCHAR wideName[kMaxPath];
  // The length -1 converts the terminator too, and 0 comes back when the name does not fit. Only
  // MIDI names use the result; waves are opened by the original bytes.
  const int wideChars = platform::MultiByteToWideChar(CP_ACP, 0, fileName, -1, wideName, kMaxPath);
  // Closing comes before loadWave refills the shared wave that the old segment may have been made
  // from. It also sets the resume point to 0, so the new piece starts at its beginning.
  DMClose();

  MusicSegment* segment = nullptr;
  if (midi) {
    // A name that does not fit would reach the loader cut short, or unterminated.
    if (wideChars == 0) return results::DMLoad::kRefused;
    if (music().musicLoader->LoadObjectFromFile(CLSID_DirectMusicSegment, IID_IDirectMusicSegment8,
                                                wideName, &segment) < 0)
      return results::DMLoad::kRefused;
  } else if (const std::int32_t result = loadWave(fileName, &segment);
             result != results::DMLoad::kLoaded) {
    return result;
  }

  music().musicSegment = segment;
  segment->SetRepeats(DMUS_SEG_REPEAT_INFINITE);
  segment->Download(music().musicPerformance);
  // A wave's length is computed from its byte rate and data size, and set before GetLength so that
  // DMLen reports it. A MIDI segment keeps its own length.
  if (!midi) segment->SetLength(waveLengthInTicks(byteRateOf(musicWave()), musicWave().dataSize));
  segment->GetLength(&music().musicLength);
  return results::DMLoad::kLoaded;
}

std::int32_t DMPlay() {
  if (music().musicSegment == nullptr) return results::DMTransport::kNoMusic;
  // PlaySegment overwrites this pointer, so the reference to the previous state must go first or
  // it would leak.
  releaseAndClear(music().musicSegmentState);
  music().musicSegment->SetStartPoint(music().musicResumePoint);
  music().musicPerformance->PlaySegment(music().musicSegment, 0, 0, &music().musicSegmentState);
  return results::DMTransport::kDone;
}

std::int32_t DMPause() {
  if (music().musicSegment == nullptr) return results::DMTransport::kNoMusic;
  // Stopping first means the music cannot run on past the position stored next.
  stopAllMusic();
  music().musicResumePoint = DMPos();
  return results::DMTransport::kDone;
}

std::int32_t DMStop() {
  if (music().musicSegment == nullptr) return results::DMTransport::kNoMusic;
  music().musicResumePoint = 0;
  stopAllMusic();
  return results::DMTransport::kDone;
}

std::int32_t DMState() {
  if (music().musicSegment == nullptr) return results::DMState::kNoMusic;
  // Only S_FALSE means stopped; a failure counts as playing.
  return music().musicPerformance->IsPlaying(music().musicSegment, music().musicSegmentState) ==
                 S_FALSE
             ? results::DMState::kStopped
             : results::DMState::kPlaying;
}

std::int32_t DMPos() {
  if (music().musicSegment == nullptr || music().musicSegmentState == nullptr) return 0;
  MUSIC_TIME seek = 0;
  music().musicSegmentState->GetSeek(&seek);
  return seek;
}

std::int32_t DMLen() { return music().musicLength; }

// Leaves the segment state in place, which is why DMPos can still report the last start once
// another piece is loaded. DMStop must run while the segment is set, as it does nothing without
// one.
std::int32_t DMClose() {
  if (music().musicSegment == nullptr) return results::DMTransport::kNoMusic;
  DMStop();
  releaseAndClear(music().musicSegment);
  return results::DMTransport::kDone;
}

}  // namespace velmora
