// Driving codec nodes and consuming their output.
#include <corvana/codec_host.h>
#include <corvana/host.h>

#include "host_internal.h"

#include <algorithm>
#include <cstdint>

namespace corvana::host {

// Runs a codec node and passes on what it decodes. A packet enters through Feed, Process calls the
// codec until it asks for more data, and each block made on the way goes to the connected
// consumer. Format changes take another path: they arrive at the consumer's node through
// SetProperty, which hands them to FormatChanged. blocksPending_ links one call to the next: it
// stays set when a consumer's refusal ends the loop early, so the next Feed drains first.
CodecConsumer::CodecConsumer() : node_{{0, nullptr, nullptr, SetProperty}, this} {}

Result CodecConsumer::SetProperty(Node* node, int32_t property, const void* data,
                                  uint32_t sizeBytes) {
  if (data == nullptr || sizeBytes != sizeof(PacketFormat))
    return ResultInvalidData;
  // The node is the first member of ConsumerNode, so both have the same address and the cast
  // recovers the owner.
  auto* consumerNode = reinterpret_cast<ConsumerNode*>(node);
  return consumerNode->owner->FormatChanged(property, *static_cast<const PacketFormat*>(data));
}

Result RecordingConsumer::FormatChanged(int32_t pin, const PacketFormat& format) {
  // The block count dates the change: an update stored with 2 came after two blocks and before the
  // third.
  updates_.push_back({pin, format, blocks_.size()});
  return ResultOk;
}

Result RecordingConsumer::Receive(const PacketFormat& format, const Packet& block) {
  if (block.PlaneSize < 0)
    return ResultInvalidData;
  const bool planar = (format.PcmFlags & PcmPlanar) != 0;
  // Samples that are not planar all lie in plane 0. The clamp keeps a large ChannelCount from
  // indexing past Planes.
  const int32_t planeCount =
      planar ? std::clamp<int32_t>(format.ChannelCount, 0, PacketMaxPlanes) : 1;
  Block copy{block.Time, block.PlaneSize, {}};
  for (int32_t plane = 0; plane < planeCount; ++plane) {
    const auto* bytes = static_cast<const uint8_t*>(block.Planes[plane]);
    if (bytes == nullptr && block.PlaneSize > 0)
      return ResultInvalidData;
    copy.planes.emplace_back(bytes, bytes + block.PlaneSize);
  }
  blocks_.push_back(std::move(copy));
  return ResultOk;
}

void RecordingConsumer::Clear() {
  blocks_.clear();
  updates_.clear();
}

std::unique_ptr<CodecDriver> CodecDriver::Create(ClassId codecClass, std::string* error) {
  if (!IsDerivedFrom(codecClass, CodecClass)) {
    if (error != nullptr)
      *error = "class " + ClassIdText(codecClass) + " is no codec";
    return nullptr;
  }
  Node* node = CreateNode(codecClass, error);
  if (node == nullptr)
    return nullptr;
  CodecNode* codec = internal::AsCodecNode(node);
  if (codec->InputFormatChanged == nullptr || codec->Resync == nullptr ||
      codec->ProcessPacket == nullptr) {
    DestroyNode(node);
    if (error != nullptr)
      *error = "class " + ClassIdText(codecClass) + " has no codec operations";
    return nullptr;
  }
  return std::unique_ptr<CodecDriver>(new CodecDriver(codec));
}

CodecDriver::~CodecDriver() {
  DestroyNode(&codec_->Base);
}

void CodecDriver::Connect(CodecConsumer* consumer, int32_t pin) {
  consumer_ = consumer;
  codec_->OutputTarget = consumer != nullptr ? consumer->AsNode() : nullptr;
  codec_->OutputTargetPin = consumer != nullptr ? pin : 0;
}

Result CodecDriver::SetInputFormat(const PacketFormat& format) {
  codec_->InputFormat = format;
  // Blocks still pending from the old input are given up here, not drained.
  blocksPending_ = false;
  return codec_->InputFormatChanged(codec_);
}

Result CodecDriver::Feed(const Packet& input) {
  if (blocksPending_) {
    // When this drain stops early, the new input has not been offered to the codec yet.
    const Result drained = Drain();
    if (drained != ResultOk)
      return drained;
  }
  return Process(&input);
}

Result CodecDriver::Feed(std::span<const uint8_t> bytes, Tick time) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX))
    return ResultInvalidData;
  Packet packet{};
  packet.Planes[0] = bytes.data();
  packet.PlaneSize = static_cast<int32_t>(bytes.size());
  packet.Time = time;
  return Feed(packet);
}

Result CodecDriver::Drain() {
  return Process(nullptr);
}

Result CodecDriver::Resync() {
  blocksPending_ = false;
  return codec_->Resync(codec_);
}

Result CodecDriver::CloseInput() {
  PacketFormat none;
  PacketFormatClear(&none);
  return SetInputFormat(none);
}

Result CodecDriver::Process(const Packet* input) {
  for (;;) {
    const Result result = codec_->ProcessPacket(codec_, input);
    // Set before the consumer is asked, so that a refusal below leaves it true.
    blocksPending_ = result == ResultOk;
    if (result == ResultNeedMoreData)
      return ResultOk;
    if (result != ResultOk)
      return result;
    // The packet is offered once; later rounds pass null to fetch the rest. For a packet that
    // yields two blocks, the codec is called three times: block, block, then ResultNeedMoreData,
    // which the caller sees as ResultOk.
    input = nullptr;
    if (consumer_ != nullptr) {
      const PacketFormat format = internal::CompletedFormat(codec_->OutputFormat);
      const Result received = consumer_->Receive(format, codec_->OutputPacket);
      if (received != ResultOk)
        return received;
    }
  }
}

}  // namespace corvana::host
