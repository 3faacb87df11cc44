// The WAV and AIFF reader as the host drives it: every layout read bit for
// bit at both packet depths, from a file and from a stream of unknown size;
// seeks to the sample; cut files reported as damage; layouts it does not
// take refused at open.
#include <corvana/format_host.h>
#include <corvana/host.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "wav_fixture.h"
#include "wav_reader.h"

namespace corvana::test {
namespace {

// Fixture for tests that drive one plug-in through sessions. The plug-in is loaded once for the
// suite, while each Open makes a session and collector of its own, so no packets or reader state
// pass from one case to the next.
class WavReaderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // release() hands ownership to the static raw pointer, so the library stays loaded between
    // tests until TearDownTestSuite deletes it.
    plugin_ = host::PluginFile::Load(CORVANA_BIN_DIR "/wav.plg", &error).release();
    ASSERT_NE(plugin_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete plugin_;
    plugin_ = nullptr;
  }

  // What one Open leaves for a test to look at. The result starts as a failure, so a session that
  // could not be created never reads as an opened file.
  struct Opened {
    std::unique_ptr<host::FormatSession> session;
    std::unique_ptr<host::PacketCollector> collector = std::make_unique<host::PacketCollector>();
    Result result = ResultInvalidData;
  };

  // Builds a session and opens `bytes` with it. The packet depth is set and input and collector
  // are attached before the reader's Open runs. Its result is stored, not checked, because the
  // refusal test expects a failure.
  static Opened Open(const SoundFileShape& shape, const std::vector<uint8_t>& bytes,
                     int32_t packetBits, bool sizeKnown) {
    Opened opened;
    std::string error;
    // Relies on the order of SoundContainer: Aiff and the three Aifc values come last. A WAV kind
    // added after them would be given to the AIFF reader.
    const bool aiff = shape.container >= SoundContainer::Aiff;
    opened.session = host::FormatSession::Create(aiff ? AiffClass : WaveClass, &error);
    EXPECT_NE(opened.session, nullptr) << error;
    if (opened.session == nullptr)
      return opened;
    Node* node = &opened.session->Reader()->Base;
    EXPECT_EQ(node->Set(node, FormatPropertyPacketBits, &packetBits, sizeof packetBits), ResultOk);
    opened.session->AttachMemory(bytes, sizeKnown);
    opened.session->Connect(opened.collector->Receiver());
    opened.result = opened.session->Open();
    return opened;
  }

  // Reads one property of the reader. `Value` must have the property's exact type, since its size
  // goes along with the call; if Get fails, the test is marked failed.
  template <typename Value>
  static Value Property(const Opened& opened, int32_t property) {
    Node* node = &opened.session->Reader()->Base;
    Value value{};
    EXPECT_EQ(node->Get(node, property, &value, sizeof value), ResultOk);
    return value;
  }

  // Every sample delivered, each at the top of 32 bits.
  static std::vector<int32_t> Delivered(const host::PacketCollector& collector, int32_t bits) {
    std::vector<int32_t> samples;
    for (const auto& packet : collector.Packets()) {
      if (bits == 32) {
        const size_t count = packet.bytes.size() / 4;
        const size_t had = samples.size();
        samples.resize(had + count);
        std::memcpy(samples.data() + had, packet.bytes.data(), count * 4);
      } else {
        // Widens 16-bit samples to the scale of `expected`: 0x8001 becomes 0x80010000. The shift
        // is done unsigned because the sample may be negative, and `i + 1` keeps the read inside a
        // packet of odd or zero length.
        for (size_t i = 0; i + 1 < packet.bytes.size(); i += 2) {
          int16_t sample;
          std::memcpy(&sample, packet.bytes.data() + i, 2);
          samples.push_back(static_cast<int32_t>(static_cast<uint32_t>(sample) << 16));
        }
      }
    }
    return samples;
  }

  // What a reader at 16 bits must deliver: the low half is cut off, not rounded, so 0x1234FFFF
  // becomes 0x12340000 and not 0x12350000.
  static std::vector<int32_t> Upper16(std::vector<int32_t> samples) {
    for (int32_t& sample : samples)
      sample = static_cast<int32_t>(static_cast<uint32_t>(sample) & 0xFFFF0000u);
    return samples;
  }

