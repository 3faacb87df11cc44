// The host's side of codec nodes: the codec base record.
#include "host_internal.h"

namespace corvana::host::internal {

void SetUpCodecNode(Node* node) {
  auto* codec = reinterpret_cast<CodecNode*>(node);
  codec->OutputPacket.Time = TickNone;
}

// A codec frees its memory when told its input is gone: a non-audio format.
void TearDownCodecNode(Node* node) {
  auto* codec = reinterpret_cast<CodecNode*>(node);
  if (codec->InputFormatChanged == nullptr) return;
  PacketFormatClear(&codec->InputFormat);
  codec->InputFormatChanged(codec);
}

}  // namespace corvana::host::internal
