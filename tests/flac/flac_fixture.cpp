/*
 * Makes FLAC streams in memory, edits them and plays them through the plug-in. A stream comes from
 * libFLAC's encoder or is put together byte by byte; the editing functions then return changed
 * copies, either by splitting the metadata into blocks and joining them again or by patching
 * STREAMINFO at its fixed offset. Frames are carried over untouched by these edits, so metadata
 * and frames can be made to disagree on purpose. The sample helpers turn source samples and
 * delivered packets into the same interleaved 16-bit form, so that tests can compare them
 * directly. A session loads the plug-in before it creates the reader, then attaches the bytes and
 * connects the collector.
 */
#include "flac_fixture.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace corvana::test {
namespace {

constexpr size_t kSignatureBytes = 4;  // "fLaC"
constexpr size_t kBlockHeaderBytes = 4;
constexpr uint8_t kLastBlockFlag = 0x80;

// What the encoder's callbacks share through clientData. The write position is kept apart from the
// size because the encoder, when it finishes, seeks back to fill in STREAMINFO.
struct EncodedFile {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

FLAC__StreamEncoderWriteStatus WriteEncoded(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                            size_t bytes, uint32_t, uint32_t, void* clientData) {
  auto& file = *static_cast<EncodedFile*>(clientData);
  // Grows only when the write passes the end: a write after a seek back replaces bytes in place
  // and leaves the rest of the file as it was.
  if (file.position + bytes > file.bytes.size())
    file.bytes.resize(file.position + bytes);
  std::memcpy(file.bytes.data() + file.position, buffer, bytes);
  file.position += bytes;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus SeekEncoded(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                          void* clientData) {
  static_cast<EncodedFile*>(clientData)->position = offset;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus TellEncoded(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                          void* clientData) {
  *offset = static_cast<EncodedFile*>(clientData)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct Block {
  uint8_t type;
  std::vector<uint8_t> body;
};

// The metadata blocks of `file` and the frames after them.
std::vector<Block> SplitBlocks(const std::vector<uint8_t>& file, size_t* framesAt) {
  // Each header is one byte of last-block flag and type, then a 24-bit big-endian body length. A
  // STREAMINFO of 34 bytes thus moves `at` from 4 to 42. The walk ends after the flagged block; if
  // no block carries the flag, at() throws once a header would lie past the end.
  std::vector<Block> blocks;
  size_t at = kSignatureBytes;
  bool last = false;
  while (!last) {
    EXPECT_LE(at + kBlockHeaderBytes, file.size());
    const uint8_t head = file.at(at);
    const size_t length =
        size_t{file.at(at + 1)} << 16 | size_t{file.at(at + 2)} << 8 | file.at(at + 3);
    last = (head & kLastBlockFlag) != 0;
    const auto body = file.begin() + static_cast<std::ptrdiff_t>(at + kBlockHeaderBytes);
    // The type is stored without the flag, so callers can compare it directly and JoinBlocks can
    // decide anew which block is last.
    blocks.push_back({static_cast<uint8_t>(head & ~kLastBlockFlag),
                      std::vector<uint8_t>(body, body + static_cast<std::ptrdiff_t>(length))});
    at += kBlockHeaderBytes + length;
  }
  *framesAt = at;
  return blocks;
}

// Rebuilds the file from its signature, the given blocks and the frames from `framesAt` on. The
// offset must be the one SplitBlocks gave for this same `file`. The last-block flag goes to
// whichever block now ends the list, so blocks may be added or removed anywhere. A body must fit
// the 24-bit length.
std::vector<uint8_t> JoinBlocks(const std::vector<uint8_t>& file, const std::vector<Block>& blocks,
                                size_t framesAt) {
  std::vector<uint8_t> joined(file.begin(), file.begin() + kSignatureBytes);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const size_t length = blocks[i].body.size();
    joined.push_back(
        static_cast<uint8_t>(blocks[i].type | (i + 1 == blocks.size() ? kLastBlockFlag : 0)));
    joined.push_back(static_cast<uint8_t>(length >> 16));
    joined.push_back(static_cast<uint8_t>(length >> 8));
    joined.push_back(static_cast<uint8_t>(length));
    joined.insert(joined.end(), blocks[i].body.begin(), blocks[i].body.end());
  }
  joined.insert(joined.end(), file.begin() + static_cast<std::ptrdiff_t>(framesAt), file.end());
  return joined;
}

// STREAMINFO is always the first block; its body starts right after the
// signature and the block header.
constexpr size_t kStreamInfoAt = kSignatureBytes + kBlockHeaderBytes;

}  // namespace

std::vector<uint8_t> EncodeFlac(const FlacSource& source) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  EXPECT_NE(encoder, nullptr);
  FLAC__stream_encoder_set_channels(encoder, source.channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, source.bits);
  FLAC__stream_encoder_set_sample_rate(encoder, source.rate);
  FLAC__stream_encoder_set_blocksize(encoder, source.blockSize);
  // Outside the streamable subset the encoder also takes block sizes and rates that it would
  // otherwise refuse at set-up.
  FLAC__stream_encoder_set_streamable_subset(encoder, false);
  FLAC__stream_encoder_set_compression_level(encoder, 1);

  FLAC__StreamMetadata* comments = nullptr;
  if (!source.comments.empty()) {
    comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    for (const std::string& text : source.comments) {
      FLAC__StreamMetadata_VorbisComment_Entry entry{
          static_cast<FLAC__uint32>(text.size()),
          reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()))};
      // The last argument makes libFLAC copy the text, so the entry may point into the source's
      // string.
      EXPECT_TRUE(FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, true));
    }
    // The encoder uses this block without taking ownership, so it is deleted only after the
    // encoder is.
    FLAC__stream_encoder_set_metadata(encoder, &comments, 1);
  }

  EncodedFile file;
  // Without a seek callback the encoder cannot return to STREAMINFO, and its total stays 0, which
  // means unknown. Seek and tell go together: libFLAC rejects a seek callback that comes without a
  // tell callback.
  const auto status = FLAC__stream_encoder_init_stream(
      encoder, WriteEncoded, source.totalKnown ? SeekEncoded : nullptr,
      source.totalKnown ? TellEncoded : nullptr, nullptr, &file);
  EXPECT_EQ(status, FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  // Samples are interleaved, so the count per channel is what the encoder wants: 8192 stereo
  // values are 4096 frames.
  const auto frames = static_cast<uint32_t>(source.samples.size() / source.channels);
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, source.samples.data(), frames));
  // Writes the last, possibly shorter, block and updates STREAMINFO through the callbacks, so
  // `file` is complete only after this.
  EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
  if (comments != nullptr)
    FLAC__metadata_object_delete(comments);
  return file.bytes;
}

