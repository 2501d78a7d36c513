// Helpers for the Linux backend tests: a sound device on the manual output, buffers
// filled from samples made in code, and wave files written by the test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/engine/fade.h"
#include "platform/linux/engine/mixer.h"
#include "platform/linux/devices/manual_device.h"
#include "platform/linux/engine/output.h"
#include "platform/sound.h"
#include "riff.h"

namespace velmora::test {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr double kPi = 3.14159265358979323846;
// Output frames a stopped, released or moved voice takes to fade out.
inline constexpr std::uint32_t kFadeFrames = engine::kFadeMilliseconds * kRate / 1000;

inline WAVEFORMATEX pcmFormat(WORD channels, WORD bits, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// frames of a sine at `hz`, 16-bit, the same in every channel.
inline std::vector<std::int16_t> sine16(std::size_t frames, double hz, double rate,
                                        double amplitude = 32767.0, unsigned channels = 1) {
  std::vector<std::int16_t> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto s = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate)));
    for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = s;
  }
  return out;
}

inline std::vector<float> render(std::uint32_t frames) {
  std::vector<float> out(2 * std::size_t{frames});
  engine::renderManual(out.data(), frames);
  return out;
}

inline float peak(const std::vector<float>& stereo, unsigned channel) {
  float m = 0.0f;
  for (std::size_t i = channel; i < stereo.size(); i += 2) m = std::max(m, std::fabs(stereo[i]));
  return m;
}

// A sound device on a manual output at kRate; buffers made here are released with it.
class ManualDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::useManualOutput(kRate);
    ASSERT_EQ(platform::DirectSoundCreate(nullptr, &device_, nullptr), DS_OK);
  }
  void TearDown() override {
    if (device_ != nullptr) device_->Release();
    engine::useDeviceOutput();
  }

  SoundBuffer* create(const WAVEFORMATEX& format, const void* data, DWORD bytes) {
    WAVEFORMATEX f = format;
    DSBufferDesc desc{kDSBufferDescSize, 0x180E2, bytes, 0, &f};
    SoundBuffer* buffer = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    if (buffer == nullptr) return nullptr;
    void* a1 = nullptr;
    void* a2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    EXPECT_EQ(buffer->Lock(0, bytes, &a1, &b1, &a2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
    if (data != nullptr) std::memcpy(a1, data, bytes);
    buffer->Unlock(a1, b1, a2, b2);
    return buffer;
  }
  SoundBuffer* create16(const std::vector<std::int16_t>& samples, WORD channels,
                        DWORD rate = kRate) {
    return create(pcmFormat(channels, 16, rate), samples.data(),
                  static_cast<DWORD>(samples.size() * sizeof(std::int16_t)));
  }

  SoundDevice* device_ = nullptr;
};

// A RIFF/WAVE file: "fmt " with `format` (fmtBytes of it), then "data"; no pad bytes.
inline void writeWave(const std::filesystem::path& path, const void* format, std::uint32_t fmtBytes,
                      const void* data, std::uint32_t dataBytes) {
  const auto* f = static_cast<const std::uint8_t*>(format);
  const auto* d = static_cast<const std::uint8_t*>(data);
  test::writeBytes(path, test::Riff::measured()
                             .chunk("fmt ", test::Bytes(f, f + fmtBytes), fmtBytes, false)
                             .chunk("data", test::Bytes(d, d + dataBytes), dataBytes, false)
                             .bytes());
}

}  // namespace velmora::test
