// The mixer benchmarks' set-ups, shared by the timed benchmark and the instruction counter:
// the same voices through the portable mixer (its device on the manual output, or its voices
// driven directly with a chosen kernel set) and through OpenAL Soft's loopback device.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/engine/mixer.h"
#include "platform/linux/devices/manual_device.h"
#include "platform/linux/engine/output.h"
#include "platform/sound.h"

namespace velmora::bench {

inline constexpr std::uint32_t kOutputRate = 48000;
inline constexpr std::uint32_t kSourceRate = 44100;
inline constexpr std::uint32_t kPeriod = 480;
inline constexpr LONG kVolume = -600;

struct Scenario {
  int voices;
  int channels;
  int bits;
  double step;  // source frames per output frame: the frequency is step * 48000
  DWORD frequency() const { return static_cast<DWORD>(std::lround(step * kOutputRate)); }
};

// Voice v's sound: a second or so of noise at about a third of full scale, lengths differing
// so that the loops drift apart.
inline std::vector<std::uint8_t> voiceBytes(int v, const Scenario& s) {
  const std::size_t samples = static_cast<std::size_t>(kSourceRate + 37 * v) * s.channels;
  const int bytes = s.bits / 8;
  std::vector<std::uint8_t> out(samples * bytes);
  std::uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(v + 1);
  for (std::size_t k = 0; k < samples; ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // -12000 .. 12000 in 16-bit terms, scaled to the sample size
    const auto x = static_cast<std::int32_t>(state % 24001) - 12000;
    const std::int32_t q = bytes == 1 ? x / 256 + 128 : x * (1 << (8 * (bytes - 2)));
    std::memcpy(out.data() + k * bytes, &q, bytes);  // little-endian: the low bytes
  }
  return out;
}

inline LONG voicePan(int v) { return static_cast<LONG>((v * 733) % 20001 - 10000) / 2; }

inline WAVEFORMATEX formatOf(const Scenario& s) {
  const auto align = static_cast<WORD>(s.channels * s.bits / 8);
  return WAVEFORMATEX{WAVE_FORMAT_PCM,
                      static_cast<WORD>(s.channels),
                      kSourceRate,
                      kSourceRate * align,
                      align,
                      static_cast<WORD>(s.bits),
                      0};
}

// The portable mixer as the output's callback runs it: the device's buffers on the manual
// output (clearing, every voice, clipping).
class PortableDevice {
 public:
  // `samples`, when given, is every voice's sound instead of its own noise.
  bool open(const Scenario& s, const std::vector<std::uint8_t>* samples = nullptr) {
    engine::useManualOutput(kOutputRate);
    if (platform::DirectSoundCreate(nullptr, &device_, nullptr) != DS_OK) return false;
    for (int v = 0; v < s.voices; ++v) {
      const auto bytes = samples != nullptr ? *samples : voiceBytes(v, s);
      WAVEFORMATEX f = formatOf(s);
      DSBufferDesc desc{kDSBufferDescSize, 0x180E2, static_cast<DWORD>(bytes.size()), 0, &f};
      SoundBuffer* b = nullptr;
      if (device_->CreateSoundBuffer(&desc, &b, nullptr) != DS_OK) return false;
      void *a1, *a2;
      DWORD b1, b2;
      b->Lock(0, desc.dwBufferBytes, &a1, &b1, &a2, &b2, DSBLOCK_ENTIREBUFFER);
      std::memcpy(a1, bytes.data(), b1);
      b->Unlock(a1, b1, a2, b2);
      b->SetFrequency(s.frequency());
      b->SetVolume(kVolume);
      b->SetPan(voicePan(v));
      b->Play(0, 0, DSBPLAY_LOOPING);
      buffers_.push_back(b);
    }
    return true;
  }
  void render(float* out, std::uint32_t frames = kPeriod) { engine::renderManual(out, frames); }
  // Every voice's pan to and fro by 2 dB, which the mixer ramps over the next period.
  void swingPans() {
    for (std::size_t v = 0; v < buffers_.size(); ++v)
      buffers_[v]->SetPan(voicePan(static_cast<int>(v)) + swing_);
    swing_ = -swing_;
  }
  ~PortableDevice() {
    if (device_ != nullptr) device_->Release();
    engine::useDeviceOutput();
  }