std::string WriteFlac(const std::string& path, const FlacSource& source) {
  const std::vector<uint8_t> bytes = EncodeFlac(source);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty())
    std::filesystem::create_directories(folder);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Writes are buffered, so a failure may show only at the flush.
  EXPECT_TRUE(file.flush()) << "cannot write " << path;
  return path;
}

// The generator starts from the seed alone, so equal arguments give equal samples; a test can call
// this again to get what it encoded.
std::vector<int32_t> Noise(uint32_t channels, uint32_t bits, size_t frames, uint32_t seed) {
  std::mt19937 generator(seed);
  // For 16 bits the range is -32768 to 32767. Shifting in 64 bits keeps 32-bit samples from
  // overflowing here, and -top - 1 reaches the lowest value without overflow.
  const int32_t top = static_cast<int32_t>((int64_t{1} << (bits - 1)) - 1);
  std::uniform_int_distribution<int32_t> value(-top - 1, top);
  std::vector<int32_t> samples(frames * channels);
  for (int32_t& sample : samples)
    sample = value(generator);
  return samples;
}

// A ramp from -32 to 31 that repeats every 64 frames, raised by the channel's index so that
// channels differ: frame 65 of channel 1 is 1 - 32 + 1 = -30.
std::vector<int32_t> Quiet(uint32_t channels, size_t frames) {
  std::vector<int32_t> samples(frames * channels);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<int32_t>((i / channels) % 64) - 32 + static_cast<int32_t>(i % channels);
  }
  return samples;
}

size_t FirstFrameOffset(const std::vector<uint8_t>& file) {
  size_t framesAt = 0;
  SplitBlocks(file, &framesAt);
  return framesAt;
}

// Removing the final block is fine, as JoinBlocks flags the new last one. STREAMINFO has to stay,
// since the patching functions count on it being first.
std::vector<uint8_t> WithoutBlocks(const std::vector<uint8_t>& file, uint8_t type) {
  size_t framesAt = 0;
  std::vector<Block> blocks = SplitBlocks(file, &framesAt);
  std::erase_if(blocks, [type](const Block& block) { return block.type == type; });
  return JoinBlocks(file, blocks, framesAt);
}

