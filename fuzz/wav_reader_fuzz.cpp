// The WAV and AIFF reader as the host drives it, on arbitrary file bytes in
// memory: open, every packet to the end, then seeks by time and by byte
// position, each followed by a few packets.
//
// Input: [flags] [seek time: int32] [seek position: int32] [file bytes...]
// Flags: bit 0 set hides the size (FileSize -1); bit 1 set refuses the first
// offer of every packet (the reader keeps it pending); bit 2 set reads AIFF
// instead of WAV; bit 3 set asks for 32-bit packets.
#include <corvana/format_host.h>
#include <corvana/host.h>

#include <cstdlib>

#include "fuzz_host.h"
#include "fuzz_input.h"

using namespace corvana;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto plugin = fuzz::LoadPluginOrAbort("wav.plg");
  (void)plugin;

  fuzz::FuzzInput input(data, size);
  const auto flags = input.Take<uint8_t>();
  const auto seekTime = input.Take<int32_t>();
  const auto seekPosition = input.Take<int32_t>();
  const auto file = input.Rest();

  std::string error;
  auto session = host::FormatSession::Create(
      (flags & 4) != 0 ? ClassIdMsbFirst("AIFF") : ClassIdMsbFirst("WAVE"), &error);
  if (session == nullptr)
    std::abort();
  if ((flags & 8) != 0) {
    const int32_t bits = 32;
    Node* node = &session->Reader()->Base;
    if (node->Set(node, FormatPropertyPacketBits, &bits, sizeof bits) != ResultOk)
      std::abort();
  }
  session->AttachMemory(file, /*sizeKnown=*/(flags & 1) == 0);
  fuzz::TouchingReceiver receiver{{fuzz::TouchingReceiver::Receive}, (flags & 2) != 0};
  session->Connect(&receiver.receiver);
  if (session->Open() != ResultOk || session->PlayedStream() == nullptr)
    return 0;
  fuzz::PlayAndSeek(*session, seekTime, seekPosition);
  return 0;
}
