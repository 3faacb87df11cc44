// Writes the vectors the crossarch test compares against: each equalizer
// case's output and the digest table of the AC-3 fixtures. Run on x86-64
// (data/make_vectors.sh says how); the vectors are then committed.
// Usage: crossarch_vectors FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crossarch_cases.h"

namespace {

using namespace corvana::crossarch;

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file)
    std::fprintf(stderr, "crossarch_vectors: cannot write %s\n", path.string().c_str());
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crossarch_vectors FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const EqualizerCase& equalizerCase : EqualizerCases()) {
    const std::filesystem::path path = folder / EqualizerVectorName(equalizerCase);
    std::filesystem::create_directories(path.parent_path());
    const std::vector<uint8_t> bytes = LittleEndianBytes(EqualizerOutput(equalizerCase));
    if (!WriteFile(path, std::string(bytes.begin(), bytes.end())))
      return 1;
  }
  std::vector<NamedDigest> digests;
  for (const std::string& name : Ac3FixtureNames()) {
    std::string error;
    const auto digest = DecodeAc3Fixture(name, &error);
    if (!digest) {
      std::fprintf(stderr, "crossarch_vectors: %s\n", error.c_str());
      return 1;
    }
    digests.push_back({name, *digest});
  }
  return WriteFile(folder / kAc3DigestFile, DigestTableText(digests)) ? 0 : 1;
}
