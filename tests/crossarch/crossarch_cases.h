// The inputs whose outputs must be the same on every machine, and how those
// outputs are produced and stored. Shared by the test and by the program that
// writes the expected vectors, so both run exactly the same calls.
#pragma once

#include <bandtone/bandtone.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvana::crossarch {

// One run of the equalizer: a configuration designed for a rate, then blocks
// of pseudo-random samples of the given peak filtered one after the other,
// so that the filter history carries across block boundaries.
struct EqualizerCase {
  const char* name;
  EqCfg cfg;
  float sampleRate;
  int32_t channels;
  int16_t peak;
  uint32_t seed;
};

const std::vector<EqualizerCase>& EqualizerCases();

// What the library returns for the case, every block's samples in order.
std::vector<int16_t> EqualizerOutput(const EqualizerCase& equalizerCase);

// The file of the case's expected output, relative to the vectors' folder.
std::string EqualizerVectorName(const EqualizerCase& equalizerCase);

// Samples as 16-bit little-endian words, and back; nothing if the byte
// count is odd.
std::vector<uint8_t> LittleEndianBytes(const std::vector<int16_t>& samples);
std::optional<std::vector<int16_t>> SamplesFromLittleEndian(const std::vector<uint8_t>& bytes);

// The whole decoded output of an AC-3 file, condensed: the Q30 samples are
// too many to keep, so they are hashed (64-bit FNV-1a over each sample's four
// little-endian bytes, block by block, plane by plane).
struct DecodedDigest {
  uint64_t blocks = 0;
  uint64_t samples = 0;
  uint64_t hash = 0;
  bool operator==(const DecodedDigest&) const = default;
};

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325u;
// Continues `hash` over `bytes`.
uint64_t Fnv1a64(const std::vector<uint8_t>& bytes, uint64_t hash = kFnvOffsetBasis);

// The AC-3 fixture files of the decoder's tests, by name, in order.
std::vector<std::string> Ac3FixtureNames();

// Decodes the fixture with srd.plg through a new codec node, all of it; on
// failure `error` says why and nothing is returned.
std::optional<DecodedDigest> DecodeAc3Fixture(const std::string& name, std::string* error);

// The digest table as text: one line per fixture, "name blocks samples hash"
// with the hash in hexadecimal; and the table read back (nothing when a line
// does not parse).
inline constexpr const char* kAc3DigestFile = "ac3_q30_digests.txt";
struct NamedDigest {
  std::string name;
  DecodedDigest digest;
  bool operator==(const NamedDigest&) const = default;
};
std::string DigestTableText(const std::vector<NamedDigest>& digests);
std::optional<std::vector<NamedDigest>> ParseDigestTable(const std::string& text);

// The whole file, or nothing if it cannot be read.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path);

}  // namespace corvana::crossarch
