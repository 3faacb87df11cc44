// What the user interface knows of playback: the queue it shows, what plays
// and where, the volume and the equalizer. Views (the window, the bus, the
// status reply) read it; only PlayerControl changes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sources/source.h"
#include "stages/equalizer_stage.h"

namespace corvana::interface {

enum class PlayState { Stopped, Playing, Paused };

struct Track {
  std::string path;
  std::string title;  // from the tags; the file name without them
  std::string artist;
  std::string album;
};

struct PlayerState {
  std::vector<std::string> queue;
  // One id per entry of the queue, in the same order: an entry keeps its id
  // wherever it moves, and an entry added gets one never given before, so a
  // view can name an entry when rows have changed under it.
  std::vector<std::uint64_t> entryIds;
  std::uint64_t lastEntryId = 0;
  // The entry playing or last played, or -1.
  int current = -1;
  PlayState state = PlayState::Stopped;
  Track track;
  player::MediaInfo info;
  double positionSeconds = 0;  // of what is heard, at positionTime
  std::chrono::steady_clock::time_point positionTime{};
  double durationSeconds = 0;
  double volumeDb = 0;
  player::EqSettings equalizer;
  bool equalizerOn = false;
  // Bands the filters cannot hold at the playing file's rate: the settings
  // are kept but not applied meanwhile.
  std::string equalizerRefusal;
  std::string note;  // damage or underruns of the file playing or last played

  // Seeks carried out so far, so that a view can tell a seek from playing on
  // or from a new file starting at its beginning.
  std::uint64_t seeks = 0;

  // The position now, moving on while it plays.
  double PositionNow() const;

  // The queue's entries change only through these, which keep entryIds
  // along with them.
  void InsertEntries(std::size_t at, const std::vector<std::string>& paths);
  void EraseEntry(std::size_t index);
  void MoveEntry(std::size_t from, std::size_t to);
  void ReplaceEntries(const std::vector<std::string>& paths);
};

// Title, artist and album from a file's tags; the title is the file's name
// when the tags have none.
Track TrackOf(const std::string& path, const player::MediaInfo& info);

// "FLAC · 44.1 kHz · 16-bit · stereo".
std::string FormatLine(const player::MediaInfo& info);

const char* PlayStateName(PlayState state);

// The equalizer's gains as "6,3,-3" (trailing 0 dB bands left out).
std::string GainsText(const std::vector<double>& gainsDb);

// Lines "state: ...", "file: ...", "title: ...", "position: ...",
// "volume: ...", "equalizer: ...".
std::vector<std::string> StatusLines(const PlayerState& state);

// Why the filters cannot hold `settings` at `sampleRate`, naming the band,
// or nothing when they can.
std::optional<std::string> EqualizerRefusal(const player::EqSettings& settings, int sampleRate);

}  // namespace corvana::interface
