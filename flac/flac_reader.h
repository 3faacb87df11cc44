/*
 * The FLAC reader's node record. A node of class FLAC reads one FLAC file
 * through its InputReader with libFLAC and publishes one stream of signed
 * 16-bit interleaved PCM.
 */
#ifndef CORVANA_FLAC_READER_H
#define CORVANA_FLAC_READER_H

#include <corvana/format.h>

#include <FLAC/stream_decoder.h>

/* The reader's ids are formed first character in the most significant byte. */
inline constexpr ClassId FlacClass = ClassIdMsbFirst("FLAC");

/* Bytes a frame may have read ahead before it is decoded: decoding waits for
 * more than this, unless the input has reached its end. */
inline constexpr int32_t kFlacReadAheadThreshold = 0x1FFFF;

typedef struct FlacReader {
  FormatBase Base;
  /* Made by Open, deleted by Release; null when there is none. */
  FLAC__StreamDecoder* StreamDecoder;
  /* The file's STREAMINFO as libFLAC handed it over; all zero until it came.
   * A stream without one (cut from a longer one) gets the rate, channels and
   * depth its first frame states, and no block sizes or total. */
  FLAC__StreamMetadata_StreamInfo StreamInfo;
  /* Interleaved samples of the last decoded frame. Allocated by Open with the
   * C runtime allocator for STREAMINFO's largest frame and grown by the write
   * callback for a larger one; returned by Release through free_win32. */
  int16_t* Pcm;
  int32_t PcmCapacity; /* samples Pcm holds: at first channels x maximum block size */
  int32_t PcmSamples;  /* samples per channel now in Pcm */
  int32_t Rate;        /* Hz, from StreamInfo; set by a successful Open */
  /* Bytes of one sample of every channel of the frame in Pcm: channels x 2 */
  int32_t SampleBytes;
  int64_t SamplePos; /* per channel, from 0: first sample of the next packet */
  /* Set by the write callback when it refuses a frame (ResultInvalidData) or
   * cannot grow Pcm for it (ResultOutOfMemory), so that the packet request
   * can answer so and put the decoder back on its feet. */
  int32_t FrameRefused;
  /* 1 while Pcm holds samples decoded outside a packet request and not sent
   * yet: the target frame from the target sample on, which libFLAC wrote
   * during a successful seek, or the first frame of a stream without
   * STREAMINFO, which Open decoded to learn its layout. */
  int32_t DecodedFramePending;
  /* Byte offset just past the last frame decoded (or past the metadata before
   * the first): input beyond it at the end of the stream went unused. */
  int64_t DecodedEndBytes;
  /* Damage libFLAC reported through the error callback since Open: lost
   * sync, a bad frame header, a frame whose CRC does not match, an
   * unparseable stream. Decoding goes on past each. */
  int64_t DamageReports;
} FlacReader;

/* The node as the plug-in allocates it: the reader's record first, as it is,
 * then the setting a host may change through the node's Set before Open
 * (FormatPropertyPacketBits). With 32 packet bits Pcm holds 32-bit samples,
 * each stored sample shifted to the top, and SampleBytes is channels x 4. */
typedef struct FlacReaderNode {
  FlacReader Reader;
  int32_t PacketBits; /* 16 (also while 0, as the host allocates it) or 32 */
  /* As the last decoded frame's header states them. */
  int32_t FrameRate; /* Hz */
  int32_t FrameChannels;
  int32_t FrameBits;
} FlacReaderNode;

#endif /* CORVANA_FLAC_READER_H */
