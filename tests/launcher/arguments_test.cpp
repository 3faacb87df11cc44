// The launcher's arguments before they are joined: relative names of files
// become absolute, everything else stays.
#include <corvana/launcher/arguments.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher_test_support.h"

namespace {

using corvana::launcher::WithAbsoluteFilePaths;

// Runs WithAbsoluteFilePaths once over a table of arguments in a folder that holds some of the
// named files, then compares the results by position. Names that exist there gain the folder in
// front; missing names, absolute paths and words with a leading dash come back unchanged.
struct ArgumentCase {
  const char* argument;
  std::string expected;  // with FOLDER/ standing for the working folder
};

TEST(LauncherArguments, RelativeNamesOfExistingFilesBecomeAbsolute) {
  corvana::test::TemporaryFolder folder;
  const std::filesystem::path working = folder.Path();
  std::filesystem::create_directory(working / "music");
  std::ofstream(working / "music" / "a b.flac") << "x";
  // This file exists, yet its name must stay as it is: a leading dash marks a word for the player.
  std::ofstream(working / "-dash.flac") << "x";
  std::ofstream(working / "song.ac3") << "x";
  const ArgumentCase cases[] = {
      {"song.ac3", "FOLDER/song.ac3"},
      {"music/a b.flac", "FOLDER/music/a b.flac"},
      {"music", "FOLDER/music"},
      {"./song.ac3", "FOLDER/./song.ac3"},
      {"missing.flac", "missing.flac"},
      {"/etc/hostname", "/etc/hostname"},
      {"-dash.flac", "-dash.flac"},
      {"--enqueue", "--enqueue"},
      {"", ""},
  };
  std::vector<const char*> arguments;
  for (const ArgumentCase& argumentCase : cases)
    arguments.push_back(argumentCase.argument);
  const std::vector<std::string> result = WithAbsoluteFilePaths(arguments, working);
  // One result for each argument, in the same order; the loop below relies on it to index cases.
  ASSERT_EQ(result.size(), std::size(cases));
  for (std::size_t index = 0; index < result.size(); ++index) {
    std::string expected = cases[index].expected;
    // Only the word FOLDER is cut and its slash kept, so "FOLDER/song.ac3" becomes the working
    // folder followed by "/song.ac3".
    if (expected.starts_with("FOLDER/"))
      expected = working.string() + expected.substr(std::string("FOLDER").size());
    EXPECT_EQ(result[index], expected) << "argument \"" << cases[index].argument << "\"";
  }
}

}  // namespace
