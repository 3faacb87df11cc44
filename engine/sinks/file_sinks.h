// The sinks that write: a sound file through libsndfile, or raw 16-bit PCM
// on standard output.
#pragma once

#include <memory>
#include <string>

#include "sinks/pcm_output.h"
#include "sinks/sink.h"

namespace corvana::player {

// The file at `path`, opened at the first block so that an input with no
// audio makes no file. `options.bitsPerSample` is taken from the blocks:
// deeper blocks make a deeper file. With `options.floatSamples` it holds
// 32-bit floats.
std::unique_ptr<Sink> MakeFileSink(std::string path, FileOutputOptions options);

// Raw signed 16-bit little-endian PCM on standard output.
std::unique_ptr<Sink> MakeRawSink();

}  // namespace corvana::player
