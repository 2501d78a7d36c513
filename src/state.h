// The library's process-wide state, in one object: empty from static initialisation until
// DSInit and DMInit fill it, and empty again after DSBye and DMBye. Only the core's export
// functions change it; tests read it through coreState().
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "music/music.h"
#include "sfx/sound_effects.h"
#include "wave/wave_file.h"

namespace velmora {

// The sound device, its primary buffer and the slot table; `slots` is null while no table
// exists.
struct SoundEffectsState {
  SoundDevice* device = nullptr;
  SoundBuffer* primaryBuffer = nullptr;
  SoundSlot* slots = nullptr;
  std::int32_t slotCount = 0;
  // The slots that have held a sound, each once: DSBye releases these and touches no other.
  std::vector<std::int32_t> usedSlots;
};

struct CoreState {
  // Each export holds its family's lock while it runs (exports/shim.h).
  std::mutex soundLock;
  std::mutex musicLock;
  SoundEffectsState sfx;
  MusicState music;
  // The loader is handed the address of this record's image, so it lives from one load to
  // the next.
  WaveFile musicWave;
};

CoreState& coreState();

}  // namespace velmora
