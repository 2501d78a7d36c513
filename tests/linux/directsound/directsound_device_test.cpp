// The sound device's answers: the buffer description checks, the setters' ranges, the
// cursor rules, the primary buffer and the device output itself, which the music shares.
#include <SDL.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>

#include "platform/music.h"
#include "linux_backend.h"
#include "scoped_env.h"
#include "velmora.h"

namespace velmora::test {
namespace {

using DeviceTest = ManualDeviceTest;

// The defaults describe a valid looping-free case of 16-bit stereo at 44100 Hz, so a row names
// just the fields in which it differs. The rows use designated initializers, which must follow the
// order of declaration here.
struct DescCase {
  const char* what;
  DWORD size = kDSBufferDescSize;
  DWORD flags = 0x180E2;
  DWORD bytes = 4096;
  // False passes a null format pointer instead of a format with bad contents.
  bool format = true;
  WORD tag = WAVE_FORMAT_PCM;
  WORD channels = 2;
  WORD bits = 16;
  DWORD rate = 44100;
  // Added to the block align of the built format: 1 makes a 16-bit stereo format claim 5 bytes a
  // frame instead of 4.
  int blockAlignDelta = 0;
  bool avgZero = false;
  HRESULT want = DS_OK;
};

// The limits are tested in pairs, one value on each side: 3 and 4 bytes, 0x0FFFFFFF and 0x10000000
// bytes, rates 99 and 100, 200000 and 200001. The largest accepted size is tried in mono 8-bit,
// whose one-byte frames leave nothing to round up. A wrong format tag has its own error,
// DSERR_BADFORMAT.
TEST_F(DeviceTest, CreateSoundBufferChecksTheDescription) {
  const DescCase cases[] = {
      {.what = "a plain 16-bit stereo buffer"},
      {.what = "the 36-byte description", .size = 36},
      {.what = "description size 24", .size = 24, .want = DSERR_INVALIDPARAM},
      {.what = "description size 0", .size = 0, .want = DSERR_INVALIDPARAM},
      {.what = "no format", .format = false, .want = DSERR_INVALIDPARAM},
      {.what = "0 bytes", .bytes = 0, .want = DSERR_INVALIDPARAM},
      {.what = "3 bytes", .bytes = 3, .want = DSERR_INVALIDPARAM},
      {.what = "4 bytes", .bytes = 4},
      {.what = "0x0FFFFFFF bytes", .bytes = 0x0FFFFFFF, .channels = 1, .bits = 8},
      {.what = "0x10000000 bytes", .bytes = 0x10000000, .want = DSERR_INVALIDPARAM},
      {.what = "format tag 85", .tag = WAVE_FORMAT_MPEGLAYER3, .want = DSERR_BADFORMAT},
      {.what = "format tag 3", .tag = 3, .want = DSERR_BADFORMAT},
      {.what = "0 channels", .channels = 0, .want = DSERR_INVALIDPARAM},
      {.what = "3 channels", .channels = 3, .want = DSERR_INVALIDPARAM},
      {.what = "mono 8-bit", .channels = 1, .bits = 8},
      {.what = "24-bit", .bits = 24},
      {.what = "32-bit", .bits = 32},
      {.what = "12-bit", .bits = 12, .want = DSERR_INVALIDPARAM},
      {.what = "rate 99", .rate = 99, .want = DSERR_INVALIDPARAM},
      {.what = "rate 100", .rate = 100},
      {.what = "rate 200000", .rate = 200000},
      {.what = "rate 200001", .rate = 200001, .want = DSERR_INVALIDPARAM},
      {.what = "block align one too many", .blockAlignDelta = 1, .want = DSERR_INVALIDPARAM},
      {.what = "average bytes 0", .avgZero = true, .want = DSERR_INVALIDPARAM},
  };
  for (const DescCase& c : cases) {
    SCOPED_TRACE(c.what);
    WAVEFORMATEX f = pcmFormat(c.channels, c.bits, c.rate);
    f.wFormatTag = c.tag;
    // The average byte rate stays as pcmFormat left it, so a row with a block align delta differs
    // from a valid format in that one field.
    f.nBlockAlign = static_cast<WORD>(f.nBlockAlign + c.blockAlignDelta);
    if (c.avgZero) f.nAvgBytesPerSec = 0;
    DSBufferDesc desc{c.size, c.flags, c.bytes, 0, c.format ? &f : nullptr};
    // Null again for each case, so that the check below can tell a refused description, which must
    // leave no buffer, from an accepted one.
    SoundBuffer* b = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(&desc, &b, nullptr), c.want);
    EXPECT_EQ(b != nullptr, c.want == DS_OK);
    if (b != nullptr) b->Release();
  }
}

// 4097 bytes is not a multiple of the 4-byte stereo frame, so the size has to grow to 1025 frames,
// 4100 bytes.
TEST_F(DeviceTest, NewBufferHasTheDefaultsAndAWholeNumberOfBlocks) {
  WAVEFORMATEX f = pcmFormat(2, 16, 22050);
  DSBufferDesc desc{kDSBufferDescSize, 0x180E2, 4097, 0, &f};
  SoundBuffer* b = nullptr;
  ASSERT_EQ(device_->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  // Each variable starts at a value other than the one expected, so a getter that writes nothing
  // fails the test.
  LONG volume = 1, pan = 1;
  DWORD frequency = 0, status = 1, play = 1, write = 1;
  b->GetVolume(&volume);
  b->GetPan(&pan);
  b->GetFrequency(&frequency);
  b->GetStatus(&status);
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(pan, 0);
  EXPECT_EQ(frequency, 22050u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);

  // The second part starts as non-null and non-zero, so Lock has to clear both itself. The address
  // 1 is only compared, never read through.
  void *a1 = nullptr, *a2 = reinterpret_cast<void*>(1);
  DWORD b1 = 0, b2 = 1;
  // The call asks for 4097 bytes, but with DSBLOCK_ENTIREBUFFER the whole rounded buffer is
  // answered.
  ASSERT_EQ(b->Lock(0, 4097, &a1, &b1, &a2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(b1, 4100u);  // rounded up to whole 4-byte blocks
  EXPECT_EQ(a2, nullptr);
  EXPECT_EQ(b2, 0u);
  auto* bytes = static_cast<std::uint8_t*>(a1);
  for (DWORD i = 0; i < b1; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(b->Unlock(a1, b1, a2, b2), DS_OK);
  EXPECT_EQ(b->Restore(), DS_OK);
  b->Release();
}

// All the cases run on one buffer in the order listed, and a refused value must leave what the
// last accepted one set. After volume -300 is accepted, 1 and -10001 are refused and the getter
// still answers -300. Moving or removing a row can therefore change the `after` of those that
// follow.
TEST_F(DeviceTest, SettersRefuseOutOfRangeValuesAndKeepTheOldOne) {
  SoundBuffer* b = create16(std::vector<std::int16_t>(200), 1, 44100);
  struct Case {
    const char* what;
    // The lambdas below capture nothing, so they convert to plain function pointers. long long
    // holds the signed volume and pan as well as the unsigned frequency, which lets one table
    // serve all three.
    HRESULT (*set)(SoundBuffer*, long long);
    long long (*get)(SoundBuffer*);
    long long value;
    HRESULT want;
    long long after;
  };
  auto setVol = [](SoundBuffer* s, long long v) { return s->SetVolume(static_cast<LONG>(v)); };
  auto getVol = [](SoundBuffer* s) {
    LONG v = 0;
    s->GetVolume(&v);
    return static_cast<long long>(v);
  };
  auto setPan = [](SoundBuffer* s, long long v) { return s->SetPan(static_cast<LONG>(v)); };
  auto getPan = [](SoundBuffer* s) {
    LONG v = 0;
    s->GetPan(&v);
    return static_cast<long long>(v);
  };
  auto setFreq = [](SoundBuffer* s, long long v) { return s->SetFrequency(static_cast<DWORD>(v)); };
  auto getFreq = [](SoundBuffer* s) {
    DWORD v = 0;
    s->GetFrequency(&v);
    return static_cast<long long>(v);
  };
  const Case cases[] = {
      {"volume -300", setVol, getVol, -300, DS_OK, -300},
      {"volume 1", setVol, getVol, 1, DSERR_INVALIDPARAM, -300},
      {"volume -10001", setVol, getVol, -10001, DSERR_INVALIDPARAM, -300},
      {"volume -10000", setVol, getVol, -10000, DS_OK, -10000},
      {"volume 0", setVol, getVol, 0, DS_OK, 0},
      {"pan 10000", setPan, getPan, 10000, DS_OK, 10000},
      {"pan 10001", setPan, getPan, 10001, DSERR_INVALIDPARAM, 10000},
      {"pan -10001", setPan, getPan, -10001, DSERR_INVALIDPARAM, 10000},
      {"pan -10000", setPan, getPan, -10000, DS_OK, -10000},
      {"frequency 100", setFreq, getFreq, 100, DS_OK, 100},
      {"frequency 99", setFreq, getFreq, 99, DSERR_INVALIDPARAM, 100},
      {"frequency 200001", setFreq, getFreq, 200001, DSERR_INVALIDPARAM, 100},
      {"frequency 200000", setFreq, getFreq, 200000, DS_OK, 200000},
      {"frequency 0 is the format's rate", setFreq, getFreq, 0, DS_OK, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set(b, c.value), c.want);
    // Read after refusals too, since the value kept matters as much as the error.
    EXPECT_EQ(c.get(b), c.after);
  }
}

// A frame is 4 bytes, so byte 7 becomes 4 and 399 becomes 396, the last frame. 400 is one past the
// end and is refused, and the cursor stays at the 396 of the case before, so the order of the
// cases matters.
TEST_F(DeviceTest, SetCurrentPositionRoundsDownAndRefusesTheEnd) {
  SoundBuffer* b = create16(std::vector<std::int16_t>(2 * 100), 2);  // 400 bytes
  DWORD play = 0;
  struct Case {
    DWORD position;
    HRESULT want;
    DWORD after;
  };
  for (const Case& c :
       {Case{7, DS_OK, 4}, Case{399, DS_OK, 396}, Case{400, DSERR_INVALIDPARAM, 396},
        Case{0xFFFFFFFF, DSERR_INVALIDPARAM, 396}, Case{0, DS_OK, 0}}) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(b->SetCurrentPosition(c.position), c.want);
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, c.after);
  }
}

// Both calls hand back the same object, each with a reference of its own: the first Release leaves
// 1, the second 0. Every successful call therefore needs its own Release.
TEST_F(DeviceTest, ThePrimaryBufferIsOnePerDevice) {
  DSBufferDesc desc{kDSBufferDescSize, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  SoundBuffer* first = nullptr;
  SoundBuffer* second = nullptr;
  ASSERT_EQ(device_->CreateSoundBuffer(&desc, &first, nullptr), DS_OK);
  ASSERT_EQ(device_->CreateSoundBuffer(&desc, &second, nullptr), DS_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->Release(), 1u);
  EXPECT_EQ(first->Release(), 0u);
  // The primary buffer is described with a size of 0; the same description with 4096 bytes is
  // refused.
  desc.dwBufferBytes = 4096;
  EXPECT_EQ(device_->CreateSoundBuffer(&desc, &first, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(device_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
}

TEST_F(DeviceTest, ReleasingTheDeviceReleasesItsBuffers) {
  // The buffers are never released by hand; the sanitizer's leak check would see them.
  create16(std::vector<std::int16_t>(100), 1);
  SoundBuffer* playing = create16(std::vector<std::int16_t>(100), 1);
  playing->Play(0, 0, DSBPLAY_LOOPING);
  DSBufferDesc desc{kDSBufferDescSize, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  SoundBuffer* primary = nullptr;
  ASSERT_EQ(device_->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  // The answer is 0 although three buffers are still held and one of them is looping, so buffers
  // do not keep the device alive.
  EXPECT_EQ(device_->Release(), 0u);
  // The device is gone, so the fixture's pointer must not be used or released again.
  device_ = nullptr;
  // Mixing goes on after the release, so a voice left behind by the looping buffer would be run
  // here.
  EXPECT_EQ(peak(render(64), 0), 0.0f);
}

TEST(DeviceOutputTest, OpensSdlsDriverAndPlaysOnIt) {
  engine::useDeviceOutput();
  // Set before the device is created, because SDL's variables are read when the output is first
  // acquired.
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  SoundDevice* device = nullptr;
  ASSERT_EQ(platform::DirectSoundCreate(nullptr, &device, nullptr), DS_OK);
  ASSERT_NE(device, nullptr);
  WAVEFORMATEX f = pcmFormat(1, 16, 44100);
  // 44100 bytes are 22050 mono frames, half a second; looping keeps the voice sounding for as long
  // as the test waits.
  DSBufferDesc desc{kDSBufferDescSize, 0x180E2, 44100, 0, &f};
  SoundBuffer* b = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  SDL_Delay(50);  // the dummy driver's thread mixes meanwhile
  b->Release();
  EXPECT_EQ(device->Release(), 0u);
}

// Everything that opens the output, with no driver and then with SDL's dummy one: without an
// output each fails cleanly and leaves nothing to release; the output reads SDL's variables
// afresh on every first acquire, so the same start then succeeds.
TEST(DeviceOutputTest, EveryStartFailsCleanlyWithoutAnOutput) {
  engine::useDeviceOutput();
  // A marker that is neither null nor a real device. It tells a failed create that set the pointer
  // to null from one that never wrote it.
  auto* const untouched = reinterpret_cast<SoundDevice*>(1);
  SoundDevice* device = nullptr;
  MusicPerformance* performance = nullptr;
  // One way to open the output, with the answers wanted from its start and finish, first without a
  // driver and then with one. The callables capture the locals above by reference, so a finish
  // sees what its own start left behind.
  struct Start {
    const char* what;
    std::function<std::int32_t()> start;   // answers the call that opens the output
    std::function<std::int32_t()> finish;  // ends whatever the start left; answers that
    std::int32_t startWithout, finishWithout, startWith, finishWith;
  };
  const Start starts[] = {
      {"DirectSoundCreate",
       [&] {
         // Reset before each call, so the second pass cannot mistake a pointer from the first for
         // a new one.
         device = untouched;
         return platform::DirectSoundCreate(nullptr, &device, nullptr);
       },
       [&] {  // how many devices it handed back
         // The marker is checked first, since Release must not be called through it. The answers
         // are -1 for a pointer never written, 0 for null, 1 for a device whose only reference was
         // just released and -2 for one still referenced.
         if (device == untouched) return -1;
         if (device == nullptr) return 0;
         return device->Release() == 0 ? 1 : -2;
       },
       DSERR_NODRIVER, 0, DS_OK, 1},
      {"DSInit", [] { return DSInit(2, 1, nullptr); }, [] { return DSBye(); }, 1, 0, 0, 0},
      {"the performance's InitAudio",
       [&] {
         void* object = nullptr;
         const HRESULT made =
             platform::CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, kClsctxInproc,
                                        IID_IDirectMusicPerformance8, &object);
         // On this path `performance` stays null and the finish answers S_FALSE, which no pass
         // expects, so a failed creation shows in both checks.
         if (made != S_OK) return made;
         performance = static_cast<MusicPerformance*>(object);
         // Even when this fails the object exists, and the finish still has to close and release
         // it.
         return performance->InitAudio(nullptr, nullptr, nullptr,
                                       DMUS_APATH_SHARED_STEREOPLUSREVERB, 64, DMUS_AUDIOF_ALL,
                                       nullptr);
       },
       [&] {  // a performance without audio still answers a bad call as such
         if (performance == nullptr) return S_FALSE;
         // Null arguments answer E_POINTER with or without audio, which is why both passes expect
         // the same finish.
         const HRESULT hr = performance->IsPlaying(nullptr, nullptr);
         performance->CloseDown();
         performance->Release();
         performance = nullptr;
         return hr;
       },
       DMUS_E_DRIVER_FAILED, E_POINTER, S_OK, E_POINTER},
      {"DMInit", [] { return DMInit(); }, [] { return DMBye(); }, 1, 4, 0, 0},
  };
  // The pass without a driver comes first, so anything a failed start leaves behind would upset
  // the same start in the second pass.
  for (const bool output : {false, true}) {
    ScopedEnv driver("SDL_AUDIODRIVER", output ? "dummy" : "velmora-no-such-driver");
    for (const Start& s : starts) {
      SCOPED_TRACE(std::string(s.what) + (output ? ", dummy driver" : ", no driver"));
      // EXPECT rather than ASSERT, so the finish still runs after a wrong answer and closes the
      // output before the next start reads the environment.
      EXPECT_EQ(s.start(), output ? s.startWith : s.startWithout);
      EXPECT_EQ(s.finish(), output ? s.finishWith : s.finishWithout);
    }
  }
}

// An open output leaves the host's signals alone: Ctrl-C still ends a host that set no handler.
TEST(DeviceOutputTest, LeavesTheHostsSignalHandlersAlone) {
  engine::useDeviceOutput();
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  SoundDevice* device = nullptr;
  ASSERT_EQ(platform::DirectSoundCreate(nullptr, &device, nullptr), DS_OK);
  // SDL can install handlers for these two signals to turn them into quit events. The device is
  // held open during the check, because that is when they would be in place.
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    // A null new action only queries the handler and changes nothing.
    ASSERT_EQ(::sigaction(signal, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "signal " << signal;
  }
  EXPECT_EQ(device->Release(), 0u);
}

// The float stereo frames of a disk driver capture from the first that is not silent on.
std::vector<float> soundInCapture(const std::filesystem::path& capture) {
  // The file is read from its beginning on each call; if it does not exist yet, the result is
  // empty.
  std::ifstream in(capture, std::ios::binary);
  std::vector<float> frames;
  // Only whole 8-byte frames count. A partial one at the end, which a driver still writing may
  // leave, fails the read and is dropped.
  for (float frame[2]; in.read(reinterpret_cast<char*>(frame), sizeof frame);) {
    // Silence is skipped only before the first sound. Later zero frames are kept, as a sine passes
    // through zero and dropping them would shorten it.
    if (frames.empty() && frame[0] == 0.0f && frame[1] == 0.0f) continue;
    frames.insert(frames.end(), frame, frame + 2);
  }
  return frames;
}

// Through SDL's disk driver the mix arrives as 48000 Hz float stereo, the sound in it.
TEST(DeviceOutputTest, TheDeviceGetsTheMixAsFloatStereo) {
  engine::useDeviceOutput();
  const auto capture = tempPath("capture.raw");
  // All three variables have to be in place before the device is created, since that opens the
  // driver.
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", capture.c_str());
  ScopedEnv delay("SDL_DISKAUDIODELAY", "1");
  SoundDevice* device = nullptr;
  ASSERT_EQ(platform::DirectSoundCreate(nullptr, &device, nullptr), DS_OK);
  // 48 samples make a cycle, so the 480 loop without a seam and one of them falls exactly on the
  // peak.
  const auto sine = sine16(480, 1000.0, kRate, 16384.0);  // ten whole cycles
  WAVEFORMATEX f = pcmFormat(1, 16, kRate);
  DSBufferDesc desc{kDSBufferDescSize, 0x180E2, 960, 0, &f};
  SoundBuffer* b = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  void *a1, *a2;
  DWORD b1, b2;
  ASSERT_EQ(b->Lock(0, 960, &a1, &b1, &a2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
  // Copying all 960 bytes to the first pointer relies on the lock of the whole buffer answering it
  // in one piece.
  std::memcpy(a1, sine.data(), 960);
  b->Unlock(a1, b1, a2, b2);
  // Set before Play, so the sound starts fully to the left instead of ramping there from the
  // centre; the right channel is expected to be exactly 0.
  ASSERT_EQ(b->SetPan(-10000), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // The driver writes silence until its thread first mixes the sound, which on a busy machine
  // may be late: the sound is looked for in the capture, from its first frame that is not
  // silent, for as long as a generous bound allows (failing, not hanging, if it never comes).
  const std::size_t wanted = 4800;
  std::vector<float> sound;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The vector holds two floats a frame, hence twice the 4800 frames wanted, a tenth of a second
  // at 48000 Hz.
  while (sound.size() < 2 * wanted && std::chrono::steady_clock::now() < deadline) {
    SDL_Delay(20);
    // Replaces the earlier result with a fresh reading of the whole capture, so no pieces have to
    // be joined.
    sound = soundInCapture(capture);
  }
  // Released before the checks, because a failing ASSERT returns at once and would leave the
  // device open.
  device->Release();

  ASSERT_GE(sound.size(), 2 * wanted)
      << "the capture holds " << sound.size() / 2 << " frames of the sound";
  sound.resize(2 * wanted);
  // The amplitude 16384 out of 32768 is 0.5, so full left pan must pass the sound on at its own
  // level.
  EXPECT_NEAR(peak(sound, 0), 0.5f, 0.001f);
  EXPECT_EQ(peak(sound, 1), 0.0f);
}

}  // namespace
}  // namespace velmora::test
