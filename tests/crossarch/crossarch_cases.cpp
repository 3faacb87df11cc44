#include "crossarch_cases.h"

#include <corvana/codec_host.h>
#include <corvana/host.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>

namespace corvana::crossarch {
namespace {

constexpr ClassId kA52Class = ClassIdLsbFirst("A52_");
constexpr uint64_t kFnvPrime = 0x100000001b3u;

// Frames per block, in the order the blocks are filtered: a lone frame, a
// block of odd length, and a long one.
constexpr std::array<int32_t, 3> kBlockFrames = {1, 63, 200};

// A storage card that never exists, so that filtering writes no timing log.
// putenv keeps the text itself, and every system has it (setenv is POSIX's).
char kAbsentStorageCardSetting[] = "CORVANA_STORAGE_CARD=/nonexistent/corvana-storage-card";

// Levels from -12 dB at position 0 to +12 dB at position 200.
constexpr int32_t kMinLevel = -1200;
constexpr int32_t kMaxLevel = 1200;
// The level product wraps in 32 bits: with a range of 2400 (75 * 2^5),
// 2^27 positions make exactly 75 * 2^32 and vanish from it.
constexpr int32_t kWrappingPositions = 1 << 27;

// The library filters through bands 0 to 2 only; the others stay at 0 dB.
constexpr int32_t kFilteredBands = 3;
constexpr int32_t kZeroDecibelPosition = 100;

constexpr EqCfg Config(std::array<int32_t, EQ_BANDS> freq,
                       std::array<int32_t, kFilteredBands> positions) {
  EqCfg cfg{};
  std::copy(freq.begin(), freq.end(), cfg.freq);
  std::fill(std::begin(cfg.pos), std::end(cfg.pos), kZeroDecibelPosition);
  std::copy(positions.begin(), positions.end(), cfg.pos);
  cfg.minLevel = kMinLevel;
  cfg.maxLevel = kMaxLevel;
  return cfg;
}

// Centre frequencies in hundredths of a hertz.
constexpr std::array<int32_t, EQ_BANDS> kOctaves = {3125,   6250,   12500,  25000,  50000,
                                                    100000, 200000, 400000, 800000, 1600000};
constexpr std::array<int32_t, EQ_BANDS> kSpeech = {6000,   100000,  400000,  600000,  800000,
                                                   900000, 1000000, 1100000, 1200000, 1300000};
// At 8 kHz only bands up to 8000 / 2.3 Hz are designed: the third is not.
constexpr std::array<int32_t, EQ_BANDS> kNarrow = {100000, 300000, 500000,  600000,  700000,
                                                   800000, 900000, 1000000, 1100000, 1200000};

// A repeatable sample sequence that depends on integer arithmetic only
// (xorshift32), the same on every machine and standard library.
class SampleSource {
 public:
  explicit SampleSource(uint32_t seed) : state_(seed) {}
  int16_t Next(int16_t peak) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    const uint32_t span = 2u * static_cast<uint32_t>(peak) + 1u;
    return static_cast<int16_t>(static_cast<int32_t>(state_ % span) - peak);
  }

 private:
  uint32_t state_;
};

// Collects every block's samples into the hash as it arrives.
class DigestConsumer : public host::CodecConsumer {
 public:
  Result FormatChanged(int32_t /*pin*/, const PacketFormat& /*format*/) override {
    return ResultOk;
  }
  Result Receive(const PacketFormat& format, const Packet& block) override {
    const bool planar = (format.PcmFlags & PcmPlanar) != 0;
    const int32_t planes = planar ? format.ChannelCount : 1;
    for (int32_t plane = 0; plane < planes; ++plane) {
      const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(block.Planes[plane]),
                                           static_cast<size_t>(block.PlaneSize));
      const std::vector<uint8_t> samples = LittleEndianQ30(bytes);
      digest_.hash = Fnv1a64(samples, digest_.hash);
      digest_.samples += samples.size() / sizeof(int32_t);
    }
    ++digest_.blocks;
    return ResultOk;
  }
  const DecodedDigest& Digest() const { return digest_; }

 private:
  // The samples in the machine's order, rewritten little-endian.
  static std::vector<uint8_t> LittleEndianQ30(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> ordered;
    for (size_t offset = 0; offset + sizeof(int32_t) <= bytes.size(); offset += sizeof(int32_t)) {
      int32_t sample = 0;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), sizeof sample,
                  reinterpret_cast<uint8_t*>(&sample));
      const auto bits = static_cast<uint32_t>(sample);
      for (int shift = 0; shift < 32; shift += 8)
        ordered.push_back(static_cast<uint8_t>(bits >> shift));
    }
    return ordered;
  }

  DecodedDigest digest_{.blocks = 0, .samples = 0, .hash = kFnvOffsetBasis};
};

}  // namespace

