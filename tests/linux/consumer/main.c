/* Opens the sound effects on whatever output SDL is told to use, loops a short tone of its own
 * making, and closes them again. */
#include <stdio.h>
#include <string.h>

#include <velmora.h>

/* A quarter second of an 8-bit mono 8000 Hz square wave, as a RIFF/WAVE file. */
static int writeTone(const char* path) {
  unsigned char file[44 + 2000];
  const unsigned char header[44] = {'R', 'I', 'F',  'F',  0xF4, 0x07, 0,    0,    'W',  'A', 'V',
                                    'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,   0,
                                    1,   0,   0x40, 0x1F, 0,    0,    0x40, 0x1F, 0,    0,   1,
                                    0,   8,   0,    'd',  'a',  't',  'a',  0xD0, 0x07, 0,   0};
  memcpy(file, header, sizeof header);
  for (int i = 0; i < 2000; ++i) file[44 + i] = (i / 10) % 2 ? 0xA0 : 0x60;
  FILE* out = fopen(path, "wb");
  if (out == NULL) return 0;
  size_t written = fwrite(file, 1, sizeof file, out);
  return fclose(out) == 0 && written == sizeof file;
}

int main(int argc, char** argv) {
  const char* tone = argc > 1 ? argv[1] : "consumer-tone.wav";
  if (!writeTone(tone)) {
    printf("cannot write %s\n", tone);
    return 1;
  }
  int32_t version = VelmoraVersion();
  int32_t init = DSInit(4, 0, NULL);
  int32_t empty = DSPlay(1);
  int32_t load = DSLoad(tone, 0);
  int32_t loop = DSLoop(0);
  int32_t status = DSStatus(0); /* playing and looping until stopped */
  int32_t length = DSGetLen(0);
  int32_t bye = DSBye();
  printf(
      "version %d, DSInit %d, DSPlay on an empty slot 0x%08X, DSLoad %d, DSLoop %d, "
      "DSStatus %d, DSGetLen %d, DSBye %d\n",
      (int)version, (int)init, (unsigned)empty, (int)load, (int)loop, (int)status, (int)length,
      (int)bye);
  return version == VELMORA_VERSION && init == 0 && empty == VELMORA_SLOT_EMPTY && load == 0 &&
                 loop == 0 && status == 5 && length == 2000 && bye == 0
             ? 0
             : 1;
}
