// Where decoded PCM goes: a WAV file (written beside its target and renamed
// into place only when complete) or raw 16-bit little-endian PCM on standard
// output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvana::player {

class PcmOutput {
 public:
  virtual ~PcmOutput() = default;
  // Interleaved frames of `Channels()` samples. False on a write error, which
  // `Error()` then describes.
  virtual bool WriteInt16(const int16_t* samples, size_t frames) = 0;
  virtual bool WriteFloat(const float* samples, size_t frames) = 0;
  // Completes the output. Until this succeeds the target holds nothing new;
  // an output destroyed without it leaves no file behind.
  virtual bool Finish() = 0;
  virtual bool WantsFloat() const = 0;
  const std::string& Error() const { return error_; }

 protected:
  std::string error_;
};

struct PcmLayout {
  int channels = 0;
  int sampleRate = 0;
};

// A WAV file of 16-bit PCM, or of 32-bit float samples with `floatSamples`.
// Null with a one-line reason in `error` when the file cannot be created.
std::unique_ptr<PcmOutput> OpenWavOutput(const std::string& path, PcmLayout layout,
                                         bool floatSamples, std::string* error);

// Raw signed 16-bit little-endian interleaved PCM on standard output.
std::unique_ptr<PcmOutput> OpenRawOutput(PcmLayout layout);

}  // namespace corvana::player
