#include "velmora.h"

extern "C" {

VELMORA_API int32_t VELMORA_CALL VelmoraVersion(void) { return VELMORA_VERSION; }

// Does nothing for any reason: the process-wide state is empty from static initialisation.
VELMORA_API int32_t VELMORA_CALL DllMain(void*, uint32_t, void*) { return 1; }
}
