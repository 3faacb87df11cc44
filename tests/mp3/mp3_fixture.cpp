/*
 * Builds MP3 inputs and reference samples by running command-line tools on scratch files, and
 * drives a plugin session over the result. A computed signal goes through lame to become the file
 * under test; the same bytes then go to mpg123 for the expected samples and to Mp3Session for the
 * actual ones. Tag builders return plain byte vectors, so a test can put them before or after the
 * audio with Joined. Tool, plugin and property failures are recorded as non-fatal test failures,
 * so the helpers still return and the calling test decides whether to go on.
 */
#include "mp3_fixture.h"

#include <corvana/text.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "program_run.h"

namespace corvana::test {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each file a tool reads or writes.
fs::path ScratchFolder() {
  static int made = 0;
  // The process id keeps test programs running side by side apart, and the counter keeps calls
  // within one program apart.
  const fs::path folder =
      fs::path(testing::TempDir()) /
      ("corvana-mp3-" + std::to_string(getpid()) + "-" + std::to_string(made++));
  fs::create_directories(folder);
  return folder;
}

void WriteBytes(const fs::path& path, const void* data, size_t sizeBytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before a
  // tool is started on them.
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(sizeBytes));
}

// A file that cannot be opened reads as empty, which is how a failed encoding reaches the caller.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RunTool(const std::vector<std::string>& command, const fs::path& output) {
  ProgramSetup setup;
  // mpg123 -s writes its samples to standard output, so this path is where DecodeWithMpg123 finds
  // them; lame is given its own output file as an argument.
  setup.outputPath = output.string();
  const ProgramRun run = RunProgram(command, setup);
  EXPECT_EQ(run.exitCode, 0) << command[0] << ": " << run.errorOutput;
}

void AppendBigEndian(std::vector<uint8_t>* bytes, uint32_t value, int count) {
  for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
    bytes->push_back(static_cast<uint8_t>(value >> shift));
}

void AppendLittleEndian32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes->push_back(static_cast<uint8_t>(value >> shift));
}

void AppendText(std::vector<uint8_t>* bytes, const std::string& text) {
  bytes->insert(bytes->end(), text.begin(), text.end());
}

// Bytes of a layer III frame whose header is at `at`, or 0 for no header.
size_t FrameBytes(const std::vector<uint8_t>& file, size_t at) {
  // The length test comes first so that the four header bytes exist before they are read. The sync
  // pattern is eleven set bits: all of the first byte and the top three of the second.
  if (at + 4 > file.size() || file[at] != 0xFF || (file[at + 1] & 0xE0) != 0xE0)
    return 0;
  const int version = (file[at + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = (file[at + 1] >> 1) & 3;    // 1: layer III
  const int bitrateIndex = file[at + 2] >> 4;
  const int rateIndex = (file[at + 2] >> 2) & 3;
  const int padding = (file[at + 2] >> 1) & 1;
  // Besides reserved values this refuses bitrate index 0, the free format, whose length the header
  // does not give. It also keeps the lookups below in range: index 15 and rate index 3 lie past
  // the ends of the tables.
  if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return 0;
  constexpr int kMpeg1Kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  constexpr int kMpeg2Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  constexpr int kMpeg1Rates[] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
  const int rate = kMpeg1Rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int kbps = (mpeg1 ? kMpeg1Kbps : kMpeg2Kbps)[bitrateIndex];
  // The division must round down before the padding byte is added: 128 kbps at 44100 Hz gives 144
  // * 128000 / 44100 = 417 bytes, or 418 with padding.
  return static_cast<size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / rate + padding);
}

}  // namespace

std::vector<int16_t> SourceSamples(const Mp3Source& source) {
  std::vector<int16_t> samples;
  samples.reserve(source.frames * static_cast<size_t>(source.channels));
  for (size_t i = 0; i < source.frames; ++i) {
    for (int channel = 0; channel < source.channels; ++channel) {
      // The step grows with i, so the pitch rises along the signal and a shifted decoding does not
      // match. The second channel starts at 0.03 instead of 0.02 radians per sample, which tells
      // swapped channels apart.
      const double step = 0.02 + 0.01 * channel + 2e-7 * static_cast<double>(i);
      samples.push_back(static_cast<int16_t>(12000 * std::sin(step * static_cast<double>(i))));
    }
  }
  return samples;
}

std::vector<uint8_t> EncodeMp3(const Mp3Source& source) {
  const fs::path folder = ScratchFolder();
  const std::vector<int16_t> samples = SourceSamples(source);
  WriteBytes(folder / "source.raw", samples.data(), samples.size() * sizeof(int16_t));
  std::vector<std::string> command = {"lame",
                                      "--quiet",
                                      "-r",
                                      "--signed",
                                      "--little-endian",
                                      "--bitwidth",
                                      "16",
                                      "-s",
                                      std::to_string(source.rate / 1000.0),
                                      "-m",
                                      source.channels == 1 ? "m" : "j"};
  // The source's options follow the default mode, so a case's own "-m" comes later on the command
  // line than the "j" or "m" set above.
  command.insert(command.end(), source.options.begin(), source.options.end());
  command.push_back((folder / "source.raw").string());
  command.push_back((folder / "encoded.mp3").string());
  RunTool(command, folder / "lame.out");
  std::vector<uint8_t> file = ReadBytes(folder / "encoded.mp3");
  fs::remove_all(folder);
  return file;
}

