// Synthesizes the player's bundled sample: a few seconds of chords, stereo,
// 44.1 kHz, 16-bit, encoded as FLAC with a few tags.
// Usage: make-sample OUTPUT.flac
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr double kChordSeconds = 1.0;

struct Chord {
  std::array<double, 3> hertz;
};

// C major, A minor, F major, G major, then C again: a cadence that ends at home.
constexpr Chord kChords[] = {
    {{261.63, 329.63, 392.00}}, {{220.00, 261.63, 329.63}}, {{174.61, 220.00, 261.63}},
    {{196.00, 246.94, 293.66}}, {{261.63, 329.63, 523.25}},
};

std::vector<FLAC__int32> Synthesize() {
  const int chordFrames = static_cast<int>(kChordSeconds * kSampleRate);
  std::vector<FLAC__int32> samples;
  samples.reserve(std::size(kChords) * chordFrames * kChannels);
  for (const Chord& chord : kChords) {
    for (int frame = 0; frame < chordFrames; ++frame) {
      const double t = static_cast<double>(frame) / kSampleRate;
      // A soft attack and an exponential decay, so chord changes do not click.
      const double envelope = std::min(1.0, t / 0.02) * std::exp(-2.5 * t);
      double left = 0, right = 0;
      for (size_t note = 0; note < chord.hertz.size(); ++note) {
        const double tone = std::sin(2 * std::numbers::pi * chord.hertz[note] * t);
        // Spread the notes across the stereo field.
        const double pan = 0.25 + 0.25 * static_cast<double>(note);
        left += tone * (1 - pan);
        right += tone * pan;
      }
      const double scale = 0.3 * 32767 * envelope;
      samples.push_back(static_cast<FLAC__int32>(std::lround(left * scale)));
      samples.push_back(static_cast<FLAC__int32>(std::lround(right * scale)));
    }
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample OUTPUT.flac\n");
    return 2;
  }
  const std::vector<FLAC__int32> samples = Synthesize();

  FLAC__StreamMetadata* tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  const char* entries[] = {"TITLE=Cadence in C", "ARTIST=Corvana", "ALBUM=Bundled sample"};
  for (const char* text : entries) {
    // The entry is copied, so it may point at the constant text.
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(text));
    entry.length = static_cast<FLAC__uint32>(std::strlen(text));
    FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, /*copy=*/true);
  }

  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, kChannels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, kSampleRate);
  FLAC__stream_encoder_set_compression_level(encoder, 5);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, samples.size() / kChannels);
  FLAC__stream_encoder_set_metadata(encoder, &tags, 1);
  bool ok = FLAC__stream_encoder_init_file(encoder, argv[1], nullptr, nullptr) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  ok = ok && FLAC__stream_encoder_process_interleaved(
                 encoder, samples.data(), static_cast<unsigned>(samples.size() / kChannels));
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  FLAC__metadata_object_delete(tags);
  if (!ok) {
    std::fprintf(stderr, "make-sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
