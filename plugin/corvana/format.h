/*
 * Format readers: the host's leading record of every format-reader node, the
 * input reader embedded in it, the streams a reader publishes, and the host
 * calls a reader uses.
 *
 * Life of a format reader, as the host drives it:
 *   1. The host creates the node, attaches its input (Reader ready to read
 *      from byte 0, FileSize set) and calls Open.
 *   2. It calls ReadPacket with the reader's stream again and again. On
 *      ResultNeedMoreData it reads more input ahead and asks again; a reader
 *      at the end of its data answers with what Format_CheckEof says.
 *   3. Seek may come between two requests.
 *   4. Release frees what the reader allocated, on an opened node or on one
 *      whose Open failed halfway; then the host destroys the node.
 * The host calls one operation of a node at a time.
 */
#ifndef CORVANA_FORMAT_H
#define CORVANA_FORMAT_H

#include <corvana/packet.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct InputReader InputReader;
typedef struct FormatBase FormatBase;
typedef struct Stream Stream;

/* The host's input with read-ahead. Byte positions are signed 32-bit. */
struct InputReader {
  /* Reposition; origin 0 counts from the start of the input. Returns the new
   * position, or a negative value on failure (the position is unchanged). */
  int32_t (*SeekInput)(InputReader* reader, int32_t position, int32_t origin);
  /* Host: read more of the input ahead. Returns the bytes added. */
  int32_t (*ReadAhead)(InputReader* reader);
  void* Source; /* host: the open input and its read-ahead buffer */
  /* Copy up to `count` bytes to `destination`, advancing FilePos. Returns the
   * bytes copied: fewer than asked only at the end of the input, never more;
   * -1 when the input cannot be read. */
  int32_t (*ReadInput)(InputReader* reader, void* destination, int32_t count);
  FormatBase* Owner; /* the format node the reader belongs to */
  int32_t Eof;       /* non-zero once everything up to the end is read ahead */
  int32_t Buffered;  /* bytes read ahead of FilePos */
  int32_t FilePos;   /* byte position of the next ReadInput */
};

typedef Result (*FormatOpenFn)(FormatBase* node);
typedef void (*FormatReleaseFn)(FormatBase* node);
/* A time in Tick units, or a negative time to seek to `filePos` bytes. */
typedef Result (*FormatSeekFn)(FormatBase* node, Tick time, int32_t filePos);
typedef Result (*FormatReadPacketFn)(FormatBase* node, Stream* stream);
typedef Result (*FormatStreamFn)(FormatBase* node, Stream* stream);

/* The host's record at the start of every format-reader node. */
struct FormatBase {
  Node Base;
  FormatOpenFn Open;             /* slot */
  FormatReleaseFn Release;       /* slot */
  FormatSeekFn Seek;             /* slot */
  FormatStreamFn FillQueue;      /* slot: a reader that queues packets itself; or null */
  FormatStreamFn StreamReleased; /* slot: told when the host drops a stream; or null */
  int32_t StreamCount;           /* host: streams published so far */
  Stream** Streams;              /* host: the published streams, owned by the host */
  Stream* ActiveStream;          /* host: the stream being played */
  FormatReadPacketFn ReadPacket; /* slot */
  FormatStreamFn PacketSent;     /* slot: told after every packet taken; or null */
  int32_t SyncRead;              /* host: read the input in the reader's call (1) or ahead */
  Tick Duration;                 /* length of the whole input, 0 when unknown */
  int32_t FileSize;              /* bytes of the input, negative when unknown */
  Node* CommentTarget;           /* receives tag texts through its Set, or null */
  int32_t CommentTargetPin;      /* the property number tag texts are set on */
  InputReader Reader;
  int32_t ReadAheadEnabled; /* host: keep reading ahead between requests */
};

/* Where a stream's packets go. `Receive` answers ResultOk when it took the
 * packet, ResultNotTaken to have it offered again, or another code that
 * Format_Send passes on. */
typedef struct PacketReceiver {
  Result (*Receive)(struct PacketReceiver* receiver, const Stream* stream, const Packet* packet);
} PacketReceiver;

/* The member Stream.Packet is named after its type; C++ needs another name
 * for the type inside the record. */
typedef Packet StreamPacket;

/* One published stream, made by Format_AddStream and owned by the host. */
struct Stream {
  PacketFormat Format;
  int32_t Selected;    /* the stream is to be played */
  int32_t Number;      /* host: index among the reader's streams */
  int32_t TimeStamped; /* packets carry their start time */
  int32_t Pending;     /* Packet waits to be taken by the receiver */
  StreamPacket Packet;
  PacketReceiver* Receiver; /* host: null drops every packet as taken */
};

