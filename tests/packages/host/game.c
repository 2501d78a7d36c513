/* A small game's sound, written from the installed velmora.h and the README alone: a click in
 * a slot of its own, turned down and panned, looped and stopped; a tune as music. Every answer
 * is compared with the header's names. Run as: game DIR MIDI_ANSWER, where DIR takes the two
 * files it writes and MIDI_ANSWER is what DMLoad of the tune should answer. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velmora.h>

static int failures = 0;

static void expect(const char* what, int32_t got, int32_t wanted) {
  if (got == wanted) return;
  printf("%s answered %d (0x%08X), not %d\n", what, (int)got, (unsigned)got, (int)wanted);
  ++failures;
}

static int writeFile(const char* path, const unsigned char* bytes, size_t size) {
  FILE* out = fopen(path, "wb");
  if (out == NULL) return 0;
  size_t written = fwrite(bytes, 1, size, out);
  return fclose(out) == 0 && written == size;
}

static void put32(unsigned char* at, unsigned value) {
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

int main(int argc, char** argv) {
  if (argc != 3) {
    printf("usage: game DIR MIDI_ANSWER\n");
    return 2;
  }
  char click[4096], tune[4096];
  snprintf(click, sizeof click, "%s/click.wav", argv[1]);
  snprintf(tune, sizeof tune, "%s/tune.mid", argv[1]);

  /* A tenth of a second of 16-bit mono at 22050 Hz: 2205 frames of a decaying square. */
  enum { kFrames = 2205 };
  static unsigned char wave[44 + 2 * kFrames];
  memcpy(wave, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xAC\0\0\x02\0\x10\0data",
         40);
  put32(wave + 4, 36 + 2 * kFrames);
  put32(wave + 40, 2 * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    int sample = ((i / 25) % 2 ? 1 : -1) * (8000 - 3 * i);
    wave[44 + 2 * i] = (unsigned char)(sample & 0xFF);
    wave[45 + 2 * i] = (unsigned char)((sample >> 8) & 0xFF);
  }
  /* One quarter note of middle C, 96 ticks to the quarter. */
  static const unsigned char midi[] = {'M', 'T', 'h', 'd',  0,   0,   0, 6,    0,    0,  0, 1,
                                       0,   96,  'M', 'T',  'r', 'k', 0, 0,    0,    12, 0, 0x90,
                                       60,  100, 96,  0x80, 60,  64,  0, 0xFF, 0x2F, 0};
  if (!writeFile(click, wave, sizeof wave) || !writeFile(tune, midi, sizeof midi)) {
    printf("cannot write the files in %s\n", argv[1]);
    return 2;
  }

  expect("VelmoraVersion", VelmoraVersion(), VELMORA_VERSION);
  expect("DSInit", DSInit(4, 0, NULL), VELMORA_DSINIT_READY);
  expect("DSLoad", DSLoad(click, 0), VELMORA_DSLOAD_LOADED);
  expect("DSLoad of a missing file", DSLoad("no-such-click.wav", 1), VELMORA_DSLOAD_NOT_READ);
  expect("DSPlay of an empty slot", DSPlay(1), VELMORA_SLOT_EMPTY);
  expect("DSGetLen", DSGetLen(0), 2 * kFrames);
  expect("DSGetFreqBase", DSGetFreqBase(0), 22050);
  expect("DSSetVol above full", DSSetVol(0, 1), VELMORA_E_INVALIDARG);
  expect("DSSetVol", DSSetVol(0, -600), VELMORA_OK);
  expect("DSGetVol", DSGetVol(0), -600);
  expect("DSSetPan", DSSetPan(0, VELMORA_PAN_LEFT), VELMORA_OK);
  expect("DSSetFreq", DSSetFreq(0, VELMORA_FREQUENCY_MAX + 1), VELMORA_E_INVALIDARG);
  expect("DSLoop", DSLoop(0), VELMORA_OK);
  expect("DSStatus", DSStatus(0), VELMORA_STATUS_PLAYING | VELMORA_STATUS_LOOPING);
  expect("DSStop", DSStop(0), VELMORA_OK);
  expect("DSStatus after DSStop", DSStatus(0), 0);
  expect("DSBye", DSBye(), 0);

  expect("DMState before DMInit", DMState(), VELMORA_DMSTATE_NO_MUSIC);
  expect("DMBye before DMInit", DMBye(), VELMORA_DMBYE_NOT_INITIALISED);
  expect("DMInit", DMInit(), VELMORA_DMINIT_READY);
  const int32_t loaded = DMLoad(tune);
  expect("DMLoad", loaded, (int32_t)atoi(argv[2]));
  if (loaded == VELMORA_DMLOAD_LOADED) {
    expect("DMLen", DMLen(), VELMORA_TICKS_PER_QUARTER + 1);
    expect("DMPlay", DMPlay(), VELMORA_DM_DONE);
    expect("DMState", DMState(), VELMORA_DMSTATE_PLAYING);
    expect("DMStop", DMStop(), VELMORA_DM_DONE);
    expect("DMClose", DMClose(), VELMORA_DM_DONE);
  } else {
    expect("DMPlay without music", DMPlay(), VELMORA_DM_NO_MUSIC);
  }
  expect("DMBye", DMBye(), VELMORA_DMBYE_DONE);
  printf("%s: DMLoad %d, %d unexpected answers\n", argv[0], (int)loaded, failures);
  return failures == 0 ? 0 : 1;
}
