// corvana-play end to end: the real binary on FLAC and AC-3 files, its WAV
// output compared sample for sample with what the nodes deliver when the host
// drives them directly.
#include <corvana/codec_host.h>
#include <corvana/format_host.h>
#include <corvana/host.h>
#include <corvana/version.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "flac_fixture.h"
#include "player_fixture.h"
#include "program.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using corvana::test::CountLines;
using corvana::test::EncodeFlac;
using corvana::test::FlacSession;
using corvana::test::FlacSource;

using corvana::test::kAc3Stereo;
using corvana::test::kPlayer;
using corvana::test::PlayerTest;
using corvana::test::ReadBytes;
using corvana::test::ReadWav;
using corvana::test::ReadWholeFile;
using corvana::test::RunResult;
using corvana::test::Wav;

// Two channels of 16-bit noise, so the samples vector holds 2 * frames interleaved values.
// Everything else keeps FlacSource's defaults; the tests below count on the resulting 44100 Hz and
// blocks of 4096 sample frames. InfoTellsFormatDurationByteRateAndTags looks for these two tags by
// their text.
FlacSource NoiseSource(size_t frames) {
  FlacSource source;
  source.samples = corvana::test::Noise(2, 16, frames);
  source.comments = {"TITLE=Noise", "ARTIST=Test"};
  return source;
}

// The reference for the FLAC tests: it drives the node in this process, without the player, and
// returns the interleaved 16-bit samples delivered. TickNone means no seek, so decoding begins at
// the start. The checks are EXPECT ones because gtest's ASSERT macros return without a value and
// so cannot stand in a function that returns one.
std::vector<int16_t> DecodeWithNode(const std::vector<uint8_t>& file, Tick seekTo = TickNone) {
  FlacSession session(file);
  // Open comes before the optional Seek, and Play last. Play is expected to run through to the end
  // of the stream, so Delivered() then holds everything from the starting point on.
  EXPECT_EQ(session.session->Open(), ResultOk);
  if (seekTo != TickNone) {
    EXPECT_EQ(session.session->Seek(seekTo, -1), ResultOk);
  }
  EXPECT_EQ(session.session->Play(), ResultEndOfStream);
  return session.Delivered();
}

// The AC-3 node's output for a whole file, fed in one go, as Q30 planes.
std::vector<std::vector<int32_t>> DecodeAc3WithNode(const std::vector<uint8_t>& file) {
  std::string error;
  // The plug-in is held in a local of the whole function, so it is still loaded when the driver
  // created in the inner scope is destroyed.
  auto plugin = corvana::host::PluginFile::Load(CORVANA_BIN_DIR "/srd.plg", &error);
  EXPECT_NE(plugin, nullptr) << error;
  corvana::host::RecordingConsumer consumer;
  std::vector<std::vector<int32_t>> planes(2);
  {
    // The driver lives in a scope of its own: it is gone before the blocks are read, while the
    // consumer it was connected to by pointer still exists.
    auto driver = corvana::host::CodecDriver::Create(ClassIdLsbFirst("A52_"), &error);
    EXPECT_NE(driver, nullptr) << error;
    driver->Connect(&consumer);
    PacketFormat audio{};
    audio.Kind = KindAudio;
    driver->SetInputFormat(audio);
    driver->Feed(std::span(file.data(), file.size()));
  }
  for (const auto& block : consumer.Blocks()) {
    for (size_t plane = 0; plane < 2; ++plane) {
      // A plane arrives as raw bytes that hold 32-bit samples, hence planeSize / 4 samples per
      // block. Just the first two planes are gathered, so the result stands for a stereo delivery.
      const auto* samples = reinterpret_cast<const int32_t*>(block.planes[plane].data());
      planes[plane].insert(planes[plane].end(), samples, samples + block.planeSize / 4);
    }
  }
  return planes;
}

// Full scale is 2^30 in Q30 and 2^15 in 16 bits: to the nearest 16-bit
// value, halves rounded up, clipped.
int16_t Q30To16(int32_t sample) {
  // From 2^30 to 2^15 is a division by 2^15 = 32768. A sample of 16384 gives 0.5 + 0.5, so 1;
  // -16384 gives -0.5 + 0.5, so 0; full scale 2^30 gives 32768, which the clamp brings to 32767.
  // The arithmetic is in double, where adding the half cannot overflow as it could in int32_t.
  const double nearest = std::floor(sample / 32768.0 + 0.5);
  return static_cast<int16_t>(std::clamp(nearest, -32768.0, 32767.0));
}

TEST_F(PlayerTest, FlacPlaysToWavExactlyAsTheReaderDelivers) {
  // Three whole blocks of 4096 and a last one of 100 sample frames, so the short final block is
  // covered too.
  const std::vector<uint8_t> file = EncodeFlac(NoiseSource(3 * 4096 + 100));
  Write("noise.flac", file);
  const RunResult run = Play({"noise.flac", "-o", "noise.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("noise.wav"), std::string::npos) << run.out;
  const Wav wav = ReadWav(folder_ / "noise.wav");
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 44100);
  // The format is compared whole, container and sample type together: without --float a 16-bit
  // source has to give 16-bit PCM.
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.samples16, DecodeWithNode(file));
}

TEST_F(PlayerTest, Ac3PlaysToWavAsTheCodecDelivers) {
  const std::vector<uint8_t> file = ReadBytes(kAc3Stereo);
  const auto planes = DecodeAc3WithNode(file);
  // An empty reference would let the comparison loops below run zero times and pass.
  ASSERT_FALSE(planes[0].empty());

  ASSERT_EQ(Play({kAc3Stereo, "-o", "out.wav"}).exitCode, 0);
  const Wav wav = ReadWav(folder_ / "out.wav");
  ASSERT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 48000);
  // The size must be right before the loop starts, since it reads wav.samples16 at 2 * i + 1
  // without a bounds check.
  ASSERT_EQ(wav.samples16.size(), 2 * planes[0].size());
  for (size_t i = 0; i < planes[0].size(); ++i) {
    ASSERT_EQ(wav.samples16[2 * i], Q30To16(planes[0][i])) << i;
    ASSERT_EQ(wav.samples16[2 * i + 1], Q30To16(planes[1][i])) << i;
  }

  ASSERT_EQ(Play({kAc3Stereo, "-o", "float.wav", "--float"}).exitCode, 0);
  const Wav floats = ReadWav(folder_ / "float.wav");
  EXPECT_EQ(floats.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  ASSERT_EQ(floats.samplesFloat.size(), 2 * planes[0].size());
  for (size_t i = 0; i < planes[0].size(); ++i) {
    // Scaling by 2^-30 takes Q30 to float full scale: 2^30 becomes 1.0 and 2^29 becomes 0.5. A
    // power of two changes just the exponent, so the cast to float is the one place that rounds
    // and an exact comparison holds.
    ASSERT_EQ(floats.samplesFloat[2 * i], std::ldexp(static_cast<float>(planes[0][i]), -30)) << i;
  }
}

// A stretch of a stream as the options name it, in sample frames.
struct Span {
  std::vector<std::string> options;
  // The range is half-open: first is included and end is not. Both count sample frames, not
  // interleaved values, so they are doubled for stereo when used as offsets.
  size_t first;
  size_t end;
};

// Cuts a stereo span out of interleaved samples: first 4410 and end 8820 select the values 8820 up
// to 17640. The range constructor narrows each int32_t to int16_t, so the samples must already lie
// within 16 bits, and the span must end within the vector.
std::vector<int16_t> Interleaved16(const std::vector<int32_t>& samples, const Span& span) {
  return {samples.begin() + static_cast<std::ptrdiff_t>(2 * span.first),
          samples.begin() + static_cast<std::ptrdiff_t>(2 * span.end)};
}

