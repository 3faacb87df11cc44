// The formats table: each row recognises its own inputs and nothing else, a
// file and a pipe of the same bytes are told alike, an ID3v2 tag before a
// stream is passed over (in bounded memory on a pipe), every list shown to a
// user is the table's, and the engine's reading of an AC-3 frame header is
// liba52's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "flac_fixture.h"
#include "playback/player.h"
#include "sources/formats.h"
#include "wav_fixture.h"

extern "C" {
#include <a52dec/a52.h>
}

namespace corvana::player {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Head(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  bytes.resize(std::min(bytes.size(), kInputKindProbeBytes));
  return bytes;
}

std::vector<uint8_t> SmallFlac() {
  test::FlacSource source;
  source.samples = test::Noise(2, 16, 4096);
  return test::EncodeFlac(source);
}

// MPEG 1 layer III frames of 128 kbit/s at 44100 Hz (417 bytes each).
std::vector<uint8_t> MpegFrames(int frames) {
  constexpr size_t kFrameBytes = 417;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < frames; ++i) {
    const size_t at = bytes.size();
    bytes.resize(at + kFrameBytes, 0x55);
    bytes[at] = 0xFF;
    bytes[at + 1] = 0xFB;
    bytes[at + 2] = 0x90;
    bytes[at + 3] = 0x64;
  }
  return bytes;
}

// An Ogg stream's first page holding the start of `packet`.
std::vector<uint8_t> OggFirstPage(const std::string& packet) {
  std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, 0x02};
  page.resize(26, 0);
  page.push_back(1);  // one segment
  page.push_back(static_cast<uint8_t>(packet.size()));
  page.insert(page.end(), packet.begin(), packet.end());
  return page;
}

// The header of an ID3v2.4 tag of `bodyBytes` bytes.
std::vector<uint8_t> Id3v2Header(size_t bodyBytes) {
  std::vector<uint8_t> header = {'I', 'D', '3', 4, 0, 0};
  for (const int shift : {21, 14, 7, 0})
    header.push_back(static_cast<uint8_t>((bodyBytes >> shift) & 0x7F));
  return header;
}

