// The compressed inputs the decoding benchmark runs on: made here (a
// synthesized minute encoded with libFLAC, AC-3 fixture frames repeated to a
// minute) or read from files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace corvana::bench {

enum class InputKind { Ac3, Flac, Mp3 };

// One compressed stream. Its bytes are followed by zero padding, as in the
// host's buffers, so that a decoder reading a little past the last frame
// stays inside the storage.
class BenchInput {
 public:
  BenchInput(std::string name, InputKind kind, std::span<const uint8_t> bytes);

  const std::string& Name() const { return name_; }
  InputKind Kind() const { return kind_; }
  std::span<const uint8_t> Bytes() const { return {storage_.data(), sizeBytes_}; }
  // The file name it is written as and read back from.
  std::string FileName() const;

 private:
  std::string name_;
  InputKind kind_;
  std::vector<uint8_t> storage_;
  size_t sizeBytes_;
};

// The inputs made here, each at least `seconds` long: FLAC of a synthesized
// piece at 16 bits 44.1 kHz and at 24 bits 96 kHz, and the stereo and 5.1
// AC-3 fixtures of `ac3FixtureDir` repeated. Returns nothing, with the reason
// in `error`, when a fixture cannot be read or the encoder fails.
std::vector<BenchInput> MakeInputs(const std::filesystem::path& ac3FixtureDir, double seconds,
                                   std::string* error);

// Every .ac3, .flac and .mp3 file of `dir`, by name.
std::vector<BenchInput> ReadInputs(const std::filesystem::path& dir, std::string* error);

bool WriteInput(const BenchInput& input, const std::filesystem::path& dir, std::string* error);

}  // namespace corvana::bench
