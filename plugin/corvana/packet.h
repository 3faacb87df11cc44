/*
 * Stream descriptions and packets: what every node that produces or consumes
 * media data shares with the host.
 */
#ifndef CORVANA_PACKET_H
#define CORVANA_PACKET_H

#include <corvana/node.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { KindAudio = 2 };
enum { EncodingPcm = 1 };
/* PcmFlags bits. Without PcmPlanar the samples of all channels are
 * interleaved in the first plane. */
enum { PcmPlanar = 2 };

enum { PacketMaxPlanes = 8 };

/* The host's description of a stream. A field that is not known is 0. */
typedef struct PacketFormat {
  int32_t Kind;           /* KindAudio, or 0 for none */
  int32_t BytesPerSecond; /* data rate */
  int32_t Encoding;       /* EncodingPcm for PCM */
  int32_t ChannelCount;
  int32_t SampleRate;   /* Hz */
  uint32_t PcmFlags;    /* PcmPlanar, or 0 for interleaved */
  int32_t SampleBits;   /* bits per stored sample */
  int32_t FractionBits; /* fixed-point samples: bits after the binary point; 0 for integers */
  int32_t BlockAlign;   /* bytes of one sample of every channel (interleaved) or of one
                           channel (planar); completed by PacketFormatDefault */
} PacketFormat;

/* One unit of stream data. The producer owns the memory the planes point
 * into; it stays valid until the next call into the producer. */
typedef struct Packet {
  const void* Planes[PacketMaxPlanes]; /* interleaved data uses Planes[0] */
  int32_t PlaneSize;                   /* bytes in each plane */
  Tick Time;                           /* start time, or TickNone */
} Packet;

/* Reset every field to 0. */
void PacketFormatClear(PacketFormat* format);

/* Complete the fields that follow from Kind, Encoding, ChannelCount,
 * SampleRate and SampleBits: BlockAlign, and BytesPerSecond for PCM (rate ×
 * channels × bits / 8). Fields already given are kept. */
void PacketFormatDefault(PacketFormat* format);

/* Describe PCM audio with the sample rate and channel count of `input` and
 * fixed-point samples of 32 bits with `fractionBits` bits after the point
 * (interleaved; the caller sets PcmFlags for planar output). */
void PacketFormatPCM(PacketFormat* output, const PacketFormat* input, int32_t fractionBits);

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(void*) != 4 || sizeof(Packet) == (PacketMaxPlanes + 2) * 4,
              "on a 32-bit target a packet is ten 32-bit words");
#endif

#endif /* CORVANA_PACKET_H */
