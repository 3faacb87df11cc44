/*
 * Switches a terminal to byte-at-a-time input and decodes the bytes into player keys.
 * KeyboardMode::Enter saves the settings before changing them, and the destructor writes them
 * back. KeyDecoder::Feed keeps an unfinished escape sequence in pending_ between calls, so one
 * decoder must see the reads in order.
 */
#include "terminal_keys.h"

#include <unistd.h>

#include <string>

namespace corvana::player {
namespace {

constexpr char kEscape = '\x1b';
// Arrows send ESC [ C (or ESC O C in the terminal's application mode).
constexpr char kArrowRight = 'C';
constexpr char kArrowLeft = 'D';
constexpr size_t kArrowSequenceBytes = 3;

}  // namespace

std::unique_ptr<KeyboardMode> KeyboardMode::Enter(int descriptor) {
  termios saved{};
  if (!isatty(descriptor) || tcgetattr(descriptor, &saved) != 0)
    return nullptr;
  termios keys = saved;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // A read waits for one byte and has no timer, so it returns on the first key.
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(descriptor, TCSANOW, &keys) != 0)
    return nullptr;
  return std::unique_ptr<KeyboardMode>(new KeyboardMode(descriptor, saved));
}

KeyboardMode::~KeyboardMode() {
  // TCSAFLUSH: keys typed but not read do not spill into the shell.
  tcsetattr(descriptor_, TCSAFLUSH, &saved_);
}

std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
  std::vector<Key> keys;
  for (const char byte : bytes) {
    if (!pending_.empty() || byte == kEscape) {
      pending_.push_back(byte);
      const bool introducer = pending_.size() == 2 && (byte == '[' || byte == 'O');
      if (pending_.size() == 1 || introducer)
        continue;
      if (pending_.size() == kArrowSequenceBytes && byte == kArrowRight)
        keys.push_back(Key::SeekForward);
      else if (pending_.size() == kArrowSequenceBytes && byte == kArrowLeft)
        keys.push_back(Key::SeekBack);
      // Whatever completes or breaks a sequence is dropped with it: ESC [ A yields no key, and the
      // q of ESC q does not quit.
      pending_.clear();
      continue;
    }
    if (byte == ' ')
      keys.push_back(Key::PlayPause);
    else if (byte == 'q' || byte == 'Q')
      keys.push_back(Key::Quit);
  }
  return keys;
}

}  // namespace corvana::player
