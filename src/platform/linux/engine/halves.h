// Decimated copies of a sound, for voices played faster than twice the output's rate. Copy k
// holds every 2^k-th frame of the sound, low-passed first (a half-band filter a halving), so a
// voice at a step s reads the copy that brings its step into [1, 2) and a filter of 24 to 40
// taps, where the sound itself would need 24 * s. Positions whose window would reach past
// what a copy holds exactly (a loop's seam, a one-shot's ends, the tail past the held frames)
// are rendered from the sound itself, as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora::engine {

struct Voice;
namespace kernel {
struct Filter;
}

class Halves {
 public:
  // Copies of voice's samples as they are now (data, form, channels, held frames and tail), down to
  // the copy a step of `step` reads; null when that step is at most 2 or there is no memory for
  // them. Builds the filter table the step needs, too. Not on the audio thread.
  static std::unique_ptr<Halves> make(const Voice& voice, std::uint64_t step);
  ~Halves();

  // Whether these copies go down far enough for `step`.
  bool covers(std::uint64_t step) const;
  // The copies' bytes.
  std::size_t bytes() const;

  // The copy a voice at `step` (above 2) reads where the copy holds its windows: its samples,
  // its frames and the bytes of one; no data when these copies do not reach that far.
  struct Copy {
    const std::uint8_t* data = nullptr;
    std::uint32_t frames = 0;
    std::size_t frameBytes = 0;
    unsigned level = 0;  // the copy holds every 2^level-th frame
  };
  Copy copyFor(const Voice& voice, std::uint64_t step) const;

  // Adds output frames of voice (whose copies these are) from `position` at `step` (above 2)
  // into out through the copy for the step: at most `frames`, stopping where a window would
  // leave what the copy holds exactly. Returns the frames added; 0 where the copy cannot serve
  // the position, and then `until` is how many output frames on it first can (`frames` when
  // none of them).
  std::uint32_t render(const Voice& voice, float* out, std::uint32_t frames, std::uint64_t position,
                       std::uint64_t step, std::uint32_t& until) const;

 private:
  struct Level;
  Halves() = default;
  std::unique_ptr<Level[]> levels_;
  unsigned count_ = 0;
  std::size_t bytes_ = 0;
  // The kernels of the voice's own kind, over a copy's table.
  void (*run_)(const Voice&, const kernel::Filter&, float*, std::uint32_t, std::uint64_t,
               std::uint64_t) = nullptr;
};

// Builds the filter table that copies played at `step` read (a millisecond or two, once a
// process for each sixteenth of an octave). Not on the audio thread.
void prepareHalvesFor(std::uint64_t step);

}  // namespace velmora::engine
