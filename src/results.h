// The answers of the setup, load and release functions, named per function. The numbers are
// what hosts see and compare against; each belongs to its function, so the same number means
// different things in different functions (2 from DMLoad is a refusal, 2 from DMState no music).
// The slot controls answer the platform's HRESULT instead, and VELMORA_SLOT_EMPTY (velmora.h)
// for a slot that holds no sound.
#pragma once

#include <cstdint>

namespace velmora::results {

namespace DSInit {
inline constexpr std::int32_t kReady = 0;
inline constexpr std::int32_t kNoDevice = 1;         // nothing was created
inline constexpr std::int32_t kNoPrimaryBuffer = 2;  // the device and the slot table stand
inline constexpr std::int32_t kNoSlotTable = 3;      // the table could not be had; nothing kept
}  // namespace DSInit

namespace DSClose {
inline constexpr std::int32_t kDone = 0;  // the only answer
}  // namespace DSClose

namespace DSBye {
inline constexpr std::int32_t kDone = 0;  // the only answer
}  // namespace DSBye

namespace DSLoad {
inline constexpr std::int32_t kLoaded = 0;
// Not opened, not RIFF/WAVE, or a format that is neither PCM nor converts to it.
inline constexpr std::int32_t kNotRead = 3;
inline constexpr std::int32_t kNoBuffer = 4;   // the slot's sound buffer could not be created
inline constexpr std::int32_t kNotLocked = 5;  // the new buffer could not be locked for writing
}  // namespace DSLoad

namespace DMInit {
inline constexpr std::int32_t kReady = 0;
inline constexpr std::int32_t kFailed = 1;  // the loader, the performance or its audio
}  // namespace DMInit

namespace DMBye {
inline constexpr std::int32_t kDone = 0;
inline constexpr std::int32_t kNotInitialised = 4;
}  // namespace DMBye

namespace DMLoad {
inline constexpr std::int32_t kLoaded = 0;
inline constexpr std::int32_t kRefused = 2;  // the music service refused the file or the object
// A wave path only: not opened, not RIFF/WAVE, or a format that is neither PCM nor converts.
inline constexpr std::int32_t kNotRead = 3;
}  // namespace DMLoad

// DMPlay, DMPause, DMStop and DMClose: one table for the four.
namespace DMTransport {
inline constexpr std::int32_t kDone = 0;
inline constexpr std::int32_t kNoMusic = 1;
}  // namespace DMTransport

namespace DMState {
inline constexpr std::int32_t kStopped = 0;
inline constexpr std::int32_t kPlaying = 1;
inline constexpr std::int32_t kNoMusic = 2;
}  // namespace DMState

// EnsurePcm and ConvertToPcm; the loaders take any answer but kPcm as their kNotRead.
namespace EnsurePcm {
inline constexpr std::int32_t kPcm = 0;  // PCM already, or converted
inline constexpr std::int32_t kConversionFailed = 4;
inline constexpr std::int32_t kNoPcmFormat = 6;  // the codec suggests no PCM format for it
// Neither PCM nor MPEG Layer-3, an incomplete format, or no codec converts it.
inline constexpr std::int32_t kRefused = 7;
}  // namespace EnsurePcm

}  // namespace velmora::results
