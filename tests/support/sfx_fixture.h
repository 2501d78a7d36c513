// What the sound-effect tests share: wave files built in code, and a test fixture over the
// fake sound device that checks, after every test, that nothing leaked.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fake_sound.h"
#include "riff.h"
#include "sfx/sound_effects.h"
#include "velmora.h"

namespace velmora::test {

// n bytes of a pattern that no two test sounds share by accident.
Bytes samplePattern(std::size_t n, std::uint8_t seed);

// A 16-bit PCM wave with a 16-byte "fmt " chunk, in a new temporary file; returns its path.
std::string pcmWave(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                    std::size_t dataBytes, std::uint8_t seed = 1);
// A path where no file is.
std::string missingFile();

// Names parameterised cases after their `name` field.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return param.param.name;
  }
};

// Inside a case struct: test listings show the case by its name, not its bytes.
#define VELMORA_PRINTS_NAME(Case) \
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

inline void* const kWindow = reinterpret_cast<void*>(std::uintptr_t{0x1234});

class SoundEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fake::SoundFake& fake() { return fake::sound(); }
  // The log since the last call, which it empties.
  std::vector<std::string> takeLog();
  // DSInit with `count` slots that must succeed; the log is emptied afterwards.
  void init(std::int32_t count = 4);
  // Loads a 16-bit stereo wave into the slot, must succeed; the log is emptied afterwards.
  void load(std::int32_t slot, std::uint32_t rate = 22050, std::size_t bytes = 64,
            std::uint8_t seed = 1);
};

}  // namespace velmora::test
