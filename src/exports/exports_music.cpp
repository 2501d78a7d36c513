// The music exports: each runs its internal function through the shim.
#include "velmora.h"

#include "exports/shim.h"
#include "music/music.h"

extern "C" {

VELMORA_API int32_t VELMORA_CALL DMInit(void) { return velmora::shim(1, [] { return velmora::DMInit(); }); }
VELMORA_API int32_t VELMORA_CALL DMBye(void) { return velmora::shim(4, [] { return velmora::DMBye(); }); }
VELMORA_API int32_t VELMORA_CALL DMLoad(const char* fileName) { return velmora::shim(3, [=] { return velmora::DMLoad(fileName); }); }
VELMORA_API int32_t VELMORA_CALL DMPlay(void) { return velmora::shim(1, [] { return velmora::DMPlay(); }); }
VELMORA_API int32_t VELMORA_CALL DMPause(void) { return velmora::shim(1, [] { return velmora::DMPause(); }); }
VELMORA_API int32_t VELMORA_CALL DMStop(void) { return velmora::shim(1, [] { return velmora::DMStop(); }); }
VELMORA_API int32_t VELMORA_CALL DMState(void) { return velmora::shim(2, [] { return velmora::DMState(); }); }
VELMORA_API int32_t VELMORA_CALL DMPos(void) { return velmora::shim(0, [] { return velmora::DMPos(); }); }
VELMORA_API int32_t VELMORA_CALL DMLen(void) { return velmora::shim(0, [] { return velmora::DMLen(); }); }
VELMORA_API int32_t VELMORA_CALL DMClose(void) { return velmora::shim(1, [] { return velmora::DMClose(); }); }

}
