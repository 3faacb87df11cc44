// The tags an MP3 file carries, as the reader hands them on: an ID3v2 tag at
// the start (parsed by libmpg123), and after the last frame an APEv2 tag, an
// ID3v1 tag, or both. Tag texts become "NAME=value" comments in UTF-8.
#pragma once

#include <corvana/format.h>

#include <mpg123.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvana::mp3 {

inline constexpr int32_t kId3v1Bytes = 128;
using Id3v1Tag = std::array<uint8_t, kId3v1Bytes>;

// The tags that end at byte `end` of `input`: an ID3v1 tag, an APEv2 tag, or
// an APEv2 tag followed by an ID3v1 tag. An APEv2 tag counts only when its
// footer, its header (when it says it has one) and every item agree on its
// size: a footer alone is never trusted.
struct TrailingTags {
  int64_t start = 0;              // where the tags begin; `end` when there are none
  std::optional<Id3v1Tag> id3v1;  // the ID3v1 tag's bytes, when there is one
};
// Moves the input's position.
TrailingTags FindTrailingTags(InputReader& input, int32_t end);

// The comments of an ID3v2 tag: TITLE, ARTIST, ALBUM, DATE, GENRE,
// TRACKNUMBER, and REPLAYGAIN_* from user text frames; then those of an
// ID3v1 tag whose names the ID3v2 tag did not give.
std::vector<std::string> CommentsOf(const mpg123_id3v2* id3v2,
                                    const std::optional<Id3v1Tag>& id3v1);

}  // namespace corvana::mp3
