// Tells FLAC from AC-3 by the content of a file, never by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvana::player {

enum class InputKind { Unknown, Flac, Ac3 };

// Bytes of a file's start that DetectInputKind looks at.
inline constexpr size_t kInputKindProbeBytes = 65536;

// Bytes of an ID3v2 tag at the start of `head` (header, body and footer), or
// 0 when none starts there. A FLAC stream may follow such a tag; its size is
// the tag's own, which may exceed the probe.
size_t Id3v2TagBytes(std::span<const uint8_t> head);

// The kind of the formats table's first row that recognises `head`: FLAC by
// the "fLaC" signature at the start (after an ID3v2 tag, the caller looks
// past the tag: see Id3v2TagBytes) or by two frame headers, the first at the
// start (see StartsWithFlacFrames), AC-3 by two frame headers one frame
// apart within the probe, so that a stray pair of bytes in some other file
// does not pass.
InputKind DetectInputKind(std::span<const uint8_t> head);

bool IsFlacSignature(std::span<const uint8_t> bytes);
bool IsAc3(std::span<const uint8_t> head);

// The name of the kind's format, as messages say it.
const char* InputKindName(InputKind kind);

// The AC-3 frame whose header starts at `frame` (liba52's reading of it):
// its length in bytes, its sample rate, bit rate and channel layout
// (liba52's flags), or 0 bytes when no valid header starts there.
struct Ac3FrameHeader {
  size_t frameBytes = 0;
  int sampleRate = 0;
  int bitRate = 0;
  int flags = 0;
};

// liba52's flags: the channel mode (acmod, or kAc3Dolby) and the LFE bit.
inline constexpr int kAc3ChannelMask = 15;
inline constexpr int kAc3Dolby = 10;
inline constexpr int kAc3Lfe = 16;

// Bytes a header needs to be read.
inline constexpr size_t kAc3HeaderBytes = 7;

Ac3FrameHeader ParseAc3FrameHeader(std::span<const uint8_t> frame);

// Channels the stream stores, the low-frequency channel included.
int Ac3StoredChannels(int flags);

// Samples per channel in every AC-3 frame.
inline constexpr int kAc3SamplesPerFrame = 1536;

}  // namespace corvana::player
