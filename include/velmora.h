/* Velmora: sound effects in numbered slots and one piece of background music.
 * Every function returns a 32-bit integer: a result code, a value, or the platform's HRESULT. */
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

/* Sound effects. Call DSInit first and DSBye last. */
VELMORA_API int32_t VELMORA_CALL DSInit(int32_t count, int32_t priority, void* window);
VELMORA_API int32_t VELMORA_CALL DSBye(void);
VELMORA_API int32_t VELMORA_CALL DSLoad(const char* fileName, int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSClose(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSPlay(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSLoop(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSPause(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSStop(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSStatus(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetVol(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetPan(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetFreq(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetPos(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetFreqBase(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSGetLen(int32_t slot);
VELMORA_API int32_t VELMORA_CALL DSSetVol(int32_t slot, int32_t volume);
VELMORA_API int32_t VELMORA_CALL DSSetPan(int32_t slot, int32_t pan);
VELMORA_API int32_t VELMORA_CALL DSSetFreq(int32_t slot, uint32_t frequency);
VELMORA_API int32_t VELMORA_CALL DSSetPos(int32_t slot, uint32_t position);

/* Background music. Call DMInit first and DMBye last, on the same thread. */
VELMORA_API int32_t VELMORA_CALL DMInit(void);
VELMORA_API int32_t VELMORA_CALL DMBye(void);
VELMORA_API int32_t VELMORA_CALL DMLoad(const char* fileName);
VELMORA_API int32_t VELMORA_CALL DMPlay(void);
VELMORA_API int32_t VELMORA_CALL DMPause(void);
VELMORA_API int32_t VELMORA_CALL DMStop(void);
VELMORA_API int32_t VELMORA_CALL DMState(void);
VELMORA_API int32_t VELMORA_CALL DMPos(void);
VELMORA_API int32_t VELMORA_CALL DMLen(void);
VELMORA_API int32_t VELMORA_CALL DMClose(void);

/* The library. */
VELMORA_API int32_t VELMORA_CALL VelmoraVersion(void);
/* The entry function is exported too, but a Windows host that is itself a DLL has a DllMain
 * of its own: there it is declared only on request (VELMORA_DECLARE_DLLMAIN). */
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
