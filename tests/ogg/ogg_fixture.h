// Ogg Vorbis and Opus files made for the tests with oggenc and opusenc, the
// reference decoders' samples for them (oggdec, opusdec), edits of their
// pages, and a session on ogg.plg over such a file, from memory or a pipe.
#pragma once

#include <corvana/format_host.h>
#include <corvana/host.h>

#include <ogg_reader.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvana::test {

enum class Codec { Vorbis, Opus };

ClassId ClassOf(Codec codec);
const char* NameOf(Codec codec);
// The rate the codec's decoder delivers for a source of `sourceRate`.
int32_t DecodedRate(Codec codec, int32_t sourceRate);

struct Pcm {
  int32_t channels = 2;
  int32_t rate = 44100;
  std::vector<int16_t> samples;  // interleaved, WAV channel order
  size_t Frames() const { return samples.size() / static_cast<size_t>(channels); }
};

// `frames` sample frames in which channel c is a sine of `frequencies[c]`
// (a default set when empty) at about a quarter of full scale, with a little
// reproducible noise, so that every channel is told apart by its frequency.
Pcm Tones(int32_t channels, int32_t rate, size_t frames, std::vector<double> frequencies = {});

// Encodes `source` (written as a WAV file, which both encoders map to the
// codec's channel order) with the codec's encoder and `options`.
std::vector<uint8_t> Encode(Codec codec, const Pcm& source,
                            const std::vector<std::string>& options = {});
// What `oggdec -R` or `opusdec --no-dither --rate 48000` delivers for `file`:
// 16-bit interleaved samples in the codec's own (Vorbis) channel order.
std::vector<int16_t> ReferenceDecode(Codec codec, const std::vector<uint8_t>& file);
// Samples in Vorbis channel order put in WAV order.
std::vector<int16_t> VorbisToWavOrder(const std::vector<int16_t>& samples, int32_t channels);

// Signal to noise ratio in dB of `decoded` against `reference` (equal lengths).
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded);
// Root mean square of channel `channel`.
double Rms(const std::vector<int16_t>& samples, int32_t channels, int32_t channel);
// Of `candidates`, the frequency with the most energy in channel `channel`.
double LoudestFrequency(const std::vector<int16_t>& samples, int32_t channels, int32_t channel,
                        int32_t rate, const std::vector<double>& candidates);

// Offsets of the file's pages, in order.
std::vector<size_t> PageOffsets(const std::vector<uint8_t>& file);
// The Opus file with the output gain of its identification header set to
// `gainQ8` (dB in Q7.8) and the page's checksum made right again.
std::vector<uint8_t> WithOutputGain(const std::vector<uint8_t>& file, int16_t gainQ8);

std::vector<int16_t> Slice(const std::vector<int16_t>& samples, int32_t channels, size_t first,
                           size_t count);

// How the session's node gets the file.
enum class Input {
  Memory,  // size known: the input seeks
  Pipe,    // a pipe written by another thread: read once, size unknown
};
const char* NameOf(Input input);

// A reader node of `codec`'s class over `file`, with a packet collector and
// a comment collector connected.
class OggSession {
 public:
  OggSession(Codec codec, std::vector<uint8_t> file, Input input = Input::Memory,
             int32_t packetBits = 16);
  ~OggSession();
  OggSession(const OggSession&) = delete;
  OggSession& operator=(const OggSession&) = delete;

  host::FormatSession& Host() const { return *session_; }
  OggReader& Reader() const { return *reinterpret_cast<OggReader*>(session_->Reader()); }
  template <typename Value = int64_t>
  Value Property(int32_t property) const {
    Node* node = &session_->Reader()->Base;
    Value value{};
    EXPECT_EQ(node->Get(node, property, &value, sizeof value), ResultOk) << property;
    return value;
  }
  // Every sample the collector took since the last Clear, in order.
  std::vector<int16_t> Delivered() const;
  std::vector<int32_t> DeliveredDeep() const;
  // The texts the node handed to its comment target.
  std::vector<std::string> Comments() const;
  host::PacketCollector& Collector() { return collector_; }

 private:
  std::vector<uint8_t> bytes_;
  host::PacketCollector collector_;
  host::CommentCollector comments_;
  std::unique_ptr<host::FormatSession> session_;
  int pipeEnds_[2] = {-1, -1};
  std::thread writer_;
};

}  // namespace corvana::test
