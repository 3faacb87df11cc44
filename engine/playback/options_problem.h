// Whether the options every input of a run shares can apply to one input.
#pragma once

#include <string>

#include "sources/play_range.h"
#include "sources/source.h"
#include "stages/equalizer_stage.h"

namespace corvana::player {

// Empty when a play of `input`, as `info` describes it, can take the options
// that every input shares: the stretch to play, in frames at its rate (see
// FramesToPlay), and the equalizer (none: null). Otherwise one line that
// names the input and why: a usage error, not the input's fault.
std::string OptionsProblem(const std::string& input, const MediaInfo& info, const FrameRange& range,
                           const EqSettings* equalizer);

}  // namespace corvana::player
