/*
 * Reads command-line arguments into an ordered list of requests, gathering a line and a status for
 * each problem instead of stopping at the first. File words, and the entries of playlists, are
 * admitted only after a look at the file's type and then at its first bytes. The parser and the
 * helper predicates step over command values by the same command table. Nothing is kept between
 * calls, but results depend on the file system at that moment.
 */
#include "command_words.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "playback/player.h"
#include "playlist_file.h"
#include "sources/formats.h"
#include "sources/input_kind.h"

namespace corvana::interface {
namespace {

// Reads the start of a regular file to tell whether it holds a format the
// player reads.
std::optional<std::string> WhyNotAudio(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path has become a pipe since
  // WhyUnplayable looked at its type.
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0)
    return std::string(std::strerror(errno));
  std::vector<uint8_t> head(player::kInputKindProbeBytes);
  size_t got = 0;
  // A read may return fewer bytes than asked, so this goes on until the buffer is full or the file
  // ends. A final count below the probe size therefore means the whole file was read.
  while (got < head.size()) {
    const ssize_t count = read(file, head.data() + got, head.size() - got);
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0) {
      // Saved first, since close may overwrite errno.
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
  return got == 0 ? "the file is empty" : "not a format it reads (" + player::FormatNames() + ")";
}

}  // namespace

std::optional<std::string> WhyUnplayable(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link is judged by its target. The type is settled before
  // anything is opened, because opening a pipe or device can block or act on it.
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

bool TakesValue(std::string_view word) {
  const player::Command* command = player::CommandOfWord(word);
  return command != nullptr && command->parse != nullptr;
}

bool OnlyControlWords(const std::vector<std::string>& arguments) {
  if (arguments.empty())
    return false;
  for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
    if (player::CommandOfWord(*argument) == nullptr)
      return false;
    // The value is stepped over unchecked. A command standing last without its value still counts
    // as a control word, and the guard keeps the loop from stepping past the end.
    if (TakesValue(*argument) && std::next(argument) != arguments.end())
      ++argument;
  }
  return true;
}

bool HoldsFiles(const std::vector<std::string>& arguments) {
  for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
    if (TakesValue(*argument)) {
      // A value is not a file, even when it looks like a path.
      if (std::next(argument) != arguments.end())
        ++argument;
    } else if (!argument->starts_with("--")) {
      return true;
    }
  }
  return false;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  const auto problem = [&](int status, std::string line) {
    // The higher status wins whatever the order: an unknown word (2) after a missing file (1)
    // gives 2, and a later missing file leaves it at 2.
    parsed.status = std::max(parsed.status, status);
    parsed.lines.push_back(std::move(line));
  };
  // The first run of files plays now; a later one joins the end, unless a
  // word says otherwise.
  FilesMode mode = FilesMode::PlayNow;
  PlayFiles files;
  // Each run of files is one request, made before the word that follows it.
  const auto endFiles = [&] {
    // An empty run also leaves the mode alone, so if all files after --replace are refused, the
    // next run still replaces.
    if (files.paths.empty())
      return;
    files.mode = mode;
    parsed.requests.emplace_back(std::move(files));
    files = {};
    // For "a.mp3 --dialog b.mp3", with both playable, this gives PlayNow with a.mp3, Open, then
    // Enqueue with b.mp3.
    if (mode == FilesMode::PlayNow || mode == FilesMode::Replace)
      mode = FilesMode::Enqueue;
  };
  const auto addFile = [&](const std::string& path) {
    if (const auto why = WhyUnplayable(path))
      problem(kStatusCannotPlay, "cannot play " + path + ": " + *why);
    else
      files.paths.push_back(path);
  };
  for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
    const std::string& word = *argument;
    if (!word.starts_with("--")) {
      if (!IsPlaylistName(word)) {
        addFile(word);
        continue;
      }
      std::vector<std::string> entries;
      std::vector<std::string> refusals;
      std::string error;
      if (!LoadPlaylist(word, &entries, &refusals, &error))
        problem(kStatusCannotPlay, error);
      for (const std::string& refusal : refusals)
        problem(kStatusCannotPlay, refusal);
      // Entries go straight to addFile, so a playlist listed inside a playlist is probed as audio,
      // not expanded.
      for (const std::string& entry : entries)
        addFile(entry);
      continue;
    }
    endFiles();
    if (const player::Command* command = player::CommandOfWord(word)) {
      const bool hasValue = std::next(argument) != arguments.end();
      CommandCall call{command, {}};
      std::string error;
      if (command->parse != nullptr && !hasValue) {
        problem(kStatusBadWord, word + " takes " + std::string(command->valueName));
      } else if (!player::ParseCommandValue(*command, hasValue ? *std::next(argument) : "",
                                            &call.value, &error)) {
        problem(kStatusBadWord, error);
      } else {
        parsed.requests.emplace_back(std::move(call));
      }
      // Skipped even when the value was refused, or it would be read again as a file or word of
      // its own.
      if (command->parse != nullptr && hasValue)
        ++argument;
    } else if (word == kEnqueueWord) {
      mode = FilesMode::Enqueue;
    } else if (word == kReplaceWord) {
      mode = FilesMode::Replace;
    } else if (word == kOpenDialogWord || word == kCloseDialogWord) {
      parsed.requests.emplace_back(word == kOpenDialogWord ? DialogRequest::Open
                                                           : DialogRequest::Close);
    } else if (word == kHeadlessWord) {
      parsed.headless = true;
      parsed.requests.emplace_back(StartOption{});
    } else {
      problem(kStatusBadWord, "unknown word " + word);
    }
  }
  // Closes a run that no word follows; without it, a line of files alone would make no request.
  endFiles();
  return parsed;
}

}  // namespace corvana::interface