std::vector<uint8_t> PaddedTo(const std::vector<uint8_t>& file, size_t sizeBytes) {
  EXPECT_GE(sizeBytes, file.size() + kBlockHeaderBytes);
  size_t framesAt = 0;
  std::vector<Block> blocks = SplitBlocks(file, &framesAt);
  // The new block's own header counts towards the size: to bring 1000 bytes to 1500, the body gets
  // 496. The target must exceed the file by at least 4 bytes; at exactly 4 the body is empty.
  const size_t padding = sizeBytes - file.size() - kBlockHeaderBytes;
  // Goes second, because STREAMINFO must remain the first block.
  blocks.insert(blocks.begin() + 1, Block{kPaddingBlock, std::vector<uint8_t>(padding)});
  return JoinBlocks(file, blocks, framesAt);
}

// STREAMINFO's body opens with the smallest and largest block size, 16 bits each, big-endian.
std::vector<uint8_t> WithBlockSizes(const std::vector<uint8_t>& file, uint16_t min, uint16_t max) {
  std::vector<uint8_t> edited = file;
  edited.at(kStreamInfoAt + 0) = static_cast<uint8_t>(min >> 8);
  edited.at(kStreamInfoAt + 1) = static_cast<uint8_t>(min);
  edited.at(kStreamInfoAt + 2) = static_cast<uint8_t>(max >> 8);
  edited.at(kStreamInfoAt + 3) = static_cast<uint8_t>(max);
  return edited;
}

std::vector<uint8_t> WithChannels(const std::vector<uint8_t>& file, uint32_t channels) {
  // Byte 12 of STREAMINFO: the last 4 bits of the sample rate, then 3 bits
  // of channels - 1, then the top bit of bits per sample - 1.
  std::vector<uint8_t> edited = file;
  uint8_t& packed = edited.at(kStreamInfoAt + 12);
  // The mask keeps the rate and depth bits around the field. At 44100 Hz and 16 bits, going from
  // stereo to mono turns 0x42 into 0x40.
  packed = static_cast<uint8_t>((packed & 0xF1) | ((channels - 1) & 0x7) << 1);
  return edited;
}

std::vector<uint8_t> WithSampleRate(const std::vector<uint8_t>& file, uint32_t rate) {
  // Bytes 10 to 12 of STREAMINFO: the rate's 20 bits, then the channels.
  std::vector<uint8_t> edited = file;
  // 44100 is 0x0AC44: this byte gets 0x0A, the next 0xC4, and the last 4 goes into the upper half
  // of byte 12.
  edited.at(kStreamInfoAt + 10) = static_cast<uint8_t>(rate >> 12);
  edited.at(kStreamInfoAt + 11) = static_cast<uint8_t>(rate >> 4);
  uint8_t& packed = edited.at(kStreamInfoAt + 12);
  packed = static_cast<uint8_t>((packed & 0x0F) | (rate & 0xF) << 4);
  return edited;
}

std::vector<uint8_t> WithTotalSamples(const std::vector<uint8_t>& file, uint64_t total) {
  // The total's 36 bits end STREAMINFO's byte 13 and fill bytes 14 to 17.
  std::vector<uint8_t> edited = file;
  uint8_t& packed = edited.at(kStreamInfoAt + 13);
  // The upper half of this byte belongs to the bits per sample and is kept. A total of 13288
  // (0x33E8) leaves the lower half 0 and gives bytes 00 00 33 E8 after it.
  packed = static_cast<uint8_t>((packed & 0xF0) | ((total >> 32) & 0xF));
  for (int i = 0; i < 4; ++i)
    edited.at(kStreamInfoAt + 14 + static_cast<size_t>(i)) =
        static_cast<uint8_t>(total >> (24 - 8 * i));
  return edited;
}

std::vector<uint8_t> WithBitsPerSample(const std::vector<uint8_t>& file, uint32_t bits) {
  // Bits per sample - 1 are 5 bits: the last bit of STREAMINFO's byte 12 and
  // the first 4 of byte 13, before the total.
  std::vector<uint8_t> edited = file;
  uint8_t& high = edited.at(kStreamInfoAt + 12);
  uint8_t& low = edited.at(kStreamInfoAt + 13);
  // 24 bits are stored as 23, binary 10111: the leading 1 goes here and 0111 into the upper half
  // of the next byte.
  high = static_cast<uint8_t>((high & 0xFE) | ((bits - 1) >> 4 & 0x1));
  low = static_cast<uint8_t>((low & 0x0F) | ((bits - 1) & 0xF) << 4);
  return edited;
}

