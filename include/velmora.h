/* Velmora: sound effects in numbered slots and one piece of background music.
 *
 * Every function returns a signed 32-bit integer: a small result code of its own (0 for
 * success), a value, or the HRESULT of the platform's sound call (negative on failure). A result
 * code belongs to its function: 2 from DMLoad is a refusal, 2 from DMState means no music.
 * Nothing is thrown, logged or shown, and nothing calls back into the host. Each call runs to
 * completion on the calling thread, and any thread may call: the calls of one family run one at
 * a time, the other family's alongside (on Windows DMInit and DMBye stay on one thread, for COM).
 * File names are zero-terminated paths in the system code page (on Linux, the bytes the file
 * system takes), read during the call only.
 *
 * The two families, DS (sound effects) and DM (music), share nothing: use either alone or both.
 * Call DSBye and DMBye before unloading the library; unloading releases no device. */
#ifndef VELMORA_H
#define VELMORA_H

#include <stdint.h>

#if defined(_WIN32)
#define VELMORA_CALL __stdcall
#else
#define VELMORA_CALL
#endif

#if defined(VELMORA_BUILDING) && !defined(_WIN32)
#define VELMORA_API __attribute__((visibility("default")))
#else
#define VELMORA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sound effects.
 * Order: DSInit first; then DSLoad, DSClose and the slot functions in any order, as often as
 * needed; DSBye last. A DSInit after DSBye starts again. Slots are numbered 0 to count - 1.
 * The slot functions from DSPlay to DSSetPos answer VELMORA_SLOT_EMPTY for a slot that holds no
 * sound (also before DSInit and after DSBye), and 0x80070057 for a number outside the table. */

/* Creates the sound device, a table of count empty slots (a negative count makes none) and the
 * primary buffer. window is the host's window (unused on Linux); priority non-zero asks for the
 * priority cooperative level. Called again without DSBye, it releases everything first.
 * 0 ready; 1 no sound device, nothing created (on Linux: no SDL output could be opened);
 * 2 no primary buffer, but the slots work as after 0; 3 the slot table could not be allocated
 * (count too large for memory), nothing kept. Call DSBye after any result. */
VELMORA_API int32_t VELMORA_CALL DSInit(int32_t count, int32_t priority, void* window);
/* Releases every slot's sound, the table, the primary buffer and the device, whatever of them
 * exists; does nothing when none does. Always 0. */
VELMORA_API int32_t VELMORA_CALL DSBye(void);
/* Loads a RIFF/WAVE file, PCM or MPEG Layer-3 (decoded to PCM), into a slot: its old sound goes
 * and the new one starts from its beginning. 0 loaded; 3 the file cannot be opened, is no
 * regular file (a pipe, a device, a directory: refused at once, never waited on), is not RIFF
 * WAVE, or its format is neither PCM nor a decodable MPEG Layer-3 (the slot keeps its sound);
 * 4 no sound buffer could be made (the slot is left empty; also for a slot outside the table or
 * without DSInit, once the file is read); 5 the new buffer could not be written (the slot holds
 * it, silent). */
VELMORA_API int32_t VELMORA_CALL DSLoad(const char* fileName, int32_t slot);
/* Releases a slot's sound; DSGetLen and DSGetFreqBase keep the last load's values. Always 0. */
VELMORA_API int32_t VELMORA_CALL DSClose(int32_t slot);
/* Plays the slot's sound once from its resume point: the start after DSLoad or DSStop, the
 * paused position after DSPause. The HRESULT of the play call. */
VELMORA_API int32_t VELMORA_CALL DSPlay(int32_t slot);
/* As DSPlay, repeating without end. */
VELMORA_API int32_t VELMORA_CALL DSLoop(int32_t slot);
/* Stops the sound and keeps its play position as the resume point. The HRESULT of the stop. */
VELMORA_API int32_t VELMORA_CALL DSPause(int32_t slot);
/* Stops the sound; the next DSPlay or DSLoop starts from the beginning. The HRESULT of the stop. */
VELMORA_API int32_t VELMORA_CALL DSStop(int32_t slot);
/* The queries answer the value, or the HRESULT of a query that failed.
 * DSStatus: flags, 0x1 playing and 0x4 looping (so 5 while looping), 0 stopped.
 * DSGetVol: volume in hundredths of a decibel, -10000 (silent) to 0 (as recorded).
 * DSGetPan: -10000 (left only) to 10000 (right only), 0 centred.
 * DSGetFreq: playback rate in samples a second.
 * DSGetPos: play position in bytes from the start of the sound. */