// An ID3v2.4 tag of `bodyBytes` bytes of padding.
std::vector<uint8_t> Id3v2Tag(size_t bodyBytes) {
  std::vector<uint8_t> tag = Id3v2Header(bodyBytes);
  tag.resize(tag.size() + bodyBytes, 0);
  return tag;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<uint8_t> SoundFile(test::SoundContainer container) {
  return test::MakeSoundFile({.container = container, .frames = 64}).bytes;
}

TEST(FormatsTable, EachRowRecognisesItsInputsAndNoOther) {
  const std::string ac3Folder = CORVANA_SOURCE_DIR "/tests/srd/data/";
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  const std::vector<uint8_t> lone = {0x0B, 0x77, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::vector<uint8_t> oneAc3Frame = Head(ac3Folder + "stereo_48k.ac3");
  oneAc3Frame.resize(512);
  std::vector<uint8_t> mpegThenOther = MpegFrames(2);
  mpegThenOther[417 + 1] = 0xF3;  // the second header is of MPEG 2
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    InputKind kind;
    bool wholeInput = true;  // the head is all there is
  };
  const Case cases[] = {
      {"FLAC made by libFLAC", SmallFlac(), InputKind::Flac},
      {"AC-3 stereo at 48 kHz", Head(ac3Folder + "stereo_48k.ac3"), InputKind::Ac3},
      {"AC-3 5.1", Head(ac3Folder + "surround51_48k.ac3"), InputKind::Ac3},
      {"AC-3 after junk", Head(ac3Folder + "junk_first.ac3"), InputKind::Ac3},
      {"WAV", SoundFile(test::SoundContainer::Wav), InputKind::Wav},
      {"extensible WAV", SoundFile(test::SoundContainer::WavExtensible), InputKind::Wav},
      {"RF64", SoundFile(test::SoundContainer::Rf64), InputKind::Wav},
      {"AIFF", SoundFile(test::SoundContainer::Aiff), InputKind::Aiff},
      {"AIFC", SoundFile(test::SoundContainer::AifcSowt), InputKind::Aiff},
      {"Ogg Vorbis", OggFirstPage(std::string("\x01vorbis", 7) + "...."), InputKind::Vorbis},
      {"Ogg Opus", OggFirstPage("OpusHead...."), InputKind::Opus},
      {"MPEG audio", MpegFrames(3), InputKind::Mp3},
      {"MPEG audio after junk", Joined({1, 2, 3, 0xFF}, MpegFrames(3)), InputKind::Mp3},
      {"one MPEG frame and the end", MpegFrames(1), InputKind::Mp3},
      {"one MPEG frame, the input going on", MpegFrames(1), InputKind::Unknown, false},
      {"one AC-3 frame, the input going on", oneAc3Frame, InputKind::Unknown, false},
      {"an MPEG header, then one of another stream", mpegThenOther, InputKind::Unknown},
      {"an Ogg stream of another codec", OggFirstPage("\x80theora...."), InputKind::Unknown},
      {"RIFF of another kind",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
       InputKind::Unknown},
      {"text", text, InputKind::Unknown},
      {"a lone AC-3 sync word", lone, InputKind::Unknown},
      {"nothing", {}, InputKind::Unknown},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    ASSERT_FALSE(each.head.empty() && each.kind != InputKind::Unknown);
    const Probe probe{each.head, false, each.wholeInput};
    const InputFormat* found = RecogniseFormat(probe);
    EXPECT_EQ(found != nullptr ? found->kind : InputKind::Unknown, each.kind);
    int recognisedBy = 0;
    for (const InputFormat& row : InputFormats())
      recognisedBy += row.recognise(probe) ? 1 : 0;
    EXPECT_EQ(recognisedBy, each.kind == InputKind::Unknown ? 0 : 1);
  }
}

// The pipe's bytes arrive on standard input, as "-" reads them: `bytes`,
// then `zeros` zero bytes, then `trailer`.
class StandardInputPipe {
 public:
  explicit StandardInputPipe(const std::vector<uint8_t>& bytes, size_t zeros = 0,
                             const std::vector<uint8_t>& trailer = {}) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    // The writer keeps its own copies: the caller's may be temporaries.
    writer_ = std::thread([bytes, zeros, trailer, end = ends[1]] {
      const std::vector<uint8_t> zeroPiece(std::min<size_t>(zeros, 1 << 20));
      bool open = WriteAll(end, bytes.data(), bytes.size());
      for (size_t left = zeros; open && left > 0;) {
        const size_t piece = std::min(left, zeroPiece.size());
        open = WriteAll(end, zeroPiece.data(), piece);
        left -= piece;
      }
      if (open)
        WriteAll(end, trailer.data(), trailer.size());
      ::close(end);
    });
  }
  ~StandardInputPipe() {
    // Whatever the reader left is drained, so that the writer ends.
    char rest[65536];
    while (::read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
    writer_.join();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  static bool WriteAll(int end, const uint8_t* bytes, size_t count) {
    for (size_t done = 0; done < count;) {
      const ssize_t wrote = ::write(end, bytes + done, count - done);
      if (wrote <= 0)
        return false;
      done += static_cast<size_t>(wrote);
    }
    return true;
  }

 private:
  int saved_ = -1;
  std::thread writer_;
};

class InputRecognition : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) / ("formats-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The kind told from a file of `bytes`.
  InputKind FromFile(const std::vector<uint8_t>& bytes) {
    const std::string path = (folder_ / "input").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    InputFile input;
    std::string error;
    return InputFile::Open(path, &input, &error) ? input.Kind() : InputKind::Unknown;
  }

  // The kind told from a pipe of `bytes`, and the bytes it kept meanwhile.
  InputKind FromPipe(const std::vector<uint8_t>& bytes, size_t* heldBytes) {
    StandardInputPipe pipe(bytes);
    InputFile input;
    std::string error;
    const bool opened = InputFile::Open(kStandardInputName, &input, &error);
    *heldBytes = input.Head().size();
    return opened ? input.Kind() : InputKind::Unknown;
  }

  fs::path folder_;
};

TEST_F(InputRecognition, AFileAndAPipeOfTheSameBytesAreToldAlike) {
  const size_t kMostHeldBytes = 1024 * 1024 + kInputKindProbeBytes;
  struct Stream {
    const char* name;
    std::vector<uint8_t> bytes;
    InputKind alone;
    InputKind afterTag;  // what the same stream behind an ID3v2 tag is
  };
  const Stream streams[] = {
      {"FLAC", SmallFlac(), InputKind::Flac, InputKind::Flac},
      {"MPEG audio", MpegFrames(3), InputKind::Mp3, InputKind::Mp3},
      {"one MPEG frame", MpegFrames(1), InputKind::Mp3, InputKind::Mp3},
      // A WAV file starts with its own header, never behind a tag.
      {"WAV", SoundFile(test::SoundContainer::Wav), InputKind::Wav, InputKind::Unknown},
      {"text", {'h', 'i', '\n'}, InputKind::Unknown, InputKind::Unknown},
  };
  // No tag; one within the first page; one past the probe; one past what a
  // pipe keeps.
  const size_t tagBodies[] = {0, 100, 70000, 3 * 1024 * 1024};
  for (const Stream& stream : streams) {
    for (const size_t body : tagBodies) {
      SCOPED_TRACE(std::string(stream.name) + " after a tag of " + std::to_string(body));
      const bool tagged = body > 0;
      const std::vector<uint8_t> bytes =
          tagged ? Joined(Id3v2Tag(body), stream.bytes) : stream.bytes;
      const InputKind expected = tagged ? stream.afterTag : stream.alone;
      EXPECT_EQ(FromFile(bytes), expected);
      size_t held = 0;
      EXPECT_EQ(FromPipe(bytes, &held), expected);
      EXPECT_LE(held, kMostHeldBytes);
    }
  }
}

// A tag may claim up to 256 MiB: a pipe passes over it without holding it.
TEST_F(InputRecognition, APipePassesTheLargestTagInBoundedMemory) {
  const size_t kLargestTagBody = (size_t{1} << 28) - 1;
  const std::vector<uint8_t> header = Id3v2Header(kLargestTagBody);
  const std::vector<uint8_t> flac = SmallFlac();
  StandardInputPipe pipe(header, kLargestTagBody, flac);
  InputFile input;
  std::string error;
  ASSERT_TRUE(InputFile::Open(kStandardInputName, &input, &error)) << error;
  EXPECT_EQ(input.Kind(), InputKind::Flac);
  EXPECT_LE(input.Head().size(), 2 * kInputKindProbeBytes);
}

TEST(FormatsTable, RowsNameTheirFormatOnce) {
  std::set<std::string> names, extensions, mimeTypes;
  std::set<std::pair<std::string, ClassId>> nodes;
  for (const InputFormat& row : InputFormats()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FormatOf(row.kind), &row);
    EXPECT_STREQ(InputKindName(row.kind), row.name);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_TRUE(nodes.insert({row.pluginFile, row.nodeClass}).second);
    EXPECT_FALSE(row.extensions.empty());
    EXPECT_FALSE(row.mimeTypes.empty());
    for (const char* extension : row.extensions)
      EXPECT_TRUE(extensions.insert(extension).second) << extension;
    for (const char* type : row.mimeTypes)
      EXPECT_TRUE(mimeTypes.insert(type).second) << type;
    EXPECT_NE(row.open, nullptr);
  }
  EXPECT_EQ(FormatNames(), "FLAC, WAV, AIFF, Ogg Vorbis, Opus, AC-3, MP3");
  EXPECT_EQ(FormatOf(InputKind::Unknown), nullptr);
  const std::vector<std::string> listed = FormatMimeTypes();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), mimeTypes);
}

