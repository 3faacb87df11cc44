// What the format-reader fuzz targets share: the plug-in file a target
// drives, loaded once for the whole run, and a receiver that checks every
// packet it is offered.
#pragma once

#include <corvana/format.h>
#include <corvana/format_host.h>
#include <corvana/host.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace corvana::fuzz {

// Loads `fileName` from the build's bin folder, or ends the run: a target
// without its plug-in would find nothing.
inline std::unique_ptr<host::PluginFile> LoadPluginOrAbort(const char* fileName) {
  std::string error;
  auto file = host::PluginFile::Load(std::string(CORVANA_BIN_DIR "/") + fileName, &error);
  if (file == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return file;
}

// A format reader's packet receiver that reads every byte of each packet, so
// that a packet pointing outside its buffer shows, and ends the run on a
// stream without a format. With `refuseFirstOffer` it
// refuses each packet once, so that the reader has to keep it pending.
struct TouchingReceiver {
  PacketReceiver receiver;  // first: the host hands back this address
  bool refuseFirstOffer;
  bool refusedLast = false;

  static Result Receive(PacketReceiver* self, const Stream* stream, const Packet* packet) {
    auto* me = reinterpret_cast<TouchingReceiver*>(self);
    if (me->refuseFirstOffer && !me->refusedLast) {
      me->refusedLast = true;
      return ResultNotTaken;
    }
    me->refusedLast = false;
    const auto* bytes = static_cast<const volatile uint8_t*>(packet->Planes[0]);
    uint8_t sum = 0;
    for (int32_t i = 0; i < packet->PlaneSize; ++i)
      sum ^= bytes[i];
    (void)sum;
    // A packet may hold whole frames of another layout than the stream's
    // where the stream changes it (a FLAC frame of another channel count),
    // so its size is not checked against the stream's.
    if (stream->Format.ChannelCount <= 0 || stream->Format.SampleRate <= 0)
      std::abort();
    return ResultOk;
  }
};

// Drives an opened reader as the player does: every packet to the end, then
// seeks by time, by byte position and back to the start, each followed by a
// few packets.
inline void PlayAndSeek(host::FormatSession& session, int32_t seekTime, int32_t seekPosition) {
  constexpr int kRequestsAfterSeek = 4;
  session.Play();
  for (const auto& [time, position] :
       {std::pair{seekTime, int32_t{-1}}, std::pair{int32_t{-1}, seekPosition},
        std::pair{int32_t{0}, int32_t{0}}}) {
    session.Seek(time, position);
    for (int request = 0; request < kRequestsAfterSeek; ++request)
      session.Request();
  }
}

}  // namespace corvana::fuzz