std::vector<uint8_t> FramesOf(const std::vector<uint8_t>& file) {
  return {file.begin() + static_cast<std::ptrdiff_t>(FirstFrameOffset(file)), file.end()};
}

// STREAMINFO still describes the old frames; callers patch its total and block sizes where these
// should match.
std::vector<uint8_t> WithFrames(const std::vector<uint8_t>& file,
                                const std::vector<uint8_t>& frames) {
  std::vector<uint8_t> joined(file.begin(),
                              file.begin() + static_cast<std::ptrdiff_t>(FirstFrameOffset(file)));
  joined.insert(joined.end(), frames.begin(), frames.end());
  return joined;
}

// Builds one 16-bit frame with uncompressed subframes: header, header CRC, one subframe per
// channel, frame CRC. `samples` is interleaved, must fit 16 bits and may hold up to 65536 per
// channel. The order of the steps matters, as each CRC covers the bytes appended before it.
std::vector<uint8_t> VerbatimFrame(uint64_t firstSample, uint32_t channels,
                                   const std::vector<int32_t>& samples) {
  // The last bit of 0xF9 marks variable block sizes, which makes the coded number below a sample
  // number instead of a frame number.
  constexpr uint8_t kVariableBlocksSync[] = {0xFF, 0xF9};
  constexpr uint8_t kSixteenBitBlockSize = 0x7;  // block size - 1 follows in 16 bits
  constexpr uint8_t kRate44100 = 0x9;
  constexpr uint8_t kSixteenBits = 0x4;
  constexpr uint8_t kVerbatimSubframe = 0x02;  // type 1, no wasted bits
  const auto blockSize = static_cast<uint32_t>(samples.size() / channels);
  std::vector<uint8_t> frame(std::begin(kVariableBlocksSync), std::end(kVariableBlocksSync));
  frame.push_back(static_cast<uint8_t>(kSixteenBitBlockSize << 4 | kRate44100));
  frame.push_back(static_cast<uint8_t>((channels - 1) << 4 | kSixteenBits << 1));
  // The sample number, coded as UTF-8 codes a character of up to 36 bits.
  if (firstSample < 0x80) {
    frame.push_back(static_cast<uint8_t>(firstSample));
  } else {
    // With n following bytes the code holds 5n + 6 bits: 11 for one, 16 for two, 36 for six.
    // Sample 4096 needs 13 bits, so two follow; the lead is 0xE0 and the bytes are E1 80 80.
    size_t following = 1;
    while (following < 6 && firstSample >= uint64_t{1} << (6 * following + 6 - following))
      ++following;
    const auto lead = static_cast<uint8_t>(0xFF00 >> (following + 1));
    frame.push_back(static_cast<uint8_t>(lead | firstSample >> (6 * following)));
    for (size_t i = following; i-- > 0;)
      frame.push_back(static_cast<uint8_t>(0x80 | (firstSample >> (6 * i) & 0x3F)));
  }
  frame.push_back(static_cast<uint8_t>((blockSize - 1) >> 8));
  frame.push_back(static_cast<uint8_t>(blockSize - 1));
  // CRC-8 with polynomial 0x07, starting from 0, over the whole header including the sync code.
  uint8_t headerCrc = 0;
  for (const uint8_t byte : frame) {
    headerCrc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      headerCrc = static_cast<uint8_t>(headerCrc & 0x80 ? headerCrc << 1 ^ 0x07 : headerCrc << 1);
  }
  frame.push_back(headerCrc);
  // Subframes hold one channel after another, so the interleaved input is read with a stride of
  // `channels`.
  for (uint32_t channel = 0; channel < channels; ++channel) {
    frame.push_back(kVerbatimSubframe);
    for (uint32_t i = 0; i < blockSize; ++i) {
      const auto sample = static_cast<uint16_t>(samples[i * channels + channel]);
      frame.push_back(static_cast<uint8_t>(sample >> 8));
      frame.push_back(static_cast<uint8_t>(sample));
    }
  }
  // CRC-16 with polynomial 0x8005 over everything so far, the header's CRC included.
  uint16_t frameCrc = 0;
  for (const uint8_t byte : frame) {
    frameCrc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      frameCrc = static_cast<uint16_t>(frameCrc & 0x8000 ? frameCrc << 1 ^ 0x8005 : frameCrc << 1);
  }
  frame.push_back(static_cast<uint8_t>(frameCrc >> 8));
  frame.push_back(static_cast<uint8_t>(frameCrc));
  return frame;
}

