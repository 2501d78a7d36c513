// The sound-effect exports: each runs its internal function through the shim, under the family's
// lock.
#include "exports/shim.h"
#include "sfx/sound_effects.h"
#include "velmora.h"

namespace {
namespace results = velmora::results;
// Nothing below throws; the answer of a slot control should something do so all the same.
constexpr std::int32_t kFailed = static_cast<std::int32_t>(E_FAIL);
}  // namespace

extern "C" {

// The lambda captures by reference, which holds because soundCall runs it before returning. The
// window crosses the C boundary as a plain pointer and becomes an HWND only here. An exception
// counts as having no device.
VELMORA_API int32_t VELMORA_CALL DSInit(int32_t count, int32_t priority, void* window) {
  return velmora::soundCall(results::DSInit::kNoDevice, [&] {
    return velmora::DSInit(count, priority, static_cast<HWND>(window));
  });
}
// DSBye has a single result, so even an exception answers done.
VELMORA_API int32_t VELMORA_CALL DSBye(void) {
  return velmora::soundCall(results::DSBye::kDone, [] { return velmora::DSBye(); });
}
// The answer on an exception is the one for a file that could not be read, whichever step threw.
VELMORA_API int32_t VELMORA_CALL DSLoad(const char* fileName, int32_t slot) {
  return velmora::soundCall(results::DSLoad::kNotRead,
                            [&] { return velmora::DSLoad(fileName, slot); });
}
VELMORA_API int32_t VELMORA_CALL DSClose(int32_t slot) {
  return velmora::soundCall(results::DSClose::kDone, [&] { return velmora::DSClose(slot); });
}
VELMORA_API int32_t VELMORA_CALL DSPlay(int32_t slot) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSPlay(slot); });
}
VELMORA_API int32_t VELMORA_CALL DSLoop(int32_t slot) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSLoop(slot); });
}
VELMORA_API int32_t VELMORA_CALL DSPause(int32_t slot) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSPause(slot); });
}
VELMORA_API int32_t VELMORA_CALL DSStop(int32_t slot) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSStop(slot); });
}
// Hosts must check the sign before the flags: E_FAIL is 0x80004005, whose bits 0x1 and 0x4 are
// both set, so a failure tested by flags alone would look like a looping sound.
VELMORA_API int32_t VELMORA_CALL DSStatus(int32_t slot) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSStatus(slot); });
}
// Valid volumes are zero or negative, so the sign alone does not mark a failure: E_FAIL reads as
// -2147467259, far below the -10000 of silence.
VELMORA_API int32_t VELMORA_CALL DSGetVol(int32_t slot) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSGetVol(slot); });
}
VELMORA_API int32_t VELMORA_CALL DSGetPan(int32_t slot) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSGetPan(slot); });
}
VELMORA_API int32_t VELMORA_CALL DSGetFreq(int32_t slot) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSGetFreq(slot); });
}
VELMORA_API int32_t VELMORA_CALL DSGetPos(int32_t slot) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSGetPos(slot); });
}
// Zero rather than E_FAIL on an exception: this query and DSGetLen have no error answer, and 0 is
// already what a slot never loaded gives.
VELMORA_API int32_t VELMORA_CALL DSGetFreqBase(int32_t slot) {
  return velmora::soundCall(0, [&] { return velmora::DSGetFreqBase(slot); });
}
VELMORA_API int32_t VELMORA_CALL DSGetLen(int32_t slot) {
  return velmora::soundCall(0, [&] { return velmora::DSGetLen(slot); });
}
VELMORA_API int32_t VELMORA_CALL DSSetVol(int32_t slot, int32_t volume) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSSetVol(slot, volume); });
}
VELMORA_API int32_t VELMORA_CALL DSSetPan(int32_t slot, int32_t pan) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSSetPan(slot, pan); });
}
VELMORA_API int32_t VELMORA_CALL DSSetFreq(int32_t slot, uint32_t frequency) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSSetFreq(slot, frequency); });
}
// The offset is unsigned: a host passing -1 asks for byte 4294967295, not for one before the
// start.
VELMORA_API int32_t VELMORA_CALL DSSetPos(int32_t slot, uint32_t position) {
  return velmora::soundCall(kFailed, [&] { return velmora::DSSetPos(slot, position); });
}
}
