/*
 * The AC-3 codec node's record. The host allocates it (zeroed, the size of
 * the record) and sets up its leading CodecNode; the node's operations own and
 * free everything the fields below point to.
 */
#ifndef CORVANA_SRD_A52_CODEC_H
#define CORVANA_SRD_A52_CODEC_H

#include <corvana/codec.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* liba52's header uses the fixed-width types without including their header,
 * and declares its functions without C linkage. */
#include <a52dec/a52.h>

enum {
  A52BlockSamples = 256, /* samples per channel in one block */
  A52BlocksPerFrame = 6, /* blocks in one frame */
  A52OutputChannels = 2  /* the output is always stereo */
};

typedef struct A52Codec {
  CodecNode Codec; /* the host's record; first */
  /* Consumed bytes, then the unread ones from Cursor to Filled. While a frame
   * is being decoded its bytes lie just before Cursor. Filled by ProcessPacket,
   * freed by InputFormatChanged. */
  Buffer InputBytes;
  /* Made and freed by InputFormatChanged; null before the first audio input
   * format, after a non-audio one and when the allocation failed. */
  a52_state_t* Decoder;
  /* The decoder's floating-point sample area (a52_samples); freed with it. */
  sample_t* SampleBuffer;
  int32_t FrameBytes; /* length of the frame whose header was found; 0: none pending */
  int32_t NextBlock;  /* next block of the current frame, 0 to 5; 6: none pending */
  /* The block last delivered, left channel then right, signed with 30
   * fractional bits (1.0 = 2^30). OutputPacket points here. */
  int32_t OutputSamples[A52OutputChannels][A52BlockSamples];
} A52Codec;

/* The class's create function: fills the three operation slots. */
Result A52CodecCreate(Node* node);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORVANA_SRD_A52_CODEC_H */
