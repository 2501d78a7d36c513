// The server tests' main: every PulseAudio client of the process (SDL's driver, parec) reaches
// the tests' own server and nothing else, before anything opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string dir = VELMORA_PULSE_DIR;
  ::setenv("VELMORA_PULSE_DIR", dir.c_str(), 1);
  ::setenv("VELMORA_PULSE_SCRIPT", VELMORA_PULSE_SCRIPT, 1);
  ::setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
  ::setenv("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
