// libbandtone is loaded by the first equalizer: a run that does not filter
// never loads it.
#pragma once

#include <string>

namespace corvana::player {

// Empty once libbandtone is loaded (the first call loads it); otherwise why
// it cannot be.
const std::string& EqualizerLibraryProblem();

}  // namespace corvana::player
