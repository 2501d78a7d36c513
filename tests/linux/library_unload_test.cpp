// A host that loads the built library, plays MIDI, ends both services, unloads the library and
// goes on: no thread of the library or of what it uses may be left, and the process must
// survive the signals it takes afterwards.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "riff.h"
#include "smf.h"

namespace velmora::test {
namespace {

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Waits for `done`, as long as a busy machine may take; true once it holds.
template <typename Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

volatile sig_atomic_t signalsTaken = 0;
void onSignal(int) { signalsTaken = signalsTaken + 1; }

template <typename F>
F function(void* library, const char* name) {
  void* address = dlsym(library, name);
  EXPECT_NE(address, nullptr) << name;
  F f = nullptr;
  static_assert(sizeof f == sizeof address);
  std::memcpy(&f, &address, sizeof f);
  return f;
}

TEST(UnloadTest, AHostUnloadsTheLibraryAfterMidiAndLivesOn) {
  // The process's own threads. A sanitizer may start a thread of its own with the first thread
  // the process makes: make one first, so that it is counted here.
  std::thread([] {}).join();
  const int own = threadCount();
  Track notes;
  notes.event(0, {0xC0, 0}).event(0, {0x90, 60, 100}).event(960, {0x80, 60, 0}).end(0);
  const test::TempFile midi("tune.mid", test::makeSmf(0, 480, {notes}));

  void* library = dlopen(VELMORA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Call = std::int32_t (*)();
  using Init = std::int32_t (*)(std::int32_t, std::int32_t, void*);
  const auto dsInit = function<Init>(library, "DSInit");
  const auto dmLoad = function<std::int32_t (*)(const char*)>(library, "DMLoad");
  const auto dmInit = function<Call>(library, "DMInit");
  const auto dmPlay = function<Call>(library, "DMPlay");
  const auto dmPos = function<Call>(library, "DMPos");
  const auto dmBye = function<Call>(library, "DMBye");
  const auto dsBye = function<Call>(library, "DSBye");

  ASSERT_EQ(dsInit(8, 0, nullptr), 0);
  ASSERT_EQ(dmInit(), 0);
  ASSERT_EQ(dmLoad(midi.path().c_str()), 0);
  ASSERT_EQ(dmPlay(), 0);
  EXPECT_TRUE(eventually([&] { return dmPos() > 0; })) << "the music never played";
  EXPECT_EQ(dmBye(), 0);
  EXPECT_EQ(dsBye(), 0);
  EXPECT_TRUE(eventually([own] { return threadCount() == own; }))
      << threadCount() - own << " threads left after the Bye calls";
  EXPECT_EQ(dlclose(library), 0);

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  for (int i = 0; i < 20; ++i) kill(getpid(), SIGUSR1);
  EXPECT_TRUE(eventually([] { return signalsTaken == 20; }));
}

// Once music has been used the library stays loaded: a dlclose and a dlopen find the same
// library, with the length of the last piece.
TEST(UnloadTest, AfterMusicTheLibraryStaysLoadedAcrossDlclose) {
  // 1 s of 16-bit mono at 8000 Hz: 1536 ticks.
  const TempFile wave("tone.wav", pcmWave({.channels = 1, .rate = 8000}, Bytes(16000, 0)));
  using Call = std::int32_t (*)();
  void* library = dlopen(VELMORA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  ASSERT_EQ(function<Call>(library, "DMInit")(), 0);
  ASSERT_EQ(function<std::int32_t (*)(const char*)>(library, "DMLoad")(wave.path().c_str()), 0);
  ASSERT_EQ(function<Call>(library, "DMLen")(), 1536);
  EXPECT_EQ(function<Call>(library, "DMBye")(), 0);
  EXPECT_EQ(dlclose(library), 0);

  library = dlopen(VELMORA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(function<Call>(library, "DMLen")(), 1536);
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
}  // namespace velmora::test
