// FLAC and MP3 decoding through their format-reader nodes.
#include <corvana/format_host.h>
#include <corvana/node.h>

#include "decoding.h"

namespace corvana::bench {
namespace {

// Receives the node's packets, totalling their bytes and keeping them when an output is given. The
// total becomes a frame count only after playing, when the stream's format is at hand.
struct PacketCounter {
  PacketReceiver receiver;  // first: the host hands back this address
  std::vector<uint8_t>* output;
  int64_t bytes;

  static Result Receive(PacketReceiver* self, const Stream*, const Packet* packet) {
    // The cast holds because receiver is the first member, so both share one address.
    auto* counter = reinterpret_cast<PacketCounter*>(self);
    // Interleaved samples all lie in the first plane.
    KeepBytes(counter->output, packet->Planes[0], static_cast<size_t>(packet->PlaneSize));
    counter->bytes += packet->PlaneSize;
    return ResultOk;
  }
};

// Every packet of the node of `readerClass` over `stream`, read from memory.
Decoded DecodeWithReaderNode(ClassId readerClass, std::span<const uint8_t> stream,
                             std::vector<uint8_t>* output) {
  std::string error;
  std::unique_ptr<host::FormatSession> session = host::FormatSession::Create(readerClass, &error);
  if (session == nullptr)
    return Decoded::Failed(error);
  session->AttachMemory(stream, /*sizeKnown=*/true);
  PacketCounter counter{{PacketCounter::Receive}, output, 0};
  session->Connect(&counter.receiver);
  // A successful Open may still leave no played stream, and the format is read through that
  // pointer below.
  if (session->Open() != ResultOk || session->PlayedStream() == nullptr)
    return Decoded::Failed("the reader cannot open the stream");
  const Result played = session->Play();
  // Reaching the end is the one good outcome; even ResultOk is treated as a failure here.
  if (played != ResultEndOfStream)
    return Decoded::Failed("the reader stopped with result " + std::to_string(played));
  const PacketFormat& format = session->PlayedStream()->Format;
  Decoded decoded;
  decoded.ok = true;
  // BlockAlign is the bytes of one sample across the channels: at 4 for 16-bit stereo, 4608 bytes
  // make 1152 frames.
  decoded.frames = counter.bytes / format.BlockAlign;
  decoded.sampleRate = format.SampleRate;
  return decoded;
}

}  // namespace

Decoded DecodeFlacWithNode(std::span<const uint8_t> stream, std::vector<uint8_t>* output) {
  return DecodeWithReaderNode(ClassIdMsbFirst("FLAC"), stream, output);
}

Decoded DecodeMp3WithNode(std::span<const uint8_t> stream, std::vector<uint8_t>* output) {
  return DecodeWithReaderNode(ClassIdMsbFirst("MP3_"), stream, output);
}

}  // namespace corvana::bench
