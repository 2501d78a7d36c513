// Writes the seed corpus of the music readers' fuzzers: `smf` or `wave_image` into argv[2],
// and empties the working corpus argv[3].
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/riff.h"
#include "../tests/support/smf.h"
#include "seed_corpus.h"

using namespace velmora::test;
using velmora::test::chunk;
using velmora::test::mtrk;
using velmora::test::smfFile;
using velmora::test::Track;

namespace {

std::vector<std::pair<std::string, Bytes>> smfSeeds() {
  // Notes under running status around a tempo change, a one-byte message running too.
  const Track single = Track()
                           .tempo(0, 500000)
                           .event(0, {0xC0, 5})
                           .event(0, {0x90, 60, 100})
                           .event(48, {64, 90})
                           .event(48, {67, 80})
                           .tempo(0, 250000)
                           .event(96, {0x90, 60, 0})  // the tempo's meta event ended running status
                           .event(0, {64, 0})
                           .event(0, {67, 0})
                           .event(10, {0xD0, 40})
                           .event(10, {50})
                           .event(20, {0xE0, 0, 0x40})
                           .end(0);
  const Track conductor =
      Track().tempo(0, 600000).tempo(0, 400000).tempo(192, 1000000).tempo(384, 300000).end(100);
  // A system exclusive message ends running status, so the status is given again after it.
  const Track melody = Track()
                           .event(0, {0x91, 72, 64})
                           .event(96, {74, 64})
                           .event(0, {0xF0, 0x03, 0x7E, 0x09, 0xF7})
                           .event(96, {0x81, 72, 0})
                           .event(0, {74, 0})
                           .event(0, {0xFF, 0x01, 0x04, 'l', 'e', 'a', 'd'})
                           .end(200);
  const Track controls = Track()
                             .event(0, {0xB2, 7, 100})
                             .event(30, {10, 64})
                             .event(300, {0xA2, 60, 20})
                             .event(5, {0xF7, 0x01, 0x00})
                             // no end-of-track: the chunk's end closes it
                             .event(5, {0x92, 60, 90});
  // As long as music time allows, and fast at its very end.
  const Track longest = Track().tempo(0x0FFFFFFF, 1).end(0);
  const Track smpte = Track().tempo(0, 400000).event(0, {0x90, 60, 100}).event(40, {60, 0}).end(40);
  return {
      {"format0", smfFile(0, 96, {mtrk(single)})},
      {"format1",
       smfFile(1, 192, {mtrk(conductor), mtrk(melody), chunk("XFih", {1, 2, 3}), mtrk(controls)})},
      {"long_header", smfFile(1, 480, {mtrk(conductor), mtrk(controls)}, 10)},
      {"smpte", smfFile(0, 0xE728, {mtrk(smpte)})},  // 25 frames a second, 40 ticks a frame
      {"longest", smfFile(0, 96, {mtrk(longest)})},
  };
}

std::vector<std::pair<std::string, Bytes>> waveSeeds() {
  const Bytes stereo16 = pcmWaveFormat({.channels = 2, .rate = 44100});
  const Bytes mono8 = waveFormatEx({.channels = 1, .rate = 11025, .bits = 8});  // with cbSize
  const Bytes mono16 = pcmWaveFormat({.channels = 1});
  return {
      {"stereo16", Riff(60)
                       .chunk("LIST", ramp(5))
                       .chunk("fmt ", stereo16)
                       .chunk("data", ramp(24, 0xF0))
                       .bytes()},
      {"mono8", Riff().chunk("data", ramp(7, 0x7C)).chunk("fmt ", mono8).bytes()},
      {"data_past_end", Riff().chunk("fmt ", mono16).chunk("data", ramp(10), 64, false).bytes()},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 4 ? argv[1] : "";
  if (kind != "smf" && kind != "wave_image") {
    std::fprintf(stderr, "usage: %s smf|wave_image SEED_DIR WORK_DIR\n", argv[0]);
    return 2;
  }
  return velmora::fuzzseeds::writeCorpus(argv[2], argv[3],
                                         kind == "smf" ? smfSeeds() : waveSeeds());
}
