// Driving a codec node from a program: what a player does with a decoder.
//
// A CodecDriver owns one codec node and calls its operations in the order the
// node relies on: input format first, then packets, each followed by calls
// without input until the codec asks for more, Resync between any two calls,
// and a non-audio input format before the node is destroyed. Every block the
// codec delivers goes to the connected CodecConsumer. Single-threaded, like
// the nodes it drives.
#pragma once

#include <corvana/codec.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvana::host {

// What a codec's output feeds. Its node is what the codec's OutputTarget
// points at: a change of output format reaches it through that node's Set
// (ConnectionUpdate), with the consumer's input pin as the property and the
// format as the value; blocks reach it through Receive, called by the driver.
class CodecConsumer {
 public:
  CodecConsumer();
  virtual ~CodecConsumer() = default;
  CodecConsumer(const CodecConsumer&) = delete;
  CodecConsumer& operator=(const CodecConsumer&) = delete;

  // Valid for the life of this object; not a registered class.
  Node* AsNode() { return &node_.header; }

  // What arrives on `pin` now has this format, with the fields that follow
  // from the others (BlockAlign, BytesPerSecond) filled in. The result goes
  // back to the codec that called ConnectionUpdate.
  virtual Result FormatChanged(int32_t pin, const PacketFormat& format) = 0;

  // One block in `format`. The planes are valid only during the call: copy
  // what is kept. A result other than ResultOk stops the driver's delivery.
  virtual Result Receive(const PacketFormat& format, const Packet& block) = 0;

 private:
  struct ConsumerNode {
    Node header;  // first, so that the node's address is the record's
    CodecConsumer* owner;
  };
  static Result SetProperty(Node* node, int32_t property, const void* data, uint32_t sizeBytes);
  ConsumerNode node_;
};

// A consumer that keeps everything it is given, in order.
class RecordingConsumer : public CodecConsumer {
 public:
  struct Block {
    Tick time;
    int32_t planeSize;                         // bytes in each plane
    std::vector<std::vector<uint8_t>> planes;  // one per channel when planar, else one
  };
  struct FormatUpdate {
    int32_t pin;
    PacketFormat format;
    size_t blocksBefore;  // blocks received before this update
  };

  Result FormatChanged(int32_t pin, const PacketFormat& format) override;
  Result Receive(const PacketFormat& format, const Packet& block) override;

  const std::vector<Block>& Blocks() const { return blocks_; }
  const std::vector<FormatUpdate>& FormatUpdates() const { return updates_; }
  void Clear();

 private:
  std::vector<Block> blocks_;
  std::vector<FormatUpdate> updates_;
};

class CodecDriver {
 public:
  // A driver of a new node of `codecClass`, which must derive from the host's
  // codec class. Null when the node cannot be made; `error` says why.
  static std::unique_ptr<CodecDriver> Create(ClassId codecClass, std::string* error = nullptr);
  // Tells the codec its input is gone, so that it frees what it holds, and
  // destroys the node.
  ~CodecDriver();
  CodecDriver(const CodecDriver&) = delete;
  CodecDriver& operator=(const CodecDriver&) = delete;

  // The node's codec record, for reading what the codec publishes.
  CodecNode* Codec() const { return codec_; }

  // Feeds the codec's output into `consumer`'s input `pin` from now on; null
  // disconnects (blocks are then dropped). The consumer must outlive the
  // connection.
  void Connect(CodecConsumer* consumer, int32_t pin = CodecInputPin);

  // Sets the codec's input format and tells the codec.
  Result SetInputFormat(const PacketFormat& format);

  // Hands the codec one input packet and delivers every block it yields.
  // ResultOk once the codec needs more input; otherwise the codec's or the
  // consumer's result. Blocks left undelivered by a consumer's failure are
  // delivered first by the next Feed or Drain.
  Result Feed(const Packet& input);
  Result Feed(std::span<const uint8_t> bytes, Tick time = TickNone);

  // Delivers the blocks the codec can still make from the input it holds.
  Result Drain();

  // Drops the frame in progress, for instance after a seek.
  Result Resync();

  // Tells the codec its input is gone (a non-audio input format): it frees
  // its memory and takes no input until the next SetInputFormat.
  Result CloseInput();

 private:
  explicit CodecDriver(CodecNode* codec) : codec_(codec) {}
  // Calls ProcessPacket with `input`, then without, until the codec needs
  // more input or a call or a delivery fails.
  Result Process(const Packet* input);

  CodecNode* codec_;
  CodecConsumer* consumer_ = nullptr;
  bool blocksPending_ = false;  // the codec has not yet asked for more input
};

}  // namespace corvana::host
