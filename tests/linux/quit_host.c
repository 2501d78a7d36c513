/* A host that quits the way most games do: with a sound looping, music playing, or both, it
 * returns from main, calls exit or unloads the library and then exits, never calling DSBye or
 * DMBye. Usage: quit_host LIBRARY WAVE sound|music|both return|exit|dlclose
 * It writes WAVE itself (one second of a tone) and quits as soon as it plays, while the audio
 * thread takes its first periods: the exit status says only whether the process survived. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t (*Init3)(int32_t, int32_t, void*);
typedef int32_t (*Call0)(void);
typedef int32_t (*Call1)(int32_t);
typedef int32_t (*Load)(const char*, int32_t);
typedef int32_t (*LoadMusic)(const char*);

static void* library;

typedef void (*Function)(void);

/* ISO C has no cast from dlsym's object pointer to a function pointer: copy its bits. */
static Function symbol(const char* name) {
  void* address = dlsym(library, name);
  if (address == NULL) {
    fprintf(stderr, "quit_host: no %s\n", name);
    exit(3);
  }
  Function f;
  memcpy(&f, &address, sizeof f);
  return f;
}

static void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* 16-bit mono 22050 Hz, one second of a square wave. */
static int writeWave(const char* path) {
  enum { kRate = 22050, kFrames = kRate, kData = 2 * kFrames };
  static unsigned char bytes[44 + kData];
  memcpy(bytes, "RIFF", 4);
  put32(bytes + 4, 36 + kData);
  memcpy(bytes + 8, "WAVEfmt ", 8);
  put32(bytes + 16, 16);
  put32(bytes + 20, 1 | (1u << 16));
  put32(bytes + 24, kRate);
  put32(bytes + 28, 2 * kRate);
  put32(bytes + 32, 2 | (16u << 16));
  memcpy(bytes + 36, "data", 4);
  put32(bytes + 40, kData);
  for (int i = 0; i < kFrames; ++i) {
    const int16_t v = (i / 25) % 2 ? 8000 : -8000;
    bytes[44 + 2 * i] = (unsigned char)(v & 0xff);
    bytes[45 + 2 * i] = (unsigned char)((v >> 8) & 0xff);
  }
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  const int ok = fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
  return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: quit_host LIBRARY WAVE sound|music|both return|exit|dlclose\n");
    return 2;
  }
  const int sound = strcmp(argv[3], "music") != 0;
  const int music = strcmp(argv[3], "sound") != 0;
  if (!writeWave(argv[2])) return 3;
  library = dlopen(argv[1], RTLD_NOW);
  if (library == NULL) {
    fprintf(stderr, "quit_host: %s\n", dlerror());
    return 3;
  }
  if (sound) {
    if (((Init3)symbol("DSInit"))(4, 0, NULL) != 0) return 4;
    if (((Load)symbol("DSLoad"))(argv[2], 1) != 0) return 4;
    if (((Call1)symbol("DSLoop"))(1) != 0) return 4;
  }
  if (music) {
    if (((Call0)symbol("DMInit"))() != 0) return 4;
    if (((LoadMusic)symbol("DMLoad"))(argv[2]) != 0) return 4;
    if (((Call0)symbol("DMPlay"))() != 0) return 4;
  }
  if (strcmp(argv[4], "exit") == 0) exit(0);
  if (strcmp(argv[4], "dlclose") == 0) dlclose(library);
  return 0;
}
