// Writes the seed corpus of the export sequence fuzzer into argv[1] and empties the working
// corpus argv[2]. Each seed is a short host session in the fuzzer's encoding: one byte picks
// the call (its number modulo 33, as in exports_fuzz.cpp), the bytes after it its arguments.
#include <cstdint>
#include <cstdio>

#include "seed_corpus.h"

namespace {

// The calls by number, and the files by their place in the fuzzer's table.
// clang-format off
enum : std::uint8_t {
  DSInit = 0, DSBye, DSLoad, DSClose, DSPlay, DSLoop, DSPause, DSStop, DSStatus, DSGetVol,
  DSGetPan, DSGetFreq, DSGetPos, DSSetVol, DSSetPan, DSSetFreq, DSSetPos, DSGetFreqBase,
  DSGetLen, DMInit, DMBye, DMLoad, DMPlay, DMPause, DMStop, DMClose, DMState, DMPos, DMLen,
  Version, DllMain, Render, WriteScratch
};
enum : std::uint8_t { Pcm16 = 0, Pcm8, Claims, Tiny, NoData, Bits12, Adpcm, Text, MissingWave,
                      FifoWave, FolderWave, Tune, BrokenMidi, MissingMidi, FifoMidi, WaveAsMidi,
                      ScratchWave, ScratchMidi };
// clang-format on
// Argument bytes: a slot (0, 1, last, one past, -1, ...), a table pick, a render length.
constexpr std::uint8_t kSlot0 = 0, kSlot1 = 1, kPastEnd = 3, kThreeSlots = 3, kFrames480 = 2,
                       kFrames4800 = 3;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED_DIR WORK_DIR\n", argv[0]);
    return 2;
  }
  // clang-format off
  const velmora::fuzzseeds::Seeds sessions = {
      {"play-a-sound",
       {DSInit, kThreeSlots, 0, DSLoad, Pcm16, kSlot0, DSPlay, kSlot0, Render, kFrames480,
        DSGetPos, kSlot0, DSStatus, kSlot0, DSPause, kSlot0, DSGetPos, kSlot0, DSLoop, kSlot0,
        Render, kFrames4800, DSStatus, kSlot0, DSStop, kSlot0, DSBye}},
      {"controls",
       {DSInit, kThreeSlots, 1, DSLoad, Pcm8, kSlot1, DSSetVol, kSlot1, 0, 2, DSSetPan, kSlot1,
        0, 6, DSSetFreq, kSlot1, 0, 3, DSSetPos, kSlot1, 0, 5, DSGetVol, kSlot1, DSGetPan, kSlot1,
        DSGetFreq, kSlot1, DSGetPos, kSlot1, DSPlay, kPastEnd, DSGetLen, kSlot1, DSGetFreqBase,
        kSlot1, DSClose, kSlot1, DSPlay, kSlot1}},
      {"files-that-fail",
       {DSInit, 2, 0, DSLoad, NoData, kSlot0, DSLoad, Bits12, kSlot0, DSLoad, Adpcm, kSlot1,
        DSLoad, FifoWave, kSlot1, DSLoad, FolderWave, kSlot0, DSLoad, Claims, kSlot1, DSLoop,
        kSlot1, Render, kFrames480, DSGetLen, kSlot1}},
      {"music",
       {DMInit, DMLoad, Pcm16, DMPlay, Render, kFrames4800, DMPos, DMState, DMPause, DMPos, DMLen,
        DMLoad, Tune, DMLen, DMPlay, Render, kFrames480, DMState, DMLoad, FifoMidi, DMState,
        DMLoad, WaveAsMidi, DMLen, DMClose, DMBye, DMBye}},
      {"written-files",
       {DSInit, kThreeSlots, 0, WriteScratch, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
        15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, DSLoad, ScratchWave,
        kSlot0, DSLoop, kSlot0, Render, kFrames480, DMInit, WriteScratch, 1, 3, 0, 0x90, 60, 100,
        0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0x00, DMLoad, ScratchMidi, DMPlay, Render, kFrames480,
        DMLen}},
      {"out-of-order",
       {DSBye, DMBye, DMPlay, DMLoad, Pcm16, DSPlay, kSlot0, DSInit, 6, 0, DSLoad, Pcm16, kSlot0,
        DSInit, 7, 0, DSPlay, kSlot0, DSInit, 0, 0, DSInit, 4, 0, DMInit, DMInit, Version,
        DllMain, 1, DllMain, 0}},
  };
  // clang-format on
  return velmora::fuzzseeds::writeCorpus(argv[1], argv[2], sessions);
}
