/*
 * The MP3 reader's node record. A node of class MP3_ reads one MPEG audio
 * stream (layer III, MPEG-1, 2 and 2.5) through its InputReader with libmpg123
 * and publishes one stream of signed 16-bit interleaved PCM, without the
 * encoder's delay and padding when the stream names them.
 */
#ifndef CORVANA_MP3_READER_H
#define CORVANA_MP3_READER_H

#include <corvana/format.h>

#include <mpg123.h>

/* The reader's ids are formed first character in the most significant byte. */
inline constexpr ClassId Mp3Class = ClassIdMsbFirst("MP3_");

/* Bytes a frame may have read ahead before it is decoded: decoding waits for
 * more than this, unless the input has reached its end. Several of the
 * largest frames. */
inline constexpr int32_t kMp3ReadAheadThreshold = 0x3FFF;

typedef struct Mp3Reader {
  FormatBase Base;
  /* Made by Open, replaced by each seek in a file, deleted by Release; null
   * when there is none. */
  mpg123_handle* Decoder;
  /* 32-bit copies of the last frame's samples, for 32-bit packets. Allocated
   * by Open with the C runtime allocator, returned by Release through
   * free_win32; null with 16-bit packets. */
  int32_t* DeepPcm;
  int32_t DeepCapacity; /* samples DeepPcm holds */
  int32_t PacketBits;   /* 16 (also while 0, as the host allocates it) or 32; set before Open */
  int32_t Rate;         /* Hz of the published stream; set by a successful Open */
  int32_t Channels;     /* of the published stream */
  int32_t FrameRate;    /* Hz, as the last decoded frame's header states it */
  int64_t SamplePos;    /* per channel, from 0: first sample of the next packet */
  /* Samples per channel the stream holds, without delay and padding; 0 when
   * unknown (a stream without an Info frame read through a pipe). */
  int64_t TotalSamples;
  /* Where the audio ends: the input's size less the tags after the last
   * frame. libmpg123 is shown nothing past it. -1 while the size is unknown. */
  int64_t AudioEndBytes;
  /* Byte offset where the next frame must start for the stream to run on
   * without a gap, and where the last decoded frame ended; -1 when unknown
   * (before the first frame and after a seek). */
  int64_t NextFrameBytes;
  /* Damage found since Open: bytes skipped between two frames, frames
   * libmpg123 could not read, a stream cut or followed by bytes that are no
   * tags, runs of frames in another format than the published stream's. */
  int64_t DamageReports;
  /* 1 once the frames have ended, cleanly or not, until the next seek: the
   * end is judged once. */
  int32_t Ended;
  /* 1 while libmpg123 decodes frames in another format than the published
   * stream's: junk it took for frames, passed over (and counted once) until
   * frames of the stream's format come again. */
  int32_t ForeignFormat;
} Mp3Reader;

#endif /* CORVANA_MP3_READER_H */
