// Writes the wave fuzzer's seed corpus into argv[1] and empties its working corpus argv[2].
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/riff.h"
#include "seed_corpus.h"

using namespace velmora::test;

int main(int argc, char** argv) {
  // The count includes the program name, so exactly two directories are required, and a wrong call
  // exits before writeCorpus deletes anything.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED_DIR WORK_DIR\n", argv[0]);
    return 2;
  }

  // Tag 85 is WAVE_FORMAT_MPEGLAYER3, the one tag the wave fuzzer expects EnsurePcm to convert;
  // tag 1 passes as PCM and tag 2 is refused.
  const Bytes mp3 = waveFormat(85, {1, 0, 2, 0, 0, 0, 0x80, 1, 1, 0, 0x71, 5});
  // Each name becomes a file name in argv[1], so names must differ or a later seed overwrites an
  // earlier one.
  const velmora::fuzzseeds::Seeds files = {
      {"pcm", Riff(46).chunk("fmt ", waveFormat(1)).chunk("data", ramp(8)).bytes()},
      {"mp3",
       Riff().chunk("fmt ", mp3).chunk("fact", {0x10, 0, 0, 0}).chunk("data", ramp(33)).bytes()},
      {"odd_chunk",
       Riff().chunk("LIST", ramp(5)).chunk("fmt ", waveFormat(1)).chunk("data", ramp(3)).bytes()},
      {"data_past_end", Riff().chunk("fmt ", mp3).chunk("data", ramp(12), 200, false).bytes()},
      {"fmt_past_end", Riff().chunk("fmt ", waveFormat(85), 30, false).bytes()},
      {"huge_skip", Riff()
                        .chunk("fmt ", mp3)
                        .chunk("junk", {}, 0xFFFFFFF0u, false)
                        .chunk("data", ramp(4))
                        .bytes()},
      {"other_tag", Riff().chunk("fmt ", waveFormat(2)).chunk("data", ramp(4)).bytes()},
  };
  // Exits with 1 if a seed can't be written, distinct from 2 for wrong usage.
  return velmora::fuzzseeds::writeCorpus(argv[1], argv[2], files);
}
