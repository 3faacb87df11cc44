// The words a command line may hold, read into the requests they make. The
// same list serves the first start and every later one, the window and the
// headless player.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "player/equalizer_stage.h"

namespace corvana::interface {

inline constexpr char kOpenDialogWord[] = "--dialog";
inline constexpr char kCloseDialogWord[] = "--close-dialog";
inline constexpr char kQuitWord[] = "--quit";
// Files after this word join the end of the queue instead of replacing it.
inline constexpr char kEnqueueWord[] = "--enqueue";
inline constexpr char kPauseWord[] = "--pause";
inline constexpr char kPlayWord[] = "--play";
inline constexpr char kPlayPauseWord[] = "--play-pause";
inline constexpr char kNextWord[] = "--next";
inline constexpr char kPreviousWord[] = "--previous";
inline constexpr char kStopWord[] = "--stop";
inline constexpr char kStatusWord[] = "--status";
// Takes the next argument: gains in dB from the lowest band, comma-separated.
inline constexpr char kEqualizerWord[] = "--eq";
// Takes the next argument: a level in dB ("-6") or a share of full ("50%").
inline constexpr char kVolumeWord[] = "--volume";
// Only at the first start: no window even where a display is.
inline constexpr char kHeadlessWord[] = "--headless";

// Exit statuses a later start gets for its command line.
inline constexpr int kStatusDone = 0;
inline constexpr int kStatusCannotPlay = 1;
inline constexpr int kStatusBadWord = 2;

// The quietest level the volume takes; a share of 0% is this.
inline constexpr double kMinVolumeDb = -60;
inline constexpr double kMaxVolumeDb = 12;

struct PlayFiles {
  std::vector<std::string> paths;
  bool replace = true;  // false: they join the queue's end
};
enum class Control { Pause, Play, PlayPause, Next, Previous, Stop, Status, Quit };
struct SetEqualizerGains {
  std::vector<double> gainsDb;
};
struct SetVolumeLevel {
  double volumeDb = 0;
};
enum class DialogRequest { Open, Close };
// A word that only matters when the instance starts.
struct StartOption {};

using Request =
    std::variant<PlayFiles, Control, SetEqualizerGains, SetVolumeLevel, DialogRequest, StartOption>;

// What a command line asks, in order, and what it cannot have.
struct ParsedCommandLine {
  std::vector<Request> requests;
  int status = kStatusDone;        // the worst of the problems below
  std::vector<std::string> lines;  // one per problem
  bool headless = false;
};

// Reads the arguments. A file that cannot be played (missing, a folder, a
// device, a pipe, or content of no format the player reads) is left out with
// status 1 and its line; an unknown word or a bad value gives status 2.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Whether the arguments hold words and nothing else that only steer a player
// already running: a first start with them has nothing to do.
bool OnlyControlWords(const std::vector<std::string>& arguments);

// "-6", "-6dB", "+3 dB" or "50%" (of full amplitude). False when it is none.
bool ParseVolume(std::string_view text, double* volumeDb);

// Why `path` cannot be played, or nothing when it may be: checked on the
// thread that takes command lines, so it looks at no more than the file's
// type and the start of its content.
std::optional<std::string> WhyUnplayable(const std::string& path);

}  // namespace corvana::interface
