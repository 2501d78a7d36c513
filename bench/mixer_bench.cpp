// Mixer cost per voice per output frame: the portable mixer through the manual output,
// and OpenAL Soft's loopback device with its linear resampler doing the same work.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/portable/mixer.h"
#include "platform/portable/output.h"
#include "platform/sound.h"

namespace {

using namespace velmora;

constexpr std::uint32_t kOutputRate = 48000;
constexpr std::uint32_t kSourceRate = 44100;
constexpr std::uint32_t kPlayedAt = 45600;  // 0.95 of the output rate
constexpr std::uint32_t kPeriod = 480;
constexpr LONG kVolume = -600;

// Voice v's sound: a second or so of noise, lengths differing so the loops drift apart.
std::vector<std::int16_t> voiceSamples(int v, int channels) {
  std::mt19937 random(static_cast<unsigned>(v));
  std::uniform_int_distribution<int> sample(-12000, 12000);
  std::vector<std::int16_t> s(static_cast<std::size_t>((kSourceRate + 37 * v) * channels));
  for (auto& x : s) x = static_cast<std::int16_t>(sample(random));
  return s;
}

LONG voicePan(int v) { return static_cast<LONG>((v * 733) % 20001 - 10000) / 2; }

void perVoiceFrame(benchmark::State& state, int voices);

// The voices through the manual output; with `panEveryPeriod`, every voice's pan changes
// before every period (to and fro by 2 dB), which the mixer ramps.
void portableMixer(benchmark::State& state, bool panEveryPeriod) {
  const int voices = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  portable::useManualOutput(kOutputRate);
  SoundDevice* device = nullptr;
  if (platform::DirectSoundCreate(nullptr, &device, nullptr) != DS_OK) {
    state.SkipWithError("no manual output");
    return;
  }
  std::vector<SoundBuffer*> buffers;
  for (int v = 0; v < voices; ++v) {
    const auto samples = voiceSamples(v, channels);
    WAVEFORMATEX f{WAVE_FORMAT_PCM, static_cast<WORD>(channels), kSourceRate,
                   kSourceRate * 2u * channels, static_cast<WORD>(2 * channels), 16, 0};
    DSBufferDesc desc{kDSBufferDescSize, 0x180E2, static_cast<DWORD>(samples.size() * 2), 0, &f};
    SoundBuffer* b = nullptr;
    device->CreateSoundBuffer(&desc, &b, nullptr);
    void *a1, *a2;
    DWORD b1, b2;
    b->Lock(0, desc.dwBufferBytes, &a1, &b1, &a2, &b2, DSBLOCK_ENTIREBUFFER);
    std::memcpy(a1, samples.data(), b1);
    b->Unlock(a1, b1, a2, b2);
    b->SetFrequency(kPlayedAt);
    b->SetVolume(kVolume);
    b->SetPan(voicePan(v));
    b->Play(0, 0, DSBPLAY_LOOPING);
    buffers.push_back(b);
  }
  std::vector<float> out(2 * kPeriod);
  LONG swing = 200;
  for (auto _ : state) {
    if (panEveryPeriod) {
      for (int v = 0; v < voices; ++v) buffers[static_cast<std::size_t>(v)]->SetPan(voicePan(v) + swing);
      swing = -swing;
    }
    portable::renderManual(out.data(), kPeriod);
    benchmark::DoNotOptimize(out.data());
  }
  perVoiceFrame(state, voices);
  device->Release();
  portable::useDeviceOutput();
}

void BM_PortableMixer(benchmark::State& state) { portableMixer(state, false); }
void BM_PortableMixerPanEveryPeriod(benchmark::State& state) { portableMixer(state, true); }

// The time per voice per output frame, in nanoseconds (counted in billions, inverted rate).
void perVoiceFrame(benchmark::State& state, int voices) {
  state.counters["ns_per_voice_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * voices * kPeriod / 1e9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same voices through the mixer's plain loops only (what processors without AVX2 run),
// driven directly rather than through a device.
void BM_PortableMixerPlainLoops(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  std::vector<std::vector<std::int16_t>> samples;
  std::vector<portable::Voice> mix(static_cast<std::size_t>(voices));
  for (int v = 0; v < voices; ++v) {
    samples.push_back(voiceSamples(v, channels));
    portable::Voice& voice = mix[static_cast<std::size_t>(v)];
    voice.data = reinterpret_cast<const std::uint8_t*>(samples.back().data());
    voice.frames = static_cast<std::uint32_t>(samples.back().size()) / channels;
    voice.blockAlign = 2u * channels;
    voice.frequency = kPlayedAt;
    voice.playing = voice.looping = true;
    portable::bindFormat(voice, static_cast<unsigned>(channels), 16, false);
    portable::setGains(voice, kVolume, voicePan(v));
  }
  std::vector<float> out(2 * kPeriod);
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (portable::Voice& voice : mix) portable::renderVoice(voice, out.data(), kPeriod, kOutputRate);
    benchmark::DoNotOptimize(out.data());
  }
  perVoiceFrame(state, voices);
}

// OpenAL Soft reads its configuration once, from ALSOFT_CONF, when it is first used.
void useLinearResampler() {
  static bool done = false;
  if (done) return;
  done = true;
  const auto path = std::filesystem::temp_directory_path() / "velmora-bench-alsoft.conf";
  std::ofstream(path) << "[general]\nresampler = linear\nhrtf = false\n";
  ::setenv("ALSOFT_CONF", path.c_str(), 1);
}

void BM_OpenALSoft(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  useLinearResampler();
  auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
      alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (openLoopback == nullptr || renderSamples == nullptr) {
    state.SkipWithError("no ALC_SOFT_loopback");
    return;
  }
  ALCdevice* device = openLoopback(nullptr);
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, static_cast<ALCint>(kOutputRate),
                               ALC_MONO_SOURCES, channels == 1 ? voices : 0,
                               ALC_STEREO_SOURCES, channels == 2 ? voices : 0,
                               ALC_HRTF_SOFT, ALC_FALSE,
                               0};
  ALCcontext* context = device ? alcCreateContext(device, attributes) : nullptr;
  if (context == nullptr) {
    state.SkipWithError("no loopback context");
    if (device) alcCloseDevice(device);
    return;
  }
  alcMakeContextCurrent(context);
  ALint linear = -1;
  if (alIsExtensionPresent("AL_SOFT_source_resampler")) {
    auto getStringi =
        reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
    const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    for (ALint i = 0; getStringi && i < count; ++i)
      if (std::string(getStringi(AL_RESAMPLER_NAME_SOFT, i)) == "Linear") linear = i;
  }
  std::vector<ALuint> buffers(static_cast<std::size_t>(voices));
  std::vector<ALuint> sources(static_cast<std::size_t>(voices));
  alGenBuffers(voices, buffers.data());
  alGenSources(voices, sources.data());
  for (int v = 0; v < voices; ++v) {
    const auto samples = voiceSamples(v, channels);
    alBufferData(buffers[v], channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16,
                 samples.data(), static_cast<ALsizei>(samples.size() * 2), kSourceRate);
    const ALuint s = sources[v];
    alSourcei(s, AL_BUFFER, static_cast<ALint>(buffers[v]));
    alSourcei(s, AL_LOOPING, AL_TRUE);
    alSourcef(s, AL_PITCH, static_cast<float>(kPlayedAt) / kSourceRate);
    alSourcef(s, AL_GAIN, static_cast<float>(std::pow(10.0, kVolume / 2000.0)));
    // The same pan, as a position on the listener's left-right axis.
    const float x = static_cast<float>(voicePan(v)) / 10000.0f;
    alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(s, AL_POSITION, x, 0.0f, -std::sqrt(1.0f - x * x));
    if (linear >= 0) alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, linear);
  }
  alSourcePlayv(voices, sources.data());
  if (alGetError() != AL_NO_ERROR) state.SkipWithError("OpenAL setup failed");
  std::vector<float> out(2 * kPeriod);
  for (auto _ : state) {
    renderSamples(device, out.data(), kPeriod);
    benchmark::DoNotOptimize(out.data());
  }
  perVoiceFrame(state, voices);
  state.SetLabel(linear >= 0 ? "linear (source resampler)" : "linear (config)");
  alSourceStopv(voices, sources.data());
  alDeleteSources(voices, sources.data());
  alDeleteBuffers(voices, buffers.data());
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}

void voiceArgs(benchmark::internal::Benchmark* b) {
  for (int channels : {1, 2})
    for (int voices : {64, 512}) b->Args({voices, channels});
  b->ArgNames({"voices", "channels"});
}

BENCHMARK(BM_PortableMixer)->Apply(voiceArgs);
BENCHMARK(BM_PortableMixerPanEveryPeriod)->Apply(voiceArgs);
BENCHMARK(BM_PortableMixerPlainLoops)->Apply(voiceArgs);
BENCHMARK(BM_OpenALSoft)->Apply(voiceArgs);

}  // namespace
