// The floor for Ogg Vorbis and Opus decoding: the plainest loop on the
// library (libvorbisfile's ov_read, libopusfile's op_read without dithering,
// the file read by the library itself), beside the reader node as the player
// drives it (ogg.plg through the host, the file through the host's input with
// read-ahead), so that timing the two shows what the node and the host add.
// Both write the same interleaved 16-bit PCM to standard output (channels as
// the file orders them; the benchmark's files are stereo, which both orders
// share).
//
// Usage: ogg_floor [--node] FILE.ogg|FILE.opus
#include <corvana/format_host.h>
#include <corvana/host.h>
#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kOutputBufferBytes = 64 * 1024;
// 120 ms of stereo at 48 kHz: libopusfile's recommended least.
constexpr int kPcmValues = 5760 * 2;

bool IsOpus(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(64, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return head.find("OpusHead") != std::string::npos;
}

int DecodeVorbis(const char* path) {
  OggVorbis_File file;
  if (ov_fopen(path, &file) != 0)
    return 1;
  char pcm[kPcmValues * sizeof(int16_t)];
  int link = 0;
  long got = 0;
  while ((got = ov_read(&file, pcm, sizeof pcm, 0, 2, 1, &link)) != 0) {
    if (got > 0)
      std::fwrite(pcm, 1, static_cast<size_t>(got), stdout);
  }
  ov_clear(&file);
  return 0;
}

int DecodeOpus(const char* path) {
  OggOpusFile* file = op_open_file(path, nullptr);
  if (file == nullptr)
    return 1;
  op_set_dither_enabled(file, 0);
  opus_int16 pcm[kPcmValues];
  int got = 0;
  while ((got = op_read(file, pcm, kPcmValues, nullptr)) != 0) {
    if (got > 0)
      std::fwrite(pcm, sizeof(opus_int16), static_cast<size_t>(got * op_channel_count(file, -1)),
                  stdout);
  }
  op_free(file);
  return 0;
}

struct StdoutWriter {
  PacketReceiver receiver;  // first: the host hands back this address

  static Result Receive(PacketReceiver*, const Stream*, const Packet* packet) {
    std::fwrite(packet->Planes[0], 1, static_cast<size_t>(packet->PlaneSize), stdout);
    return ResultOk;
  }
};

int DecodeWithNode(const char* path) {
  using namespace corvana;
  std::string error;
  const auto plugin = host::PluginFile::Load(CORVANA_BIN_DIR "/ogg.plg", &error);
  const ClassId readerClass = IsOpus(path) ? ClassIdMsbFirst("OPUS") : ClassIdMsbFirst("VORB");
  auto session = plugin != nullptr ? host::FormatSession::Create(readerClass, &error) : nullptr;
  if (session == nullptr || !session->AttachFile(path, &error)) {
    std::fprintf(stderr, "ogg_floor: %s\n", error.c_str());
    return 1;
  }
  StdoutWriter writer{{StdoutWriter::Receive}};
  session->Connect(&writer.receiver);
  if (session->Open() != ResultOk || session->PlayedStream() == nullptr)
    return 1;
  const Result end = session->Play();
  session.reset();
  return end == ResultEndOfStream ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool node = argc == 3 && std::strcmp(argv[1], "--node") == 0;
  if (argc != 2 && !node) {
    std::fprintf(stderr, "usage: ogg_floor [--node] FILE.ogg|FILE.opus\n");
    return 2;
  }
  static char output[kOutputBufferBytes];
  std::setvbuf(stdout, output, _IOFBF, sizeof output);
  const char* path = argv[argc - 1];
  if (node)
    return DecodeWithNode(path);
  return IsOpus(path) ? DecodeOpus(path) : DecodeVorbis(path);
}
