// The 31 exports, in ASCII order of their decorated names (so ordinal = position).
// Each entry: the plain name and the bytes of its arguments. Velmora.def, the Linux symbol list and
// the tests come from here.
#pragma once

#define VELMORA_EXPORT_LIST(X) \
  X(DMBye, 0)                  \
  X(DMClose, 0)                \
  X(DMInit, 0)                 \
  X(DMLen, 0)                  \
  X(DMLoad, 4)                 \
  X(DMPause, 0)                \
  X(DMPlay, 0)                 \
  X(DMPos, 0)                  \
  X(DMState, 0)                \
  X(DMStop, 0)                 \
  X(DSBye, 0)                  \
  X(DSClose, 4)                \
  X(DSGetFreq, 4)              \
  X(DSGetFreqBase, 4)          \
  X(DSGetLen, 4)               \
  X(DSGetPan, 4)               \
  X(DSGetPos, 4)               \
  X(DSGetVol, 4)               \
  X(DSInit, 12)                \
  X(DSLoad, 8)                 \
  X(DSLoop, 4)                 \
  X(DSPause, 4)                \
  X(DSPlay, 4)                 \
  X(DSSetFreq, 8)              \
  X(DSSetPan, 8)               \
  X(DSSetPos, 8)               \
  X(DSSetVol, 8)               \
  X(DSStatus, 4)               \
  X(DSStop, 4)                 \
  X(DllMain, 12)               \
  X(VelmoraVersion, 0)
