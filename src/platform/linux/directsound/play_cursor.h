// A sound buffer's play position as the host is told it: the frame the listener hears, which a
// device holds behind the mix, and what a stop, a resume, a move and a read leave behind. The
// buffer's voice holds where the mix is; the cursor holds the rest. Every call but rendered
// runs with the output's lock held, on the host's side; rendered runs on the audio thread,
// under the same lock.
#pragma once

#include <cstdint>

#include "platform/linux/engine/mixer.h"
#include "platform/linux/engine/output.h"

namespace velmora::engine::directsound {

class PlayCursor {
 public:
  struct Heard {
    bool sounding;
    std::uint64_t position;  // 32.32 frames
  };

  // Whether the listener still hears the voice, and where. A one-shot whose end the listener
  // has reached rewinds here.
  Heard heard(const Voice& voice, Output& out);
  // Plays from the cursor, or on from where the mix left off after a stop, unless a move
  // came between; on a buffer that still sounds only the flags change.
  void play(Voice& voice, Output& out, bool looping);
  // The cursor stays where the listener was; the mix fades out from where it had got to.
  void stop(Voice& voice, Output& out);
  // Moves to `frame`: heard from there at once when playing, the next play's start when not.
  void set(Voice& voice, Output& out, std::uint32_t frame);
  // The whole frame heard, remembered as answered while the buffer plays.
  std::uint32_t read(const Voice& voice, Output& out, bool& playing);
  // The audio thread has rendered the voice, `filled` frames of it from output frame `start`.
  void rendered(const Voice& voice, std::uint32_t filled, std::uint64_t start) {
    if (!voice.playing && active_) {
      // A one-shot's last frame is mixed; it still sounds until the listener reaches it.
      ending_ = true;
      endFrame_ = start + filled;
    }
  }
  // The host has let go of the buffer: nothing more is heard of it as playing.
  void letGo() {
    active_ = false;
    ending_ = false;
  }

 private:
  // How far the mix has to go on from `from` to `to` (32.32), in output frames.
  static std::uint64_t outputFramesBetween(const Voice& voice, Output& out, std::uint64_t from,
                                           std::uint64_t to);

  // Playing, as far as the host is told; the voice itself may still be fading out after a
  // stop, or be mixed to its end while the listener hears the rest.
  bool active_ = false;
  // The position answered while not active (32.32).
  std::uint64_t held_ = 0;
  // The output frame from which the voice has played on from a position of its own (a start
  // from stopped, or a set): the listener is never before it.
  std::uint64_t startFrame_ = 0;
  // A one-shot mixed to its end and the output frame after its last one.
  bool ending_ = false;
  std::uint64_t endFrame_ = 0;
  // Set by a stop: the next play goes on with the mix where it left off, so the frames the
  // listener had still to hear at the stop are not heard twice, however early the stop. A
  // move in between, to any position but the one answered for the stop (or answered just
  // before it, as a pause reads it), clears it.
  bool resumable_ = false;
  std::uint32_t stoppedFrame_ = 0;
  bool answeredAtStop_ = false;
  // The last position answered while playing, and the output frames mixed by then.
  bool answered_ = false;
  std::uint32_t answeredFrame_ = 0;
  std::uint64_t answeredAt_ = 0;
};

}  // namespace velmora::engine::directsound
