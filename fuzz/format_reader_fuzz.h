// A format reader as the host drives it, on arbitrary file bytes in memory:
// open, every packet to the end, then seeks by time and by byte position,
// each followed by a few packets.
//
// Input: [flags] [seek time: int32] [seek position: int32] [file bytes...]
// Flags: bit 0 set hides the size (FileSize -1); bit 1 set refuses the first
// offer of every packet (the reader keeps it pending); bit 2 set asks for
// 32-bit packets.
#pragma once

#include <corvana/format_host.h>
#include <corvana/host.h>

#include <cstdlib>

#include "fuzz_host.h"
#include "fuzz_input.h"

namespace corvana::fuzz {

inline void DriveFormatReader(ClassId readerClass, const uint8_t* data, size_t size) {
  constexpr int32_t kDeepPacketBits = 32;
  FuzzInput input(data, size);
  const auto flags = input.Take<uint8_t>();
  const auto seekTime = input.Take<int32_t>();
  const auto seekPosition = input.Take<int32_t>();
  const auto file = input.Rest();

  std::string error;
  auto session = host::FormatSession::Create(readerClass, &error);
  if (session == nullptr)
    std::abort();
  if ((flags & 4) != 0) {
    Node* node = &session->Reader()->Base;
    node->Set(node, FormatPropertyPacketBits, &kDeepPacketBits, sizeof kDeepPacketBits);
  }
  session->AttachMemory(file, /*sizeKnown=*/(flags & 1) == 0);
  TouchingReceiver receiver{{TouchingReceiver::Receive}, (flags & 2) != 0};
  session->Connect(&receiver.receiver);
  host::CommentCollector comments;
  session->SetCommentTarget(comments.AsNode(), 1);
  if (session->Open() != ResultOk || session->PlayedStream() == nullptr)
    return;
  PlayAndSeek(*session, seekTime, seekPosition);
}

}  // namespace corvana::fuzz
