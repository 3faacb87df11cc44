/*
 * The WAV and AIFF reader's node record. A node of class WAVE reads a RIFF or
 * RF64 WAVE file, one of class AIFF an AIFF or AIFC file, through its
 * InputReader, and publishes one stream of signed 16-bit interleaved PCM, or
 * of every stored bit in 32 when the host asks (FormatPropertyPacketBits).
 */
#ifndef CORVANA_WAV_READER_H
#define CORVANA_WAV_READER_H

#include <corvana/format.h>

#include "wav_layout.h"

/* The reader's ids are formed first character in the most significant byte. */
inline constexpr ClassId WaveClass = ClassIdMsbFirst("WAVE");
inline constexpr ClassId AiffClass = ClassIdMsbFirst("AIFF");

typedef struct WavReader {
  FormatBase Base;
  corvana::wav::Layout Layout; /* set by a successful Open */
  int32_t PacketBits;          /* 16 (also while 0, as the host allocates it) or 32 */
  int32_t Opened;              /* Open succeeded: the packet depth is fixed */
  /* Bytes of the file read for one packet, and the packet's samples. Both
   * allocated by Open with the C runtime allocator, returned by Release
   * through free_win32. */
  uint8_t* Raw;
  void* Pcm;
  int32_t PacketFrames; /* sample frames Raw and Pcm hold at most */
  int64_t DataFrames;   /* sample frames the file states; -1 to the input's end */
  int64_t SamplePos;    /* sample frame of the next packet's first */
  /* The input ended before the stated samples, or inside a sample frame. */
  int64_t DamageReports;
} WavReader;

#endif /* CORVANA_WAV_READER_H */
