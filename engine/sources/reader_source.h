// The source of every format whose plug-in reads the file itself: the
// format-reader node of the row's class (FLAC, WAV, AIFF, MP3, Ogg Vorbis,
// Opus), driven as the host drives it.
#pragma once

#include <memory>
#include <string>

#include "sources/input_file.h"
#include "sources/source.h"

namespace corvana::player {

struct InputFormat;

// The row's plug-in must be loaded for as long as the source lives. Null
// with a one-line reason when the input does not open as the row's format.
std::unique_ptr<Source> OpenReaderSource(const InputFormat& format, InputFile input,
                                         const SourceOptions& options, std::string* error);

}  // namespace corvana::player