const std::vector<EqualizerCase>& EqualizerCases() {
  static const std::vector<EqualizerCase> cases = {
      // +12 dB on the lowest bands with full-scale input: clips.
      {"octave_boost_44100_stereo", Config(kOctaves, {200, 200, 200}), 44100.0f, 2, INT16_MAX, 1},
      // Cut, boost and a position beyond 200 (extrapolated to +19.2 dB).
      {"speech_mixed_48000_mono", Config(kSpeech, {0, 150, 260}), 48000.0f, 1, 4000, 2},
      {"narrow_dropped_8000_stereo", Config(kNarrow, {180, 20, 200}), 8000.0f, 2, 8000, 3},
      // Positions whose level products wrap to those of 150 and 50.
      {"wrapped_levels_22050_mono",
       Config(kSpeech, {kWrappingPositions + 150, 50 - kWrappingPositions, 100}), 22050.0f, 1,
       16000, 4},
      // 0 dB everywhere, at a high rate.
      {"flat_96000_stereo", Config(kOctaves, {100, 100, 100}), 96000.0f, 2, 20000, 5},
  };
  return cases;
}

std::vector<int16_t> EqualizerOutput(const EqualizerCase& equalizerCase) {
  putenv(kAbsentStorageCardSetting);
  eq_setCfg(&equalizerCase.cfg);
  eq_init(equalizerCase.sampleRate);
  SampleSource source(equalizerCase.seed);
  std::vector<int16_t> output;
  for (const int32_t frames : kBlockFrames) {
    std::vector<int16_t> block(static_cast<size_t>(frames * equalizerCase.channels));
    for (int16_t& sample : block)
      sample = source.Next(equalizerCase.peak);
    // The result is the timing log's status, and the log is off on purpose.
    eq_process(static_cast<int32_t>(equalizerCase.sampleRate), EQ_MODE_FILTER,
               equalizerCase.channels, block.data(), frames, 0);
    output.insert(output.end(), block.begin(), block.end());
  }
  eq_setCfg(nullptr);
  return output;
}

std::string EqualizerVectorName(const EqualizerCase& equalizerCase) {
  return std::string("equalizer/") + equalizerCase.name + ".s16le";
}

std::vector<uint8_t> LittleEndianBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (const int16_t sample : samples) {
    const auto bits = static_cast<uint16_t>(sample);
    bytes.push_back(static_cast<uint8_t>(bits));
    bytes.push_back(static_cast<uint8_t>(bits >> 8));
  }
  return bytes;
}

std::optional<std::vector<int16_t>> SamplesFromLittleEndian(const std::vector<uint8_t>& bytes) {
  if (bytes.size() % 2 != 0)
    return std::nullopt;
  std::vector<int16_t> samples;
  for (size_t offset = 0; offset < bytes.size(); offset += 2)
    samples.push_back(static_cast<int16_t>(bytes[offset] | (bytes[offset + 1] << 8)));
  return samples;
}

uint64_t Fnv1a64(const std::vector<uint8_t>& bytes, uint64_t hash) {
  for (const uint8_t byte : bytes)
    hash = (hash ^ byte) * kFnvPrime;
  return hash;
}

std::vector<std::string> Ac3FixtureNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(CORVANA_AC3_FIXTURE_DIR)) {
    if (entry.path().extension() == ".ac3")
      names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<DecodedDigest> DecodeAc3Fixture(const std::string& name, std::string* error) {
  const auto stream = ReadFileBytes(std::string(CORVANA_AC3_FIXTURE_DIR "/") + name);
  if (!stream) {
    *error = "cannot read " + name;
    return std::nullopt;
  }
  const auto plugin = host::PluginFile::Load(CORVANA_BIN_DIR "/srd.plg", error);
  if (plugin == nullptr)
    return std::nullopt;
  // A new node each time: liba52's dither generator starts afresh with it.
  auto driver = host::CodecDriver::Create(kA52Class, error);
  if (driver == nullptr)
    return std::nullopt;
  DigestConsumer consumer;
  driver->Connect(&consumer);
  PacketFormat audio;
  PacketFormatClear(&audio);
  audio.Kind = KindAudio;
  Result result = driver->SetInputFormat(audio);
  if (result == ResultOk)
    result = driver->Feed(*stream);
  if (result == ResultOk)
    result = driver->Drain();
  driver.reset();
  if (result != ResultOk) {
    *error = "decoding " + name + " failed with result " + std::to_string(result);
    return std::nullopt;
  }
  return consumer.Digest();
}

std::string DigestTableText(const std::vector<NamedDigest>& digests) {
  std::string text;
  for (const NamedDigest& entry : digests) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, entry.digest.hash);
    text += entry.name + " " + std::to_string(entry.digest.blocks) + " " +
            std::to_string(entry.digest.samples) + " " + hash + "\n";
  }
  return text;
}

std::optional<std::vector<NamedDigest>> ParseDigestTable(const std::string& text) {
  std::vector<NamedDigest> digests;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    NamedDigest entry;
    std::string rest;
    if (!(fields >> entry.name >> entry.digest.blocks >> entry.digest.samples >> std::hex >>
          entry.digest.hash) ||
        fields >> rest)
      return std::nullopt;
    digests.push_back(std::move(entry));
  }
  return digests;
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
}

}  // namespace corvana::crossarch
