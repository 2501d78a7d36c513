// A fake sound device. Every call on the device, on any buffer and of DirectSoundCreate
// goes into one ordered log as text, e.g. "buf2.Play(0,0,1)"; answers come from the script.
// Objects are named in creation order: dev1, dev2, ... and buf1, buf2, ... (the primary
// buffer is a buffer like the others). Misuse the fake can see goes into `faults`.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound.h"

namespace velmora::fake {

class FakeSoundBuffer;

struct SoundScript {
  HRESULT directSoundCreate = DS_OK;
  HRESULT primaryBuffer = DS_OK;  // CreateSoundBuffer with DSBCAPS_PRIMARYBUFFER
  HRESULT soundBuffer = DS_OK;    // every other CreateSoundBuffer
  HRESULT lock = DS_OK;
  bool noDevice = false;  // DirectSoundCreate hands back no device, whatever it answers
  // What a new buffer holds, and whether platform::newBufferHoldsZeros says it holds zeros
  // (a test may make the two disagree, to see which bytes the caller writes).
  BYTE newBufferFill = 0;
  bool newBufferHoldsZeros = false;
  // The next answers of an operation, by its name in the log ("Play", "CreateSoundBuffer",
  // "DirectSoundCreate", ...), one per call; they come before the fields above.
  std::map<std::string, std::deque<HRESULT>> next;
};

class FakeSoundDevice final : public SoundDevice {
 public:
  HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
  HRESULT CreateSoundBuffer(const DSBufferDesc* desc, SoundBuffer** buffer, void* outer) override;
  ULONG Release() override;

  std::string name;
  int refs = 1;
  std::vector<FakeSoundBuffer*> buffersMade;
};

class FakeSoundBuffer final : public SoundBuffer {
 public:
  HRESULT Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2,
               DWORD* bytes2, DWORD flags) override;
  HRESULT Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) override;
  HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) override;
  HRESULT Stop() override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override;
  HRESULT GetStatus(DWORD* status) override;
  HRESULT GetVolume(LONG* volume) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT GetPan(LONG* pan) override;
  HRESULT SetPan(LONG pan) override;
  HRESULT GetFrequency(DWORD* frequency) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Restore() override;
  ULONG Release() override;

  std::string name;
  int refs = 1;
  bool primary = false;
  DSBufferDesc desc{};        // as passed to CreateSoundBuffer
  WAVEFORMATEX format{};      // a copy of *desc.lpwfxFormat, 0 when it was null
  std::vector<BYTE> samples;  // dwBufferBytes bytes, silent when created
  // What the queries report; a test moves playPosition to stand for playback.
  DWORD status = 0;
  DWORD playPosition = 0;
  LONG volume = 0;
  LONG pan = 0;
  DWORD frequency = 0;  // 0: the format's rate
};

struct SoundFake {
  SoundScript script;
  std::vector<std::string> log;
  std::vector<std::string> faults;
  // Called after each call is logged, with its log line: lets a test look at the caller's
  // state at that moment.
  std::function<void(const std::string&)> observer;
  std::vector<std::unique_ptr<FakeSoundDevice>> devices;
  std::vector<std::unique_ptr<FakeSoundBuffer>> buffers;

  // Devices and buffers not yet released.
  int liveObjects() const;
  FakeSoundBuffer* buffer(const std::string& name) const;
};

SoundFake& sound();
// Forgets every object, the log, the faults and the script. Objects the code under test
// still holds become invalid: release them first.
void resetSound();

}  // namespace velmora::fake
