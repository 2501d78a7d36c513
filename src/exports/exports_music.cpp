// The music exports: each runs its internal function through the shim, under the family's lock.
#include "velmora.h"

#include "exports/shim.h"
#include "music/music.h"

namespace {
namespace results = velmora::results;
}  // namespace

extern "C" {

// The first argument of musicCall is what the host gets if the body throws. Here it equals the
// answer for a failed set-up, so a host needs no extra case.
VELMORA_API int32_t VELMORA_CALL DMInit(void) {
  return velmora::musicCall(results::DMInit::kFailed, [] { return velmora::DMInit(); });
}
VELMORA_API int32_t VELMORA_CALL DMBye(void) {
  return velmora::musicCall(results::DMBye::kNotInitialised, [] { return velmora::DMBye(); });
}
// The lambda copies only the pointer, so the host's string must stay valid until the call returns.
// An exception reads as a file that could not be read.
VELMORA_API int32_t VELMORA_CALL DMLoad(const char* fileName) {
  return velmora::musicCall(results::DMLoad::kNotRead, [=] { return velmora::DMLoad(fileName); });
}
VELMORA_API int32_t VELMORA_CALL DMPlay(void) {
  return velmora::musicCall(results::DMTransport::kNoMusic, [] { return velmora::DMPlay(); });
}
VELMORA_API int32_t VELMORA_CALL DMPause(void) {
  return velmora::musicCall(results::DMTransport::kNoMusic, [] { return velmora::DMPause(); });
}
VELMORA_API int32_t VELMORA_CALL DMStop(void) {
  return velmora::musicCall(results::DMTransport::kNoMusic, [] { return velmora::DMStop(); });
}
// An exception answers "no music" rather than "stopped", so it cannot pass for a loaded piece.
VELMORA_API int32_t VELMORA_CALL DMState(void) {
  return velmora::musicCall(results::DMState::kNoMusic, [] { return velmora::DMState(); });
}
// Zero on an exception, the same answer as with no piece loaded, since a position has no error
// code.
VELMORA_API int32_t VELMORA_CALL DMPos(void) {
  return velmora::musicCall(0, [] { return velmora::DMPos(); });
}
VELMORA_API int32_t VELMORA_CALL DMLen(void) {
  return velmora::musicCall(0, [] { return velmora::DMLen(); });
}
VELMORA_API int32_t VELMORA_CALL DMClose(void) {
  return velmora::musicCall(results::DMTransport::kNoMusic, [] { return velmora::DMClose(); });
}
}