std::vector<int16_t> DecodeWithMpg123(const std::vector<uint8_t>& file) {
  const fs::path folder = ScratchFolder();
  WriteBytes(folder / "input.mp3", file.data(), file.size());
  RunTool({"mpg123", "-q", "-s", (folder / "input.mp3").string()}, folder / "decoded.raw");
  const std::vector<uint8_t> bytes = ReadBytes(folder / "decoded.raw");
  fs::remove_all(folder);
  // Rounds down to whole samples; an odd last byte would be left out of the copy as well.
  std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
  return samples;
}

bool MatchesMpg123(const std::vector<int16_t>& actual, const std::vector<int16_t>& reference) {
  constexpr int kSteps = CORVANA_CROSS_BUILT ? 1 : 0;
  // The size test must come first, because std::equal reads as many reference samples as `actual`
  // holds. A shorter or even empty `actual` passes, so tests that need the full length compare the
  // sizes separately.
  return actual.size() <= reference.size() &&
         std::equal(actual.begin(), actual.end(), reference.begin(),
                    [](int16_t a, int16_t b) { return std::abs(a - b) <= kSteps; });
}

std::vector<uint8_t> Id3v2Tag(const std::vector<Id3v2Frame>& frames) {
  constexpr uint8_t kLatin1 = 0;
  std::vector<uint8_t> body;
  for (const Id3v2Frame& frame : frames) {
    std::vector<uint8_t> content = {kLatin1};
    if (frame.id == "TXXX") {
      AppendText(&content, frame.description);
      content.push_back(0);
    }
    AppendText(&content, frame.value);
    AppendText(&body, frame.id);
    // The size counts the encoding byte but not the ten-byte frame header: "Song" is stated as 5.
    // In version 2.3 it is a plain 32-bit number, unlike the tag's size below.
    AppendBigEndian(&body, static_cast<uint32_t>(content.size()), 4);
    AppendBigEndian(&body, 0, 2);  // flags
    body.insert(body.end(), content.begin(), content.end());
  }
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  // The size in four 7-bit groups.
  const auto size = static_cast<uint32_t>(body.size());
  // The top bit of each byte stays clear, so the size cannot look like a frame sync. A body of 300
  // bytes gives 0, 0, 2, 44, as 2 * 128 + 44 = 300; the ten header bytes are not counted.
  for (int shift = 21; shift >= 0; shift -= 7)
    tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

std::vector<uint8_t> Id3v1Tag(const std::string& title, const std::string& artist,
                              const std::string& album, const std::string& year, uint8_t track,
                              uint8_t genre) {
  std::vector<uint8_t> tag = {'T', 'A', 'G'};
  for (const auto& [text, length] :
       {std::pair{title, 30}, std::pair{artist, 30}, std::pair{album, 30}, std::pair{year, 4}}) {
    // Fields have fixed widths: longer text is cut and shorter text filled with zeros, which keeps
    // the tag at exactly 128 bytes.
    std::string field = text.substr(0, static_cast<size_t>(length));
    field.resize(static_cast<size_t>(length), '\0');
    AppendText(&tag, field);
  }
  AppendText(&tag, std::string(28, '\0'));  // comment
  // A zero here, before the track byte, is what marks the tag as version 1.1; in version 1.0 both
  // bytes belong to the comment.
  tag.push_back(0);
  tag.push_back(track);
  tag.push_back(genre);
  return tag;
}

std::vector<uint8_t> ApeTag(const std::vector<std::pair<std::string, std::string>>& items,
                            int64_t statedSizeBytes) {
  constexpr uint32_t kVersion = 2000;
  constexpr uint32_t kHasHeader = 0x80000000u;
  constexpr uint32_t kIsHeader = 0x20000000u;
  std::vector<uint8_t> body;
  for (const auto& [key, value] : items) {
    AppendLittleEndian32(&body, static_cast<uint32_t>(value.size()));
    AppendLittleEndian32(&body, 0);
    AppendText(&body, key);
    body.push_back(0);
    AppendText(&body, value);
  }
  // An APEv2 size covers the items and the 32-byte footer, but not the header.
  const auto sizeBytes = static_cast<uint32_t>(body.size() + 32);
  // Header and footer share one 32-byte layout, 8 + 4 * 4 + 8, and differ only in flags and, when
  // a test asks for it, in the stated size.
  auto frame = [&](uint32_t flags, uint32_t stated) {
    std::vector<uint8_t> bytes;
    AppendText(&bytes, "APETAGEX");
    AppendLittleEndian32(&bytes, kVersion);
    AppendLittleEndian32(&bytes, stated);
    AppendLittleEndian32(&bytes, static_cast<uint32_t>(items.size()));
    AppendLittleEndian32(&bytes, flags);
    bytes.resize(bytes.size() + 8, 0);
    return bytes;
  };
  // Any negative value means the true size, so 0 can still be stated as a false one.
  const uint32_t footerSize =
      statedSizeBytes >= 0 ? static_cast<uint32_t>(statedSizeBytes) : sizeBytes;
  // Only the footer carries the stated size; the header keeps the true one.
  return Joined({frame(kHasHeader | kIsHeader, sizeBytes), body, frame(kHasHeader, footerSize)});
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> joined;
  for (const std::vector<uint8_t>& part : parts)
    joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

std::vector<size_t> FrameOffsets(const std::vector<uint8_t>& file) {
  size_t at = 0;
  if (file.size() >= 10 && std::memcmp(file.data(), "ID3", 3) == 0) {
    // Undoes the 7-bit grouping of Id3v2Tag and adds the ten header bytes the size leaves out.
    at = 10 + (size_t{file[6]} << 21 | size_t{file[7]} << 14 | size_t{file[8]} << 7 | file[9]);
  }
  std::vector<size_t> offsets;
  // Each frame's length leads to the next header, so the walk ends at the first position without
  // one, such as a trailing tag or the end of the file. Sync patterns inside a frame are not taken
  // for headers.
  for (size_t bytes = FrameBytes(file, at); bytes > 0; bytes = FrameBytes(file, at)) {
    offsets.push_back(at);
    at += bytes;
  }
  return offsets;
}

void LoadMp3Plugin() {
  // The static local runs the load on the first call only. A failed load is kept as null, so it is
  // reported once and not tried again.
  static const std::unique_ptr<host::PluginFile> plugin = [] {
    std::string error;
    auto file = host::PluginFile::Load(CORVANA_BIN_DIR "/mp3.plg", &error);
    EXPECT_NE(file, nullptr) << error;
    return file;
  }();
}

Mp3Session::Mp3Session(std::vector<uint8_t> file, bool sizeKnown, int32_t packetBits)
    : bytes(std::move(file)) {
  LoadMp3Plugin();
  std::string error;
  session = host::FormatSession::Create(Mp3Class, &error);
  EXPECT_NE(session, nullptr) << error;
  if (session == nullptr)
    return;
  Node* node = &session->Reader()->Base;
  // The depth has to be set here, since the reader refuses it once the session is open. The
  // default of 16 is left unset, so those sessions run on the reader's own default.
  if (packetBits != 16) {
    EXPECT_EQ(node->Set(node, FormatPropertyPacketBits, &packetBits, sizeof packetBits), ResultOk);
  }
  // This is the member, not the parameter it was moved from. `session` is declared last in the
  // struct and so destroyed first, while the bytes and both collectors still exist.
  session->AttachMemory(bytes, sizeKnown);
  session->Connect(collector.Receiver());
  session->SetCommentTarget(comments.AsNode(), 0);
}

int64_t Mp3Session::Property64(int32_t property) const {
  Node* node = &session->Reader()->Base;
  // Starts at -1 so that a Get that writes nothing is not mistaken for 0, a value tests expect for
  // an unknown length.
  int64_t value = -1;
  EXPECT_EQ(node->Get(node, property, &value, sizeof value), ResultOk);
  return value;
}

int32_t Mp3Session::Property32(int32_t property) const {
  Node* node = &session->Reader()->Base;
  int32_t value = -1;
  EXPECT_EQ(node->Get(node, property, &value, sizeof value), ResultOk);
  return value;
}

std::vector<int16_t> Mp3Session::Delivered() const {
  std::vector<int16_t> samples;
  for (const host::PacketCollector::Received& packet : collector.Packets()) {
    const size_t first = samples.size();
    // Expects 16-bit packets holding whole samples: the room is counted in samples, while the copy
    // below takes all the packet's bytes.
    samples.resize(first + packet.bytes.size() / sizeof(int16_t));
    std::memcpy(samples.data() + first, packet.bytes.data(), packet.bytes.size());
  }
  return samples;
}

std::vector<std::string> Mp3Session::Comments() const {
  std::vector<std::string> texts;
  for (const host::CommentCollector::Entry& entry : comments.Entries())
    texts.push_back(host::Utf16ToUtf8(entry.text));
  return texts;
}

int64_t FirstDifference(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected) {
  // The armhf libmpg123 rounds the frames after a seek one step apart from
  // a decoding from the start, where its synthesis state differs; the
  // positions stay exact.
  constexpr int kSteps = CORVANA_CROSS_BUILT ? 1 : 0;
  const auto differs = std::ranges::mismatch(
      actual, expected, [](int16_t a, int16_t b) { return std::abs(a - b) <= kSteps; });
  // Both ends must be reached for a match, as mismatch also stops where the shorter one ends: 3
  // samples against the same 3 and 2 more give 3.
  if (differs.in1 == actual.end() && differs.in2 == expected.end())
    return -1;
  // The index counts interleaved samples, so in stereo 7 means the second channel of frame 3.
  return differs.in1 - actual.begin();
}

}  // namespace corvana::test
