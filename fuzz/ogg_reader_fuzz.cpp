// The Ogg Vorbis and Opus readers as the host drives them, on arbitrary file
// bytes in memory: open, every packet to the end, then seeks by time and by
// byte position, each followed by a few packets.
//
// Input: [flags] [seek time: int32] [seek position: int32] [file bytes...]
// Flags: bit 0 set hides the size (FileSize -1: read once, no seeking); bit 1
// set refuses the first offer of every packet (the reader keeps it pending);
// bit 2 selects the Opus reader, clear the Vorbis one; bit 3 asks for 32-bit
// packets.
#include <corvana/format_host.h>
#include <corvana/host.h>

#include <cstdlib>

#include "fuzz_host.h"
#include "fuzz_input.h"

namespace {

using namespace corvana;

constexpr int kRequestsAfterSeek = 4;

struct Receiver {
  PacketReceiver receiver;  // first: the host hands back this address
  bool refuseFirstOffer;
  bool refusedLast = false;

  static Result Receive(PacketReceiver* self, const Stream* stream, const Packet* packet) {
    auto* me = reinterpret_cast<Receiver*>(self);
    if (me->refuseFirstOffer && !me->refusedLast) {
      me->refusedLast = true;
      return ResultNotTaken;
    }
    me->refusedLast = false;
    // Touch every byte, so a packet pointing outside its buffer shows.
    const auto* bytes = static_cast<const volatile uint8_t*>(packet->Planes[0]);
    uint8_t sum = 0;
    for (int32_t i = 0; i < packet->PlaneSize; ++i)
      sum ^= bytes[i];
    (void)sum;
    if (stream->Format.ChannelCount <= 0 || stream->Format.SampleRate <= 0 ||
        packet->PlaneSize % stream->Format.BlockAlign != 0)
      std::abort();
    return ResultOk;
  }
};

}  // namespace

// libvorbisfile 1.3.7 and libopusfile 0.12 themselves leak a few bytes when
// they refuse some malformed headers (ov_fopen and op_open_file alone do, on
// the same bytes; fuzz/regressions/ogg_reader keeps both inputs). That the
// reader frees what it opens shows in its tests under the sanitizers, which
// suppress nothing.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvorbisfile.so\nleak:libopusfile.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto plugin = fuzz::LoadPluginOrAbort("ogg.plg");
  (void)plugin;

  fuzz::FuzzInput input(data, size);
  const auto flags = input.Take<uint8_t>();
  const auto seekTime = input.Take<int32_t>();
  const auto seekPosition = input.Take<int32_t>();
  const auto file = input.Rest();

  std::string error;
  const ClassId readerClass = (flags & 4) != 0 ? ClassIdMsbFirst("OPUS") : ClassIdMsbFirst("VORB");
  auto session = host::FormatSession::Create(readerClass, &error);
  if (session == nullptr)
    std::abort();
  if ((flags & 8) != 0) {
    Node* node = &session->Reader()->Base;
    const int32_t bits = 32;
    node->Set(node, FormatPropertyPacketBits, &bits, sizeof bits);
  }
  session->AttachMemory(file, /*sizeKnown=*/(flags & 1) == 0);
  Receiver receiver{{Receiver::Receive}, (flags & 2) != 0};
  session->Connect(&receiver.receiver);
  host::CommentCollector comments;
  session->SetCommentTarget(comments.AsNode(), 1);
  if (session->Open() != ResultOk || session->PlayedStream() == nullptr)
    return 0;
  session->Play();
  for (const auto& [time, position] :
       {std::pair{seekTime, int32_t{-1}}, std::pair{int32_t{-1}, seekPosition},
        std::pair{int32_t{0}, int32_t{0}}}) {
    session->Seek(time, position);
    for (int request = 0; request < kRequestsAfterSeek; ++request)
      session->Request();
  }
  return 0;
}
