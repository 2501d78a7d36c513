// Feeds arbitrary bytes to the music's own RIFF/WAVE reader; checks the samples against the
// input's size and against a re-read of them written out plainly. Broken invariants abort.
#include "fuzz_check.h"
#include "platform/linux/engine/music/wave_image.h"
#include "../tests/support/riff.h"

using namespace velmora;
using namespace velmora::engine::music;
using namespace velmora::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PcmWave wave;
  const HRESULT hr = readPcmWave(data, size, wave);
  FUZZ_CHECK(hr == S_OK || hr == DMUS_E_UNSUPPORTED_STREAM || hr == DMUS_E_INVALIDFILE ||
             hr == DMUS_E_WAVEFORMATNOTSUPPORTED);
  FUZZ_CHECK(looksLikeWave(data, size) || hr == DMUS_E_UNSUPPORTED_STREAM);
  if (hr != S_OK) return 0;
  FUZZ_CHECK(wave.rate != 0 && (wave.channels == 1 || wave.channels == 2));
  FUZZ_CHECK(wave.samples.size() == wave.frames() * wave.channels);
  // Past the 12-byte RIFF header, two chunk headers and 16 format bytes, at one byte a sample.
  FUZZ_CHECK(wave.samples.size() <= size - 44);

  // The same samples written out plainly read back unchanged: as 16 bits, and as 8 bits where
  // they fit.
  bool fitsEight = true;
  for (const std::int16_t s : wave.samples) fitsEight = fitsEight && (s & 0xFF) == 0;
  for (const unsigned bits : {16u, 8u}) {
    if (bits == 8 && !fitsEight) continue;
    const Bytes format = pcmWaveFormat({.channels = static_cast<std::uint16_t>(wave.channels),
                                        .rate = wave.rate,
                                        .bits = static_cast<std::uint16_t>(bits)});
    Bytes samples;
    for (const std::int16_t s : wave.samples) {
      if (bits == 16)
        put16(samples, static_cast<std::uint16_t>(s));
      else
        samples.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
    }
    const Bytes plain = Riff().chunk("data", samples).chunk("fmt ", format).bytes();
    PcmWave again;
    FUZZ_CHECK(readPcmWave(plain.data(), plain.size(), again) == S_OK);
    FUZZ_CHECK(again.rate == wave.rate && again.channels == wave.channels);
    FUZZ_CHECK(again.samples == wave.samples);
  }
  return 0;
}
