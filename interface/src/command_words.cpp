#include "command_words.h"

#include "player/volume_stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "player/formats.h"
#include "player/input_kind.h"
#include "player/player.h"

namespace corvana::interface {
namespace {

struct ControlWord {
  const char* word;
  Control control;
};
constexpr std::array kControlWords = {
    ControlWord{kPauseWord, Control::Pause},         ControlWord{kPlayWord, Control::Play},
    ControlWord{kPlayPauseWord, Control::PlayPause}, ControlWord{kNextWord, Control::Next},
    ControlWord{kPreviousWord, Control::Previous},   ControlWord{kStopWord, Control::Stop},
    ControlWord{kStatusWord, Control::Status},       ControlWord{kQuitWord, Control::Quit},
};

std::optional<Control> ControlOf(std::string_view word) {
  for (const ControlWord& each : kControlWords) {
    if (word == each.word)
      return each.control;
  }
  return std::nullopt;
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Reads the start of a regular file to tell whether it holds a format the
// player reads.
std::optional<std::string> WhyNotAudio(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0)
    return std::string(std::strerror(errno));
  std::vector<uint8_t> head(player::kInputKindProbeBytes);
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t count = read(file, head.data() + got, head.size() - got);
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0) {
      const int error = errno;
      close(file);
      return std::string(std::strerror(error));
    }
    if (count == 0)
      break;
    got += static_cast<size_t>(count);
  }
  close(file);
  head.resize(got);
  // A stream may follow an ID3v2 tag longer than what was read.
  if (player::Id3v2TagBytes(head) > 0 ||
      player::DetectInputKind({head, false, got < player::kInputKindProbeBytes}) !=
          player::InputKind::Unknown)
    return std::nullopt;
  return got == 0 ? "the file is empty"
                  : "not of a format it reads (" + player::FormatNames() + ")";
}

}  // namespace

std::optional<std::string> WhyUnplayable(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return std::string(std::strerror(errno));
  if (S_ISDIR(status.st_mode))
    return "a folder, not a file";
  if (S_ISFIFO(status.st_mode))
    return "a named pipe, not a file";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
    return "a device, not a file";
  if (!S_ISREG(status.st_mode))
    return "not a regular file";
  return WhyNotAudio(path);
}

bool ParseVolume(std::string_view text, double* volumeDb) {
  const std::string value = Trimmed(text);
  double level = 0;
  if (!player::ParseVolume(value, &level))
    return false;
  // The volume slider spans kMinVolumeDb to kMaxVolumeDb: a share goes up
  // to full, and below the slider's lowest level it is that level.
  if (value.ends_with('%')) {
    if (level > 0)
      return false;
    *volumeDb = std::max(level, kMinVolumeDb);
    return true;
  }
  if (level < kMinVolumeDb || level > kMaxVolumeDb)
    return false;
  *volumeDb = level;
  return true;
}

bool OnlyControlWords(const std::vector<std::string>& arguments) {
  return !arguments.empty() &&
         std::all_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return ControlOf(argument).has_value(); });
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  const auto problem = [&](int status, std::string line) {
    parsed.status = std::max(parsed.status, status);
    parsed.lines.push_back(std::move(line));
  };
  bool replacing = true;
  PlayFiles files;
  // Each run of files is one request, made before the word that follows it.
  const auto endFiles = [&] {
    if (files.paths.empty())
      return;
    files.replace = replacing;
    parsed.requests.emplace_back(std::move(files));
    files = {};
    replacing = false;
  };
  for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
    const std::string& word = *argument;
    if (!word.starts_with("--")) {
      if (const auto why = WhyUnplayable(word))
        problem(kStatusCannotPlay, "cannot play " + word + ": " + *why);
      else
        files.paths.push_back(word);
      continue;
    }
    endFiles();
    const bool hasValue = std::next(argument) != arguments.end();
    if (const auto control = ControlOf(word)) {
      parsed.requests.emplace_back(*control);
    } else if (word == kEnqueueWord) {
      replacing = false;
    } else if (word == kOpenDialogWord || word == kCloseDialogWord) {
      parsed.requests.emplace_back(word == kOpenDialogWord ? DialogRequest::Open
                                                           : DialogRequest::Close);
    } else if (word == kHeadlessWord) {
      parsed.headless = true;
      parsed.requests.emplace_back(StartOption{});
    } else if (word == kEqualizerWord) {
      SetEqualizerGains gains;
      if (!hasValue || !player::ParseEqGains(*std::next(argument), &gains.gainsDb)) {
        problem(kStatusBadWord, std::string(kEqualizerWord) + " takes up to " +
                                    std::to_string(player::kEqBands) +
                                    " comma-separated gains in dB, from -100 to 100" +
                                    (hasValue ? ": " + *std::next(argument) : ""));
      } else {
        parsed.requests.emplace_back(std::move(gains));
      }
      if (hasValue)
        ++argument;
    } else if (word == kVolumeWord) {
      SetVolumeLevel volume;
      if (!hasValue || !ParseVolume(*std::next(argument), &volume.volumeDb)) {
        problem(kStatusBadWord, std::string(kVolumeWord) + " takes a level in dB from " +
                                    std::to_string(static_cast<int>(kMinVolumeDb)) + " to +" +
                                    std::to_string(static_cast<int>(kMaxVolumeDb)) +
                                    " or a share from 0% to 100%" +
                                    (hasValue ? ": " + *std::next(argument) : ""));
      } else {
        parsed.requests.emplace_back(volume);
      }
      if (hasValue)
        ++argument;
    } else {
      problem(kStatusBadWord, "unknown word " + word);
    }
  }
  endFiles();
  return parsed;
}

}  // namespace corvana::interface
