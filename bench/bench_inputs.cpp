/*
 * Supplies the compressed streams that the benchmarks decode, either made on the spot or read from
 * a folder. The made ones are chords synthesized as PCM and encoded to FLAC in memory, and AC-3
 * fixtures repeated up to a wanted length. Both ways end in BenchInput objects, which own their
 * bytes with zero padding behind them and can be written back to files. A step that fails puts its
 * reason in the caller's error string, and one failure discards the whole set, so an empty vector
 * means an error.
 */
#include "bench_inputs.h"

#include <FLAC/stream_encoder.h>
#include <corvana/codec.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>

extern "C" {
// liba52's header uses the fixed-width types without including their header.
#include <a52dec/a52.h>
}

namespace corvana::bench {
namespace {

namespace fs = std::filesystem;

// The extensions include the dot, as fs::path::extension() returns it; the same constants name
// written files and recognise read ones.
constexpr const char* kAc3Extension = ".ac3";
constexpr const char* kFlacExtension = ".flac";
constexpr const char* kMp3Extension = ".mp3";

// ---- A synthesized piece: chords of harmonic tones over a noise floor ----

struct PieceShape {
  const char* name;
  int32_t sampleRate;
  // Sets both the range of the synthesized samples and the depth declared to the encoder, which
  // have to agree.
  int32_t bits;
};

constexpr PieceShape kPieces[] = {{"flac-16bit-44k1", 44100, 16}, {"flac-24bit-96k", 96000, 24}};

constexpr int kPieceChannels = 2;
constexpr int kFlacCompressionLevel = 5;  // the flac tool's default
constexpr double kChordSeconds = 1.5;
constexpr double kAttackSeconds = 0.02;
constexpr double kDecayPerSecond = 1.2;
constexpr double kToneLevel = 0.2;
// Peak of the noise relative to full scale (about -50 dB). The noise keeps
// FLAC's residuals, and so its decoding work, near those of recorded music;
// pure tones would compress far better than anything a user plays.
constexpr double kNoiseLevel = 0.003;
constexpr int kHarmonics = 4;
constexpr int kWaveTableSize = 4096;

// MIDI note numbers: a four-chord progression that repeats.
constexpr size_t kNotesPerChord = 4;
constexpr std::array<std::array<int, kNotesPerChord>, 4> kChords = {{
    {48, 55, 64, 67},  // C
    {45, 52, 60, 64},  // A minor
    {41, 48, 57, 60},  // F
    {43, 50, 59, 62},  // G
}};

// Equal temperament: 12 notes up double the frequency, so note 57 gives 220 Hz and note 60 about
// 261.6 Hz.
double NoteHertz(int midiNote) {
  constexpr int kA4 = 69;
  constexpr double kA4Hertz = 440.0;
  return kA4Hertz * std::exp2((midiNote - kA4) / 12.0);
}

// One period of a tone with falling harmonics, peak about 1.
std::vector<double> WaveTable() {
  std::vector<double> table(kWaveTableSize);
  for (int i = 0; i < kWaveTableSize; ++i) {
    const double x = 2 * std::numbers::pi * i / kWaveTableSize;
    for (int harmonic = 1; harmonic <= kHarmonics; ++harmonic)
      table[i] += std::sin(harmonic * x) / harmonic;
  }
  // The projection only steers the comparison: max returns the table's own value of greatest
  // magnitude, sign included. Dividing by it brings the largest magnitude to 1 either way.
  const double peak = std::ranges::max(table, {}, [](double v) { return std::fabs(v); });
  for (double& value : table)
    value /= peak;
  return table;
}

// Interleaved stereo samples of `shape`'s depth, `seconds` long.
std::vector<FLAC__int32> SynthesizePiece(const PieceShape& shape, double seconds) {
  const std::vector<double> table = WaveTable();
  const auto frames = static_cast<int64_t>(std::ceil(seconds * shape.sampleRate));
  const auto chordFrames = static_cast<int64_t>(kChordSeconds * shape.sampleRate);
  // The largest positive sample: 32767 for 16 bits, 8388607 for 24.
  const double fullScale = std::exp2(shape.bits - 1) - 1;
  // The fixed seed repeats the same noise on every run, so timings of different runs decode the
  // same piece.
  std::mt19937 generator(shape.sampleRate);
  std::uniform_real_distribution<double> noise(-kNoiseLevel, kNoiseLevel);
  std::array<double, kNotesPerChord> phase{};  // of each note, in periods
  std::vector<FLAC__int32> samples;
  samples.reserve(static_cast<size_t>(frames * kPieceChannels));
  for (int64_t frame = 0; frame < frames; ++frame) {
    // At 44100 Hz a chord lasts 66150 frames, so frame 300000 falls in chord 4, which wraps round
    // to the first one.
    const auto& chord = kChords[static_cast<size_t>(frame / chordFrames) % kChords.size()];
    const double t = static_cast<double>(frame % chordFrames) / shape.sampleRate;
    // Each chord rises from silence over 20 ms, then fades; at its end, after 1.5 s, the level is
    // down to about 0.17.
    const double envelope = std::min(1.0, t / kAttackSeconds) * std::exp(-kDecayPerSecond * t);
    double left = 0;
    double right = 0;
    for (size_t note = 0; note < kNotesPerChord; ++note) {
      phase[note] += NoteHertz(chord[note]) / shape.sampleRate;
      // Keeps the phase in [0, 1), so the table index stays below kWaveTableSize: phase 0.75 reads
      // entry 3072. Phases carry on across chord changes.
      phase[note] -= std::floor(phase[note]);
      const double tone = table[static_cast<size_t>(phase[note] * kWaveTableSize)];
      // Spreads the notes from left to right at 0.125, 0.375, 0.625 and 0.875. The weights in each
      // channel add up to 2.
      const double pan = (static_cast<double>(note) + 0.5) / kNotesPerChord;
      left += tone * (1 - pan);
      right += tone * pan;
    }
    for (const double value : {left, right}) {
      // Four tones of peak 1 reach at most 2 per channel, hence 2 * 0.2 + 0.003 = 0.403 of full
      // scale. The rounded value therefore fits the bit depth without clamping; raising the levels
      // or adding notes needs this checked again. Each channel draws its own noise.
      const double scaled = (value * envelope * kToneLevel + noise(generator)) * fullScale;
      samples.push_back(static_cast<FLAC__int32>(std::lround(scaled)));
    }
  }
  return samples;
}

// The encoder's output, appended to a vector. The encoder cannot seek back to
// complete STREAMINFO, which so keeps no MD5 signature: the flac tool then has
// nothing to check and decodes as the nodes do, which never check one.
FLAC__StreamEncoderWriteStatus AppendToVector(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                              size_t count, uint32_t, uint32_t, void* clientData) {
  auto& bytes = *static_cast<std::vector<uint8_t>*>(clientData);
  bytes.insert(bytes.end(), buffer, buffer + count);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

std::optional<BenchInput> EncodePiece(const PieceShape& shape, double seconds, std::string* error) {
  const std::vector<FLAC__int32> samples = SynthesizePiece(shape, seconds);
  // libFLAC counts samples per channel, so the interleaved total is halved for both the estimate
  // and the processing call.
  const auto frames = static_cast<uint32_t>(samples.size() / kPieceChannels);
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  if (encoder == nullptr) {
    *error = "cannot make a FLAC encoder";
    return std::nullopt;
  }
  // The settings have to be made before the stream is initialised; libFLAC rejects them
  // afterwards.
  FLAC__stream_encoder_set_channels(encoder, kPieceChannels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<uint32_t>(shape.bits));
  FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(shape.sampleRate));
  FLAC__stream_encoder_set_compression_level(encoder, kFlacCompressionLevel);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
  std::vector<uint8_t> bytes;
  const bool encoded =
      FLAC__stream_encoder_init_stream(encoder, AppendToVector, nullptr, nullptr, nullptr,
                                       &bytes) == FLAC__STREAM_ENCODER_INIT_STATUS_OK &&
      FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames);
  // Finishing encodes the samples still buffered and passes them to AppendToVector, so `bytes` is
  // complete only after this call and must outlive it. It runs even after a failed step, and the
  // encoder is deleted before either return.
  const bool finished = FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
  if (!encoded || !finished) {
    *error = std::string("cannot encode ") + shape.name;
    return std::nullopt;
  }
  return BenchInput(shape.name, InputKind::Flac, bytes);
}

// ---- AC-3: a fixture's frames over and over ----

struct Ac3Loop {
  const char* name;
  const char* fixture;
};

constexpr Ac3Loop kAc3Loops[] = {{"ac3-stereo-128k-loop", "stereo_48k.ac3"},
                                 {"ac3-5.1-256k-loop", "surround51_48k.ac3"}};

constexpr int kAc3HeaderBytes = 7;  // what a52_syncinfo reads
constexpr int kBitsPerByte = 8;

std::optional<std::vector<uint8_t>> ReadFile(const fs::path& path, std::string* error) {
  // Opening at the end makes tellg() the file's size.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes;
  if (file) {
    bytes.resize(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // One test covers a failed open and a short read, since both leave the stream in a failed state.
  // An empty file passes and gives an empty vector.
  if (!file) {
    *error = "cannot read " + path.string();
    return std::nullopt;
  }
  return bytes;
}

// The fixture's frames are complete and independent, so the file repeated is
// a valid stream; its first frame's bit rate tells how many repeats make
// `seconds`.
std::optional<BenchInput> RepeatAc3(const Ac3Loop& loop, const fs::path& fixtureDir, double seconds,
                                    std::string* error) {
  const fs::path path = fixtureDir / loop.fixture;
  std::optional<std::vector<uint8_t>> once = ReadFile(path, error);
  if (!once)
    return std::nullopt;
  int flags = 0;
  int sampleRate = 0;
  int bitRate = 0;
  // The size is tested first because a52_syncinfo reads seven bytes whatever the length. Passing
  // it also means the file is not empty, without which the loop below would never end.
  if (once->size() < kAc3HeaderBytes ||
      a52_syncinfo(once->data(), &flags, &sampleRate, &bitRate) == 0) {
    *error = path.string() + " does not start with an AC-3 frame";
    return std::nullopt;
  }
  // The bit rate is in bits per second: 10 seconds at 128000 need 160000 bytes. Only whole copies
  // are appended, so the stream usually runs somewhat longer than asked.
  const auto neededBytes = static_cast<size_t>(std::ceil(seconds * bitRate / kBitsPerByte));
  std::vector<uint8_t> stream;
  while (stream.size() < neededBytes)
    stream.insert(stream.end(), once->begin(), once->end());
  return BenchInput(loop.name, InputKind::Ac3, stream);
}

}  // namespace

BenchInput::BenchInput(std::string name, InputKind kind, std::span<const uint8_t> bytes)
    : name_(std::move(name)), kind_(kind), sizeBytes_(bytes.size()) {
  // Reserving the padded size first lets the resize below add its zeros without moving the bytes
  // again. sizeBytes_ keeps the length without padding.
  storage_.reserve(bytes.size() + BufferPaddingBytes);
  storage_.assign(bytes.begin(), bytes.end());
  storage_.resize(bytes.size() + BufferPaddingBytes, 0);
}

std::string BenchInput::FileName() const {
  switch (kind_) {
    case InputKind::Ac3:
      return name_ + kAc3Extension;
    case InputKind::Flac:
      return name_ + kFlacExtension;
    // Mp3 leaves the switch for the final return, which gives every path a value. A new kind needs
    // its own case, or its files end in .mp3.
    case InputKind::Mp3:
      break;
  }
  return name_ + kMp3Extension;
}

// The FLAC pieces come first, then the AC-3 loops, each in table order.
std::vector<BenchInput> MakeInputs(const fs::path& ac3FixtureDir, double seconds,
                                   std::string* error) {
  std::vector<BenchInput> inputs;
  for (const PieceShape& shape : kPieces) {
    std::optional<BenchInput> input = EncodePiece(shape, seconds, error);
    if (!input)
      return {};
    inputs.push_back(std::move(*input));
  }
  for (const Ac3Loop& loop : kAc3Loops) {
    std::optional<BenchInput> input = RepeatAc3(loop, ac3FixtureDir, seconds, error);
    if (!input)
      return {};
    inputs.push_back(std::move(*input));
  }
  return inputs;
}

std::vector<BenchInput> ReadInputs(const fs::path& dir, std::string* error) {
  std::vector<fs::path> paths;
  std::error_code status;
  // With an error code, a folder that cannot be opened gives an empty range instead of an
  // exception, so the status is tested after the loop.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, status)) {
    const fs::path extension = entry.path().extension();
    // The comparison is case-sensitive: song.MP3 is passed over.
    if (entry.is_regular_file() &&
        (extension == kAc3Extension || extension == kFlacExtension || extension == kMp3Extension))
      paths.push_back(entry.path());
  }
  if (status) {
    *error = "cannot list " + dir.string() + ": " + status.message();
    return {};
  }
  // Directory order is unspecified; sorting gives the same order of inputs on every run.
  std::ranges::sort(paths);
  std::vector<BenchInput> inputs;
  for (const fs::path& path : paths) {
    std::optional<std::vector<uint8_t>> bytes = ReadFile(path, error);
    if (!bytes)
      return {};
    const fs::path extension = path.extension();
    // The filter above let only three extensions through, so what is neither AC-3 nor FLAC is MP3.
    const InputKind kind = extension == kAc3Extension    ? InputKind::Ac3
                           : extension == kFlacExtension ? InputKind::Flac
                                                         : InputKind::Mp3;
    // The stem drops only the last extension, which FileName() adds again: a.b.flac is named a.b.
    inputs.emplace_back(path.stem().string(), kind, *bytes);
  }
  if (inputs.empty())
    *error = dir.string() + " holds no .ac3, .flac or .mp3 file";
  return inputs;
}

bool WriteInput(const BenchInput& input, const fs::path& dir, std::string* error) {
  const fs::path path = dir / input.FileName();
  std::ofstream file(path, std::ios::binary);
  const std::span<const uint8_t> bytes = input.Bytes();
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the test below also sees a write that fails only then.
  // A failed open ends up there too.
  file.close();
  if (!file) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace corvana::bench
