// Which kernels a voice plays through: the best the processor has (asked once, at the first
// format bound), or the set a test or benchmark names.
#include <cstdint>

#include "platform/linux/engine/kernels.h"
#include "platform/linux/engine/mixer.h"

namespace velmora::engine {
namespace {

#ifdef VELMORA_MIXER_X86
bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}
bool haveSse41() {
  static const bool have = __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

template <class S, unsigned C>
RenderRun pick([[maybe_unused]] KernelSet set) {
#ifdef VELMORA_MIXER_X86
  const bool any = set == KernelSet::best;
  if ((any || set == KernelSet::avx2) && haveAvx2()) return kernel::runAvx2<S, C>;
  if ((any || set == KernelSet::sse41) && haveSse41()) return kernel::runSse41<S, C>;
#endif
  return kernel::runPlain<S, C>;
}

}  // namespace

bool bindFormat(Voice& voice, unsigned channels, unsigned bitsPerSample, KernelSet kernels) {
  if (channels != 1 && channels != 2) return false;
  if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
    return false;
  prepareMixer();  // here rather than on the audio thread
  const bool mono = channels == 1;
  voice.channels = static_cast<std::uint8_t>(channels);
  voice.form = sampleFormOf(bitsPerSample);
  switch (voice.form) {
    case SampleForm::u8:
      voice.run = mono ? pick<std::uint8_t, 1>(kernels) : pick<std::uint8_t, 2>(kernels);
      break;
    case SampleForm::s16:
      voice.run = mono ? pick<std::int16_t, 1>(kernels) : pick<std::int16_t, 2>(kernels);
      break;
    case SampleForm::s24:
      voice.run = mono ? pick<Packed24, 1>(kernels) : pick<Packed24, 2>(kernels);
      break;
    case SampleForm::s32:
      voice.run = mono ? pick<Packed32, 1>(kernels) : pick<Packed32, 2>(kernels);
      break;
  }
  // 24- and 32-bit samples are summed as 32-bit integers: a power of two brings them to full
  // scale, which rounds nothing.
  voice.formatScale = readsAsInt16(voice.form) ? 1.0f / 32768.0f : 1.0f / 2147483648.0f;
  return true;
}

}  // namespace velmora::engine