  static host::PluginFile* plugin_;
};

host::PluginFile* WavReaderTest::plugin_ = nullptr;

// Each container appears at least once; fields left out keep the defaults of SoundFileShape, such
// as 1000 frames. Where a channel mask is given it has one bit per channel: 0x60F has six bits set
// for 6 channels, 0x33 four for 4.
const SoundFileShape kLayouts[] = {
    {.container = SoundContainer::Wav, .channels = 1, .sampleBytes = 1},
    {.container = SoundContainer::Wav, .channels = 2, .sampleBytes = 2},
    {.container = SoundContainer::Wav, .channels = 2, .rate = 96000, .sampleBytes = 3},
    {.container = SoundContainer::Wav, .channels = 3, .sampleBytes = 4},
    {.container = SoundContainer::Wav, .channels = 2, .sampleBytes = 4, .floatSamples = true},
    {.container = SoundContainer::Wav, .channels = 1, .sampleBytes = 8, .floatSamples = true},
    {.container = SoundContainer::WavExtensible,
     .channels = 6,
     .rate = 48000,
     .sampleBytes = 3,
     .validBits = 20,
     .channelMask = 0x60F},
    {.container = SoundContainer::WavExtensible,
     .channels = 4,
     .sampleBytes = 4,
     .floatSamples = true,
     .channelMask = 0x33},
    {.container = SoundContainer::Rf64, .channels = 2, .sampleBytes = 3},
    {.container = SoundContainer::Aiff, .channels = 1, .sampleBytes = 1},
    {.container = SoundContainer::Aiff, .channels = 2, .sampleBytes = 2, .validBits = 12},
    {.container = SoundContainer::Aiff, .channels = 2, .rate = 22050, .sampleBytes = 3},
    {.container = SoundContainer::AifcNone, .channels = 2, .sampleBytes = 4},
    {.container = SoundContainer::AifcSowt, .channels = 2, .sampleBytes = 2},
    {.container = SoundContainer::AifcFloat, .channels = 2, .sampleBytes = 4, .floatSamples = true},
};

// Reads each layout four times: with known and unknown size, at 32 and at 16 bits. The trace names
// the combination, as the checks themselves do not.
TEST_F(WavReaderTest, ReadsEveryLayoutBitForBit) {
  for (const SoundFileShape& shape : kLayouts) {
    const SoundFile file = MakeSoundFile(shape);
    for (const bool sizeKnown : {true, false}) {
      for (const int32_t bits : {32, 16}) {
        SCOPED_TRACE(ShapeName(shape) + (sizeKnown ? " file" : " stream") + " at " +
                     std::to_string(bits) + " bits");
        const Opened opened = Open(shape, file.bytes, bits, sizeKnown);
        ASSERT_EQ(opened.result, ResultOk);
        const Stream* stream = opened.session->PlayedStream();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->Format.ChannelCount, shape.channels);
        EXPECT_EQ(stream->Format.SampleRate, shape.rate);
        EXPECT_EQ(stream->Format.SampleBits, bits);
        EXPECT_EQ(Property<int64_t>(opened, FormatPropertyTotalSamples), shape.frames);
        // Significant bits win over the storage size: 20 valid bits in 3 bytes must be reported as
        // 20, plain 3-byte samples as 24. An 8-byte float would give 64, which the reader is
        // expected to report as 32.
        const int storedBits = shape.validBits > 0 ? shape.validBits : 8 * shape.sampleBytes;
        EXPECT_EQ(Property<int32_t>(opened, FormatPropertyStoredBits), std::min(storedBits, 32));
        EXPECT_EQ(Property<uint32_t>(opened, FormatPropertyChannelMask), shape.channelMask);
        EXPECT_EQ(opened.session->Play(), ResultEndOfStream);
        EXPECT_EQ(Property<int64_t>(opened, FormatPropertyDamageReports), 0);
        const std::vector<int32_t> delivered = Delivered(*opened.collector, bits);
        EXPECT_TRUE(delivered == (bits == 32 ? file.expected : Upper16(file.expected)));
      }
    }
  }
}

