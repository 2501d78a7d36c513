/*
 * Decodes terminal bytes one at a time, carrying its state from one feed to the next so that a
 * split arrow key still works.
 */
#include "keys.h"

namespace velmora::play {

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
  std::vector<Key> keys;
  for (char c : bytes) {
    switch (state_) {
      case State::plain:
        if (c == '\x1b')
          state_ = State::escape;
        else if (c == ' ')
          keys.push_back(Key::pause);
        else if (c == 'q' || c == 'Q')
          keys.push_back(Key::quit);
        break;
      // The byte after ESC is consumed either way, so ESC followed by q does not quit.
      case State::escape: state_ = c == '[' || c == 'O' ? State::sequence : State::plain; break;
      case State::sequence:
        // Parameters and intermediates until the final byte, 0x40 to 0x7E.
        if (c >= 0x40 && c <= 0x7E) {
          // Parameters are ignored: ESC [ 1 ; 5 C still gives forward.
          state_ = State::plain;
          if (c == 'A')
            keys.push_back(Key::louder);
          else if (c == 'B')
            keys.push_back(Key::quieter);
          else if (c == 'C')
            keys.push_back(Key::forward);
          else if (c == 'D')
            keys.push_back(Key::back);
        }
        break;
    }
  }
  return keys;
}

}  // namespace velmora::play