VELMORA_API int32_t VELMORA_CALL DSStatus(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetVol(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetPan(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetFreq(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetPos(int32_t slot);
/* What the slot's last load stored, never an error: 0 for a slot never loaded or outside the
 * table. DSGetFreqBase: the sound's own sample rate (DSSetFreq leaves it). DSGetLen: its size in
 * bytes. */
VELMORA_API int32_t VELMORA_CALL DSGetFreqBase(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetLen(int32_t slot);
/* The setters answer the HRESULT of the platform's call: 0 done; 0x80070057 for a value out of
 * range, which leaves the setting as it was.
 * DSSetVol: -10000 to 0. DSSetPan: -10000 to 10000. DSSetFreq: 100 to 200000 samples a second,
 * or 0 for the sound's own rate. DSSetPos: moves the play position to a byte offset below
 * DSGetLen, taken down to a whole sample frame; DSPlay and DSLoop still start from the resume
 * point. */
VELMORA_API int32_t VELMORA_CALL DSSetVol(int32_t slot, int32_t volume);
VELMORA_API int32_t VELMORA_CALL DSSetPan(int32_t slot, int32_t pan);
VELMORA_API int32_t VELMORA_CALL DSSetFreq(int32_t slot, uint32_t frequency);
VELMORA_API int32_t VELMORA_CALL DSSetPos(int32_t slot, uint32_t position);

/* Background music: one piece at a time, repeating without end.
 * Order: DMInit first, then DMLoad and the transport (DMPlay, DMPause, DMStop, DMState, DMPos,
 * DMLen, DMClose) in any order; DMBye last, on the thread that called DMInit. The transport is
 * safe at any time, before DMInit too: with no piece loaded it does nothing and says so.
 * Positions and lengths are music time, 768 ticks a quarter note; a wave piece runs at 120
 * quarter notes a minute, 1536 ticks a second. */

/* Sets up the music service on this thread: COM, the loader and the performance with its
 * output. Called again without DMBye, it releases everything first. 0 ready; 1 it could not be
 * set up (DMBye then answers 4). */
VELMORA_API int32_t VELMORA_CALL DMInit(void);
/* Closes the piece and releases the music service, COM on this thread included. 0 done; 4 music
 * was not set up. */
VELMORA_API int32_t VELMORA_CALL DMBye(void);
/* Closes the current piece and loads a new one, not playing, to start from its beginning. A name
 * ending in ".mid" (exactly: ".MID" is not) is a standard MIDI file, read by the music service;
 * any other name is read as a RIFF/WAVE file, PCM or MPEG Layer-3. 0 loaded; 2 the music
 * service refused it (also before DMInit, and for a MIDI name that is no regular file; on
 * Linux, MIDI without a SoundFont); 3 a wave that cannot be opened, is no regular file, is not RIFF
 * WAVE, or is neither PCM nor a decodable MPEG Layer-3. After a failure no piece is loaded. */
VELMORA_API int32_t VELMORA_CALL DMLoad(const char* fileName);
/* Plays the piece from its resume point: the start after DMLoad or DMStop, the paused position
 * after DMPause. 0 started; 1 no piece loaded. */
VELMORA_API int32_t VELMORA_CALL DMPlay(void);
/* Stops the music and keeps its position as the resume point. 0 done; 1 no piece loaded. */
VELMORA_API int32_t VELMORA_CALL DMPause(void);
/* Stops the music; the next DMPlay starts from the beginning. 0 done; 1 no piece loaded. */
VELMORA_API int32_t VELMORA_CALL DMStop(void);
/* 1 playing; 0 not playing; 2 no piece loaded. */
VELMORA_API int32_t VELMORA_CALL DMState(void);
/* The position in ticks of what the last DMPlay started, held until the next DMPlay even across
 * DMLoad; 0 with no piece loaded or before the first DMPlay. */
VELMORA_API int32_t VELMORA_CALL DMPos(void);
/* The length in ticks of the last piece loaded, kept after DMClose, a failed DMLoad and DMBye;
 * 0 before the first. On Linux the library stays loaded once loaded (it uses FluidSynth, whose
 * threads and state outlive an unload): after dlclose and dlopen it still answers the last one. */
VELMORA_API int32_t VELMORA_CALL DMLen(void);
/* Stops and releases the piece. 0 done; 1 no piece loaded. */
VELMORA_API int32_t VELMORA_CALL DMClose(void);

/* The library. */
/* Always 1018 (VELMORA_VERSION), at any time. */
VELMORA_API int32_t VELMORA_CALL VelmoraVersion(void);
/* The entry function: does nothing for any reason and always answers 1 (TRUE). It is exported
 * too, but a Windows host that is itself a DLL has a DllMain of its own: there it is declared
 * only on request (VELMORA_DECLARE_DLLMAIN). */
#if !defined(_WIN32) || defined(VELMORA_BUILDING) || defined(VELMORA_DECLARE_DLLMAIN)
VELMORA_API int32_t VELMORA_CALL DllMain(void* module, uint32_t reason, void* reserved);
#endif

/* Results that hosts compare against. */
#define VELMORA_VERSION 1018
#define VELMORA_SLOT_EMPTY ((int32_t)0x88780096) /* a slot that holds no sound */

#ifdef __cplusplus
}
#endif

#endif
