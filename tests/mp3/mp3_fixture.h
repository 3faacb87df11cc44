// MP3 files made for the tests with lame from signals the tests know, the
// samples mpg123 decodes from them, tags built byte by byte, and a session on
// mp3.plg over such a file.
#pragma once

#include <corvana/format_host.h>
#include <corvana/host.h>

#include <mp3_reader.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvana::test {

struct Mp3Source {
  int channels = 2;
  int rate = 44100;
  size_t frames = 44100;             // samples per channel
  std::vector<std::string> options;  // lame's, e.g. {"-b", "64"}
};

// A tone sweeping in each channel, `frames` long, interleaved.
std::vector<int16_t> SourceSamples(const Mp3Source& source);
// The source encoded by lame, with its Info frame (encoder delay and
// padding) as lame writes it.
std::vector<uint8_t> EncodeMp3(const Mp3Source& source);
// mpg123 -s on `file`: its 16-bit samples, interleaved.
std::vector<int16_t> DecodeWithMpg123(const std::vector<uint8_t>& file);
// True when `actual` is the start of `reference` (all of it, when as long),
// sample for sample. In a cross build mpg123 decodes on the build machine and
// the reader on the target's libmpg123, whose synthesis may round a sample
// one step apart.
bool MatchesMpg123(const std::vector<int16_t>& actual, const std::vector<int16_t>& reference);

// An ID3v2.3 tag of text frames ("TIT2", "value"; ISO-8859-1) and user text
// frames ("TXXX", "description", "value").
struct Id3v2Frame {
  std::string id;
  std::string description;  // TXXX only
  std::string value;
};
std::vector<uint8_t> Id3v2Tag(const std::vector<Id3v2Frame>& frames);
// An ID3v1.1 tag.
std::vector<uint8_t> Id3v1Tag(const std::string& title, const std::string& artist,
                              const std::string& album, const std::string& year, uint8_t track,
                              uint8_t genre);
// An APEv2 tag with header and footer holding `items` ("Key", "value"); with
// `statedSizeBytes` set the footer states that size instead of its own.
std::vector<uint8_t> ApeTag(const std::vector<std::pair<std::string, std::string>>& items,
                            int64_t statedSizeBytes = -1);

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts);

// Offsets of the MPEG frame headers in `file`, found by walking from the
// first frame after any ID3v2 tag (the Info frame included).
std::vector<size_t> FrameOffsets(const std::vector<uint8_t>& file);

// mp3.plg loaded once for the whole test program.
void LoadMp3Plugin();

// An MP3 reader node over `file` (kept alive by the session), with a packet
// collector and a comment collector connected.
struct Mp3Session {
  explicit Mp3Session(std::vector<uint8_t> file, bool sizeKnown = true, int32_t packetBits = 16);
  int64_t Property64(int32_t property) const;
  int32_t Property32(int32_t property) const;
  // Every sample the collector took, in order (16-bit packets).
  std::vector<int16_t> Delivered() const;
  // The comments handed on, as UTF-8.
  std::vector<std::string> Comments() const;

  std::vector<uint8_t> bytes;
  host::PacketCollector collector;
  host::CommentCollector comments;
  std::unique_ptr<host::FormatSession> session;
};

// Where `actual` first differs from `expected`, in a sample or in length: the
// index, or -1 when nowhere.
int64_t FirstDifference(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected);

}  // namespace corvana::test
