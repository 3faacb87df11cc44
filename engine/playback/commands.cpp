/*
 * Turns a command's name and value text into one call on a CommandTarget. RunCommand finds the row
 * in kCommands, has ParseCommandValue fill a fresh CommandValue through the row's parser, and
 * passes that to the row's run function. A refused value stops it before the target is touched.
 * The lookups and the help text read the same constant table, so a new row reaches all of them at
 * once.
 */
#include "playback/commands.h"

#include <array>
#include <cstdlib>

#include "stages/equalizer_stage.h"
#include "stages/volume_stage.h"

namespace corvana::player {
namespace {

// A position as seconds ("75", "1:15", "1:02:03"); "+10" and "-10" move by
// that much from what is heard.
bool ParsePosition(std::string_view text, CommandValue* value, std::string* error) {
  std::string_view rest = text;
  const bool relative = rest.starts_with('+') || rest.starts_with('-');
  // The sign is kept apart and applied to the total, so "-1:15" is a step of -75 seconds rather
  // than -60 + 15.
  const double sign = rest.starts_with('-') ? -1 : 1;
  if (relative)
    rest.remove_prefix(1);
  // Each part before a ':' counts in the next larger unit: minutes, hours.
  double seconds = 0;
  // Every further part multiplies what came before by 60: "1:02:03" gives 1, then 62, then 3723
  // seconds.
  while (true) {
    const size_t colon = rest.find(':');
    const std::string part(rest.substr(0, colon));
    char* end = nullptr;
    const double number = std::strtod(part.c_str(), &end);
    // The character check keeps out what strtod would accept by itself, such as "inf", exponents,
    // blanks and a second sign. The end check catches "1.2.3" and a lone ".". An empty part, as in
    // "1::5" or after a bare "+", would otherwise count as 0.
    if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos ||
        *end != '\0') {
      *error = "a position in seconds (75, 1:15) or a step (+10, -10), not \"" + std::string(text) +
               "\"";
      return false;
    }
    seconds = seconds * 60 + number;
    if (colon == std::string_view::npos)
      break;
    rest.remove_prefix(colon + 1);
  }
  value->number = sign * seconds;
  value->relative = relative;
  return true;
}

bool ParseVolumeValue(std::string_view text, CommandValue* value, std::string* error) {
  return ParseVolume(text, &value->number, error);
}

// Gains such as "6,3,-3", or "on" and "off" to switch the equalizer
// keeping its gains.
bool ParseEqualizerValue(std::string_view text, CommandValue* value, std::string* error) {
  if (text == "on" || text == "off") {
    // Setting the optional at all is what marks a switch; gains leave it empty.
    value->switchOn = text == "on";
    return true;
  }
  if (ParseEqGains(std::string(text), &value->gainsDb))
    return true;
  *error = "up to " + std::to_string(kEqBands) +
           " comma-separated gains in dB, from -100 to 100, or on or off: " + std::string(text);
  return false;
}

using Reply = std::vector<std::string>;

// The lambdas capture nothing, so they convert to the plain function pointers that Command holds.
// The order of the rows is the order of the help text.
constexpr std::array kCommands = {
    Command{"play", "--play", "", "play on, or start the queue", nullptr,
            [](CommandTarget& target, const CommandValue&, Reply*) { target.Play(); }},
    Command{"pause", "--pause", "", "pause", nullptr,
            [](CommandTarget& target, const CommandValue&, Reply*) { target.Pause(); }},
    Command{"play-pause", "--play-pause", "", "pause or play on", nullptr,
            [](CommandTarget& target, const CommandValue&, Reply*) { target.PlayPause(); }},
    Command{"next", "--next", "", "the next file of the queue", nullptr,
            [](CommandTarget& target, const CommandValue&, Reply*) { target.Next(); }},
    Command{"previous", "--previous", "", "the previous file (from 3 s in: this one again)",
            nullptr, [](CommandTarget& target, const CommandValue&, Reply*) { target.Previous(); }},
    Command{"stop", "--stop", "", "stop playing; the queue stays", nullptr,
            [](CommandTarget& target, const CommandValue&, Reply*) { target.Stop(); }},
    Command{"seek", "--seek", "POSITION", "to a position (75, 1:15) or by a step (+10, -10)",
            ParsePosition,
            [](CommandTarget& target, const CommandValue& value, Reply*) {
              if (value.relative)
                target.SeekBy(value.number);
              else
                target.SeekTo(value.number);
            }},
    Command{"volume", "--volume", "LEVEL", "a percentage (50, 50%) or a gain in dB (-6dB)",
            ParseVolumeValue,
            [](CommandTarget& target, const CommandValue& value, Reply*) {
              target.SetVolume(value.number);
            }},
    Command{"eq", "--eq", "GAINS", "equalizer gains in dB from the lowest band (6,3,-3); on; off",
            ParseEqualizerValue,
            [](CommandTarget& target, const CommandValue& value, Reply*) {
              // This asks whether a switch was given, not which way: "off" holds false and still
              // goes to SwitchEqualizer.
              if (value.switchOn)
                target.SwitchEqualizer(*value.switchOn);
              else
                target.SetEqualizerGains(value.gainsDb);
            }},
    Command{"status", "--status", "", "what plays, where, the volume and the equalizer", nullptr,
            [](CommandTarget& target, const CommandValue&, Reply* reply) {
              // Without a place for the answer the target is not even asked. Otherwise the lines
              // are added after those already in `reply`.
              if (reply == nullptr)
                return;
              const std::vector<std::string> lines = target.StatusLines();
              reply->insert(reply->end(), lines.begin(), lines.end());
            }},
    Command{"quit", "--quit", "", "stop playing and end the player", nullptr,
            [](CommandTarget& target, const CommandValue&, Reply*) { target.Quit(); }},
};

}  // namespace

