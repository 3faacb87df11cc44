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

#include <dlfcn.h>

#include <cstdlib>

#include "fuzz_host.h"
#include "fuzz_input.h"

using namespace corvana;

// libvorbisfile 1.3.7 and libopusfile 0.12 themselves leak on some malformed
// streams (ov_fopen and op_open_file alone do, on the same bytes; the inputs
// are kept in fuzz/regressions/ogg_reader). What libvorbisfile leaks was
// allocated by libvorbis, and the stack seen ends there. That the reader frees
// what it opens shows in its tests under the sanitizers, which suppress
// nothing.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvorbisfile.so\nleak:libvorbis.so\nleak:libopusfile.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto plugin = fuzz::LoadPluginOrAbort("ogg.plg");
  // Kept mapped, with its libraries, when the host unloads it at the end, so
  // that a leak found then is still named after the library it came from,
  // which the suppressions above go by.
  static void* const pinned =
      dlopen(CORVANA_BIN_DIR "/ogg.plg", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  (void)plugin;
  (void)pinned;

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
  fuzz::TouchingReceiver receiver{{fuzz::TouchingReceiver::Receive}, (flags & 2) != 0};
  session->Connect(&receiver.receiver);
  host::CommentCollector comments;
  session->SetCommentTarget(comments.AsNode(), 1);
  if (session->Open() != ResultOk || session->PlayedStream() == nullptr)
    return 0;
  fuzz::PlayAndSeek(*session, seekTime, seekPosition);
  return 0;
}