// `blockSizes` counts samples per channel, and their sum must not exceed what `samples` holds.
// Blocks of 4096 and 16 give frames that state first samples 0 and 4096, the second read from
// index 8192.
std::vector<uint8_t> VerbatimFile(const std::vector<int32_t>& samples,
                                  const std::vector<uint32_t>& blockSizes) {
  constexpr uint32_t kChannels = 2;
  FlacSource metadataOnly;
  std::vector<uint8_t> frames;
  size_t first = 0;
  for (const uint32_t blockSize : blockSizes) {
    const auto from = samples.begin() + static_cast<std::ptrdiff_t>(first * kChannels);
    const std::vector<uint8_t> frame = VerbatimFrame(
        first, kChannels, {from, from + static_cast<std::ptrdiff_t>(blockSize * kChannels)});
    frames.insert(frames.end(), frame.begin(), frame.end());
    first += blockSize;
  }
  const std::vector<uint8_t> file = WithFrames(EncodeFlac(metadataOnly), frames);
  // The wide limits cover frames of differing sizes, and `first` has by now become the sum of all
  // blocks, the stream's total.
  return WithTotalSamples(WithBlockSizes(file, 16, 65535), first);
}

std::vector<int16_t> Expected16(const std::vector<int32_t>& samples, uint32_t bits) {
  std::vector<int16_t> expected;
  expected.reserve(samples.size());
  for (int32_t sample : samples) {
    // Deeper samples lose their low bits without rounding, so 0x123456 in 24 bits becomes 0x1234;
    // shallower ones are scaled up, so -128 in 8 bits becomes -32768.
    const int32_t scaled = bits > 16 ? sample >> (bits - 16) : sample * (1 << (16 - bits));
    expected.push_back(static_cast<int16_t>(scaled));
  }
  return expected;
}

std::vector<int16_t> Slice(const std::vector<int16_t>& samples, uint32_t channels, size_t first,
                           size_t count) {
  // Both ends are clamped, so a slice may run past the end: of 13288 frames, 4096 from 12288 on
  // gives the last 1000, and a start beyond the end gives none.
  const size_t begin = std::min(samples.size(), first * channels);
  const size_t end = std::min(samples.size(), (first + count) * channels);
  return {samples.begin() + static_cast<std::ptrdiff_t>(begin),
          samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  // Bytes are taken in the machine's own order, and an odd last byte is dropped.
  std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
  return samples;
}

void LoadFlacPlugin() {
  // A static local is set up once, so the plug-in is loaded on the first call and kept until the
  // program ends. A failed load is reported by that first call and not tried again.
  static const std::unique_ptr<host::PluginFile> plugin = [] {
    std::string error;
    auto file = host::PluginFile::Load(CORVANA_BIN_DIR "/flac.plg", &error);
    EXPECT_NE(file, nullptr) << error;
    return file;
  }();
}

FlacSession::FlacSession(std::vector<uint8_t> file, bool sizeKnown,
                         const host::InputOptions& options)
    : bytes(std::move(file)) {
  LoadFlacPlugin();
  std::string error;
  session = host::FormatSession::Create(FlacClass, &error);
  EXPECT_NE(session, nullptr) << error;
  if (session == nullptr)
    return;
  // Uses the member `bytes`, since the parameter was moved from. When creation fails the
  // constructor has returned before this, and `session` stays null.
  session->AttachMemory(bytes, sizeKnown, options);
  session->Connect(collector.Receiver());
}

// Makes a single call into the reader's own ReadPacket, so the result is that one call's answer.
// The session must have been created.
Result FlacSession::ReadPacketOnly() const {
  FormatBase* node = session->Reader();
  return node->ReadPacket(node, session->PlayedStream());
}

// Joins the packets in the order the collector holds them; their boundaries and times are lost, so
// tests that need those look at the packets themselves.
std::vector<int16_t> FlacSession::Delivered() const {
  std::vector<int16_t> samples;
  for (const host::PacketCollector::Received& packet : collector.Packets()) {
    const std::vector<int16_t> part = AsSamples(packet.bytes);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  return samples;
}

}  // namespace corvana::test