/* Properties a format reader may answer through its node's Get, so that a
 * host learns what the reader knows without knowing the reader's record. A
 * reader that lacks one answers ResultInvalidData; `sizeBytes` must be the
 * size of the value's type.
 *   FormatPropertyDamageReports  int64_t  damage the decoder reported since Open
 *   FormatPropertySamplePosition int64_t  sample frame of the next packet's first
 *   FormatPropertyTotalSamples   int64_t  sample frames the stream states; 0 unknown
 *   FormatPropertyStoredBits     int32_t  bits per sample as stored
 *   FormatPropertyPacketBits     int32_t  bits per sample of the packets (Get and
 *                                         Set, before Open): 16, the default, or 32
 *                                         for every stored bit, most significant
 *                                         first (the sample shifted to the top)
 *   FormatPropertyFrameRate      int32_t  Hz as the last packet's frame states it;
 *                                         0 before the first
 *   FormatPropertyFrameChannels  int32_t  channels of the last packet's frame (its
 *                                         samples are interleaved over as many); 0
 *                                         before the first
 *   FormatPropertyFrameBits      int32_t  bits per sample as the last packet's frame
 *                                         stores them; 0 before the first
 *   FormatPropertyStatedBlock    int64_t  the largest block the stream's header
 *                                         announces, in sample frames; 0 when it
 *                                         announces none
 *   FormatPropertyChannelMask    uint32_t the speakers of the channels in stream
 *                                         order, as WAVE's channel mask bits
 *                                         (front left 0x1, front right 0x2, ...);
 *                                         0 when the file names none */
enum {
  FormatPropertyDamageReports = 0x1000,
  FormatPropertySamplePosition = 0x1001,
  FormatPropertyTotalSamples = 0x1002,
  FormatPropertyStoredBits = 0x1003,
  FormatPropertyPacketBits = 0x1004,
  FormatPropertyFrameRate = 0x1005,
  FormatPropertyFrameChannels = 0x1006,
  FormatPropertyFrameBits = 0x1007,
  FormatPropertyStatedBlock = 0x1008,
  FormatPropertyChannelMask = 0x1009
};

/* A new stream of the node, `sizeBytes` (at least sizeof(Stream)) zeroed; or
 * null when none can be made. */
Stream* Format_AddStream(FormatBase* node, int32_t sizeBytes);

/* Tell the host the stream's Format and the node's Duration are final. */
void Format_PrepairStream(FormatBase* node, Stream* stream);

/* Offer the stream's Packet to its receiver. ResultOk: taken, and Pending
 * cleared. ResultNeedMoreData: taken as well, and the receiver wants more.
 * ResultNotTaken, ResultReceiverFull and other codes come from the receiver
 * unchanged, with Pending still set. */
Result Format_Send(FormatBase* node, Stream* stream);

/* The answer of a reader whose decoder gives no more data: ResultNeedMoreData
 * while the input can still grow, or a negative end-of-stream code. */
Result Format_CheckEof(FormatBase* node, Stream* stream);

/* Told after every successful repositioning. Drops a packet still pending
 * on any stream of the node: it belongs to the old position. */
void Format_AfterSeek(FormatBase* node);

/* Convert zero-terminated UTF-8 to UTF-16 into `destination` of `capacity`
 * characters, always terminated, cut at a whole character when it does not
 * fit. Malformed bytes become U+FFFD. */
void UTF8ToTcs(tchar_t* destination, int32_t capacity, const char* source);

/* Free memory obtained from the C runtime allocator; null is accepted. */
void free_win32(void* memory);

#ifdef __cplusplus
} /* extern "C" */

namespace corvana {

/* The packets' depths a reader takes through FormatPropertyPacketBits. */
inline constexpr int32_t kPacketBits = 16;
inline constexpr int32_t kDeepPacketBits = 32;

/* A reader's Set of FormatPropertyPacketBits: 16 or 32 into `*packetBits`,
 * taken only before the reader has opened (`opened` false); anything else
 * is refused with ResultInvalidData. */
inline Result TakePacketBits(int32_t property, const void* data, uint32_t sizeBytes, bool opened,
                             int32_t* packetBits) {
  if (property != FormatPropertyPacketBits || data == nullptr || sizeBytes != sizeof(int32_t) ||
      opened)
    return ResultInvalidData;
  const int32_t bits = *static_cast<const int32_t*>(data);
  if (bits != kPacketBits && bits != kDeepPacketBits)
    return ResultInvalidData;
  *packetBits = bits;
  return ResultOk;
}

}  // namespace corvana
#endif

#endif /* CORVANA_FORMAT_H */