// The table lives as long as the program, so the span and the pointers from both lookups stay
// valid.
std::span<const Command> Commands() {
  return kCommands;
}

const Command* CommandOfWord(std::string_view word) {
  for (const Command& command : kCommands) {
    if (command.word == word)
      return &command;
  }
  return nullptr;
}

const Command* CommandNamed(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name)
      return &command;
  }
  return nullptr;
}

// Clearing the value first matters when a caller reuses one: a switch left over from "on" would
// make the eq command ignore new gains. The parsers write their reason without a null check, so
// they get a local string and `error` may be null.
bool ParseCommandValue(const Command& command, std::string_view valueText, CommandValue* value,
                       std::string* error) {
  *value = {};
  if (command.parse == nullptr)
    return true;
  std::string reason;
  if (command.parse(valueText, value, &reason))
    return true;
  if (error != nullptr)
    *error = std::string(command.word) + " takes " + reason;
  return false;
}

// Takes the name without dashes, "seek" and not "--seek", though a refused value is reported under
// the word. True means that the call was made; run returns no result of its own.
bool RunCommand(CommandTarget& target, std::string_view name, std::string_view valueText,
                std::vector<std::string>* reply, std::string* error) {
  const Command* command = CommandNamed(name);
  if (command == nullptr) {
    if (error != nullptr)
      *error = "no command " + std::string(name);
    return false;
  }
  CommandValue value;
  if (!ParseCommandValue(*command, valueText, &value, error))
    return false;
  command->run(target, value, reply);
  return true;
}

std::string CommandHelp() {
  constexpr size_t kHelpColumn = 28;
  std::string help;
  for (const Command& command : kCommands) {
    std::string left(2, ' ');
    left += command.word;
    if (!command.valueName.empty()) {
      left += ' ';
      left += command.valueName;
    }
    // Pads to column 28, or by one space when the left part is already that long. "  --volume
    // LEVEL" has 16 characters and gets 12 spaces.
    left.append(left.size() < kHelpColumn ? kHelpColumn - left.size() : 1, ' ');
    help += left;
    help += command.help;
    help += '\n';
  }
  return help;
}

}  // namespace corvana::player
