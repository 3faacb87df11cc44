// Whether the options every input shares can apply to the input just
// opened, checked before anything is decoded or written.
#include "playback/options_problem.h"

#include "sources/input_file.h"
#include "sources/play_range.h"

namespace corvana::player {

std::string OptionsProblem(const std::string& input, const MediaInfo& info, const FrameRange& range,
                           const EqSettings* equalizer) {
  const std::string shown = InputDisplayName(input);
  // A start beyond the end is the input's to tell; an end at or before the
  // start leaves nothing to play in any input.
  if (range.end <= range.start && range.start < kNoFrameLimit) {
    return "--end or --duration leaves nothing of " + shown +
           " to play: it ends at or before the start, to the sample at " +
           std::to_string(info.sampleRate) + " Hz";
  }
  if (equalizer == nullptr)
    return {};
  if (info.channels > kEqMaxChannels) {
    return "the equalizer takes at most " + std::to_string(kEqMaxChannels) + " channels; " + shown +
           " has " + std::to_string(info.channels);
  }
  const std::string problem = EqSettingsProblem(*equalizer, info.sampleRate);
  return problem.empty() ? problem : shown + ": " + problem;
}

}  // namespace corvana::player
