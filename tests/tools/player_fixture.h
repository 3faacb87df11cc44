// What the tests of corvana-play share: a folder of each test's own in which
// the real binary runs, and a reader for the sound files it writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace corvana::test {

inline const std::string kPlayer = CORVANA_BIN_DIR "/corvana-play";
inline const std::string kAc3Stereo = CORVANA_SOURCE_DIR "/tests/srd/data/stereo_48k.ac3";

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

// Lines of a program's output, and whether it says `part`.
size_t CountLines(const std::string& text);
bool Contains(const std::string& text, const std::string& part);

// A sound file's layout and samples, read with libsndfile: 16-bit samples,
// or float ones for a float file.
struct Wav {
  int channels = 0;
  int rate = 0;
  int format = 0;
  std::vector<int16_t> samples16;
  std::vector<float> samplesFloat;
};
Wav ReadWav(const std::filesystem::path& path);

class PlayerTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs corvana-play in the test's folder, with `input` on a pipe as its
  // standard input.
  RunResult Play(const std::vector<std::string>& args, const std::vector<uint8_t>& input = {});

  std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes);

  // Files in the folder, apart from the ones named.
  std::vector<std::string> FilesBesides(std::initializer_list<std::string> known);

  // Waits, up to ten seconds, until the hidden file that `output` is written
  // under appears in the folder; false if it does not.
  bool WaitForHiddenOutput(const std::string& output);

  std::filesystem::path folder_;
};

}  // namespace corvana::test
