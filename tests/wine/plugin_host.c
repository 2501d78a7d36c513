/* A host that is itself a DLL, with a DllMain of its own: velmora.h must not clash with it.
 * Building this is the check. */
#include <windows.h>

#include "velmora.h"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return TRUE;
}

__declspec(dllexport) int32_t pluginVersion(void) { return VelmoraVersion(); }
