/*
 * Keeps the queue's two parallel lists in step and turns the player's state into the text shown to
 * users. The edit methods change queue and entryIds alike, so that index i names the same entry in
 * both; they take no lock, which is left to the caller. PositionNow estimates the position between
 * the engine's reports, and StatusLines builds on it and on GainsText. EqualizerRefusal decides
 * from band frequencies and sample rate alone whether an equalizer can be used.
 */
#include "player_state.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "playback/player.h"
#include "sources/input_kind.h"
#include "stages/volume_stage.h"

namespace corvana::interface {
namespace {

// Peaking bands at or above this share of the sample rate make libbandtone's
// filters unstable.
constexpr double kHighestStableBandShare = 0.408;

// Finds the first tag "NAME=value" whose name matches in either case; name itself has to be given
// in capitals. "title=Song" matches TITLE because the equals sign is at 5, the length of the name,
// and the result is "Song". A tag without an equals sign is passed over, and no match gives an
// empty string.
std::string TagValue(const player::MediaInfo& info, std::string_view name) {
  for (const std::string& tag : info.tags) {
    const auto equals = tag.find('=');
    if (equals != name.size())
      continue;
    if (std::equal(name.begin(), name.end(), tag.begin(), [](char wanted, char got) {
          // The cast is needed because toupper is undefined for negative values, which bytes of
          // UTF-8 text can be as plain char.
          return wanted == std::toupper(static_cast<unsigned char>(got));
        })) {
      return tag.substr(equals + 1);
    }
  }
  return {};
}

std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// Adds the time since the last report while playing: 10 s told 0.4 s ago gives 10.4 s. The sum
// stops at the duration if that is known; paused or stopped, the told position stands.
double PlayerState::PositionNow() const {
  if (state != PlayState::Playing)
    return positionSeconds;
  const double moved =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - positionTime).count();
  const double now = positionSeconds + std::max(0.0, moved);
  return durationSeconds > 0 ? std::min(now, durationSeconds) : now;
}

void PlayerState::InsertEntries(std::size_t at, const std::vector<std::string>& paths) {
  // A place past the end means the end.
  at = std::min(at, queue.size());
  queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), paths.begin(), paths.end());
  std::vector<std::uint64_t> ids(paths.size());
  for (std::uint64_t& id : ids)
    id = ++lastEntryId;
  entryIds.insert(entryIds.begin() + static_cast<std::ptrdiff_t>(at), ids.begin(), ids.end());
}

void PlayerState::EraseEntry(std::size_t index) {
  if (index >= queue.size())
    return;
  queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
  entryIds.erase(entryIds.begin() + static_cast<std::ptrdiff_t>(index));
}

void PlayerState::MoveEntry(std::size_t from, std::size_t to) {
  if (from >= queue.size() || to >= queue.size() || from == to)
    return;
  const auto moveOne = [from, to](auto& entries) {
    auto moved = std::move(entries[from]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(from));
    // The target is the index in the finished list, as the entry is taken out first: moving 0 to 2
    // turns A B C D into B C A D. PlayerControl::MoveEntry shifts its indices by the same rule.
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  };
  moveOne(queue);
  moveOne(entryIds);
}

void PlayerState::ReplaceEntries(const std::vector<std::string>& paths) {
  queue.clear();
  entryIds.clear();
  // lastEntryId is not reset, so entries of the new queue do not get ids of the old one.
  InsertEntries(0, paths);
}

Track TrackOf(const std::string& path, const player::MediaInfo& info) {
  Track track;
  track.path = path;
  track.title = TagValue(info, "TITLE");
  track.artist = TagValue(info, "ARTIST");
  track.album = TagValue(info, "ALBUM");
  // A file without a title tag shows its file name; artist and album stay empty.
  if (track.title.empty())
    track.title = std::filesystem::path(path).filename().string();
  return track;
}

std::string FormatLine(const player::MediaInfo& info) {
  std::string line = player::InputKindName(info.kind);
  if (info.sampleRate > 0) {
    const double kilohertz = info.sampleRate / 1000.0;
    // Whole kilohertz go without decimals: 48000 gives "48 kHz" and 44100 gives "44.1 kHz".
    line += " · " + Number(kilohertz, std::fmod(info.sampleRate, 1000) == 0 ? 0 : 1) + " kHz";
  }
  if (info.bitsPerSample > 0)
    line += " · " + std::to_string(info.bitsPerSample) + "-bit";
  if (info.channels > 0)
    line += " · " + player::ChannelLayoutName(info.channels);
  return line;
}

const char* PlayStateName(PlayState state) {
  switch (state) {
    case PlayState::Stopped:
      return "stopped";
    case PlayState::Playing:
      return "playing";
    case PlayState::Paused:
      return "paused";
  }
  // Reached only by a value outside the enumerators.
  return "stopped";
}

std::string GainsText(const std::vector<double>& gainsDb) {
  auto end = gainsDb.end();
  // Zeros at the end are dropped, but those between other gains stay because the place in the list
  // names the band: 3, 0, -2.5, 0, 0 becomes "3,0,-2.5". An empty or all-zero list gives "0".
  while (end != gainsDb.begin() && *std::prev(end) == 0)
    --end;
  if (end == gainsDb.begin())
    return "0";
  std::string text;
  for (auto gain = gainsDb.begin(); gain != end; ++gain) {
    if (gain != gainsDb.begin())
      text += ",";
    std::string value = Number(*gain, 1);
    if (value.ends_with(".0"))
      value.resize(value.size() - 2);
    text += value;
  }
  return text;
}

std::vector<std::string> StatusLines(const PlayerState& state) {
  std::vector<std::string> lines;
  lines.push_back(std::string("state: ") + PlayStateName(state.state));
  // The path is empty until a first file has started, and the three lines about it are then left
  // out.
  if (!state.track.path.empty()) {
    lines.push_back("file: " + state.track.path);
    std::string title = state.track.title;
    if (!state.track.artist.empty())
      title = state.track.artist + " — " + title;
    lines.push_back("title: " + title);
    lines.push_back("position: " + player::ClockText(state.PositionNow()) + " / " +
                    (state.durationSeconds > 0 ? player::ClockText(state.durationSeconds) : "?"));
  }
  lines.push_back("volume: " + player::VolumeText(state.volumeDb));
  std::string equalizer = state.equalizerOn ? GainsText(state.equalizer.gainsDb) + " dB" : "off";
  if (state.equalizerOn && !state.equalizerRefusal.empty())
    equalizer += " (not applied: " + state.equalizerRefusal + ")";
  lines.push_back("equalizer: " + equalizer);
  return lines;
}

std::optional<std::string> EqualizerRefusal(const player::EqSettings& settings, int sampleRate) {
  // Without a known rate nothing can be judged, so nothing is refused; the check is made again
  // when a file is opened.
  if (sampleRate <= 0)
    return std::nullopt;
  // At 44100 Hz the limit is 17992.8 Hz and a 16000 Hz band passes; at 32000 Hz it is 13056 Hz and
  // the same band is refused. Only bands the engine applies count, and the first one too high is
  // named, counted from 1.
  const double limit = kHighestStableBandShare * sampleRate;
  const size_t bands = std::min<size_t>(settings.frequenciesHz.size(), player::kEqAppliedBands);
  for (size_t band = 0; band < bands; ++band) {
    if (settings.frequenciesHz[band] >= limit) {
      return "band " + std::to_string(band + 1) + " at " + Number(settings.frequenciesHz[band], 0) +
             " Hz is too high for " + std::to_string(sampleRate) + " Hz";
    }
  }
  return std::nullopt;
}

}  // namespace corvana::interface