TEST_F(PlayerTest, FlacStartAndEndAreExactToTheSampleOfTheEncodedSource) {
  // 4096-sample frames: most positions below fall inside a frame.
  const FlacSource source = NoiseSource(44100 * 2);
  Write("long.flac", EncodeFlac(source));
  const size_t all = 44100 * 2;
  // The positions are seconds times 44100: 1.5 s is 66150, and 0.25 s more ends at 77175. 0.0001 s
  // is 4.41 sample frames and is expected to start at 4. The last case asks for 5 s from 1.99 s,
  // far more than remains, and is expected to stop at the end of the stream without an error.
  const Span spans[] = {
      {{"--start", "1"}, 44100, all},
      {{"--start", "0.5"}, 22050, all},
      {{"--start", "0.0001"}, 4, all},
      {{"--start", "0.1", "--end", "0.2"}, 4410, 8820},
      {{"--start", "1.5", "--duration", "0.25"}, 66150, 77175},
      {{"--end", "0.01"}, 0, 441},
      {{"--start", "1.99", "--duration", "5"}, 87759, all},
  };
  for (const Span& span : spans) {
    // The same output name serves every round, so -f is needed from the second one on: without it
    // the player refuses to replace an existing file.
    std::vector<std::string> args = {"long.flac", "-o", "part.wav", "-f"};
    args.insert(args.end(), span.options.begin(), span.options.end());
    const RunResult run = Play(args);
    ASSERT_EQ(run.exitCode, 0) << span.options[1] << run.err;
    // The comparison is with the encoder's input rather than with a decode, so a position error
    // shared by the player and the node would show here as well.
    EXPECT_EQ(ReadWav(folder_ / "part.wav").samples16, Interleaved16(source.samples, span))
        << span.options[0] << " " << span.options[1];
  }
}

TEST_F(PlayerTest, Ac3StartAndEndAreExactToTheSampleOfTheWholeDecode) {
  // In 16-bit steps, out of a range of 65536. Raising it weakens the test, which relies on a
  // wrongly placed sample differing by more than this.
  constexpr int kDitherTolerance = 32;
  const auto planes = DecodeAc3WithNode(ReadBytes(kAc3Stereo));
  // Kept as int32_t although the values are already 16-bit, because Interleaved16 takes that type.
  // Left and right are pushed in turn to match the order in the WAV file.
  std::vector<int32_t> whole;
  for (size_t i = 0; i < planes[0].size(); ++i) {
    whole.push_back(Q30To16(planes[0][i]));
    whole.push_back(Q30To16(planes[1][i]));
  }
  const size_t all = planes[0].size();
  // More than four frames, 6144 sample frames, so that every position below, up to 4800, lies
  // inside the stream.
  ASSERT_GT(all, size_t{4} * 1536);
  // 1536-sample frames at 48 kHz: 0.032 s is the second frame's first sample.
  const Span spans[] = {
      {{"--start", "0.1"}, 4800, all},
      {{"--start", "0.032"}, 1536, all},
      {{"--start", "0.01"}, 480, all},
      {{"--start", "0.05", "--end", "0.07"}, 2400, 3360},
      {{"--start", "0.0645", "--duration", "0.001"}, 3096, 3144},
  };
  for (const Span& span : spans) {
    std::vector<std::string> args = {kAc3Stereo, "-o", "part.wav", "-f"};
    args.insert(args.end(), span.options.begin(), span.options.end());
    const RunResult run = Play(args);
    ASSERT_EQ(run.exitCode, 0) << span.options[1] << run.err;
    const auto expected = Interleaved16(whole, span);
    const auto got = ReadWav(folder_ / "part.wav").samples16;
    // The length has to match exactly; the tolerance is for sample values alone. It also keeps the
    // loop's indexes within both vectors.
    ASSERT_EQ(got.size(), expected.size()) << span.options[1];
    // liba52 dithers coefficients coded with no bits from a generator that
    // runs on from the stream's start, so a decode that starts later differs
    // by that noise; a sample off in position differs by far more here.
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_LE(std::abs(got[i] - expected[i]), kDitherTolerance)
          << span.options[0] << " " << span.options[1] << " at " << i;
    }
  }
}

TEST_F(PlayerTest, EqualizerChangesTheSignalAndFlatGainsLeaveItExact) {
  FlacSource source;
  for (int i = 0; i < 44100; ++i) {
    // A 62 Hz sine with a peak of 8000 leaves room for the boost: 12 dB is a factor of about 3.98,
    // which gives some 31850 and stays below the 16-bit limit of 32767. A louder tone would clip
    // and spoil the ratio measured at the end.
    const auto tone =
        static_cast<int32_t>(8000 * std::sin(2 * std::numbers::pi * 62.0 * i / 44100));
    source.samples.insert(source.samples.end(), {tone, tone});
  }
  Write("tone.flac", EncodeFlac(source));
  ASSERT_EQ(Play({"tone.flac", "-o", "plain.wav"}).exitCode, 0);
  // Three gains of 0 dB must leave the samples bit for bit the same, not merely close to them.
  ASSERT_EQ(Play({"tone.flac", "-o", "flat.wav", "--eq", "0,0,0"}).exitCode, 0);
  ASSERT_EQ(Play({"tone.flac", "-o", "boost.wav", "--eq", "0,12"}).exitCode, 0);
  const auto plain = ReadWav(folder_ / "plain.wav").samples16;
  EXPECT_EQ(ReadWav(folder_ / "flat.wav").samples16, plain);
  const auto boosted = ReadWav(folder_ / "boost.wav").samples16;
  ASSERT_EQ(boosted.size(), plain.size());
  auto peak = [](const std::vector<int16_t>& samples) {
    int peakValue = 0;
    // Looks at the second half alone, from about 0.5 s on, so that the filter's settling at the
    // start does not count. The samples are widened to int before abs, since 32768 does not fit in
    // int16_t.
    for (size_t i = samples.size() / 2; i < samples.size(); ++i) {
      peakValue = std::max(peakValue, std::abs(int{samples[i]}));
    }
    return peakValue;
  };
  // 12 dB at the tone's own band: about four times the amplitude.
  EXPECT_GT(peak(boosted), 3 * peak(plain));
  EXPECT_TRUE(fs::exists(folder_ / "time.txt"));
}

TEST_F(PlayerTest, InfoTellsFormatDurationByteRateAndTags) {
  // 44100 sample frames at 44100 Hz last exactly one second, which is the \"1.000 s\" expected
  // below.
  Write("noise.flac", EncodeFlac(NoiseSource(44100)));
  const RunResult flac = Play({"--info", "noise.flac"});
  ASSERT_EQ(flac.exitCode, 0) << flac.err;
  for (const char* expected :
       {"FLAC, 44100 Hz, 2 channels", "1.000 s", "bytes/s", "TITLE=Noise", "ARTIST=Test"}) {
    EXPECT_NE(flac.out.find(expected), std::string::npos) << expected << " in\n" << flac.out;
  }
  const RunResult ac3 = Play({"--info", kAc3Stereo});
  ASSERT_EQ(ac3.exitCode, 0) << ac3.err;
  EXPECT_NE(ac3.out.find("AC-3, 48000 Hz, 2 channels"), std::string::npos) << ac3.out;
  EXPECT_NE(ac3.out.find("16000 bytes/s"), std::string::npos) << ac3.out;
  // Telling about a file must not leave anything behind: the folder holds just the input written
  // above.
  EXPECT_EQ(FilesBesides({"noise.flac"}), std::vector<std::string>{});
}

TEST_F(PlayerTest, BadInputGetsOneLineAndLeavesNoOutput) {
  // The FLAC marker, then bytes that hold no metadata block.
  std::vector<uint8_t> damaged(200, 0xA5);
  const std::string marker = "fLaC";
  std::copy(marker.begin(), marker.end(), damaged.begin());
  Write("damaged.flac", damaged);
  // The extension says FLAC but the content does not. The message expected for it shows that the
  // format is recognized by the bytes.
  Write("text.flac", {'h', 'e', 'l', 'l', 'o', '\n'});
  Write("good.flac", EncodeFlac(NoiseSource(4096)));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The cases fail at different stages: opening the input, recognizing its format, opening the
  // decoder, creating the output and starting at a position. The last input is 4096 sample frames,
  // about 0.09 s, so a start at 60 s lies far behind its end.
  const Case cases[] = {
      {{"missing.flac"}, "cannot open missing.flac"},
      {{"text.flac"},
       "is not a file of a format it reads (FLAC, WAV, AIFF, Ogg Vorbis, Opus, AC-3, MP3)"},
      {{"damaged.flac"}, "cannot open damaged.flac as FLAC"},
      {{"good.flac", "-o", "no/such/folder/out.wav"}, "cannot write no/such/folder/out.wav"},
      {{"good.flac", "--start", "60"}, "cannot start good.flac"},
  };
  for (const Case& c : cases) {
    const RunResult run = Play(c.args);
    EXPECT_EQ(run.exitCode, 1) << c.message;
    // Exactly one newline: a second message about the same failure, or a message without its line
    // end, fails here.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(FilesBesides({"damaged.flac", "text.flac", "good.flac"}), std::vector<std::string>{})
        << c.message;
  }
  // Unusable option values end with status 2, apart from the 1 of a file that cannot be played.
  // The list holds text, eleven gains, a number far out of range and \"nan\", which a plain
  // comparison with limits can let through, since comparisons with NaN are false.
  for (const char* badEq : {"loud", "1,2,3,4,5,6,7,8,9,10,11", "1e300", "nan"}) {
    EXPECT_EQ(Play({"--eq", badEq}).exitCode, 2) << badEq;
  }
  EXPECT_EQ(Play({"--eq", "3", "--eq-freqs", "-5"}).exitCode, 2);
}

