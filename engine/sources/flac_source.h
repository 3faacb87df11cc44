// The FLAC source: the FLAC reader plug-in's session, as the host drives it.
#pragma once

#include <memory>
#include <string>

#include "sources/input_file.h"
#include "sources/source.h"

namespace corvana::player {

// The reader must be registered (flac.plg loaded) for as long as the source
// lives. Null with a one-line reason when the input does not open as FLAC.
std::unique_ptr<Source> OpenFlacSource(InputFile input, const SourceOptions& options,
                                       std::string* error);

}  // namespace corvana::player