// Chunks after the samples (tags, say) are no samples, however many the file
// states: AIFF none included. (A WAV data chunk of 0 bytes is one whose
// writer did not know its length: its samples run to the end.)
TEST_F(WavReaderTest, EndsWhereTheFileSaysItsSamplesEnd) {
  // A whole chunk of 12 bytes: name, big-endian length 4 and text. Taken for 16-bit stereo samples
  // it would add three frames, so reading on past the stated end shows up in the comparison.
  const std::vector<uint8_t> trailing = {'A', 'N', 'N', 'O', 0, 0, 0, 4, 'n', 'o', 't', 'e'};
  const SoundFileShape shapes[] = {{.container = SoundContainer::Wav, .frames = 100},
                                   {.container = SoundContainer::Aiff, .frames = 100},
                                   {.container = SoundContainer::AifcSowt, .frames = 0}};
  for (const SoundFileShape& shape : shapes) {
    SCOPED_TRACE(ShapeName(shape) + " of " + std::to_string(shape.frames) + " frames");
    SoundFile file = MakeSoundFile(shape);
    // Appended without touching the lengths already in the headers, which still describe the
    // samples alone.
    file.bytes.insert(file.bytes.end(), trailing.begin(), trailing.end());
    const Opened opened = Open(shape, file.bytes, 32, true);
    ASSERT_EQ(opened.result, ResultOk);
    EXPECT_EQ(opened.session->Play(), ResultEndOfStream);
    EXPECT_TRUE(Delivered(*opened.collector, 32) == file.expected);
  }
}

TEST_F(WavReaderTest, SeeksToTheSample) {
  const SoundFileShape shape{.container = SoundContainer::WavExtensible,
                             .channels = 2,
                             .rate = 48000,
                             .sampleBytes = 3,
                             .frames = 48000};
  const SoundFile file = MakeSoundFile(shape);
  const Opened opened = Open(shape, file.bytes, 32, true);
  ASSERT_EQ(opened.result, ResultOk);
  // Ticks are 1/16384 s: each lands on the last sample frame at or before it.
  for (const Tick ticks : {Tick{0}, Tick{1}, Tick{8192}, Tick{16383}}) {
    SCOPED_TRACE(ticks);
    // Rounds down to a whole frame: tick 1 is 2.93 frames and gives 2, tick 8192 gives 24000, and
    // tick 16383 gives 47997, three frames before the end.
    const int64_t frame = int64_t{ticks} * shape.rate / TicksPerSecond;
    ASSERT_EQ(opened.session->Seek(ticks, -1), ResultOk);
    EXPECT_EQ(Property<int64_t>(opened, FormatPropertySamplePosition), frame);
    // Drops the packets of the round before, so that what Request brings starts at the frame
    // sought.
    opened.collector->Clear();
    ASSERT_EQ(opened.session->Request(), ResultOk);
    ASSERT_FALSE(opened.collector->Packets().empty());
    const std::vector<int32_t> delivered = Delivered(*opened.collector, 32);
    // Index into interleaved stereo: frame 24000 starts at sample 48000. The length of a packet is
    // left open; it only has to stay within the file, which is checked before the comparison reads
    // that far.
    const size_t first = static_cast<size_t>(frame) * 2;
    ASSERT_LE(first + delivered.size(), file.expected.size());
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), file.expected.begin() + first));
  }
  // The file lasts one second, so two seconds lie past its end and must fail instead of stopping
  // at the last frame.
  EXPECT_EQ(opened.session->Seek(2 * TicksPerSecond, -1), ResultSeekFailed);
}