// The plug-ins built here are where the table says; the desktop entry offers
// the table's MIME types and playlists.
TEST(FormatsTable, TheTreeAndTheDesktopEntryFollowIt) {
  for (const InputKind kind : {InputKind::Flac, InputKind::Ac3, InputKind::Wav, InputKind::Aiff})
    EXPECT_TRUE(fs::exists(std::string(CORVANA_BIN_DIR "/") + FormatOf(kind)->pluginFile));
  std::ifstream desktop(CORVANA_SOURCE_DIR "/launcher/resources/corvana.desktop");
  std::string line;
  std::set<std::string> offered;
  while (std::getline(desktop, line)) {
    if (line.rfind("MimeType=", 0) != 0)
      continue;
    std::istringstream types(line.substr(9));
    for (std::string type; std::getline(types, type, ';');)
      offered.insert(type);
  }
  const std::vector<std::string> listed = FormatMimeTypes();
  std::set<std::string> expected(listed.begin(), listed.end());
  expected.insert("audio/x-mpegurl");
  EXPECT_EQ(offered, expected);
}

// A row whose plug-in file is not there fails its inputs with one line.
TEST_F(InputRecognition, AMissingPluginIsOneLine) {
  const std::string path = (folder_ / "song.mp3").string();
  const std::vector<uint8_t> mp3 = MpegFrames(3);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
  const fs::path plugins = folder_ / "plugins";
  fs::create_directories(plugins);
  std::string error;
  auto player = Player::Create(plugins.string(), &error);
  ASSERT_NE(player, nullptr) << error;
  MediaInfo info;
  EXPECT_FALSE(player->Probe(path, &info, &error));
  EXPECT_EQ(error, "cannot open " + path + " as MP3: the plug-in mp3.plg that reads it is not " +
                       "installed (in " + plugins.string() + ")");
}

