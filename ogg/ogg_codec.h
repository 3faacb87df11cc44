// What the Ogg reader node asks of the library that decodes its class, and
// the input and tag services both libraries' adaptors share.
#pragma once

#include <cstdint>

#include "ogg_reader.h"

namespace corvana::ogg {

// One read from the library.
struct DecodedChunk {
  enum class Kind {
    Samples,  // `frames` sample frames of `channels` at `rate` Hz were written
    Hole,     // the data has a gap or a bad packet here; decoding goes on after it
    End,      // no more data
    Failed,   // decoding cannot go on; `failure` says why
  };
  Kind kind = Kind::End;
  int32_t frames = 0;
  int32_t channels = 0;
  int32_t rate = 0;
  Result failure = ResultOk;
};

}  // namespace corvana::ogg

// Each operation gets the node; the decoder is the node's Decoder.
struct OggCodec {
  // Makes the decoder over the node's input (the input seeks when the node's
  // Seekable is set), sets Channels, Rate, VorbisOrder and TotalSamples from
  // the first logical stream and hands its tags to the node's comment target.
  Result (*open)(OggReader* reader);
  // Decodes up to `frames` sample frames of 16-bit interleaved samples into
  // `out`, in the library's channel order.
  corvana::ogg::DecodedChunk (*read)(OggReader* reader, int16_t* out, int32_t frames);
  // The position of the next sample the library delivers, or -1 when unknown.
  int64_t (*tell)(OggReader* reader);
  // Moves to `sample` exactly; false when it cannot be reached.
  bool (*seek)(OggReader* reader, int64_t sample);
  // Frees the decoder, if any; safe on a node whose open failed.
  void (*close)(OggReader* reader);
};

namespace corvana::ogg {

extern const OggCodec kVorbisCodec;
extern const OggCodec kOpusCodec;

// The node's input as the libraries' callbacks see it. Read returns the bytes
// copied, 0 at the end and -1 when the input cannot be read; what an input
// that cannot seek gives is followed page by page. Seek takes a C `whence`
// and returns 0, or -1 when the position cannot be reached.
int32_t ReadInput(OggReader* reader, void* destination, int32_t count);
int SeekInput(OggReader* reader, int64_t offset, int whence);
int64_t InputPosition(const OggReader* reader);

// Hands one "NAME=value" comment to the node's comment target, unless it is
// one that holds binary data (a picture) rather than text.
void ForwardComment(const FormatBase& node, const char* comment);

}  // namespace corvana::ogg
