/* Opens the sound effects on whatever output SDL is told to use and closes them again. */
#include <stdio.h>

#include <velmora.h>

int main(void) {
  int32_t version = VelmoraVersion();
  int32_t init = DSInit(4, 0, NULL);
  int32_t empty = DSPlay(0);
  int32_t bye = DSBye();
  printf("version %d, DSInit %d, DSPlay on an empty slot 0x%08X, DSBye %d\n", (int)version,
         (int)init, (unsigned)empty, (int)bye);
  return version == VELMORA_VERSION && init == 0 && empty == VELMORA_SLOT_EMPTY && bye == 0 ? 0 : 1;
}
