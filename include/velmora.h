/* Velmora: sound effects in numbered slots and one piece of background music.
 *
 * Every function returns a signed 32-bit integer: a small result code of its own (0 for
 * success), a value, or the HRESULT of the platform's sound call (negative on failure). A result
 * code belongs to its function: 2 from DMLoad is a refusal, 2 from DMState means no music. The
 * names at the end of this file (VELMORA_...) give every result a host compares against.
 * Nothing is thrown, logged or shown. File names are zero-terminated paths in the system code
 * page (on Linux, the bytes the file system takes), read during the call only.
 *
 * Threads. Every function may be called from any thread: the library keeps one lock for the
 * DS family and one for the DM family, so calls of one family run one after another and the two
 * families never wait on each other. Each call runs to completion on the calling thread; the
 * library's own audio thread never calls into the host, and no function takes a callback. On
 * Windows, DMInit and DMBye are called on the same thread (they set up and release COM there).
 *
 * The two families, DS (sound effects) and DM (music), share nothing: use either alone or both.
 * Call DSBye and DMBye before unloading the library; unloading releases no device. On Linux the
 * library is not unloaded once music has been used (it is linked -z nodelete: FluidSynth keeps
 * threads and state that would outlive an unload), so after dlclose and a new dlopen DMLen
 * still answers the last length it stored.
 *
 * Where it runs. Linux (libvelmora.so) and 32-bit Windows (Velmora.dll) play sound and music.
 * The 64-bit Velmora.dll plays sound everywhere, but its music needs DirectMusic's performance,
 * which Microsoft ships for 32-bit processes only: on real 64-bit Windows DMInit answers
 * VELMORA_DMINIT_FAILED and DMLoad and DMPlay then say there is no music; under Wine, whose
 * 64-bit DirectMusic exists, its music works.
 *
 * Sound. On Linux the output is 48000 Hz float stereo through SDL2 in periods of 30 ms (10 ms
 * on SDL's dummy and disk drivers), and a change is heard one to two periods after the call; on
 * Windows the output is DirectSound's.
 * Volume is in hundredths of a decibel: 0 plays the sound as recorded, -600 is 6 dB quieter,
 * -10000 silent. Pan keeps the centre at 0 dB in both channels: a pan of +N lowers the left
 * channel by N/100 dB, -N the right one by as much.
 * Waves that load: RIFF/WAVE with format tag 1 (PCM), 8-, 16-, 24- or 32-bit, mono or stereo;
 * and format tag 85 (MPEG Layer-3), decoded to 16-bit PCM. WAVE_FORMAT_EXTENSIBLE, IEEE float,
 * ADPCM, A-law and mu-law are refused with 3 on every build. */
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
 * sound (also before DSInit and after DSBye), and VELMORA_E_INVALIDARG (0x80070057) for a
 * number outside the table. */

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
/* The setters answer the HRESULT of the platform's call: 0 done; VELMORA_E_INVALIDARG
 * (0x80070057) for a value out of range, which leaves the setting as it was.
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
 * DMLen, DMClose) in any order; DMBye last (on Windows, on the thread that called DMInit). The
 * transport is
 * safe at any time, before DMInit too: with no piece loaded it does nothing and says so.
 * Positions and lengths are music time, 768 ticks a quarter note; a wave piece runs at 120
 * quarter notes a minute, 1536 ticks a second. */

/* Sets up the music service (on Windows with COM on this thread): the loader and the
 * performance with its output. Called again without DMBye, it releases everything first.
 * 0 ready; 1 it could not be set up (DMBye then answers 4), always on real 64-bit Windows. */
VELMORA_API int32_t VELMORA_CALL DMInit(void);
/* Closes the piece and releases the music service (on Windows, COM on this thread included).
 * 0 done; 4 music was not set up. */
VELMORA_API int32_t VELMORA_CALL DMBye(void);
/* Closes the current piece and loads a new one, not playing, to start from its beginning. A name
 * ending in ".mid" (exactly: ".MID" is not) is a standard MIDI file, read by the music service;
 * any other name is read as a RIFF/WAVE file, PCM or MPEG Layer-3. 0 loaded; 2 the music
 * service refused it (also before DMInit, and for a MIDI name that is no regular file; on
 * Linux, MIDI without a SoundFont that loads); 3 a wave that cannot be opened, is no regular
 * file, is not RIFF WAVE, or is neither PCM nor a decodable MPEG Layer-3. After a failure no
 * piece is loaded. On Linux MIDI is played with a General MIDI SoundFont: the file that the
 * environment variable VELMORA_SOUNDFONT names, when it is set; else the paths in
 * SDL_SOUNDFONTS (SDL_mixer's variable: paths separated by semicolons, taken in order); else a
 * .sf2 file in /usr/share/sounds/sf2. A SoundFont that cannot be loaded is a refusal, 2. */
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
 * 0 before the first. On Linux it survives a dlclose and a new dlopen (the library stays loaded
 * once music has been used). */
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

