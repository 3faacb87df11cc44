/*
 * Gives each player test a fresh folder, runs the player inside it and hands back what it wrote.
 * Play sends both output streams to files there, collects their text and deletes them, so that a
 * later look at the folder finds only the test's inputs and the player's files. The free functions
 * examine that output as text, bytes or decoded sound.
 */
#include "player_fixture.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "program.h"
#include "program_run.h"

namespace corvana::test {

namespace fs = std::filesystem;

size_t CountLines(const std::string& text) {
  // Counts newlines, so a last line without one is left out: "a\nb" gives 1.
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = ReadWholeFile(path);
  return {text.begin(), text.end()};
}

Wav ReadWav(const fs::path& path) {
  Wav wav;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // EXPECT_NE records the failure but does not return, hence the separate check that hands back an
  // empty Wav.
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (file == nullptr)
    return wav;
  wav.channels = info.channels;
  wav.rate = info.samplerate;
  wav.format = info.format;
  // Samples are interleaved: 100 stereo frames need room for 200 values, while the readf calls
  // below take the number of frames.
  const size_t count = static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels);
  if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    wav.samplesFloat.resize(count);
    sf_readf_float(file, wav.samplesFloat.data(), info.frames);
  } else {
    wav.samples16.resize(count);
    sf_readf_short(file, wav.samples16.data(), info.frames);
  }
  sf_close(file);
  return wav;
}

void PlayerTest::SetUp() {
  // The process id and test name keep tests that run in parallel out of each other's folders.
  folder_ =
      fs::temp_directory_path() / ("corvana-play-test-" + std::to_string(::getpid()) + "-" +
                                   testing::UnitTest::GetInstance()->current_test_info()->name());
  // Process ids are reused, so an earlier run that never reached TearDown may have left files
  // under this name.
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  // The equalizer's timing log goes to the test's own folder.
  ::setenv("CORVANA_STORAGE_CARD", folder_.c_str(), 1);
}

void PlayerTest::TearDown() {
  fs::remove_all(folder_);
}

RunResult PlayerTest::Play(const std::vector<std::string>& args,
                           const std::vector<uint8_t>& input) {
  const fs::path out = folder_ / "stdout", err = folder_ / "stderr";
  ProgramSetup setup;
  setup.workingFolder = folder_.string();
  setup.outputPath = out.string();
  setup.errorPath = err.string();
  const ProgramRun finished =
      RunProgram(ProgramCommand(kPlayer, args), setup, std::string(input.begin(), input.end()));
  RunResult run;
  run.exitCode = finished.exitCode;
  run.out = ReadWholeFile(out);
  run.err = finished.errorOutput;
  fs::remove(out);
  fs::remove(err);
  return run;
}

fs::path PlayerTest::Write(const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path path = folder_ / name;
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<std::string> PlayerTest::FilesBesides(std::initializer_list<std::string> known) {
  std::vector<std::string> names;
  // Looks at the top level only; a subfolder is listed by name, without its contents.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end())
      names.push_back(name);
  }
  return names;
}

bool PlayerTest::WaitForHiddenOutput(const std::string& output) {
  // For "a.wav" the prefix is ".a.wav.", so the finished file itself does not match.
  const std::string hiddenPrefix = "." + output + ".";
  // 1000 attempts with 10 ms of sleep after each make up the ten seconds.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (const std::string& name : FilesBesides({}))
      if (name.starts_with(hiddenPrefix))
        return true;
    ::usleep(10000);
  }
  return false;
}

}  // namespace corvana::test
