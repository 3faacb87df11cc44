// Keys typed on a terminal while playing: the terminal taken out of line
// mode for as long as an object lives, and the keys told apart from the
// bytes that arrive.
#pragma once

#include <termios.h>

#include <memory>
#include <string_view>
#include <vector>

namespace corvana::player {

// Puts a terminal in a mode where each key arrives at once and is not
// echoed; the destructor puts back the mode it found. Control keys keep
// their signals (Ctrl-C is still SIGINT), so the caller must see to it that
// a signal ends the program through this destructor too.
class KeyboardMode {
 public:
  // Null when `descriptor` is no terminal or its mode cannot be changed.
  static std::unique_ptr<KeyboardMode> Enter(int descriptor);
  ~KeyboardMode();
  KeyboardMode(const KeyboardMode&) = delete;
  KeyboardMode& operator=(const KeyboardMode&) = delete;

 private:
  KeyboardMode(int descriptor, const termios& saved) : descriptor_(descriptor), saved_(saved) {}

  int descriptor_;
  termios saved_;
};

enum class Key { PlayPause, SeekBack, SeekForward, Quit };

// Turns bytes into keys; an arrow's escape sequence may arrive split across
// reads. Bytes of no key are passed over.
class KeyDecoder {
 public:
  std::vector<Key> Feed(std::string_view bytes);

 private:
  std::string pending_;  // the start of an escape sequence
};

}  // namespace corvana::player
