// Background music: one piece at a time through the music service.
#pragma once

#include <cstdint>

#include "platform/music.h"
#include "results.h"
#include "wave/wave_file.h"

namespace velmora {

struct MusicState {
  MusicLoader* musicLoader = nullptr;
  MusicPerformance* musicPerformance = nullptr;
  MusicSegment* musicSegment = nullptr;  // null: no piece is loaded
  // The instance the last DMPlay started; outlives its piece until the next DMPlay or DMBye.
  MusicSegmentState* musicSegmentState = nullptr;
  MUSIC_TIME musicResumePoint = 0;
  MUSIC_TIME musicLength = 0;
  std::uint8_t musicInitialised = 0;
};

// The length in ticks of a wave with this byte rate and data length, at 120 quarter notes
// a minute; never wraps, and is limited to the largest MUSIC_TIME.
MUSIC_TIME waveLengthInTicks(DWORD byteRate, std::int32_t dataLength);

// Each answers one of its results:: names (results.h); DMPos and DMLen answer values.
std::int32_t DMInit();
std::int32_t DMBye();
std::int32_t DMLoad(const char* fileName);
std::int32_t DMPlay();
std::int32_t DMPause();
std::int32_t DMStop();
std::int32_t DMState();
std::int32_t DMPos();
std::int32_t DMLen();
std::int32_t DMClose();

}  // namespace velmora