TEST_F(PlayerTest, DashWritesExactlyThePcmBytes) {
  const std::vector<uint8_t> file = EncodeFlac(NoiseSource(5000));
  Write("noise.flac", file);
  const RunResult run = Play({"noise.flac", "-o", "-", "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<int16_t> expected = DecodeWithNode(file);
  // Two bytes for each sample and nothing more, so a header or a message on standard output would
  // show as a wrong size.
  ASSERT_EQ(run.out.size(), expected.size() * 2);
  for (size_t i = 0; i < expected.size(); ++i) {
    // char may be signed, so the bytes go through uint8_t first. A low byte of 0x80 taken as -128
    // would set all the upper bits and swallow the high byte. With the casts, 0xFE and 0xFF
    // combine to 65534, which as int16_t is -2.
    const auto low = static_cast<uint8_t>(run.out[2 * i]);
    const auto high = static_cast<uint8_t>(run.out[2 * i + 1]);
    ASSERT_EQ(static_cast<int16_t>(low | high << 8), expected[i]) << i;
  }
}

TEST_F(PlayerTest, WithoutAFileThePlayerPlaysItsBundledSample) {
  const RunResult run = Play({"--eq", "6,3,-3", "-o", "sample.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("sample.wav"), std::string::npos) << run.out;
  const Wav wav = ReadWav(folder_ / "sample.wav");
  EXPECT_EQ(wav.channels, 2);
  // More than one second of stereo at 44100 Hz. The test asks for a sample of some length, not for
  // particular contents, so the sample can be exchanged without a change here.
  EXPECT_GT(wav.samples16.size(), size_t{44100} * 2);
}

}  // namespace

namespace {

// Puts whole copies one behind the other; zero times gives an empty vector. For AC-3 the result is
// again a playable stream, since the format is a plain sequence of frames that each begin with a
// sync word, with no header for the whole file.
std::vector<uint8_t> Repeat(const std::vector<uint8_t>& bytes, size_t times) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < times; ++i)
    out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

TEST_F(PlayerTest, DamageKeepsTheOutputWarnsOnceAndEndsWithStatusThree) {
  const std::vector<uint8_t> flac = EncodeFlac(NoiseSource(44100));
  // The first half of the file, with the header still stating the full length.
  std::vector<uint8_t> cut(flac.begin(),
                           flac.begin() + static_cast<std::ptrdiff_t>(flac.size() / 2));
  std::vector<uint8_t> hole = flac;
  // Noise barely compresses: the middle of the file is the middle of a frame.
  std::fill_n(hole.begin() + static_cast<std::ptrdiff_t>(hole.size() / 2), 200, 0x00);
  const std::vector<uint8_t> ac3 = ReadBytes(kAc3Stereo);
  // Less than a frame goes missing: at 16000 bytes/s a frame of 1536 samples at 48 kHz takes 512
  // bytes, so the stream ends inside its last one.
  std::vector<uint8_t> ac3Cut(ac3.begin(), ac3.end() - 100);
  std::vector<uint8_t> ac3Junk = ac3;
  const std::vector<uint8_t> junk(333, 0x5A);
  // The bytes are inserted, not written over others: all of the original stream is still there,
  // but what follows the middle is moved by 333 bytes and the decoder has to find its place again.
  ac3Junk.insert(ac3Junk.begin() + static_cast<std::ptrdiff_t>(ac3.size() / 2), junk.begin(),
                 junk.end());
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"cut.flac", cut}, {"hole.flac", hole}, {"cut.ac3", ac3Cut}, {"junk.ac3", ac3Junk}};
  for (const Case& c : cases) {
    Write(c.name, c.bytes);
    const RunResult run = Play({c.name, "-o", "out.wav", "-f", "-q"});
    // Status 3 stands for output that was written but is incomplete, apart from 1, where there is
    // none. The warning has to appear although -q is given.
    EXPECT_EQ(run.exitCode, 3) << c.name << ": " << run.err;
    EXPECT_EQ(CountLines(run.err), 1u) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
    // The text between the lost time and the sample count, as in \"0.186 s (8192 sample frames)\":
    // the warning has to state an amount.
    EXPECT_NE(run.err.find(" s ("), std::string::npos) << run.err;
    EXPECT_FALSE(ReadWav(folder_ / "out.wav").samples16.empty()) << c.name;
  }
}

// libFLAC decodes a frame whose CRC does not match as silence and tells only
// its error callback; tags after the last frame are no damage.
TEST_F(PlayerTest, FlacDamageLibFlacPassesOverIsReportedAndTrailingTagsAreNot) {
  const FlacSource source = NoiseSource(44100);
  const std::vector<uint8_t> flac = EncodeFlac(source);
  std::vector<uint8_t> flipped = flac;
  // Noise barely compresses: the middle of the file lies among a frame's
  // samples, stored verbatim, where one bit changes the frame's CRC only.
  flipped[flipped.size() / 2] ^= 0x10;
  std::vector<uint8_t> tagged = flac;
  std::vector<uint8_t> id3v1(128, 0);
  // An ID3v1 tag is a block of exactly 128 bytes at the end of a file that begins with \"TAG\".
  // Its other fields stay zero, which is enough to recognize it.
  std::memcpy(id3v1.data(), "TAG", 3);
  tagged.insert(tagged.end(), id3v1.begin(), id3v1.end());
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    int exitCode;
  };
  const Case cases[] = {{"flipped.flac", flipped, 3}, {"tagged.flac", tagged, 0}};
  const std::vector<int16_t> expected = corvana::test::Expected16(source.samples, 16);
  // The first block of 4096 sample frames in two channels. The flipped bit lies in the middle of
  // about eleven blocks, so the first one is certain to come before it.
  constexpr size_t kFirstFrameSamples = 2 * 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.bytes);
    const RunResult run = Play({c.name, "-o", "out.wav", "-f"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode == 3) {
      EXPECT_EQ(CountLines(run.err), 1u) << run.err;
      EXPECT_NE(run.err.find("damaged frame"), std::string::npos) << run.err;
      // A frame was damaged, so a stated time that rounds to nothing would be wrong.
      EXPECT_EQ(run.err.find(" 0.000 s"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    // The output keeps the stream's length; what lies before the damage is exact.
    const Wav wav = ReadWav(folder_ / "out.wav");
    ASSERT_EQ(wav.samples16.size(), expected.size());
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.begin() + kFirstFrameSamples, wav.samples16.begin()));
    // Equality is expected exactly for the clean case. For the flipped file the output has to
    // differ, which shows that the bit really hit audio and that the case tests damage at all.
    EXPECT_EQ(wav.samples16 == expected, c.exitCode == 0);
  }

  // Started before the damage, the output is the whole one from there on:
  // the silence in place of the damaged frames keeps every later sample's place.
  Write("flipped.flac", flipped);
  ASSERT_EQ(Play({"flipped.flac", "-o", "whole.wav"}).exitCode, 3);
  const RunResult started = Play({"flipped.flac", "-o", "started.wav", "--start", "0.1"});
  EXPECT_EQ(started.exitCode, 3) << started.err;
  // 0.1 s is 4410 sample frames, or 8820 interleaved values. That lies in the second block, well
  // before the damage in the middle of the file.
  constexpr size_t kStartSamples = 2 * 4410;
  const std::vector<int16_t> fromStart = ReadWav(folder_ / "started.wav").samples16;
  const std::vector<int16_t> wholeOutput = ReadWav(folder_ / "whole.wav").samples16;
  // Guards the iterator arithmetic below, which needs at least kStartSamples values, and checks
  // that the damaged stretch was filled rather than left out.
  ASSERT_EQ(wholeOutput.size(), expected.size());
  EXPECT_TRUE(fromStart ==
              std::vector<int16_t>(wholeOutput.begin() + kStartSamples, wholeOutput.end()));
}

