/* A C host that links Velmora.dll through its import library, as the README shows: the
 * declarations of velmora.h bind to the decorated exports. */
#include <stdio.h>

#include "velmora.h"

int main(void) {
  int failures = 0;
  if (VelmoraVersion() != VELMORA_VERSION) {
    printf("VelmoraVersion answered %d\n", (int)VelmoraVersion());
    ++failures;
  }
  if (DSBye() != 0) {
    printf("DSBye before DSInit did not answer 0\n");
    ++failures;
  }
  if (DMBye() != 4) {
    printf("DMBye before DMInit did not answer 4\n");
    ++failures;
  }
  if (DSInit(2, 0, NULL) != 0 || DSPlay(1) != VELMORA_SLOT_EMPTY || DSBye() != 0) {
    printf("DSInit, DSPlay on an empty slot and DSBye did not answer 0, the empty-slot code, 0\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