/* Results that hosts compare against. Small codes belong to their function; the HRESULTs are
 * the platform's, passed on by the slot functions (DSPlay to DSSetPos, and the queries when
 * the query itself fails). */
#define VELMORA_VERSION 1018 /* VelmoraVersion */

#define VELMORA_DSINIT_READY 0
#define VELMORA_DSINIT_NO_DEVICE 1         /* nothing was created */
#define VELMORA_DSINIT_NO_PRIMARY_BUFFER 2 /* the slots work all the same */
#define VELMORA_DSINIT_NO_SLOT_TABLE 3     /* count too large for memory; nothing kept */

#define VELMORA_DSLOAD_LOADED 0
#define VELMORA_DSLOAD_NOT_READ 3    /* cannot be opened, not RIFF WAVE, or an unplayable format */
#define VELMORA_DSLOAD_NO_BUFFER 4   /* no sound buffer could be made; the slot is empty */
#define VELMORA_DSLOAD_NOT_WRITTEN 5 /* the new buffer could not be written; it stays silent */

#define VELMORA_DMINIT_READY 0
#define VELMORA_DMINIT_FAILED 1 /* also always on real 64-bit Windows */

#define VELMORA_DMBYE_DONE 0
#define VELMORA_DMBYE_NOT_INITIALISED 4

#define VELMORA_DMLOAD_LOADED 0
#define VELMORA_DMLOAD_REFUSED 2  /* the music service refused it (on Linux also: no SoundFont) */
#define VELMORA_DMLOAD_NOT_READ 3 /* a wave name: cannot be opened, not RIFF WAVE, unplayable */

/* DMPlay, DMPause, DMStop and DMClose. */
#define VELMORA_DM_DONE 0
#define VELMORA_DM_NO_MUSIC 1

#define VELMORA_DMSTATE_STOPPED 0
#define VELMORA_DMSTATE_PLAYING 1
#define VELMORA_DMSTATE_NO_MUSIC 2

/* DSStatus: flags, so 5 while looping. */
#define VELMORA_STATUS_PLAYING 0x1
#define VELMORA_STATUS_LOOPING 0x4

/* Settings' ranges, as DSGetVol and DSGetPan answer them and the setters take them. */
#define VELMORA_VOLUME_SILENT (-10000)
#define VELMORA_VOLUME_FULL 0
#define VELMORA_PAN_LEFT (-10000)
#define VELMORA_PAN_CENTRE 0
#define VELMORA_PAN_RIGHT 10000
#define VELMORA_FREQUENCY_MIN 100
#define VELMORA_FREQUENCY_MAX 200000
#define VELMORA_FREQUENCY_ORIGINAL 0 /* DSSetFreq: back to the sound's own rate */

/* Music time: DMPos and DMLen count ticks, 768 a quarter note. */
#define VELMORA_TICKS_PER_QUARTER 768

/* HRESULTs. VELMORA_OK is DS_OK. VELMORA_SLOT_EMPTY is the library's answer for a slot that
 * holds no sound (the number of DirectSound's DSERR_BUFFERLOST, which the Windows build may also
 * pass on). VELMORA_E_INVALIDARG is DSERR_INVALIDPARAM: a value out of range, a slot outside
 * the table, a position at or past the end. The others come from the platform's calls. */
#define VELMORA_OK 0
#define VELMORA_SLOT_EMPTY ((int32_t)0x88780096)
#define VELMORA_E_INVALIDARG ((int32_t)0x80070057)
#define VELMORA_E_OUTOFMEMORY ((int32_t)0x8007000E) /* DSERR_OUTOFMEMORY */
#define VELMORA_E_FAIL ((int32_t)0x80004005)        /* DSERR_GENERIC */
#define VELMORA_DSERR_INVALIDCALL ((int32_t)0x88780032)
#define VELMORA_DSERR_PRIOLEVELNEEDED ((int32_t)0x88780046)
#define VELMORA_DSERR_CONTROLUNAVAIL ((int32_t)0x8878001E)

#ifdef __cplusplus
}
#endif

#endif