// An APEv2 tag after the last frame is no damage, but only one whose footer
// tells a size that fits: one that claims more than the file, or less than
// itself, is bytes the reader cannot account for.
TEST_F(PlayerTest, AnApeTagIsTakenOnlyWhenItsFooterTellsAPossibleSize) {
  const FlacSource source = NoiseSource(8192);
  const std::vector<uint8_t> flac = EncodeFlac(source);
  // Appends a footer of 32 bytes without any tag items: the 8-byte name, the version and then the
  // size, both as little-endian 32-bit numbers. The FLAC frames before it stay untouched, so the
  // audio expected is the same for every size.
  const auto withApeFooter = [&](uint32_t sizeBytes) {
    std::vector<uint8_t> bytes = flac;
    std::vector<uint8_t> footer(32, 0);
    std::memcpy(footer.data(), "APETAGEX", 8);
    footer[8] = 0xD0;  // version 2000
    footer[9] = 0x07;
    // Writes the lowest byte first at offset 12: 0x7FFFFFF0 becomes F0 FF FF 7F.
    for (int shift = 0; shift < 32; shift += 8)
      footer[12 + static_cast<size_t>(shift / 8)] = static_cast<uint8_t>(sizeBytes >> shift);
    bytes.insert(bytes.end(), footer.begin(), footer.end());
    return bytes;
  };
  // An APEv2 size counts the footer itself, so 32 is the smallest one possible and fits a tag
  // without items, while 16 is impossible. 0xFFFFFFF0 would be -16 in a signed 32-bit number,
  // where a careless check for \"too large\" would let it pass.
  const struct {
    const char* name;
    uint32_t sizeBytes;
    int exitCode;
  } cases[] = {
      {"a footer alone, as it says", 32, 0},
      {"a size beyond the file", 0x7FFFFFF0u, 3},
      {"a size beyond what 32 bits of position hold", 0xFFFFFFF0u, 3},
      {"a size smaller than the footer", 16, 3},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    Write("tagged.flac", withApeFooter(each.sizeBytes));
    const RunResult run = Play({"tagged.flac", "-o", "out.wav", "-f"});
    EXPECT_EQ(run.exitCode, each.exitCode) << run.err;
    EXPECT_EQ(run.err.empty(), each.exitCode == 0) << run.err;
    // The frames are whole in each case, so the audio must be exact even when the footer is
    // reported as damage.
    EXPECT_TRUE(ReadWav(folder_ / "out.wav").samples16 ==
                corvana::test::Expected16(source.samples, 16));
  }
}

// The warning says how much was lost, to the sample frame: one bit flipped
// in a frame's residual makes libFLAC drop that frame and lose sync over the
// next (two frames of silence in place); a frame the input ends inside is
// missing, and so are the ones after it, which were never there to skip; a
// frame that is silent in the file is no damage at all.
TEST_F(PlayerTest, DamageWarningsSayWhatWasLost) {
  constexpr uint32_t kBlock = 4096;
  // 10 * 4096 = 40960, and 44100 - 40960 = 3140. This last number is the loss expected when just
  // the end of the file is cut.
  constexpr size_t kFrames = 44100;  // ten whole frames and a last one of 3140
  FlacSource source;
  source.samples = corvana::test::Noise(2, 16, kFrames);
  const std::vector<uint8_t> flac = EncodeFlac(source);
  std::vector<uint8_t> flipped = flac;
  flipped[flipped.size() / 2] ^= 0x10;
  // Ten bytes less end the file inside the last frame, so that frame alone is lost: 3140 / 44100 =
  // 0.071 s.
  const std::vector<uint8_t> cut(flac.begin(), flac.end() - 10);
  const std::vector<uint8_t> cutInHalf(flac.begin(), flac.begin() + flac.size() / 2);
  // Without a stated length, a stream cut short cannot tell what it lacks:
  // no amount is made up.
  FlacSource unstated = source;
  unstated.totalKnown = false;
  const std::vector<uint8_t> unstatedFlac = EncodeFlac(unstated);
  const std::vector<uint8_t> unstatedCut(unstatedFlac.begin(),
                                         unstatedFlac.begin() + unstatedFlac.size() / 2);
  FlacSource silentFrame = source;
  // Three blocks of 2 * 4096 values are passed over and the fourth is set to zero. Lost frames
  // also appear as silence in the output, so this case catches a loss count that merely looks for
  // silent blocks.
  std::fill_n(silentFrame.samples.begin() + 2 * 3 * kBlock, 2 * kBlock, 0);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    int exitCode;
    std::string warning;  // a regular expression of the whole of standard error
  };
  // 8192 / 44100 = 0.186 s for the two frames lost to the flipped bit. For the half file the
  // amount depends on how well the noise compressed, so the pattern leaves its digits open. The
  // unstated length leaves no amount and no early end to report.
  const Case cases[] = {
      {"flipped.flac", flipped, 3,
       "corvana-play: warning: flipped\\.flac is damaged: 0\\.186 s \\(8192 sample frames\\) "
       "lost, 2 damaged frame\\(s\\) skipped; the output holds the rest\n"},
      {"cut.flac", cut, 3,
       "corvana-play: warning: cut\\.flac is damaged: 0\\.071 s \\(3140 sample frames\\) lost, "
       "1 damaged frame\\(s\\) skipped, the input ends early; the output holds the rest\n"},
      // The frames after the one it ends inside were never there to skip.
      {"half.flac", cutInHalf, 3,
       "corvana-play: warning: half\\.flac is damaged: 0\\.[0-9]+ s \\([0-9]+ sample frames\\) "
       "lost, 1 damaged frame\\(s\\) skipped, the input ends early; the output holds the rest\n"},
      {"unstated.flac", unstatedCut, 3,
       "corvana-play: warning: unstated\\.flac is damaged: 1 damaged frame\\(s\\) skipped; the "
       "output holds the rest\n"},
      {"silent-frame.flac", EncodeFlac(silentFrame), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.bytes);
    const RunResult run = Play({"-q", c.name, "-o", "out.wav", "-f"});
    EXPECT_EQ(run.exitCode, c.exitCode);
    // MatchesRegex must match the whole text, not a part of it, so an empty pattern demands empty
    // standard error and a second line of warning fails.
    EXPECT_THAT(run.err, testing::MatchesRegex(c.warning));
  }
}

TEST_F(PlayerTest, NoDecodableAudioIsStatusOneAndNoFileCleanFilesAreZero) {
  const std::vector<uint8_t> flac = EncodeFlac(NoiseSource(44100));
  // fLaC, then the STREAMINFO block: a 4-byte header and 34 bytes.
  const auto metadataEnd = static_cast<std::ptrdiff_t>(4 + 4 + 34);
  std::vector<uint8_t> headerOnly(flac.begin(), flac.begin() + metadataEnd);
  // Byte 4 is the first byte of the block header, whose top bit marks the last metadata block.
  // Without it a reader would look for another block where the file ends or the junk begins.
  headerOnly[4] |= 0x80;  // the last metadata block
  std::vector<uint8_t> headerAndJunk = headerOnly;
  // resize fills just the added part with 0x33. An audio frame has to begin with 0xFF, so no frame
  // can start in these bytes.
  headerAndJunk.resize(headerAndJunk.size() + 5000, 0x33);
  Write("header.flac", headerOnly);
  Write("junk.flac", headerAndJunk);
  for (const char* name : {"header.flac", "junk.flac"}) {
    const RunResult run = Play({name, "-o", "out.wav"});
    // Unlike a damaged file with some playable audio, which gives 3 and an output, nothing could
    // be decoded here: the status is 1 and no file may be left, not even an empty one.
    EXPECT_EQ(run.exitCode, 1) << name << ": " << run.err;
    EXPECT_EQ(CountLines(run.err), 1u) << run.err;
    EXPECT_FALSE(fs::exists(folder_ / "out.wav")) << name;
  }
  for (const char* fixture : {"stereo_48k", "junk_first", "surround51_48k", "stereo_44k1"}) {
    const std::string path = CORVANA_SOURCE_DIR "/tests/srd/data/" + std::string(fixture) + ".ac3";
    const RunResult run = Play({path, "-o", "clean.wav", "-f"});
    // The counterpart to the damage tests: these fixtures must play without a word on standard
    // error, so a check for damage that is too strict fails here.
    EXPECT_EQ(run.exitCode, 0) << fixture << ": " << run.err;
    EXPECT_EQ(run.err, "") << fixture;
  }
}