 private:
  SoundDevice* device_ = nullptr;
  std::vector<SoundBuffer*> buffers_;
  LONG swing_ = 200;
};

// The mixer's voices rendered directly with one kernel set, side by side in one array.
class PortableVoices {
 public:
  PortableVoices(const Scenario& s, engine::KernelSet kernels) : voices_(s.voices) {
    for (int v = 0; v < s.voices; ++v) {
      const auto bytes = voiceBytes(v, s);
      const auto frames = static_cast<std::uint32_t>(bytes.size() / (s.channels * s.bits / 8));
      samples_.push_back(bytes);
      engine::Voice& voice = voices_[static_cast<std::size_t>(v)];
      voice.data = samples_.back().data();
      voice.frames = frames;
      voice.frequency = s.frequency();
      voice.playing = voice.looping = true;
      engine::bindFormat(voice, static_cast<unsigned>(s.channels), s.bits, kernels);
      engine::prepareFrequency(voice.frequency, kOutputRate);
      engine::setGains(voice, kVolume, voicePan(v));
    }
  }
  void render(float* out) {
    std::memset(out, 0, sizeof(float) * 2 * kPeriod);
    for (engine::Voice& voice : voices_) engine::renderVoice(voice, out, kPeriod, kOutputRate);
  }

 private:
  std::vector<std::vector<std::uint8_t>> samples_;
  std::vector<engine::Voice> voices_;
};

// OpenAL Soft on a loopback device (float stereo at 48000 Hz, no HRTF) with the same voices:
// the same pitch, gain, and pan as a position on the left-right axis.
class OpenAL {
 public:
  // resampler: "Linear" or "23rd order Sinc" (bsinc24), as AL_SOFT_source_resampler names them.
  // `samples`, when given, is every voice's sound instead of its own noise.
  bool open(const Scenario& s, const std::string& resampler,
            const std::vector<std::uint8_t>* samples = nullptr) {
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    render_ = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (openLoopback == nullptr || render_ == nullptr) return false;
    device_ = openLoopback(nullptr);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY,
                                 static_cast<ALCint>(kOutputRate),
                                 ALC_MONO_SOURCES,
                                 s.channels == 1 ? s.voices : 0,
                                 ALC_STEREO_SOURCES,
                                 s.channels == 2 ? s.voices : 0,
                                 ALC_HRTF_SOFT,
                                 ALC_FALSE,
                                 0};
    context_ = device_ != nullptr ? alcCreateContext(device_, attributes) : nullptr;
    if (context_ == nullptr) return false;
    alcMakeContextCurrent(context_);
    ALint chosen = -1;
    if (alIsExtensionPresent("AL_SOFT_source_resampler")) {
      auto name = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
      const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
      for (ALint i = 0; name != nullptr && i < count; ++i)
        if (resampler == name(AL_RESAMPLER_NAME_SOFT, i)) chosen = i;
    }
    if (chosen < 0) return false;
    buffers_.resize(static_cast<std::size_t>(s.voices));
    sources_.resize(static_cast<std::size_t>(s.voices));
    alGenBuffers(s.voices, buffers_.data());
    alGenSources(s.voices, sources_.data());
    const ALenum format = s.bits == 8 ? (s.channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8)
                                      : (s.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
    for (int v = 0; v < s.voices; ++v) {
      const auto bytes = samples != nullptr ? *samples : voiceBytes(v, s);
      alBufferData(buffers_[v], format, bytes.data(), static_cast<ALsizei>(bytes.size()),
                   kSourceRate);
      const ALuint src = sources_[v];
      alSourcei(src, AL_BUFFER, static_cast<ALint>(buffers_[v]));
      alSourcei(src, AL_LOOPING, AL_TRUE);
      alSourcef(src, AL_PITCH, static_cast<float>(s.frequency()) / kSourceRate);
      alSourcef(src, AL_GAIN, static_cast<float>(std::pow(10.0, kVolume / 2000.0)));
      const float x = static_cast<float>(voicePan(v)) / 10000.0f;
      alSourcei(src, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(src, AL_POSITION, x, 0.0f, -std::sqrt(1.0f - x * x));
      alSourcei(src, AL_SOURCE_RESAMPLER_SOFT, chosen);
    }
    alSourcePlayv(s.voices, sources_.data());
    return alGetError() == AL_NO_ERROR;
  }
  void render(float* out, std::uint32_t frames = kPeriod) {
    render_(device_, out, static_cast<ALCsizei>(frames));
  }
  ~OpenAL() {
    if (context_ != nullptr) {
      alSourceStopv(static_cast<ALsizei>(sources_.size()), sources_.data());
      alDeleteSources(static_cast<ALsizei>(sources_.size()), sources_.data());
      alDeleteBuffers(static_cast<ALsizei>(buffers_.size()), buffers_.data());
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context_);
    }
    if (device_ != nullptr) alcCloseDevice(device_);
  }

 private:
  ALCdevice* device_ = nullptr;
  ALCcontext* context_ = nullptr;
  LPALCRENDERSAMPLESSOFT render_ = nullptr;
  std::vector<ALuint> buffers_, sources_;
};

}  // namespace velmora::bench
