// The words a command line may hold, read into the requests they make. The
// same list serves the first start and every later one, the window and the
// headless player.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "playback/commands.h"

namespace corvana::interface {

inline constexpr char kOpenDialogWord[] = "--dialog";
inline constexpr char kCloseDialogWord[] = "--close-dialog";
// Files after this word join the end of the queue.
inline constexpr char kEnqueueWord[] = "--enqueue";
// Files after this word become the whole queue.
inline constexpr char kReplaceWord[] = "--replace";
// Only at the first start: no window even where a display is.
inline constexpr char kHeadlessWord[] = "--headless";

// Exit statuses a later start gets for its command line.
inline constexpr int kStatusDone = 0;
inline constexpr int kStatusCannotPlay = 1;
inline constexpr int kStatusBadWord = 2;

// What becomes of a run of files on a command line.
enum class FilesMode {
  PlayNow,  // after the entry playing, the first of them playing at once
  Enqueue,  // at the queue's end
  Replace,  // in place of the whole queue
};

struct PlayFiles {
  std::vector<std::string> paths;
  FilesMode mode = FilesMode::PlayNow;
};
// A command of the table with its value.
struct CommandCall {
  const player::Command* command = nullptr;
  player::CommandValue value;
};
enum class DialogRequest { Open, Close };
// A word that only matters when the instance starts.
struct StartOption {};

using Request = std::variant<PlayFiles, CommandCall, DialogRequest, StartOption>;

// What a command line asks, in order, and what it cannot have.
struct ParsedCommandLine {
  std::vector<Request> requests;
  int status = kStatusDone;        // the worst of the problems below
  std::vector<std::string> lines;  // one per problem
  bool headless = false;
};

// Reads the arguments. A playlist (.m3u, .m3u8) stands for its entries. A
// file that cannot be played (missing, a folder, a device, a pipe, or
// content of no format the player reads) is left out with status 1 and its
// line; an unknown word or a bad value gives status 2.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Whether the arguments hold commands of the table and their values and
// nothing else: they only steer a player already running, and a first
// start with them has nothing to do.
bool OnlyControlWords(const std::vector<std::string>& arguments);

// Whether a word of the command line takes the argument after it as its
// value.
bool TakesValue(std::string_view word);

// Whether the arguments name files (or playlists) to play.
bool HoldsFiles(const std::vector<std::string>& arguments);

// Why `path` cannot be played, or nothing when it may be: checked on the
// thread that takes command lines, so it looks at no more than the file's
// type and the start of its content.
std::optional<std::string> WhyUnplayable(const std::string& path);

}  // namespace corvana::interface
