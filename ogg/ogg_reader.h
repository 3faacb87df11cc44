/*
 * The Ogg reader's node record. A node of class VORB reads an Ogg Vorbis file
 * with libvorbisfile, one of class OPUS an Ogg Opus file with libopusfile;
 * both through their InputReader, and both publish one stream of signed 16-bit
 * interleaved PCM, channels in WAV order.
 */
#ifndef CORVANA_OGG_READER_H
#define CORVANA_OGG_READER_H

#include <corvana/format.h>

/* The readers' ids are formed first character in the most significant byte,
 * as the FLAC reader's are. */
inline constexpr ClassId VorbisClass = ClassIdMsbFirst("VORB");
inline constexpr ClassId OpusClass = ClassIdMsbFirst("OPUS");

/* Bytes read ahead before a packet is decoded, unless the input has reached
 * its end: a packet's pages then come from memory. */
inline constexpr int32_t kOggReadAheadThreshold = 0xFFFF;

/* The library each class decodes with, behind one set of operations. */
typedef struct OggCodec OggCodec;
/* Follows the pages the library reads, for gaps in them and, on an input
 * that cannot seek, to tell at its end whether the last page was whole and
 * closed its stream. */
typedef struct OggPageTrail OggPageTrail;

typedef struct OggReader {
  FormatBase Base;
  /* Set by the class's Create; never null on a created node. */
  const OggCodec* Codec;
  /* The library's decoder (OggVorbis_File or OggOpusFile), made by Open,
   * freed by Release; null when there is none. */
  void* Decoder;
  /* Made by Open, freed by Release. */
  OggPageTrail* Trail;
  /* Interleaved samples of the packet being sent: PcmCapacity frames of
   * Channels samples, 16 or 32 bits each. Allocated by Open with the C
   * runtime allocator, returned by Release through free_win32. */
  int16_t* Pcm;
  int32_t PcmCapacity; /* sample frames */
  int32_t PcmFrames;   /* sample frames now in Pcm */
  /* The published stream's, from the first logical stream: a later one with
   * another rate or channel count is not played. */
  int32_t Channels;
  int32_t Rate;        /* Hz */
  int32_t SampleBytes; /* bytes of one sample of every channel */
  int32_t PacketBits;  /* 16 (also while 0, as the host allocates it) or 32 */
  int32_t FrameRate;   /* Hz of the logical stream the last packet came from */
  int32_t Seekable;    /* the input has a size and repositions */
  /* The library delivers channels in Vorbis order, which is defined for up
   * to 8 channels: they are put in WAV order before they are sent. */
  int32_t VorbisOrder;
  /* 1 once decoding met a logical stream that the published format cannot
   * carry: nothing after it is played. */
  int32_t OtherStreamMet;
  /* 1 once the library reported the end of the data. */
  int32_t Ended;
  int64_t SamplePos;    /* per channel, from 0: first sample of the next packet */
  int64_t TotalSamples; /* of every logical stream; 0 when the input cannot seek */
  /* Gaps the library reported in the data (pages lost or corrupt), and bad
   * packets it skipped, since Open. Decoding goes on past each. The damage
   * the node reports adds the gaps Trail found. */
  int64_t DamageReports;
} OggReader;

/* Properties: FormatPropertyDamageReports, ...SamplePosition,
 * ...TotalSamples, ...PacketBits (Get, and Set before Open; with 32 bits each
 * 16-bit sample comes shifted to the top) and ...FrameRate. A lossy stream
 * stores no sample depth: FormatPropertyStoredBits is not answered. */

#endif /* CORVANA_OGG_READER_H */
