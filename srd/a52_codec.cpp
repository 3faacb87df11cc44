// The AC-3 codec node: gathers AC-3 bytes from input packets, finds the
// frames, has liba52 decode them and delivers one stereo block of 256 samples
// per channel per call.
#include "a52_codec.h"

#include <iterator>

#include "q30.h"

namespace {

// a52_syncinfo reads the first 7 bytes of a header; with fewer unread bytes
// than this the node waits for more input.
constexpr int32_t kSyncBytes = 8;
constexpr int32_t kGrowStepBytes = 2048;
constexpr int32_t kFractionBits = 30;
constexpr int32_t kBitsPerByte = 8;
constexpr int32_t kBlockBytes = A52BlockSamples * sizeof(int32_t);
constexpr sample_t kUnityLevel = 1.0f;
constexpr sample_t kNoBias = 0.0f;
constexpr uint32_t kNoAcceleration = 0;

// Channels in the stream, by the channel mode a52_syncinfo reports (flags
// AND A52_CHANNEL_MASK); the low-frequency channel (A52_LFE) adds one.
constexpr int32_t kChannelsByMode[] = {2, 1, 2, 3, 3, 4, 4, 5, 1, 1, 2};

A52Codec* AsA52(CodecNode* codec) {
  return reinterpret_cast<A52Codec*>(codec);
}

int32_t Unread(const Buffer& buffer) {
  return buffer.Filled - buffer.Cursor;
}

int32_t StreamChannels(int flags) {
  const auto mode = static_cast<size_t>(flags & A52_CHANNEL_MASK);
  const int32_t channels = mode < std::size(kChannelsByMode) ? kChannelsByMode[mode] : 0;
  return channels + ((flags & A52_LFE) != 0 ? 1 : 0);
}

void ReleaseDecoder(A52Codec* node) {
  if (node->Decoder != nullptr)
    a52_free(node->Decoder);
  node->Decoder = nullptr;
  node->SampleBuffer = nullptr;
}

Result InputFormatChanged(CodecNode* codec) {
  A52Codec* node = AsA52(codec);
  ReleaseDecoder(node);
  BufferClear(&node->InputBytes);
  if (codec->InputFormat.Kind != KindAudio)
    return ResultOk;

  PacketFormatPCM(&codec->OutputFormat, &codec->InputFormat, kFractionBits);
  codec->OutputFormat.PcmFlags = PcmPlanar;
  // An unknown count stays unknown until the first frame header.
  if (codec->OutputFormat.ChannelCount > 0)
    codec->OutputFormat.ChannelCount = A52OutputChannels;
  node->NextBlock = A52BlocksPerFrame;
  node->FrameBytes = 0;
  node->Decoder = a52_init(kNoAcceleration);
  if (node->Decoder != nullptr)
    node->SampleBuffer = a52_samples(node->Decoder);
  return ResultOk;
}

// Appends the packet's bytes. When the buffer cannot hold them the packet is
// not taken: its time is not used, and the host learns why.
Result TakeInput(A52Codec* node, const Packet* input) {
  Packet& output = node->Codec.OutputPacket;
  if (input == nullptr) {
    output.Time = TickNone;
    return ResultOk;
  }
  // Compacting moves the frame being decoded; a host that sends input before
  // the node asked for it loses the rest of that frame, not memory safety.
  node->NextBlock = A52BlocksPerFrame;
  BufferPack(&node->InputBytes, 0);
  const Result written =
      BufferWrite(&node->InputBytes, input->Planes[0], input->PlaneSize, kGrowStepBytes);
  if (written != ResultOk)
    return written;
  if (input->Time >= 0)
    output.Time = input->Time;
  return ResultOk;
}

// Decodes the next block of the current frame into OutputPacket. On failure
// the rest of the frame is dropped.
bool DeliverBlock(A52Codec* node) {
  if (a52_block(node->Decoder) != 0) {
    node->NextBlock = A52BlocksPerFrame;
    return false;
  }
  int32_t* left = node->OutputSamples[0];
  corvana::srd::ConvertToQ30(node->SampleBuffer, left, A52OutputChannels * A52BlockSamples);
  Packet& output = node->Codec.OutputPacket;
  output.Planes[0] = node->OutputSamples[0];
  output.Planes[1] = node->OutputSamples[1];
  output.PlaneSize = kBlockBytes;
  ++node->NextBlock;
  return true;
}

// What a header says goes into the input format every time; the consumer is
// told only when the output's rate or channel count changes.
void PublishHeader(A52Codec* node, int flags, int sampleRate, int bitRate) {
  CodecNode& codec = node->Codec;
  codec.InputFormat.BytesPerSecond = bitRate / kBitsPerByte;
  codec.InputFormat.SampleRate = sampleRate;
  codec.InputFormat.ChannelCount = StreamChannels(flags);
  PacketFormat& output = codec.OutputFormat;
  if (output.SampleRate == sampleRate && output.ChannelCount == A52OutputChannels)
    return;
  output.ChannelCount = A52OutputChannels;
  output.SampleRate = sampleRate;
  ConnectionUpdate(&codec.Base, OutputPin, codec.OutputTarget, codec.OutputTargetPin);
}

// Looks for a frame header at Cursor, skipping one byte per failed attempt.
bool FindHeader(A52Codec* node) {
  Buffer& input = node->InputBytes;
  while (Unread(input) >= kSyncBytes) {
    int flags = 0;
    int sampleRate = 0;
    int bitRate = 0;
    const int frameBytes = a52_syncinfo(input.Bytes + input.Cursor, &flags, &sampleRate, &bitRate);
    if (frameBytes > 0) {
      node->FrameBytes = frameBytes;
      PublishHeader(node, flags, sampleRate, bitRate);
      return true;
    }
    ++input.Cursor;
  }
  return false;
}

// Starts decoding the complete frame at Cursor. liba52 accepts every frame
// whose header it accepted when asked for stereo; should it refuse one all
// the same, the header is taken for junk and the search goes on at the next
// byte, so that a real frame inside the rejected one is still found.
void StartFrame(A52Codec* node) {
  Buffer& input = node->InputBytes;
  int flags = A52_STEREO;
  sample_t level = kUnityLevel;
  if (a52_frame(node->Decoder, input.Bytes + input.Cursor, &flags, &level, kNoBias) == 0) {
    node->NextBlock = 0;
    input.Cursor += node->FrameBytes;
  } else {
    ++input.Cursor;
  }
  node->FrameBytes = 0;
}

Result ProcessPacket(CodecNode* codec, const Packet* input) {
  A52Codec* node = AsA52(codec);
  // Without decoder the node takes no input: the host set no audio format,
  // or the decoder could not be allocated.
  if (node->Decoder == nullptr) {
    return codec->InputFormat.Kind == KindAudio ? ResultOutOfMemory : ResultInvalidData;
  }
  const Result taken = TakeInput(node, input);
  if (taken != ResultOk)
    return taken;
  for (;;) {
    if (node->NextBlock < A52BlocksPerFrame && DeliverBlock(node))
      return ResultOk;
    if (node->FrameBytes == 0 && !FindHeader(node))
      return ResultNeedMoreData;
    // The header stays found, so that the next call comes straight back here.
    if (Unread(node->InputBytes) < node->FrameBytes)
      return ResultNeedMoreData;
    StartFrame(node);
  }
}

Result Resync(CodecNode* codec) {
  A52Codec* node = AsA52(codec);
  node->FrameBytes = 0;
  node->NextBlock = A52BlocksPerFrame;
  return ResultOk;
}

}  // namespace

extern "C" Result A52CodecCreate(Node* node) {
  auto* codec = reinterpret_cast<CodecNode*>(node);
  codec->InputFormatChanged = InputFormatChanged;
  codec->Resync = Resync;
  codec->ProcessPacket = ProcessPacket;
  return ResultOk;
}
