// Our platform constants against the system headers' where both name the same thing: flags
// and sizes at compile time, the class and interface identifiers at run time (the headers'
// identifiers live in dxguid). The result for an empty slot is ours alone and not compared.
#include <cstdio>

#include "platform/codec.h"
#include "platform/music.h"
#include "platform/sound.h"

namespace ours {
using namespace velmora;
// These arrays take our values before the system headers are included. Afterwards the same names
// are the headers' macros, and our constants could no longer be reached by them. Each index is
// matched by hand in the assertions below, so a new entry belongs at the end and needs its own
// comparison.
constexpr DWORD scl[] = {DSSCL_NORMAL, DSSCL_PRIORITY};
constexpr DWORD caps[] = {
    DSBCAPS_PRIMARYBUFFER, DSBCAPS_STATIC,      DSBCAPS_CTRLFREQUENCY,      DSBCAPS_CTRLPAN,
    DSBCAPS_CTRLVOLUME,    DSBCAPS_GLOBALFOCUS, DSBCAPS_GETCURRENTPOSITION2};
constexpr DWORD lockPlay[] = {DSBLOCK_ENTIREBUFFER, DSBPLAY_LOOPING};
constexpr DWORD status[] = {DSBSTATUS_PLAYING, DSBSTATUS_LOOPING};
// Signed, since the volume and pan ranges reach below zero.
constexpr LONG ranges[] = {DSBVOLUME_MIN, DSBVOLUME_MAX, DSBPAN_LEFT, DSBPAN_RIGHT};
constexpr DWORD freqs[] = {DSBFREQUENCY_ORIGINAL, DSBFREQUENCY_MIN, DSBFREQUENCY_MAX};
constexpr HRESULT dsErrors[] = {DSERR_INVALIDPARAM, DSERR_NODRIVER, DSERR_BADFORMAT,
                                DSERR_OUTOFMEMORY, DSERR_INVALIDCALL};
// Unrelated constants gathered in one signed type; the braces reject a value that does not fit a
// long. The last entry, kMaxPath, has no namesake and is compared with MAX_PATH.
constexpr long music[] = {DMUS_PPQ,        DMUS_APATH_SHARED_STEREOPLUSREVERB,
                          DMUS_AUDIOF_ALL, DMUS_OBJ_CLASS,
                          DMUS_OBJ_MEMORY, kMaxPath};
// Stands apart from the array above because a DWORD with all bits set does not fit the 32-bit long
// of Windows.
constexpr DWORD repeatInfinite = DMUS_SEG_REPEAT_INFINITE;
constexpr HRESULT dmErrors[] = {DMUS_E_OUT_OF_RANGE, DMUS_E_LOADER_FAILEDOPEN,
                                DMUS_E_UNSUPPORTED_STREAM, DMUS_E_NOT_INIT,
                                DMUS_E_LOADER_NOCLASSID};
constexpr DWORD acm[] = {ACMERR_NOTPOSSIBLE, ACM_FORMATSUGGESTF_WFORMATTAG,
                         ACM_STREAMOPENF_NONREALTIME, ACM_STREAMSIZEF_SOURCE};
// Pairs our identifier with the name to print when it differs.
struct NamedGuid {
  const char* name;
  const GUID* ours;
};
// The addresses are bound here, while the names still mean ours. The order must match `system` in
// main, which is compared index by index.
constexpr NamedGuid guids[] = {
    {"CLSID_DirectMusicLoader", &CLSID_DirectMusicLoader},
    {"CLSID_DirectMusicPerformance", &CLSID_DirectMusicPerformance},
    {"CLSID_DirectMusicSegment", &CLSID_DirectMusicSegment},
    {"IID_IDirectMusicLoader8", &IID_IDirectMusicLoader8},
    {"IID_IDirectMusicPerformance8", &IID_IDirectMusicPerformance8},
    {"IID_IDirectMusicSegment8", &IID_IDirectMusicSegment8},
};
}  // namespace ours

#include <dsound.h>
#include <dmusici.h>
#include <msacm.h>

