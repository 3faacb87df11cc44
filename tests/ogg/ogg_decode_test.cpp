// The Ogg reader's samples against the reference decoders, their length,
// channel order and depth, and the tags and gain the files carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ogg_fixture.h"

namespace corvana::test {
namespace {

// For a tone of amplitude 8000 the mean square is 32,000,000, so 90 dB allows a mean square error
// of 0.032: about one sample in 31 off by a single step.
constexpr double kMinSnrDb = 90;

struct DecodeCase {
  Codec codec;
  int32_t channels;
  int32_t rate;
  size_t frames;
};

// Lets testing::PrintToString name the failing case in words. It has to be in the namespace of
// DecodeCase to be found.
std::ostream& operator<<(std::ostream& out, const DecodeCase& c) {
  return out << NameOf(c.codec) << ' ' << c.channels << " ch " << c.rate << " Hz " << c.frames;
}

TEST(OggDecode, SamplesMatchTheReferenceDecoderToTheExactLengthFromAFileOrAPipe) {
  // Every frame count is odd, so no stream ends on a codec block boundary and the exact length
  // depends on the trimming at the end. The last case is the one whose source rate differs from
  // the decoded rate.
  const DecodeCase cases[] = {
      {Codec::Vorbis, 1, 44100, 57'331}, {Codec::Vorbis, 2, 44100, 100'003},
      {Codec::Vorbis, 6, 48000, 30'011}, {Codec::Opus, 1, 48000, 57'331},
      {Codec::Opus, 2, 48000, 100'003},  {Codec::Opus, 6, 48000, 30'011},
      {Codec::Opus, 2, 44100, 44'101},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    const Pcm source = Tones(c.channels, c.rate, c.frames);
    const std::vector<uint8_t> file = Encode(c.codec, source);
    // Encode returns an empty file when its tool fails; going on would only compare nothing with
    // nothing.
    ASSERT_FALSE(file.empty());
    // The reference is brought into the order the reader delivers, so that the two can be compared
    // index by index. For one and two channels the order is unchanged.
    const std::vector<int16_t> reference =
        VorbisToWavOrder(ReferenceDecode(c.codec, file), c.channels);
    const int32_t rate = DecodedRate(c.codec, c.rate);
    // Encoder delay and padding are gone: as long as the source, resampled
    // to 48 kHz for Opus as the reference decoder does.
    if (rate == c.rate) {
      ASSERT_EQ(reference.size(), source.samples.size());
    }
    for (Input input : {Input::Memory, Input::Pipe}) {
      SCOPED_TRACE(NameOf(input));
      OggSession session(c.codec, file, input);
      ASSERT_EQ(session.Host().Open(), ResultOk);
      const Stream* stream = session.Host().PlayedStream();
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(stream->Format.ChannelCount, c.channels);
      EXPECT_EQ(stream->Format.SampleRate, rate);
      EXPECT_EQ(stream->Format.SampleBits, 16);
      // A pipe cannot be searched for its last page ahead of playing, so the total is expected to
      // read 0 there. From memory it is in frames: 200,006 stereo samples make 100,003.
      EXPECT_EQ(session.Property(FormatPropertyTotalSamples),
                input == Input::Memory ? static_cast<int64_t>(reference.size()) / c.channels : 0);
      EXPECT_EQ(session.Host().Play(), ResultEndOfStream);
      const std::vector<int16_t> delivered = session.Delivered();
      // This must hold before the next check, since SnrDb compares only up to the shorter length
      // and would not notice missing samples.
      ASSERT_EQ(delivered.size(), reference.size());
      EXPECT_GE(SnrDb(reference, delivered), kMinSnrDb);
      EXPECT_EQ(session.Property(FormatPropertyDamageReports), 0);
      // The position counts frames, not single samples, and after a full play equals the whole
      // length.
      EXPECT_EQ(session.Property(FormatPropertySamplePosition),
                static_cast<int64_t>(delivered.size()) / c.channels);
      EXPECT_EQ(session.Property<int32_t>(FormatPropertyFrameRate), rate);
    }
  }
}

// Each channel of a WAV source, encoded, comes back in its WAV position:
// both codecs store Vorbis order, which puts the centre between the front
// pair and the LFE last.
TEST(OggDecode, ChannelsComeInWavOrder) {
  // Position in the list is the WAV channel, and all frequencies of a layout differ, so each one
  // identifies its channel. The LFE gets a low tone of 60 Hz.
  const std::vector<std::vector<double>> layouts = {
      {500, 700, 900},                  // L R C
      {500, 700, 900, 60, 1100, 1300},  // FL FR FC LFE BL BR
  };
  for (Codec codec : {Codec::Vorbis, Codec::Opus}) {
    for (const std::vector<double>& frequencies : layouts) {
      const auto channels = static_cast<int32_t>(frequencies.size());
      SCOPED_TRACE(std::string(NameOf(codec)) + " " + std::to_string(channels) + " channels");
      const Pcm source = Tones(channels, 48000, 24'000, frequencies);
      OggSession session(codec, Encode(codec, source));
      ASSERT_EQ(session.Host().Open(), ResultOk);
      EXPECT_EQ(session.Host().Play(), ResultEndOfStream);
      const std::vector<int16_t> delivered = session.Delivered();
      for (int32_t channel = 0; channel < channels; ++channel) {
        // Exact comparison of doubles works because LoudestFrequency returns one of the candidates
        // unchanged. If centre and right were swapped, channel 1 would give 900 instead of 700.
        EXPECT_EQ(LoudestFrequency(delivered, channels, channel, 48000, frequencies),
                  frequencies[static_cast<size_t>(channel)])
            << "channel " << channel;
      }
    }
  }
}

// Plays one file through two sessions that differ only in depth, then compares them sample by
// sample.
TEST(OggDecode, ThirtyTwoBitPacketsHoldTheSixteenBitSamplesAtTheTop) {
  for (Codec codec : {Codec::Vorbis, Codec::Opus}) {
    SCOPED_TRACE(NameOf(codec));
    const std::vector<uint8_t> file = Encode(codec, Tones(2, 48000, 20'000));
    OggSession narrow(codec, file);
    OggSession deep(codec, file, Input::Memory, 32);
    ASSERT_EQ(narrow.Host().Open(), ResultOk);
    ASSERT_EQ(deep.Host().Open(), ResultOk);
    EXPECT_EQ(deep.Host().PlayedStream()->Format.SampleBits, 32);
    EXPECT_EQ(deep.Property<int32_t>(FormatPropertyPacketBits), 32);
    EXPECT_EQ(narrow.Host().Play(), ResultEndOfStream);
    EXPECT_EQ(deep.Host().Play(), ResultEndOfStream);
    const std::vector<int16_t> samples = narrow.Delivered();
    std::vector<int32_t> widened;
    // Multiplying by 65,536 moves a sample to the upper 16 bits: 1 becomes 65,536, and -32,768
    // becomes -2,147,483,648, which still fits in 32 bits.
    for (int16_t sample : samples)
      widened.push_back(sample * 65536);
    // Equality is exact, so the lower 16 bits of each deep sample must be 0.
    EXPECT_EQ(deep.DeliveredDeep(), widened);
    // Once open, the depth stays.
    Node* node = &deep.Host().Reader()->Base;
    const int32_t bits = 16;
    EXPECT_EQ(node->Set(node, FormatPropertyPacketBits, &bits, sizeof bits), ResultInvalidData);
  }
}

TEST(OggDecode, CommentsGoToTheCommentTargetButPicturesDoNot) {
  // A picture block as a comment: base64 of a block far longer than a
  // comment the target takes.
  const std::string picture = "METADATA_BLOCK_PICTURE=" + std::string(4000, 'A');
  struct Case {
    Codec codec;
    std::vector<std::string> options;
    std::vector<std::string> expected;
  };
  // The two encoders take a comment by different options, hence a list for each codec. The picture
  // goes last in both and is absent from the expected texts.
  const Case cases[] = {
      {Codec::Vorbis,
       {"-c", "ARTIST=Somebody", "-c", "TITLE=A tone", "-c", picture},
       {"ARTIST=Somebody", "TITLE=A tone"}},
      {Codec::Opus,
       {"--comment", "ARTIST=Somebody", "--comment", "R128_TRACK_GAIN=-512", "--comment",
        "R128_ALBUM_GAIN=256", "--comment", picture},
       {"ARTIST=Somebody", "R128_TRACK_GAIN=-512", "R128_ALBUM_GAIN=256"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.codec));
    OggSession session(c.codec, Encode(c.codec, Tones(2, 48000, 4800), c.options));
    ASSERT_EQ(session.Host().Open(), ResultOk);
    // The comments are there once the file is open; nothing has to be played first.
    const std::vector<std::string> comments = session.Comments();
    // Only presence is asked for, as an encoder may add comments of its own.
    for (const std::string& text : c.expected)
      EXPECT_NE(std::find(comments.begin(), comments.end(), text), comments.end()) << text;
    // Testing the beginning of the text also catches a picture that arrived shortened.
    for (const std::string& text : comments)
      EXPECT_FALSE(text.starts_with("METADATA_BLOCK_PICTURE")) << "a picture cut to a comment";
  }
}

TEST(OggDecode, OpusOutputGainIsApplied) {
  const std::vector<uint8_t> plain = Encode(Codec::Opus, Tones(2, 48000, 48'000));
  // -6.02 dB in Q7.8: half the amplitude.
  const std::vector<uint8_t> quieter = WithOutputGain(plain, -1541);
  OggSession plainSession(Codec::Opus, plain);
  OggSession quieterSession(Codec::Opus, quieter);
  ASSERT_EQ(plainSession.Host().Open(), ResultOk);
  ASSERT_EQ(quieterSession.Host().Open(), ResultOk);
  EXPECT_EQ(plainSession.Host().Play(), ResultEndOfStream);
  EXPECT_EQ(quieterSession.Host().Play(), ResultEndOfStream);
  const std::vector<int16_t> loud = plainSession.Delivered();
  const std::vector<int16_t> soft = quieterSession.Delivered();
  // The gain must change the level alone, not the length, or the two levels would be taken over
  // different audio.
  ASSERT_EQ(soft.size(), loud.size());
  // Accepts ratios from 0.495 to 0.505, measured on the first channel.
  EXPECT_NEAR(Rms(soft, 2, 0) / Rms(loud, 2, 0), 0.5, 0.005);
  // The reference decoder applies the same header gain, so this checks the scaled samples
  // themselves and not only their level. Stereo needs no reordering.
  const std::vector<int16_t> reference = ReferenceDecode(Codec::Opus, quieter);
  ASSERT_EQ(reference.size(), soft.size());
  EXPECT_GE(SnrDb(reference, soft), kMinSnrDb);
}

}  // namespace
}  // namespace corvana::test
