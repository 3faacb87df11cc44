/*
 * Codec nodes: the host's leading record of every codec node, its byte buffer,
 * and the host calls a codec uses.
 *
 * Life of a codec node, as the host drives it:
 *   1. The host creates the node and sets InputFormat, then calls
 *      InputFormatChanged.
 *   2. It hands an input packet to ProcessPacket. On ResultOk, OutputPacket
 *      holds one block; the host passes it on and calls ProcessPacket again
 *      with a null packet, until ResultNeedMoreData. Only then does the next
 *      input packet come.
 *   3. Resync may come between any two calls (after a seek, for instance).
 *   4. Before destroying the node, the host sets a non-audio InputFormat and
 *      calls InputFormatChanged, so that the node frees what it allocated.
 * The host calls one operation of a node at a time.
 */
#ifndef CORVANA_CODEC_H
#define CORVANA_CODEC_H

#include <corvana/packet.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pin numbers of a codec node. */
enum { CodecInputPin = 256, OutputPin = 257 };

/* A growable byte buffer. Valid bytes are [0, Filled); a reader keeps its
 * position in Cursor. The storage always holds at least BufferPaddingBytes
 * zero bytes after Filled, so a decoder may read past the last valid byte
 * without leaving the storage. A zeroed Buffer is a valid empty one. */
typedef struct Buffer {
  uint8_t* Bytes;   /* storage, allocated by the host; null while empty */
  int32_t Filled;   /* offset just past the last valid byte */
  int32_t Cursor;   /* offset of the next unread byte */
  int32_t Capacity; /* bytes of storage, padding excluded */
} Buffer;

/* liba52 reads a frame in whole words and does not check where the frame
 * ends: a corrupt frame can make it read up to about 25 KiB from the frame's
 * start (six blocks of at most about 4.2 KiB each: every coefficient of five
 * channels and the coupling channel at 16 bits, the largest skip field and
 * exponent sets). An AC-3 codec parses a frame only once all of it is in the
 * buffer, so this much padding keeps every read inside the storage. */
enum { BufferPaddingBytes = 32768 };

/* Free the storage; the buffer is empty afterwards. */
void BufferClear(Buffer* buffer);

/* Drop consumed bytes: keep `keepBeforeCursor` bytes before Cursor and every
 * unread byte, moving them to the start of the storage. */
void BufferPack(Buffer* buffer, int32_t keepBeforeCursor);

/* Append `length` bytes after Filled, growing the storage in steps of
 * `growStepBytes`. Returns ResultOk, ResultOutOfMemory (the buffer is left as
 * it was) or ResultInvalidData for a negative length. */
Result BufferWrite(Buffer* buffer, const void* data, int32_t length, int32_t growStepBytes);

typedef struct CodecNode CodecNode;
typedef Result (*CodecFormatChangedFn)(CodecNode* node);
typedef Result (*CodecResyncFn)(CodecNode* node);
typedef Result (*CodecProcessFn)(CodecNode* node, const Packet* input);

/* The host's record at the start of every codec node. */
struct CodecNode {
  Node Base;
  CodecFormatChangedFn InputFormatChanged; /* slot, filled by the class's create function */
  CodecResyncFn Resync;                    /* slot */
  CodecProcessFn ProcessPacket;            /* slot */
  PacketFormat InputFormat;                /* set by the host; a codec may fill in what it learns */
  Node* OutputTarget;                      /* consumer of the output, or null */
  int32_t OutputTargetPin;                 /* the consumer's input pin */
  PacketFormat OutputFormat;               /* set by the codec */
  Packet OutputPacket;                     /* the block ProcessPacket delivered */
};

/* Tell `target` that the output format of `node` on `pin` has changed; the
 * host hands it the node's OutputFormat before the next block. */
Result ConnectionUpdate(Node* node, int32_t pin, Node* target, int32_t targetPin);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORVANA_CODEC_H */
