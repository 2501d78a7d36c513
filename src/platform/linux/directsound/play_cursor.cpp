#include "platform/linux/directsound/play_cursor.h"

#include <algorithm>

namespace velmora::engine::directsound {

PlayCursor::Heard PlayCursor::heard(const Voice& voice, Output& out) {
  if (!active_) return {false, held_};
  const std::uint64_t heardAt = out.heardFrames();
  const std::uint64_t step = stepFor(voice.frequency, out.rate());
  if (ending_) {
    if (heardAt >= endFrame_) {
      // The listener has reached the end of a one-shot: it rewinds.
      ending_ = false;
      active_ = false;
      held_ = 0;
      return {false, held_};
    }
    const std::uint64_t end = std::uint64_t{voice.frames} << 32;
    const std::uint64_t back = heardLag(endFrame_, startFrame_, heardAt);
    return {true, heardPosition(end, step, back, back, voice.frames, false)};
  }
  const std::uint64_t back = heardLag(out.mixedFrames(), startFrame_, heardAt);
  return {true, heardPosition(voice.position, step, back, back, voice.frames, voice.looping)};
}

std::uint64_t PlayCursor::outputFramesBetween(const Voice& voice, Output& out, std::uint64_t from,
                                              std::uint64_t to) {
  const std::uint64_t end = std::uint64_t{voice.frames} << 32;
  std::uint64_t distance = 0;
  if (to >= from) {
    distance = to - from;
  } else if (voice.looping) {
    distance = to + end - from;
  }
  return distance / stepFor(voice.frequency, out.rate());
}

void PlayCursor::play(Voice& voice, Output& out, bool looping) {
  if (heard(voice, out).sounding) {
    // Playing on with new flags; a one-shot mixed to its end loops on from its start.
    if (ending_ && looping) {
      ending_ = false;
      voice.playing = true;
    }
    voice.looping = looping;
    return;
  }
  const std::uint32_t rate = out.rate();
  const std::uint64_t mixedAt = out.mixedFrames();
  if (resumable_ && voice.playing) {
    // Stopped so lately that its fade is still sounding: the mix never stopped, the fade
    // turns back up.
    fadeBackIn(voice);
  } else if (resumable_) {
    // On from where the mix left off; a one-shot that was mixed to its end stays there.
    std::uint64_t from = voice.position;
    if (from == 0 && !voice.looping) from = std::uint64_t{voice.frames} << 32;
    moveTo(voice, from, rate, true);
    // The listener, still before that, is taken to be no earlier than the stop's position.
    startFrame_ = mixedAt - std::min(mixedAt, outputFramesBetween(voice, out, held_, from));
  } else {
    moveTo(voice, held_, rate, true);
    startFrame_ = mixedAt;
  }
  resumable_ = false;
  answered_ = false;
  active_ = true;
  voice.looping = looping;
}

void PlayCursor::stop(Voice& voice, Output& out) {
  const Heard now = heard(voice, out);
  if (!now.sounding) return;
  const std::uint64_t mixedAt = out.mixedFrames();
  held_ = now.position;
  resumable_ = true;
  stoppedFrame_ = static_cast<std::uint32_t>(held_ >> 32) % voice.frames;
  // A position read within the device's lag before the stop is the one a pause stores.
  answeredAtStop_ = answered_ && mixedAt - answeredAt_ <= mixedAt - out.heardFrames();
  answered_ = false;
  active_ = false;
  ending_ = false;
  fadeOut(voice, out.rate());
}

void PlayCursor::set(Voice& voice, Output& out, std::uint32_t frame) {
  const std::uint64_t at = std::uint64_t{frame} << 32;
  if (!heard(voice, out).sounding) {
    // Frame 0 too: a pause before the listener has heard the first frame answers 0, and the
    // resume must not replay what the mix already played.
    const bool unmoved = frame == stoppedFrame_ || (answeredAtStop_ && frame == answeredFrame_);
    if (!unmoved) resumable_ = false;
    held_ = at;
    return;
  }
  // Still playing as far as the host knows: it plays on from here, also after a one-shot's
  // end was mixed.
  moveTo(voice, at, out.rate(), false);
  startFrame_ = out.mixedFrames();
  ending_ = false;
  answered_ = false;
}

std::uint32_t PlayCursor::read(const Voice& voice, Output& out, bool& playing) {
  const Heard now = heard(voice, out);
  const auto frame = static_cast<std::uint32_t>(now.position >> 32) % voice.frames;
  playing = now.sounding;
  if (playing) {
    answered_ = true;
    answeredFrame_ = frame;
    answeredAt_ = out.mixedFrames();
  }
  return frame;
}

}  // namespace velmora::engine::directsound
