// Tags that taggers append to a FLAC file after its last frame: an APEv2 tag,
// an ID3v1 tag, or an APEv2 tag followed by an ID3v1 tag.
#pragma once

#include <corvana/format.h>

#include <cstdint>

namespace corvana::flac {

// True when the bytes of `input` from `begin` to `end` are exactly such tags,
// nothing more and nothing less. Moves the input's position.
bool OnlyTagsBetween(InputReader& input, int32_t begin, int32_t end);

}  // namespace corvana::flac