// Every value of the bytes a header's fields live in (4 to 6), beside
// liba52's own reading.
TEST(Ac3Header, ReadsEveryHeaderAsLiba52Does) {
  uint8_t header[kAc3HeaderBytes] = {0x0B, 0x77, 0x12, 0x34, 0, 0, 0};
  int mismatches = 0;
  for (uint32_t fields = 0; fields < (1u << 24) && mismatches < 5; ++fields) {
    header[4] = static_cast<uint8_t>(fields >> 16);
    header[5] = static_cast<uint8_t>(fields >> 8);
    header[6] = static_cast<uint8_t>(fields);
    int flags = 0, sampleRate = 0, bitRate = 0;
    const int bytes = a52_syncinfo(header, &flags, &sampleRate, &bitRate);
    const Ac3FrameHeader ours = ParseAc3FrameHeader(header);
    const bool same = bytes <= 0
                          ? ours.frameBytes == 0
                          : ours.frameBytes == static_cast<size_t>(bytes) && ours.flags == flags &&
                                ours.sampleRate == sampleRate && ours.bitRate == bitRate;
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "bytes 4-6 " << std::hex << fields << ": liba52 " << std::dec << bytes
                    << " bytes, flags " << flags << ", " << sampleRate << " Hz, " << bitRate
                    << " bit/s; ours " << ours.frameBytes << ", " << ours.flags << ", "
                    << ours.sampleRate << ", " << ours.bitRate;
    }
  }
  const uint8_t noSync[kAc3HeaderBytes] = {0x0B, 0x78, 0, 0, 0x10, 0x40, 0x40};
  EXPECT_EQ(ParseAc3FrameHeader(noSync).frameBytes, 0u);
  EXPECT_EQ(ParseAc3FrameHeader(std::span(header, 6)).frameBytes, 0u);
}

TEST(Ac3Header, StoredChannelsFollowTheMode) {
  EXPECT_EQ(Ac3StoredChannels(A52_STEREO), 2);
  EXPECT_EQ(Ac3StoredChannels(A52_MONO), 1);
  EXPECT_EQ(Ac3StoredChannels(A52_3F2R | A52_LFE), 6);
  EXPECT_EQ(Ac3StoredChannels(A52_DOLBY), 2);
  EXPECT_EQ(kAc3Lfe, A52_LFE);
  EXPECT_EQ(kAc3Dolby, A52_DOLBY);
  EXPECT_EQ(kAc3ChannelMask, A52_CHANNEL_MASK);
}

}  // namespace
}  // namespace corvana::player
