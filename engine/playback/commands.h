// The commands that steer playback, in one table: each one's name, the word
// a command line gives it, its value with the parser that sets its limits,
// and the call it makes. Keys, command-line words, the window and the bus
// all go through it, and the help text comes from it, so that no front end
// grows a copy of a command of its own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvana::player {

// How far a seek key or button moves.
inline constexpr double kSeekStepSeconds = 10;

// What a command acts on: the playback control of the instance, or of
// corvana-play. Each call returns at once.
class CommandTarget {
 public:
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void PlayPause() = 0;
  virtual void Next() = 0;
  virtual void Previous() = 0;
  virtual void Stop() = 0;
  virtual void Quit() = 0;
  virtual void SeekBy(double seconds) = 0;
  virtual void SeekTo(double seconds) = 0;
  virtual void SetVolume(double gainDb) = 0;
  virtual void SetEqualizerGains(const std::vector<double>& gainsDb) = 0;
  virtual void SwitchEqualizer(bool on) = 0;
  // Lines saying where playback stands; none where nobody reads them.
  virtual std::vector<std::string> StatusLines() = 0;

 protected:
  ~CommandTarget() = default;
};

// A command's value, as its parser read it.
struct CommandValue {
  double number = 0;
  bool relative = false;  // a seek by, rather than to
  std::vector<double> gainsDb;
  std::optional<bool> switchOn;
};

struct Command {
  std::string_view name;       // "volume"
  std::string_view word;       // "--volume"
  std::string_view valueName;  // "LEVEL"; empty when it takes no value
  std::string_view help;       // one line
  // Reads the value; false with a one-line reason. Null when it takes none.
  bool (*parse)(std::string_view text, CommandValue* value, std::string* error);
  void (*run)(CommandTarget& target, const CommandValue& value, std::vector<std::string>* reply);
};

std::span<const Command> Commands();

// The command of `word` ("--next") or `name` ("next"), or null.
const Command* CommandOfWord(std::string_view word);
const Command* CommandNamed(std::string_view name);

// Reads `valueText` for `command` (ignored when it takes none). False with a
// line that names the word and what it takes.
bool ParseCommandValue(const Command& command, std::string_view valueText, CommandValue* value,
                       std::string* error);

// Runs the command `name` with `valueText` on `target`: what a key or a
// button does. False with a reason when the name is unknown or the value
// refused; lines it answers go to `reply` (may be null).
bool RunCommand(CommandTarget& target, std::string_view name, std::string_view valueText = {},
                std::vector<std::string>* reply = nullptr, std::string* error = nullptr);

// "  --volume LEVEL            ...", one line per command, for --help.
std::string CommandHelp();

}  // namespace corvana::player