TEST_F(WavReaderTest, ReportsACutFileAsDamageAfterWhatItHolds) {
  const SoundFileShape shape{.container = SoundContainer::Wav, .channels = 2, .sampleBytes = 3};
  const SoundFile whole = MakeSoundFile(shape);
  const size_t frameBytes = 6;
  struct Cut {
    const char* name;
    size_t bytesCut;
    size_t framesLeft;
  };
  // Bytes are taken off the end of 1000 frames of 6 bytes. Cutting 604 of 6000 leaves 5396, which
  // is 899 whole frames and 2 bytes over; cutting 1 leaves 999 frames and 5 bytes.
  const Cut cuts[] = {
      {"on a frame's end", 100 * frameBytes, 900},
      {"inside a frame", 100 * frameBytes + 4, 899},
      {"inside the last frame", 1, 999},
  };
  for (const Cut& cut : cuts) {
    for (const bool sizeKnown : {true, false}) {
      SCOPED_TRACE(std::string(cut.name) + (sizeKnown ? " file" : " stream"));
      const std::vector<uint8_t> bytes(
          whole.bytes.begin(), whole.bytes.end() - static_cast<std::ptrdiff_t>(cut.bytesCut));
      const Opened opened = Open(shape, bytes, 32, sizeKnown);
      // The header is intact and still states 1000 frames, so opening succeeds and the loss only
      // shows while playing.
      ASSERT_EQ(opened.result, ResultOk);
      EXPECT_EQ(opened.session->Play(), ResultInvalidData);
      EXPECT_GT(Property<int64_t>(opened, FormatPropertyDamageReports), 0);
      const std::vector<int32_t> delivered = Delivered(*opened.collector, 32);
      // A partly stored frame must not be delivered. The size is asserted first because the
      // comparison below walks `delivered` along the whole signal.
      ASSERT_EQ(delivered.size(), cut.framesLeft * 2);
      EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), whole.expected.begin()));
    }
  }
}

TEST_F(WavReaderTest, RefusesWhatItCannotRead) {
  const SoundFile wav = MakeSoundFile({.container = SoundContainer::Wav});
  const SoundFile aiff = MakeSoundFile({.container = SoundContainer::AifcNone});
  // Takes the bytes by value, so each case changes its own copy of a valid file. `with` overwrites
  // in place and must fit behind `at`.
  auto patched = [](std::vector<uint8_t> bytes, size_t at, std::initializer_list<uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  struct Case {
    const char* name;
    SoundContainer container;
    std::vector<uint8_t> bytes;
  };
  // Offsets count from the file's start. In the WAV, 12 bytes of file header and 8 of chunk header
  // put the format fields at 20: coding, channels at 22, rate at 24, frame size at 32. A frame
  // size of 10 over 2 channels makes samples of 5 bytes. In the AIFC, the rate starts 8 bytes into
  // the first chunk's body, and 0xC0 sets its sign bit; the compression name follows at 18.
  const Case cases[] = {
      {"nothing", SoundContainer::Wav, {}},
      {"a header alone", SoundContainer::Wav,
       std::vector<uint8_t>(wav.bytes.begin(), wav.bytes.begin() + 12)},
      {"a coding it does not read (ADPCM)", SoundContainer::Wav, patched(wav.bytes, 20, {2, 0})},
      {"no channels", SoundContainer::Wav, patched(wav.bytes, 22, {0, 0})},
      {"a rate of 0", SoundContainer::Wav, patched(wav.bytes, 24, {0, 0, 0, 0})},
      {"a frame size the channels do not divide", SoundContainer::Wav,
       patched(wav.bytes, 32, {3, 0})},
      {"samples of 5 bytes", SoundContainer::Wav, patched(wav.bytes, 32, {10, 0})},
      {"an AIFC compression it does not read", SoundContainer::AifcNone,
       patched(aiff.bytes, 12 + 8 + 18, {'u', 'l', 'a', 'w'})},
      {"a negative AIFF rate", SoundContainer::AifcNone, patched(aiff.bytes, 12 + 8 + 8, {0xC0})},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const Opened opened = Open({.container = each.container}, each.bytes, 16, true);
    // Any failure will do; which code a refusal gives is left open.
    EXPECT_NE(opened.result, ResultOk);
  }
}

}  // namespace
}  // namespace corvana::test