// On the left is the copy taken above, on the right the header's own value. A difference stops the
// build, so these checks need no run.
static_assert(ours::scl[0] == DSSCL_NORMAL && ours::scl[1] == DSSCL_PRIORITY);
static_assert(ours::caps[0] == DSBCAPS_PRIMARYBUFFER && ours::caps[1] == DSBCAPS_STATIC &&
              ours::caps[2] == DSBCAPS_CTRLFREQUENCY && ours::caps[3] == DSBCAPS_CTRLPAN &&
              ours::caps[4] == DSBCAPS_CTRLVOLUME && ours::caps[5] == DSBCAPS_GLOBALFOCUS &&
              ours::caps[6] == DSBCAPS_GETCURRENTPOSITION2);
static_assert(ours::lockPlay[0] == DSBLOCK_ENTIREBUFFER && ours::lockPlay[1] == DSBPLAY_LOOPING);
static_assert(ours::status[0] == DSBSTATUS_PLAYING && ours::status[1] == DSBSTATUS_LOOPING);
static_assert(ours::ranges[0] == DSBVOLUME_MIN && ours::ranges[1] == DSBVOLUME_MAX &&
              ours::ranges[2] == DSBPAN_LEFT && ours::ranges[3] == DSBPAN_RIGHT);
static_assert(ours::freqs[0] == DSBFREQUENCY_ORIGINAL && ours::freqs[1] == DSBFREQUENCY_MIN &&
              ours::freqs[2] == DSBFREQUENCY_MAX);
static_assert(ours::dsErrors[0] == DSERR_INVALIDPARAM && ours::dsErrors[1] == DSERR_NODRIVER &&
              ours::dsErrors[2] == DSERR_BADFORMAT && ours::dsErrors[3] == DSERR_OUTOFMEMORY &&
              ours::dsErrors[4] == DSERR_INVALIDCALL);
static_assert(ours::music[0] == DMUS_PPQ && ours::music[1] == DMUS_APATH_SHARED_STEREOPLUSREVERB &&
              ours::music[2] == DMUS_AUDIOF_ALL && ours::music[3] == DMUS_OBJ_CLASS &&
              ours::music[4] == DMUS_OBJ_MEMORY && ours::music[5] == MAX_PATH);
static_assert(ours::repeatInfinite == DMUS_SEG_REPEAT_INFINITE);
static_assert(ours::dmErrors[0] == DMUS_E_OUT_OF_RANGE &&
              ours::dmErrors[1] == DMUS_E_LOADER_FAILEDOPEN &&
              ours::dmErrors[2] == DMUS_E_UNSUPPORTED_STREAM &&
              ours::dmErrors[3] == DMUS_E_NOT_INIT && ours::dmErrors[4] == DMUS_E_LOADER_NOCLASSID);
static_assert(ours::acm[0] == ACMERR_NOTPOSSIBLE && ours::acm[1] == ACM_FORMATSUGGESTF_WFORMATTAG &&
              ours::acm[2] == ACM_STREAMOPENF_NONREALTIME &&
              ours::acm[3] == ACM_STREAMSIZEF_SOURCE);
// Our name differs from the system's here, so no copy had to be taken before the includes.
static_assert(velmora::kClsctxInproc == CLSCTX_INPROC);

int main() {
  // Outside namespace `ours` these names mean the system's identifiers, whose values come from the
  // linked library and so cannot be compared at compile time.
  const GUID* system[] = {&CLSID_DirectMusicLoader,      &CLSID_DirectMusicPerformance,
                          &CLSID_DirectMusicSegment,     &IID_IDirectMusicLoader8,
                          &IID_IDirectMusicPerformance8, &IID_IDirectMusicSegment8};
  int failures = 0;
  // The bound is the length of both arrays and has to grow with them.
  for (int i = 0; i < 6; ++i) {
    // Compares the contents: the two identifiers are separate objects, so their addresses differ
    // even when the values agree.
    if (!velmora::sameGuid(*ours::guids[i].ours, *system[i])) {
      std::printf("%s differs from the system's\n", ours::guids[i].name);
      ++failures;
    }
  }
  // Reached after every pair has been compared, so one run names each identifier that differs.
  return failures == 0 ? 0 : 1;
}
