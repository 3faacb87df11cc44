// Tells formats apart by the content of a file, never by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvana::player {

enum class InputKind { Unknown, Flac, Ac3, Mp3, Vorbis, Opus, Wav, Aiff };

// Bytes of a file's start that DetectInputKind looks at.
inline constexpr size_t kInputKindProbeBytes = 65536;

// Bytes of an ID3v2 tag at the start of `head` (header, body and footer), or
// 0 when none starts there. Its size is the tag's own, which may exceed the
// probe: the stream it precedes starts after it.
size_t Id3v2TagBytes(std::span<const uint8_t> head);

// What a recogniser looks at: the input's first bytes (at most
// kInputKindProbeBytes), from just past an ID3v2 tag when `afterId3v2`, and
// whether they are the whole input (a frame may then end with them).
struct Probe {
  std::span<const uint8_t> head;
  bool afterId3v2 = false;
  bool wholeInput = false;
};

// The kind of the formats table's first row that recognises the probe (past
// an ID3v2 tag only the rows that may follow one are asked).
InputKind DetectInputKind(const Probe& probe);

// The recognisers of the formats table's rows. Signatures: FLAC's "fLaC",
// RIFF or RF64 with WAVE, FORM with AIFF or AIFC, an Ogg stream's first page
// whose packet starts Vorbis's or Opus's identification header. AC-3 by two
// frame headers one frame apart within the probe (or a frame that ends the
// whole input), MPEG audio likewise (or one valid header after an ID3v2
// tag), so that a stray pair of bytes in some other file does not pass.
bool IsFlac(const Probe& probe);
bool IsWav(const Probe& probe);
bool IsAiff(const Probe& probe);
bool IsOggVorbis(const Probe& probe);
bool IsOggOpus(const Probe& probe);
bool IsAc3(const Probe& probe);
bool IsMpegAudio(const Probe& probe);

// Bytes of the MPEG audio frame whose header starts `frame`, or 0 when no
// valid header (free format excluded) starts there.
size_t MpegAudioFrameBytes(std::span<const uint8_t> frame);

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
