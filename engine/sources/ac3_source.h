// The AC-3 source: frames found in the input with liba52's header reader and
// fed one by one to the AC-3 codec plug-in, as the host would.
#pragma once

#include <memory>
#include <string>

#include "sources/input_file.h"
#include "sources/source.h"

namespace corvana::player {

// The codec must be registered (srd.plg loaded) for as long as the source
// lives. Null with a one-line reason when the input holds no AC-3 frame.
std::unique_ptr<Source> OpenAc3Source(InputFile input, const SourceOptions& options,
                                      std::string* error);

}  // namespace corvana::player
