// FLAC streams made for the tests with libFLAC's encoder, edits of their
// metadata, and a session on flac.plg over such a stream.
#pragma once

#include <corvana/format_host.h>
#include <corvana/host.h>

#include <flac_reader.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvana::test {

struct FlacSource {
  uint32_t channels = 2;
  uint32_t bits = 16;
  uint32_t rate = 44100;
  uint32_t blockSize = 4096;
  std::vector<int32_t> samples;       // interleaved
  std::vector<std::string> comments;  // "NAME=value", in file order
  // false: the encoder cannot seek back, so STREAMINFO keeps a total of 0.
  bool totalKnown = true;
};

// Encodes `source` into a whole FLAC file.
std::vector<uint8_t> EncodeFlac(const FlacSource& source);
// Encodes `source` into the file `path`, its folder made when missing, and
// gives back `path`.
std::string WriteFlac(const std::string& path, const FlacSource& source);

// `frames` samples per channel of white noise over the whole range of `bits`
// (barely compressible), reproducible from `seed`.
std::vector<int32_t> Noise(uint32_t channels, uint32_t bits, size_t frames, uint32_t seed = 1);
// A quiet signal that compresses well: cheap to encode in large amounts.
std::vector<int32_t> Quiet(uint32_t channels, size_t frames);

// Metadata block types as stored in the file.
enum : uint8_t { kStreamInfoBlock = 0, kPaddingBlock = 1, kVorbisCommentBlock = 4 };

// Offset of the first frame: just past the last metadata block.
size_t FirstFrameOffset(const std::vector<uint8_t>& file);
// The file without its metadata blocks of `type`.
std::vector<uint8_t> WithoutBlocks(const std::vector<uint8_t>& file, uint8_t type);
// The file grown to exactly `sizeBytes` by a padding block after STREAMINFO.
std::vector<uint8_t> PaddedTo(const std::vector<uint8_t>& file, size_t sizeBytes);
// The file with STREAMINFO's block sizes or channel count rewritten.
std::vector<uint8_t> WithBlockSizes(const std::vector<uint8_t>& file, uint16_t min, uint16_t max);
std::vector<uint8_t> WithChannels(const std::vector<uint8_t>& file, uint32_t channels);
// The file with STREAMINFO's sample rate, total of samples or depth rewritten.
std::vector<uint8_t> WithSampleRate(const std::vector<uint8_t>& file, uint32_t rate);
std::vector<uint8_t> WithTotalSamples(const std::vector<uint8_t>& file, uint64_t total);
std::vector<uint8_t> WithBitsPerSample(const std::vector<uint8_t>& file, uint32_t bits);

// The frames of `file` without the signature and metadata before them: a
// stream cut from a longer one at a frame boundary.
std::vector<uint8_t> FramesOf(const std::vector<uint8_t>& file);
// The metadata of `file` followed by `frames`.
std::vector<uint8_t> WithFrames(const std::vector<uint8_t>& file,
                                const std::vector<uint8_t>& frames);
// One frame of `samples` (interleaved, 16-bit, of `channels` channels coded
// apart) at 44100 Hz, stored verbatim and numbered by its first sample, as
// a stream of variable block sizes is: any block from 1 to 65536 samples,
// one more than an encoder makes or STREAMINFO can state.
std::vector<uint8_t> VerbatimFrame(uint64_t firstSample, uint32_t channels,
                                   const std::vector<int32_t>& samples);
// A stereo file of such frames, one for each of `blockSizes` in turn, over
// `samples`; STREAMINFO states blocks of 16 to 65535 samples and the total.
std::vector<uint8_t> VerbatimFile(const std::vector<int32_t>& samples,
                                  const std::vector<uint32_t>& blockSizes);

// What the reader must deliver for `samples` of `bits`: the 16 most
// significant bits of each.
std::vector<int16_t> Expected16(const std::vector<int32_t>& samples, uint32_t bits);
// Samples [first, first + count) of every channel, as delivered.
std::vector<int16_t> Slice(const std::vector<int16_t>& samples, uint32_t channels, size_t first,
                           size_t count);
std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes);

// flac.plg loaded once for the whole test program.
void LoadFlacPlugin();

// A FLAC reader node over `file` (kept alive by the session), with a packet
// collector connected.
struct FlacSession {
  explicit FlacSession(std::vector<uint8_t> file, bool sizeKnown = true,
                       const host::InputOptions& options = {});
  FlacReader& Reader() const { return *reinterpret_cast<FlacReader*>(session->Reader()); }
  Stream* PlayedStream() const { return session->PlayedStream(); }
  // One ReadPacket straight into the node: no read-ahead around it.
  Result ReadPacketOnly() const;
  // Every sample the collector took, in order.
  std::vector<int16_t> Delivered() const;

  std::vector<uint8_t> bytes;
  host::PacketCollector collector;
  std::unique_ptr<host::FormatSession> session;
};

}  // namespace corvana::test