TEST_F(PlayerTest, AnExistingFileIsReplacedOnlyWithForceAndAnInputNever) {
  const std::vector<uint8_t> file = EncodeFlac(NoiseSource(4096));
  Write("in.flac", file);
  Write("taken.wav", {'k', 'e', 'e', 'p'});
  RunResult run = Play({"in.flac", "-o", "taken.wav"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(CountLines(run.err), 1u) << run.err;
  // The refusal must come before the target is touched: its four bytes are still there afterwards.
  EXPECT_EQ(ReadWholeFile(folder_ / "taken.wav"), "keep");
  run = Play({"in.flac", "-o", "taken.wav", "-f"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWav(folder_ / "taken.wav").samples16, DecodeWithNode(file));

  fs::create_symlink("in.flac", folder_ / "link.flac");
  fs::create_hard_link(folder_ / "in.flac", folder_ / "hard.flac");
  // Four names for one file: its own, a symbolic link, a hard link and another spelling. Comparing
  // path texts would miss three of them, and resolving links would still miss the hard link, which
  // is a full name of its own. Even -f must not allow writing over the input.
  for (const char* target : {"in.flac", "link.flac", "hard.flac", "./in.flac"}) {
    run = Play({"in.flac", "-o", target, "-f"});
    EXPECT_EQ(run.exitCode, 1) << target;
    EXPECT_NE(run.err.find("input"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(folder_ / "in.flac"), file) << target;
  }
  // A link to an output is followed: the file it names is replaced, the link stays.
  fs::create_symlink("taken.wav", folder_ / "to-taken.wav");
  EXPECT_EQ(Play({"in.flac", "-o", "to-taken.wav", "-f"}).exitCode, 0);
  // Moving a finished temporary file onto the link's own name would have replaced the link by a
  // regular file.
  EXPECT_TRUE(fs::is_symlink(folder_ / "to-taken.wav"));
}

TEST_F(PlayerTest, TargetsThatAreNoRegularFileAreWrittenInPlaceOrRefused) {
  Write("in.flac", EncodeFlac(NoiseSource(4096)));
  ASSERT_EQ(::mkfifo((folder_ / "fifo.wav").c_str(), 0600), 0);
  // Nobody reads from this FIFO, and a plain blocking open for writing would wait for a reader.
  // The player has to refuse it instead, and must not replace it with a regular file although -f
  // is given.
  RunResult run = Play({"in.flac", "-o", "fifo.wav", "-f"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(fs::is_fifo(folder_ / "fifo.wav"));
  // The device exists already and is accepted without -f: nothing in it could be lost. It has to
  // be written in place, since a rename over it would put a regular file where the device was.
  run = Play({"in.flac", "-o", "/dev/null"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(FilesBesides({"in.flac", "fifo.wav"}), std::vector<std::string>{});
  // A name as long as a name may be: the temporary name must fit as well.
  const std::string longName = std::string(251, 'n') + ".wav";
  run = Play({"in.flac", "-o", longName});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(folder_ / longName));
}

TEST_F(PlayerTest, ATerminatedRunLeavesNoTemporaryFile) {
  // AC-3 from a pipe that stays open: the output is being written when the
  // signal comes.
  const std::vector<uint8_t> stream = Repeat(ReadBytes(kAc3Stereo), 100);
  const std::vector<std::string> command =
      corvana::test::ProgramCommand(kPlayer, {"-", "-o", "out.wav", "-q"});
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    int feed[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the started program. If the child
    // inherited the writing end, it would itself hold its input open.
    ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
    corvana::test::ProgramSetup setup;
    setup.workingFolder = folder_.string();
    setup.input = feed[0];
    const pid_t child = corvana::test::StartProgram(command, setup);
    ::close(feed[0]);
    // The child is started first because a write larger than the pipe's buffer blocks until
    // somebody reads. When the call returns, the player has taken in all but what the buffer still
    // holds.
    ASSERT_EQ(::write(feed[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    // A signal sent before the temporary file exists would prove nothing about its removal, so the
    // test waits until the file has been seen.
    EXPECT_TRUE(WaitForHiddenOutput("out.wav")) << "no temporary file appeared";
    ::kill(child, signalNumber);
    // The writing end is closed after this wait, not before: the input has not ended, so the
    // signal must be what ends the run.
    const std::optional<int> exitCode = corvana::test::WaitForProgram(child);
    ::close(feed[1]);
    // 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP, as shells report them. An empty optional
    // compares unequal to any number, so a wait without a result fails as well.
    EXPECT_EQ(exitCode, 128 + signalNumber);
    EXPECT_EQ(FilesBesides({}), std::vector<std::string>{}) << signalNumber;
  }
}

TEST_F(PlayerTest, StandardInputPlaysLikeTheFile) {
  const std::vector<uint8_t> flac = EncodeFlac(NoiseSource(5000));
  // The first dash belongs to -o and means standard output; the second one is the input.
  RunResult run = Play({"-o", "-", "-"}, flac);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<int16_t> expected = DecodeWithNode(flac);
  ASSERT_EQ(run.out.size(), expected.size() * 2);
  // Compares the bytes directly with int16_t values in memory. The output is little-endian, so
  // this holds on a little-endian machine; DashWritesExactlyThePcmBytes puts the bytes together by
  // hand.
  EXPECT_EQ(std::memcmp(run.out.data(), expected.data(), run.out.size()), 0);

  const std::vector<uint8_t> ac3 = ReadBytes(kAc3Stereo);
  ASSERT_EQ(Play({kAc3Stereo, "-o", "file.wav"}).exitCode, 0);
  run = Play({"-", "-o", "pipe.wav", "--start", "0.05"}, ac3);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto whole = ReadWav(folder_ / "file.wav").samples16;
  const auto part = ReadWav(folder_ / "pipe.wav").samples16;
  // 0.05 s at 48 kHz is 2400 sample frames, so 4800 values are missing from the front. A pipe
  // cannot seek, so the start has to be reached by reading forward.
  ASSERT_EQ(part.size(), whole.size() - 2 * 2400);
}

// A live AC-3 stream plays what has come so far: with part of the stream in
// the pipe and the writer still there, the output of that part appears
// without waiting for more input.
TEST_F(PlayerTest, Ac3OnAPipePlaysWhatHasArrivedWhileTheWriterWaits) {
  const std::vector<uint8_t> frames = ReadBytes(kAc3Stereo);
  std::vector<uint8_t> stream;
  while (stream.size() < 300 * 1024)
    stream.insert(stream.end(), frames.begin(), frames.end());
  // The whole stream, played with its end known, gives the ratio of output to input from which the
  // expected amount is worked out below.
  const RunResult whole = Play({"-q", "-o", "-", "-"}, stream);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  // More than the first read of the kind's probe holds, less than a whole
  // read-ahead block.
  constexpr size_t kFedBytes = 200 * 1024;
  // Output bytes for each input byte, about 192000 / 16000 = 12 here, times the bytes fed less two
  // copies of the fixture as an allowance for what the player may still hold back. The division
  // comes first and rounds down, which can only lower the demand. The fixture must stay below 100
  // KiB, or the unsigned subtraction wraps.
  const size_t expectedOutputBytes =
      whole.out.size() / stream.size() * (kFedBytes - 2 * frames.size());

  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  corvana::test::ProgramSetup setup;
  setup.workingFolder = folder_.string();
  setup.outputPath = (folder_ / "stdout").string();
  setup.errorPath = (folder_ / "stderr").string();
  setup.input = pipeEnds[0];
  const pid_t player = corvana::test::StartProgram(
      corvana::test::ProgramCommand(kPlayer, {"-q", "-o", "-", "-"}), setup);
  ::close(pipeEnds[0]);
  ASSERT_GT(player, 0);
  // Returns when the player has read all but what the pipe's buffer holds. The writing end then
  // stays open, so the player sees a pause and not the end of its input.
  ASSERT_EQ(::write(pipeEnds[1], stream.data(), kFedBytes), static_cast<ssize_t>(kFedBytes));
  uintmax_t produced = 0;
  // At most 600 waits of 50 ms, so 30 s, and less as soon as enough output is there. The limit
  // turns a player that waits for more input into a failed test instead of one that hangs.
  for (int wait = 0; wait < 600 && produced < expectedOutputBytes; ++wait) {
    ::usleep(50 * 1000);
    std::error_code status;
    produced = fs::file_size(folder_ / "stdout", status);
  }
  ::close(pipeEnds[1]);
  // Closing the pipe gives the player its end of input, so it can finish and this wait returns.
  // The amount checked next was read before that, so output written at the close does not count.
  EXPECT_EQ(corvana::test::WaitForProgram(player), 0);
  EXPECT_GE(produced, expectedOutputBytes);
}

TEST_F(PlayerTest, OutputTypeFollowsTheExtensionAndCarriesTheTags) {
  FlacSource source = NoiseSource(4096);
  source.comments = {"TITLE=Night Piece", "ARTIST=Test", "ALBUM=Tests",      "DATE=2026",
                     "TRACKNUMBER=7",     "GENRE=Noise", "COMMENT=made here"};
  Write("tagged.flac", EncodeFlac(source));
  struct Case {
    std::string name;
    int type;
  };
  for (const Case& c : {Case{"out.flac", SF_FORMAT_FLAC}, Case{"out.aiff", SF_FORMAT_AIFF},
                        Case{"out.wav", SF_FORMAT_WAV}}) {
    ASSERT_EQ(Play({"tagged.flac", "-o", c.name}).exitCode, 0) << c.name;
    // Zeroed first, since libsndfile wants the format field to be 0 when it opens a file for
    // reading.
    SF_INFO info{};
    SNDFILE* file = sf_open((folder_ / c.name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.type) << c.name;
    const char* title = sf_get_string(file, SF_STR_TITLE);
    // The title belongs to the open file, so it is compared before sf_close. EXPECT_STREQ also
    // copes with a null pointer, which is what sf_get_string returns when the tag is missing.
    EXPECT_STREQ(title, "Night Piece") << c.name;
    std::vector<int16_t> samples(static_cast<size_t>(info.frames) * 2);
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(samples, Interleaved16(source.samples, {{}, 0, 4096})) << c.name;
  }
  ASSERT_EQ(Play({kAc3Stereo, "-o", "ac3.flac"}).exitCode, 0);
  EXPECT_EQ(ReadWav(folder_ / "ac3.flac").samples16.size(),
            2 * DecodeAc3WithNode(ReadBytes(kAc3Stereo))[0].size());
  // Setup installs the flac tool: a machine without it fails here rather
  // than leaving the file unchecked.
  const std::string check = "flac -t -s " + (folder_ / "ac3.flac").string();
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

// A WAV file's format tag and, in its extensible form, its channel mask.
struct WavChannels {
  uint16_t formatTag = 0;
  uint32_t channelMask = 0;

  bool operator==(const WavChannels&) const = default;
};

// gtest uses this to print both sides when a comparison fails; without it a mismatch would show
// raw bytes. std::hex stays set on a stream, hence the std::dec at the end.
std::ostream& operator<<(std::ostream& out, const WavChannels& channels) {
  return out << "tag 0x" << std::hex << channels.formatTag << " mask 0x" << channels.channelMask
             << std::dec;
}

// Goes from the last byte to the first, moving the value up by 8 bits each time: the bytes D0 07
// give 0x07 and then 0x07D0. The size may be 4 at most, as more would push bits out of the result.
// A position behind the end makes at() throw.
uint32_t LittleEndian(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
  uint32_t value = 0;
  // Tests before it decrements, so the body sees size - 1 down to 0 and the unsigned index does
  // not wrap inside it.
  for (size_t i = size; i-- > 0;)
    value = value << 8 | bytes.at(at + i);
  return value;
}

// Reads the "fmt " chunk of a RIFF or RF64 file.
WavChannels ReadWavChannels(const std::vector<uint8_t>& file) {
  // The first chunk follows the 12 bytes of \"RIFF\", size and \"WAVE\"; a chunk header is a
  // 4-byte name and a 4-byte size. In the extensible form 16 bytes of basic format, 2 of extension
  // size and 2 of valid bits come before the mask, which puts it at 20.
  constexpr size_t kFirstChunk = 12, kChunkHeader = 8, kExtensibleFmtBytes = 40, kMaskInFmt = 20;
  constexpr uint16_t kExtensible = 0xFFFE;
  for (size_t chunk = kFirstChunk; chunk + kChunkHeader <= file.size();) {
    const std::string id(file.begin() + static_cast<std::ptrdiff_t>(chunk),
                         file.begin() + static_cast<std::ptrdiff_t>(chunk + 4));
    const uint32_t size = LittleEndian(file, chunk + 4, 4);
    const size_t body = chunk + kChunkHeader;
    if (id == "fmt ") {
      WavChannels channels;
      channels.formatTag = static_cast<uint16_t>(LittleEndian(file, body, 2));
      // A plain format tag has no mask, so channelMask stays 0. That is what the stereo case
      // expects.
      if (channels.formatTag == kExtensible && size >= kExtensibleFmtBytes)
        channels.channelMask = LittleEndian(file, body + kMaskInFmt, 4);
      return channels;
    }
    // Chunks start at even offsets: one of 27 bytes is followed by a padding byte, and the next
    // one begins 28 bytes on. The size in the header does not count that byte.
    chunk = body + size + (size & 1);
  }
  // ADD_FAILURE marks the test as failed without returning, so it can be used in a function that
  // returns a value. The zeroed result matches none of the expected ones either.
  ADD_FAILURE() << "no fmt chunk";
  return {};
}

TEST_F(PlayerTest, MultichannelWavNamesItsSpeakersInTheChannelMask) {
  constexpr uint16_t kPcm = 1, kExtensible = 0xFFFE;
  struct Case {
    const char* name;
    uint32_t channels;
    std::vector<std::string> options;
    bool fromStandardInput;  // the length unknown: written as RF64, made WAV at the end
    WavChannels expected;
  };
  // FLAC's orders and WAVE's speaker bits: FL 0x1, FR 0x2, FC 0x4, LFE 0x8,
  // BL 0x10, BR 0x20, BC 0x100, SL 0x200, SR 0x400.
  const Case cases[] = {
      {"stereo", 2, {}, false, {kPcm, 0}},
      {"three", 3, {}, false, {kExtensible, 0x7}},
      {"four", 4, {}, false, {kExtensible, 0x33}},
      {"five", 5, {}, false, {kExtensible, 0x37}},
      {"six", 6, {}, false, {kExtensible, 0x3F}},
      {"seven", 7, {}, false, {kExtensible, 0x70F}},
      {"eight", 8, {}, false, {kExtensible, 0x63F}},
      {"six-float", 6, {"--float"}, false, {kExtensible, 0x3F}},
      {"six-piped", 6, {}, true, {kExtensible, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlacSource source;
    source.channels = c.channels;
    source.samples = corvana::test::Noise(c.channels, 16, 1000);
    const std::vector<uint8_t> flac = EncodeFlac(source);
    const std::string output = std::string(c.name) + ".wav";
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-o", output});
    if (c.fromStandardInput) {
      arguments.push_back("-");
      ASSERT_EQ(Play(arguments, flac).exitCode, 0);
    } else {
      arguments.push_back(Write(std::string(c.name) + ".flac", flac).string());
      ASSERT_EQ(Play(arguments).exitCode, 0);
    }
    const std::vector<uint8_t> written = ReadBytes(folder_ / output);
    ASSERT_GT(written.size(), 12u);
    // This matters most for the piped case: once the length is known, the header must say RIFF
    // again, not RF64.
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "RIFF");
    EXPECT_EQ(ReadWavChannels(written), c.expected);
    EXPECT_EQ(ReadWav(folder_ / output).channels, static_cast<int>(c.channels));
  }
}

TEST_F(PlayerTest, SeveralInputsGoEachToItsOwnFileInTheNamedFolder) {
  const std::vector<uint8_t> flac = EncodeFlac(NoiseSource(4096));
  Write("a.flac", flac);
  fs::copy_file(kAc3Stereo, folder_ / "b.ac3");
  fs::create_directory(folder_ / "out");
  const RunResult run = Play({"-o", "out", "a.flac", "b.ac3"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The output name is the input's name with its extension replaced by .wav, inside the folder
  // given with -o.
  EXPECT_EQ(ReadWav(folder_ / "out" / "a.wav").samples16, DecodeWithNode(flac));
  EXPECT_EQ(ReadWav(folder_ / "out" / "b.wav").samples16.size(),
            2 * DecodeAc3WithNode(ReadBytes(kAc3Stereo))[0].size());
  // Two inputs cannot share one file, so the command itself is at fault: status 2, and the file is
  // not even created.
  EXPECT_EQ(Play({"-o", "one.wav", "a.flac", "b.ac3"}).exitCode, 2);
  EXPECT_FALSE(fs::exists(folder_ / "one.wav"));
}

TEST_F(PlayerTest, InfoAndSummaryTellWhatTheDeliveryChanges) {
  FlacSource deep;
  deep.bits = 24;
  // The tags alone take over 2500 bytes, and one sample lasts 1/44100 s, so the byte rate comes
  // out above 100 million a second.
  deep.samples = corvana::test::Noise(2, 24, 1);  // one sample: the rate is huge
  for (int i = 0; i < 300; ++i)
    deep.comments.push_back("C=" + std::to_string(i));
  Write("deep.flac", EncodeFlac(deep));
  RunResult run = Play({"--info", "deep.flac"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("24-bit, written with all 24 bits to sound files"), std::string::npos)
      << run.out;
  // The list stops after 256 tags, C=0 to C=255, and 300 - 256 = 44 are just counted. The newline
  // in the pattern ties the match to the whole value.
  EXPECT_NE(run.out.find("C=255\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("C=256\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("and 44 more tags"), std::string::npos) << run.out;
  const size_t rate = run.out.find("kbit/s");
  ASSERT_NE(rate, std::string::npos);
  // A minus sign anywhere after \"byte rate\" would mean that the huge rate had overflowed into a
  // negative number.
  EXPECT_EQ(run.out.find("-", run.out.find("byte rate")), std::string::npos) << run.out;

  run = Play({CORVANA_SOURCE_DIR "/tests/srd/data/surround51_48k.ac3", "-o", "s.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("5.1 downmixed to stereo"), std::string::npos) << run.out;

  Write("in.flac", EncodeFlac(NoiseSource(4096)));
  // Four gains for a 44100 Hz stereo file bring one line of warning, although the run succeeds.
  // The run with three gains below must stay silent, so the warning depends on the surplus gain
  // and not on the equalizer as such.
  run = Play({"in.flac", "-o", "eq.wav", "--eq", "0,0,0,6"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(CountLines(run.err), 1u) << run.err;
  EXPECT_NE(run.err.find("only its 3 lowest bands"), std::string::npos) << run.err;
  run = Play({"in.flac", "-o", "eq3.wav", "--eq", "0,0,6"});
  EXPECT_EQ(run.err, "");
}

TEST_F(PlayerTest, VersionIsTheBuildsOne) {
  const RunResult run = Play({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string("corvana-play ") + corvana::kVersionText + "\n");
}

TEST_F(PlayerTest, FlacBehindALargeId3TagIsRecognized) {
  const FlacSource source = NoiseSource(4096);
  // ID3v2.4: "ID3", version, flags, then the body's size in 7-bit bytes.
  constexpr size_t kBody = 200000;
  const uint8_t header[] = {'I',
                            'D',
                            '3',
                            4,
                            0,
                            0,
                            static_cast<uint8_t>(kBody >> 21 & 0x7F),
                            static_cast<uint8_t>(kBody >> 14 & 0x7F),
                            static_cast<uint8_t>(kBody >> 7 & 0x7F),
                            static_cast<uint8_t>(kBody & 0x7F)};
  const std::vector<uint8_t> flac = EncodeFlac(source);
  // Zero-filled, so the tag's body is all padding; the header then goes to the front and the FLAC
  // data to the very end, directly behind the body.
  std::vector<uint8_t> file(sizeof header + kBody + flac.size(), 0);
  std::copy(std::begin(header), std::end(header), file.begin());
  std::copy(flac.begin(), flac.end(), file.end() - static_cast<std::ptrdiff_t>(flac.size()));
  Write("tagged.flac", file);
  const RunResult run = Play({"tagged.flac", "-o", "out.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWav(folder_ / "out.wav").samples16, Interleaved16(source.samples, {{}, 0, 4096}));
}

// Samples as a sound file holds them, read as 32-bit integers: each sample's
// bits at the top, whatever the file's depth.
std::vector<int32_t> ReadTopAligned(const fs::path& path, int* format) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (file == nullptr)
    return {};
  *format = info.format;
  std::vector<int32_t> samples(static_cast<size_t>(info.frames) *
                               static_cast<size_t>(info.channels));
  sf_readf_int(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

TEST_F(PlayerTest, DeepFlacKeepsEveryBitInEachFileType) {
  for (const uint32_t bits : {20u, 24u}) {
    FlacSource deep;
    deep.bits = bits;
    deep.samples = corvana::test::Noise(2, bits, 10000);
    Write("deep.flac", EncodeFlac(deep));
    std::vector<int32_t> expected;
    for (const int32_t sample : deep.samples)
      expected.push_back(static_cast<int32_t>(static_cast<uint32_t>(sample) << (32 - bits)));
    for (const std::string output : {"deep-out.flac", "deep-out.wav", "deep-out.aiff"}) {
      SCOPED_TRACE(output + " of " + std::to_string(bits) + " bits");
      const RunResult run = Play({"deep.flac", "-f", "-o", output});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_NE(run.out.find("2 ch, 24-bit)"), std::string::npos) << run.out;
      int format = 0;
      EXPECT_EQ(ReadTopAligned(folder_ / output, &format), expected);
      // A 20-bit source is also stored in 24 bits, with the four lowest ones zero, so nothing is
      // lost and the top-aligned values stay the same.
      EXPECT_EQ(format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    }
    const RunResult run = Play({"deep.flac", "-f", "-o", "deep-float.wav", "--float"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Wav floats = ReadWav(folder_ / "deep-float.wav");
    ASSERT_EQ(floats.samplesFloat.size(), expected.size());
    // Dividing by 2^31 brings the top-aligned value to the range from -1 to 1. At most 24 bits are
    // significant, which a float holds exactly, so the comparison needs no tolerance.
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(floats.samplesFloat[i], static_cast<float>(expected[i]) / 2147483648.0f) << i;
  }
}

TEST_F(PlayerTest, AStreamThroughAPipeGivesWhatTheFileGives) {
  FlacSource source = NoiseSource(200000);
  source.blockSize = 1152;
  const std::vector<uint8_t> flac = EncodeFlac(source);
  Write("in.flac", flac);
  // The empty range plays everything. The other one starts at 1.5 s, sample frame 66150, which
  // lies 486 into a block of 1152, so through the pipe too the cut must fall inside a block.
  for (const std::vector<std::string>& range :
       std::vector<std::vector<std::string>>{{}, {"--start", "1.5", "--duration", "1"}}) {
    std::vector<std::string> fromFile = {"-q", "in.flac", "-o", "-"};
    std::vector<std::string> fromPipe = {"-q", "-", "-o", "-"};
    fromFile.insert(fromFile.end(), range.begin(), range.end());
    fromPipe.insert(fromPipe.end(), range.begin(), range.end());
    const RunResult file = Play(fromFile);
    const RunResult pipe = Play(fromPipe, flac);
    ASSERT_EQ(file.exitCode, 0) << file.err;
    ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
    // Two runs without any output would be equal as well.
    EXPECT_FALSE(file.out.empty());
    EXPECT_TRUE(file.out == pipe.out)
        << file.out.size() << " bytes from the file, " << pipe.out.size() << " through the pipe";
  }
}

// The libraries and plug-ins a run of corvana-play loaded, as the dynamic
// loader tells them.
std::string LoadedBy(const std::vector<std::string>& args, const fs::path& folder) {
  corvana::test::ProgramSetup setup;
  setup.workingFolder = folder.string();
  setup.outputPath = (folder / "loaded-stdout").string();
  // glibc's loader reports each file it loads and adds the process number to the name given, so
  // the report lands in \"loader.\" plus a number. Writing it to a file keeps it apart from the
  // player's own standard error.
  setup.environment = {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + (folder / "loader").string()};
  const corvana::test::ProgramRun run =
      corvana::test::RunProgram(corvana::test::ProgramCommand(kPlayer, args), setup);
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  std::string loaded;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("loader.")) {
      loaded += ReadWholeFile(entry.path());
      // Removed at once, so that the next call in the same folder reads the report of its own run
      // alone.
      fs::remove(entry.path());
    }
  }
  return loaded;
}

TEST_F(PlayerTest, ARunLoadsOnlyWhatItsInputAndOutputNeed) {
  Write("in.flac", EncodeFlac(NoiseSource(4096)));
  const std::string ac3 = CORVANA_SOURCE_DIR "/tests/srd/data/stereo_48k.ac3";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> loaded;
    std::vector<std::string> notLoaded;
  };
  // The arguments keep one order, -q, input, -o, output, because the trace below names a case by
  // its positions 1 and 3.
  const Case cases[] = {
      {{"-q", ac3, "-o", "-"},
       {"srd.plg", "liba52"},
       {"flac.plg", "libFLAC", "libasound", "libsndfile", "libbandtone"}},
      {{"-q", "in.flac", "-o", "-"},
       {"flac.plg", "libFLAC"},
       {"srd.plg", "liba52", "libasound", "libsndfile", "libbandtone"}},
      {{"-q", "in.flac", "-o", "out.wav"},
       {"flac.plg", "libsndfile"},
       {"srd.plg", "libasound", "libbandtone"}},
      {{"-q", "in.flac", "-o", "-", "--eq", "6,0,-3"},
       {"flac.plg", "libbandtone"},
       {"srd.plg", "libasound", "libsndfile"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.args[1] + " -o " + each.args[3]);
    const std::string loaded = LoadedBy(each.args, folder_);
    // Without a report, every check that something was not loaded would pass. libcommon serves as
    // the sign that the loader did write one.
    ASSERT_NE(loaded.find("libcommon"), std::string::npos) << "the loader told nothing";
    if (CORVANA_OWN_CXX_RUNTIME) {
      EXPECT_EQ(loaded.find("libstdc++"), std::string::npos) << "the C++ run-time library";
    }
    for (const std::string& name : each.loaded)
      EXPECT_NE(loaded.find(name), std::string::npos) << name;
    for (const std::string& name : each.notLoaded)
      EXPECT_EQ(loaded.find(name), std::string::npos) << name;
  }
}

TEST_F(PlayerTest, VolumeScalesAndCountsWhatItClips) {
  const FlacSource source = NoiseSource(8192);
  Write("in.flac", EncodeFlac(source));
  // Half the amplitude in dB: a bare number would be a percentage on the
  // perceptual curve.
  RunResult run = Play({"in.flac", "-o", "half.wav", "--volume", "-6.0206dB"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<int16_t> half = ReadWav(folder_ / "half.wav").samples16;
  ASSERT_EQ(half.size(), source.samples.size());
  for (size_t i = 0; i < half.size(); ++i)
    ASSERT_LE(std::abs(half[i] - source.samples[i] / 2), 1) << i;
  EXPECT_EQ(run.out.find("clipped"), std::string::npos) << run.out;
  // Noise over the whole range: four times louder clips most of it.
  run = Play({"in.flac", "-o", "loud.wav", "--volume", "+12dB"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("samples clipped"), std::string::npos) << run.out;
  // +12dB was accepted just above and +13dB is refused, so the upper limit lies between them. The
  // rest are too quiet, too large a percentage, no number, negative, followed by extra text, or
  // NaN. Status 2 says that the option is wrong, not the file.
  for (const std::string bad : {"+13dB", "-97dB", "151", "abc", "-5%", "6 dB extra", "nan"})
    EXPECT_EQ(Play({"in.flac", "-o", "x.wav", "--volume", bad}).exitCode, 2) << bad;
}

TEST_F(PlayerTest, AFileBeyondTheReadersPositionsIsRefusedByItsName) {
  const fs::path big = Write("big.flac", EncodeFlac(NoiseSource(4096)));
  // Sparse: the size is what matters, not the bytes.
  fs::resize_file(big, (uintmax_t{1} << 31) + 4096);
  const RunResult run = Play({"big.flac", "-o", "-"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "corvana-play: cannot open big.flac: larger than the 2 GiB the FLAC reader can "
            "address in a file (play it through a pipe instead)\n");
}

// Each contradiction is named in the one warning, and the output is the
// frames' whole and exact.
TEST_F(PlayerTest, AHeaderThatContradictsTheFramesIsDamageAndTheFramesWin) {
  const FlacSource source = NoiseSource(2 * 44100);
  const std::vector<uint8_t> flac = EncodeFlac(source);
  const std::vector<int16_t> expected = corvana::test::Expected16(source.samples, 16);
  FlacSource largeBlocks = source;
  // Encoded with blocks of 16384 so that the header can then be changed to claim 4096: the frames
  // are larger than a buffer sized by the header would allow.
  largeBlocks.blockSize = 16384;
  // One block of 65536 sample frames and one of 4096. The ordinary block behind the oversized one
  // shows that decoding goes on after it.
  const std::vector<int32_t> beyondLimit = corvana::test::Noise(2, 16, 65536 + 4096, 9);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<int16_t> expected;
    std::string warning;  // a part of it
    std::string depth;    // as --info tells it
  };
  const Case cases[] = {
      {"a rate of 1 Hz", corvana::test::WithSampleRate(flac, 1), expected,
       "its header's rate, channel count or length contradicts its frames", "16-bit"},
      {"a total of 1000 samples", corvana::test::WithTotalSamples(flac, 1000), expected,
       "its header's rate, channel count or length contradicts its frames", "16-bit"},
      {"a largest block of 4096 and frames of 16384",
       corvana::test::WithBlockSizes(EncodeFlac(largeBlocks), 4096, 4096), expected,
       "its header's block size is wrong: it says at most 4096 sample frames, its frames hold up "
       "to 16384 (all decoded)",
       "16-bit"},
      {"24 bits and frames of 16", corvana::test::WithBitsPerSample(flac, 24), expected,
       "its header says 24-bit samples, its frames hold 16-bit ones (written as the frames are)",
       "16-bit"},
      {"a block of 65536 samples", corvana::test::VerbatimFile(beyondLimit, {65536, 4096}),
       corvana::test::Expected16(beyondLimit, 16),
       "a block of 65536 sample frames, beyond the format's limit of 65535 (decoded all the same)",
       "16-bit"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    Write("lying.flac", each.file);
    const RunResult run = Play({"-q", "lying.flac", "-f", "-o", "out.wav"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(CountLines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(each.warning), std::string::npos) << run.err;
    const Wav wav = ReadWav(folder_ / "out.wav");
    // Holds for every case, also for the one whose header claims 1 Hz: the rate written is the one
    // the frames state.
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_TRUE(wav.samples16 == each.expected)
        << wav.samples16.size() << " samples written, " << each.expected.size() << " expected";
    const RunResult info = Play({"--info", "lying.flac"});
    // --info has to agree with what is written: for the header that claims 24 bits it must still
    // tell the 16 of the frames.
    EXPECT_NE(info.out.find("samples:   " + each.depth + ","), std::string::npos) << info.out;
  }
  // The same stream with its header unchanged, as a control: without it, a player that warned
  // about every file would pass the cases above.
  Write("whole.flac", flac);
  const RunResult clean = Play({"whole.flac", "-f", "-o", "out.wav"});
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
}

}  // namespace
