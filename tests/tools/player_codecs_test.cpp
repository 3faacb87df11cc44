// corvana-play on MP3, Ogg Vorbis and Opus files made at test time: what it
// writes is what the codecs' own decoders give, to the sample in length; a
// pipe gives what the file gives; --start and --end cut where they say; a
// cut file is damage; an MP3 album cut from one tone joins on the device
// without a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "mp3_fixture.h"
#include "ogg_fixture.h"
#include "player_fixture.h"
#include "program.h"
#include "program_run.h"
#include "recording_device.h"
#include "sound_processes.h"

namespace corvana::test {
namespace {

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
  return samples;
}

// One file of a codec and what its reference decoder makes of it.
struct CodecFile {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<int16_t> reference;  // interleaved, WAV channel order
  size_t sourceSamples;            // what was encoded, interleaved
  int rate;                        // of the decoded samples
  // The codec's decoder goes on from a seek with the same samples as from
  // the start (Opus fills bands with noise that depends on what came before).
  bool seeksBitExact;
};

std::vector<CodecFile> CodecFiles() {
  const Mp3Source mp3{2, 44100, 44100, {"-b", "128"}};
  const std::vector<uint8_t> mp3Bytes = EncodeMp3(mp3);
  const Pcm vorbisSource = Tones(2, 44100, 44100);
  const std::vector<uint8_t> vorbis = Encode(Codec::Vorbis, vorbisSource);
  // Long enough that half of it holds whole pages of audio: opusenc puts
  // up to a second in one.
  const Pcm opusSource = Tones(2, 48000, 3 * 48000);
  const std::vector<uint8_t> opus = Encode(Codec::Opus, opusSource);
  return {
      {"song.mp3", mp3Bytes, DecodeWithMpg123(mp3Bytes), mp3.frames * 2, mp3.rate, true},
      {"song.ogg", vorbis, VorbisToWavOrder(ReferenceDecode(Codec::Vorbis, vorbis), 2),
       vorbisSource.samples.size(), vorbisSource.rate, true},
      {"song.opus", opus, ReferenceDecode(Codec::Opus, opus), opusSource.samples.size(),
       opusSource.rate, false},
  };
}

// The reference decoders' samples, as the player must give them: MP3
// identical to mpg123 (one step allowed in a cross build), Vorbis and Opus
// within 90 dB of oggdec and opusdec.
bool SoundsAsTheReference(const CodecFile& file, const std::vector<int16_t>& decoded) {
  if (decoded.size() != file.reference.size())
    return false;
  if (std::string(file.name).ends_with(".mp3"))
    return MatchesMpg123(decoded, file.reference);
  return SnrDb(file.reference, decoded) >= 90;
}

using PlayerCodecsTest = PlayerTest;

TEST_F(PlayerCodecsTest, EachCodecWritesWhatItsOwnDecoderGivesFromAFileAndAPipe) {
  for (const CodecFile& file : CodecFiles()) {
    SCOPED_TRACE(file.name);
    Write(file.name, file.bytes);
    const RunResult whole = Play({"-q", "-o", "-", file.name});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::vector<int16_t> decoded = Samples(whole.out);
    // No encoder delay or padding: the length is the source's.
    EXPECT_EQ(decoded.size(), file.sourceSamples);
    EXPECT_TRUE(SoundsAsTheReference(file, decoded));

    const RunResult piped = Play({"-q", "-o", "-", "-"}, file.bytes);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.out == whole.out);

    // A quarter of a second from a quarter in, as the whole decoding has it.
    const RunResult part = Play({"-q", "--start", "0.25", "--end", "0.5", "-o", "-", file.name});
    ASSERT_EQ(part.exitCode, 0) << part.err;
    const auto rate = static_cast<size_t>(file.rate);
    const auto first = static_cast<std::ptrdiff_t>(rate / 4 * 2);
    const std::vector<int16_t> expected(
        decoded.begin() + first, decoded.begin() + first + static_cast<std::ptrdiff_t>(rate / 2));
    const std::vector<int16_t> cut = Samples(part.out);
    EXPECT_EQ(cut.size(), expected.size());
    if (file.seeksBitExact) {
      EXPECT_TRUE(cut == expected);
    }
  }
}

