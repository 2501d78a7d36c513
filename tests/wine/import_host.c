/* A C host that links Velmora.dll through its import library, as the README shows: the
 * declarations of velmora.h bind to the decorated exports. */
#include <stdint.h>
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
  /* A table larger than a 32-bit heap: refused, and nothing is kept. */
  if (DSInit(INT32_MAX, 0, NULL) != 3 || DSPlay(0) != VELMORA_SLOT_EMPTY || DSBye() != 0) {
    printf("DSInit with a table too large did not answer 3 and keep nothing\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
