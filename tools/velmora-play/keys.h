// The keys the player takes while it plays, read from what a terminal sends.
#pragma once

#include <string_view>
#include <vector>

namespace velmora::play {

enum class Key { pause, back, forward, louder, quieter, quit };

// Turns typed bytes into keys: space, q, and the arrow keys as terminals send them (ESC [ A,
// or ESC O A in application mode). Other keys and escape sequences are passed over; a sequence
// split between two reads is put together.
class KeyDecoder {
 public:
  std::vector<Key> feed(std::string_view bytes);

 private:
  enum class State { plain, escape, sequence } state_ = State::plain;
};

}  // namespace velmora::play
