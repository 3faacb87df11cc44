// The FLAC reader as the host drives it, on arbitrary file bytes in memory:
// open, every packet to the end, then seeks by time and by byte position,
// each followed by a few packets.
//
// Input: [flags] [seek time: int32] [seek position: int32] [file bytes...]
// Flags: bit 0 set hides the size (FileSize -1); bit 1 set refuses the first
// offer of every packet (the reader keeps it pending).
#include <corvana/format_host.h>
#include <corvana/host.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_host.h"
#include "fuzz_input.h"

using namespace corvana;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto plugin = fuzz::LoadPluginOrAbort("flac.plg");
  (void)plugin;

  fuzz::FuzzInput input(data, size);
  const auto flags = input.Take<uint8_t>();
  const auto seekTime = input.Take<int32_t>();
  const auto seekPosition = input.Take<int32_t>();
  const auto file = input.Rest();

  std::string error;
  auto session = host::FormatSession::Create(ClassIdMsbFirst("FLAC"), &error);
  if (session == nullptr)
    std::abort();
  session->AttachMemory(file, /*sizeKnown=*/(flags & 1) == 0);
  fuzz::CheckingReceiver receiver{{fuzz::CheckingReceiver::Receive}, (flags & 2) != 0};
  session->Connect(&receiver.receiver);
  host::CommentCollector comments;
  session->SetCommentTarget(comments.AsNode(), 1);
  if (session->Open() != ResultOk || session->PlayedStream() == nullptr)
    return 0;
  fuzz::PlayAndSeek(*session, seekTime, seekPosition);
  return 0;
}
