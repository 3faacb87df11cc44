// The host's side of codec nodes: the codec base record and the services a
// codec calls (output format, telling the consumer of a change).
#include "host_internal.h"

namespace corvana::host::internal {

void SetUpCodecNode(Node* node) {
  auto* codec = reinterpret_cast<CodecNode*>(node);
  codec->OutputPacket.Time = TickNone;
}

// A codec frees its memory when told its input is gone: a non-audio format.
void TearDownCodecNode(Node* node) {
  auto* codec = reinterpret_cast<CodecNode*>(node);
  if (codec->InputFormatChanged == nullptr)
    return;
  PacketFormatClear(&codec->InputFormat);
  codec->InputFormatChanged(codec);
}

CodecNode* AsCodecNode(Node* node) {
  if (node == nullptr)
    return nullptr;
  const auto* base = static_cast<const BaseClass*>(node->HostContext);
  return base != nullptr && base->id == CodecClass ? reinterpret_cast<CodecNode*>(node) : nullptr;
}

PacketFormat CompletedFormat(const PacketFormat& format) {
  PacketFormat completed = format;
  PacketFormatDefault(&completed);
  return completed;
}

}  // namespace corvana::host::internal

namespace {
constexpr int32_t kStoredSampleBits = 32;
}  // namespace

extern "C" {

// BytesPerSecond and BlockAlign are left 0: they follow from the other fields
// (PacketFormatDefault), and a codec that later changes the rate or the
// planar flag would otherwise leave them stale.
void PacketFormatPCM(PacketFormat* output, const PacketFormat* input, int32_t fractionBits) {
  const int32_t channelCount = input->ChannelCount;
  const int32_t sampleRate = input->SampleRate;
  PacketFormatClear(output);
  output->Kind = KindAudio;
  output->Encoding = EncodingPcm;
  output->ChannelCount = channelCount;
  output->SampleRate = sampleRate;
  output->SampleBits = kStoredSampleBits;
  output->FractionBits = fractionBits;
}

// The consumer is told through its Set, with its input pin as the property
// and the codec's output format, completed, as the value.
Result ConnectionUpdate(Node* node, int32_t pin, Node* target, int32_t targetPin) {
  using namespace corvana::host::internal;
  const CodecNode* codec = AsCodecNode(node);
  if (codec == nullptr || pin != OutputPin)
    return ResultInvalidData;
  if (target == nullptr)
    return ResultOk;
  if (target->Set == nullptr)
    return ResultInvalidData;
  const PacketFormat format = CompletedFormat(codec->OutputFormat);
  return target->Set(target, targetPin, &format, sizeof format);
}

}  // extern "C"