TEST_F(PlayerCodecsTest, ACutFileIsDamageAndNamesNoAmountItCannotKnow) {
  for (const CodecFile& file : CodecFiles()) {
    SCOPED_TRACE(file.name);
    const std::vector<uint8_t> half(
        file.bytes.begin(),
        file.bytes.begin() + static_cast<std::ptrdiff_t>(file.bytes.size() / 2));
    Write(file.name, half);
    const RunResult run = Play({"-q", "-o", "-", file.name});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("is damaged"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" 0.000 s"), std::string::npos) << run.err;
    EXPECT_GT(run.out.size(), 0u);
    EXPECT_LT(run.out.size(), file.sourceSamples * sizeof(int16_t));
  }
}

// An album cut from one tone, each track encoded on its own: played as a
// queue, the tracks join without a gap or an overlap, so no sample steps
// further than the tone itself does.
TEST_F(PlayerCodecsTest, AnMp3AlbumCutFromOneToneJoinsWithoutAStep) {
  constexpr int kRate = 44100;
  constexpr size_t kFrames = 2 * kRate;
  constexpr size_t kCut = kRate + 1;  // within an MP3 frame, not at its edge
  constexpr double kAmplitude = 8000, kHz = 440;
  std::vector<int16_t> tone(kFrames * 2);
  for (size_t frame = 0; frame < kFrames; ++frame) {
    const double value =
        kAmplitude * std::sin(2 * std::numbers::pi * kHz * static_cast<double>(frame) / kRate);
    tone[frame * 2] = tone[frame * 2 + 1] = static_cast<int16_t>(std::lround(value));
  }
  const auto track = [&](size_t from, size_t to, const std::string& name) {
    std::vector<uint8_t> raw(reinterpret_cast<const uint8_t*>(tone.data() + from * 2),
                             reinterpret_cast<const uint8_t*>(tone.data() + to * 2));
    Write(name + ".raw", raw);
    // lame runs on the build machine, as the fixtures' encoders do. It
    // writes its Info frame (delay and padding) only into a file it can
    // seek back in.
    const ProgramRun encoded = RunToFile(
        {"lame", "--quiet", "-r", "--signed", "--little-endian", "--bitwidth", "16", "-s", "44.1",
         "-b", "192", (folder_ / (name + ".raw")).string(), (folder_ / (name + ".mp3")).string()},
        {}, (folder_ / (name + ".log")).string());
    EXPECT_EQ(encoded.exitCode, 0) << encoded.errorOutput;
    return (folder_ / (name + ".mp3")).string();
  };
  const std::string first = track(0, kCut, "one");
  const std::string second = track(kCut, kFrames, "two");

  RecordingDevice device;
  const auto played =
      RunToFile(ProgramCommand(CORVANA_BIN_DIR "/corvana-play", {"-q", first, second}),
                {device.Environment(), "CORVANA_STORAGE_CARD=" + folder_.string()},
                (folder_ / "played.out").string());
  ASSERT_EQ(played.exitCode, 0) << played.errorOutput;
  const std::vector<uint8_t> recorded = device.Recorded();
  std::vector<int16_t> heard(recorded.size() / sizeof(int16_t));
  std::memcpy(heard.data(), recorded.data(), heard.size() * sizeof(int16_t));
  ASSERT_EQ(heard.size(), tone.size());
  const auto largestStep = [](const std::vector<int16_t>& samples, size_t from, size_t to) {
    int step = 0;
    for (size_t frame = from + 1; frame < to; ++frame)
      step = std::max(step, std::abs(samples[frame * 2] - samples[(frame - 1) * 2]));
    return step;
  };
  const int toneStep = largestStep(tone, 0, kFrames);
  // A millisecond of silence or of repeated samples at the join steps by
  // the tone's whole amplitude.
  EXPECT_LT(largestStep(heard, kCut - 2000, kCut + 2000), toneStep * 3 / 2);
}

}  // namespace
}  // namespace corvana::test
