// The result names hosts read in velmora.h and the ones the core answers with (results.h and
// the platform's HRESULTs) are the same numbers: checked when this file compiles.
#include <gtest/gtest.h>

#include "platform/music.h"
#include "platform/sound.h"
#include "platform/types.h"
#include "results.h"
#include "velmora.h"

namespace velmora::test {
namespace {

namespace r = velmora::results;

// A failed comparison stops the build at the line that names the pair, so the host's name stays on
// the left and the core's on the right throughout this group.
static_assert(VELMORA_DSINIT_READY == r::DSInit::kReady);
static_assert(VELMORA_DSINIT_NO_DEVICE == r::DSInit::kNoDevice);
static_assert(VELMORA_DSINIT_NO_PRIMARY_BUFFER == r::DSInit::kNoPrimaryBuffer);
static_assert(VELMORA_DSINIT_NO_SLOT_TABLE == r::DSInit::kNoSlotTable);
static_assert(VELMORA_DSLOAD_LOADED == r::DSLoad::kLoaded);
static_assert(VELMORA_DSLOAD_NOT_READ == r::DSLoad::kNotRead);
static_assert(VELMORA_DSLOAD_NO_BUFFER == r::DSLoad::kNoBuffer);
// The two sides use different words here, NOT_WRITTEN for hosts and kNotLocked in the core. Only
// the numbers have to agree, so the wording of either can change alone.
static_assert(VELMORA_DSLOAD_NOT_WRITTEN == r::DSLoad::kNotLocked);
static_assert(VELMORA_DMINIT_READY == r::DMInit::kReady);
static_assert(VELMORA_DMINIT_FAILED == r::DMInit::kFailed);
static_assert(VELMORA_DMBYE_DONE == r::DMBye::kDone);
static_assert(VELMORA_DMBYE_NOT_INITIALISED == r::DMBye::kNotInitialised);
static_assert(VELMORA_DMLOAD_LOADED == r::DMLoad::kLoaded);
static_assert(VELMORA_DMLOAD_REFUSED == r::DMLoad::kRefused);
static_assert(VELMORA_DMLOAD_NOT_READ == r::DMLoad::kNotRead);
static_assert(VELMORA_DM_DONE == r::DMTransport::kDone);
static_assert(VELMORA_DM_NO_MUSIC == r::DMTransport::kNoMusic);
static_assert(VELMORA_DMSTATE_STOPPED == r::DMState::kStopped);
static_assert(VELMORA_DMSTATE_PLAYING == r::DMState::kPlaying);
static_assert(VELMORA_DMSTATE_NO_MUSIC == r::DMState::kNoMusic);

// From here on the right-hand sides are the platform's own constants instead of the core's.
static_assert(VELMORA_STATUS_PLAYING == DSBSTATUS_PLAYING);
static_assert(VELMORA_STATUS_LOOPING == DSBSTATUS_LOOPING);
static_assert(VELMORA_OK == S_OK);
// DirectSound defines its invalid-parameter and out-of-memory codes as the general COM ones, so
// these names also match E_INVALIDARG and E_OUTOFMEMORY.
static_assert(VELMORA_E_INVALIDARG == DSERR_INVALIDPARAM);
static_assert(VELMORA_E_OUTOFMEMORY == DSERR_OUTOFMEMORY);
static_assert(VELMORA_E_FAIL == E_FAIL);
static_assert(VELMORA_DSERR_INVALIDCALL == DSERR_INVALIDCALL);
// Both ends of the range share one assertion, so a failure here can mean either end.
static_assert(VELMORA_VOLUME_SILENT == DSBVOLUME_MIN && VELMORA_VOLUME_FULL == DSBVOLUME_MAX);
static_assert(VELMORA_PAN_LEFT == DSBPAN_LEFT && VELMORA_PAN_RIGHT == DSBPAN_RIGHT);
static_assert(VELMORA_FREQUENCY_MIN == DSBFREQUENCY_MIN);
static_assert(VELMORA_FREQUENCY_MAX == DSBFREQUENCY_MAX);
// The original-frequency value is 0, which lies below the minimum of 100, so the two range checks
// above do not cover it.
static_assert(VELMORA_FREQUENCY_ORIGINAL == DSBFREQUENCY_ORIGINAL);
// DirectMusic counts 768 ticks to a quarter note, and a host turning ticks into beats depends on
// this number.
static_assert(VELMORA_TICKS_PER_QUARTER == DMUS_PPQ);

// The build fails where they disagree; this only shows the check in the test list.
TEST(ResultNames, AgreeWithTheCoresAnswers) { SUCCEED(); }

}  // namespace
}  // namespace velmora::test
