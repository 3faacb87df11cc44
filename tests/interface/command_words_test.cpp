// What each word of a command line asks, and what a line that cannot be
// carried out answers.
#include "command_words.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "launcher_test_support.h"

namespace {

using corvana::interface::kStatusBadWord;
using corvana::interface::kStatusCannotPlay;
using corvana::interface::kStatusDone;
using corvana::interface::ParseCommandLine;

const std::string kAc3 = CORVANA_SAMPLE_AC3;

struct LineCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string firstLine;  // the start of the first problem's line
};

class CommandWordsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(folder_.Path() + "/folder");
    ASSERT_EQ(mkfifo((folder_.Path() + "/pipe").c_str(), 0600), 0);
    std::ofstream(folder_.Path() + "/notes.txt") << "not audio at all\n";
    std::ofstream(folder_.Path() + "/empty.flac");
  }
  corvana::test::TemporaryFolder folder_;
};

TEST_F(CommandWordsTest, EachLineGetsTheStatusOfItsWorstProblem) {
  const std::string at = folder_.Path() + "/";
  const LineCase cases[] = {
      {"a file to play", {kAc3}, kStatusDone, ""},
      {"words with their values",
       {"--eq", "6,3,-3", "--volume", "50%", "--status"},
       kStatusDone,
       ""},
      {"a missing file",
       {at + "missing.flac"},
       kStatusCannotPlay,
       "cannot play " + at + "missing.flac: No such file or directory"},
      {"a folder", {at + "folder"}, kStatusCannotPlay, "cannot play " + at + "folder: a folder"},
      {"a named pipe",
       {at + "pipe"},
       kStatusCannotPlay,
       "cannot play " + at + "pipe: a named pipe"},
      {"a device", {"/dev/null"}, kStatusCannotPlay, "cannot play /dev/null: a device"},
      {"a file of text",
       {at + "notes.txt"},
       kStatusCannotPlay,
       "cannot play " + at +
           "notes.txt: not of a format it reads (FLAC, WAV, AIFF, Ogg Vorbis, Opus, AC-3, MP3)"},
      {"an empty file",
       {at + "empty.flac"},
       kStatusCannotPlay,
       "cannot play " + at + "empty.flac: the file is empty"},
      {"an unknown word", {"--frobnicate", kAc3}, kStatusBadWord, "unknown word --frobnicate"},
      {"gains that are no numbers", {"--eq", "bogus"}, kStatusBadWord, "--eq takes up to 10"},
      {"gains missing", {"--eq"}, kStatusBadWord, "--eq takes up to 10"},
      {"a volume beyond full", {"--volume", "150%"}, kStatusBadWord, "--volume takes a level"},
      {"a bad word outweighs a missing file",
       {at + "missing.flac", "--volume", "loud"},
       kStatusBadWord,
       "cannot play "},
  };
  for (const LineCase& each : cases) {
    SCOPED_TRACE(each.name);
    const auto parsed = ParseCommandLine(each.arguments);
    EXPECT_EQ(parsed.status, each.status);
    if (each.firstLine.empty()) {
      EXPECT_TRUE(parsed.lines.empty()) << parsed.lines.front();
    } else {
      ASSERT_FALSE(parsed.lines.empty());
      EXPECT_TRUE(parsed.lines.front().starts_with(each.firstLine)) << parsed.lines.front();
    }
  }
}

TEST_F(CommandWordsTest, FilesAreQueuedInOrderAndOnlyThoseThatCanPlay) {
  const auto parsed =
      ParseCommandLine({kAc3, folder_.Path() + "/missing.flac", "--enqueue", kAc3, "--next", kAc3});
  EXPECT_EQ(parsed.status, kStatusCannotPlay);
  ASSERT_EQ(parsed.requests.size(), 4u);
  const auto& replacing = std::get<corvana::interface::PlayFiles>(parsed.requests[0]);
  EXPECT_EQ(replacing.paths, std::vector<std::string>{kAc3});
  EXPECT_TRUE(replacing.replace);
  EXPECT_FALSE(std::get<corvana::interface::PlayFiles>(parsed.requests[1]).replace);
  EXPECT_EQ(std::get<corvana::interface::Control>(parsed.requests[2]),
            corvana::interface::Control::Next);
  EXPECT_FALSE(std::get<corvana::interface::PlayFiles>(parsed.requests[3]).replace);
}

TEST(VolumeWord, TakesDecibelsOrAShareOfFull) {
  const struct {
    const char* text;
    std::optional<double> volumeDb;
  } cases[] = {
      {"-6", -6},     {"-6dB", -6}, {"+3 dB", 3}, {"0", 0},    {"100%", 0},
      {"50%", -6.02}, {"0%", -60},  {"13", {}},   {"-61", {}}, {"101%", {}},
      {"-5%", {}},    {"loud", {}}, {"", {}},     {"nan", {}}, {"6 dB extra", {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    double volumeDb = 99;
    EXPECT_EQ(corvana::interface::ParseVolume(each.text, &volumeDb), each.volumeDb.has_value());
    if (each.volumeDb) {
      EXPECT_NEAR(volumeDb, *each.volumeDb, 0.01);
    }
  }
}

TEST(ControlWords, AloneTheyOnlySteerAPlayerThatRuns) {
  using corvana::interface::OnlyControlWords;
  for (const char* word : {"--pause", "--play", "--play-pause", "--next", "--previous", "--stop",
                           "--status", "--quit"}) {
    EXPECT_TRUE(OnlyControlWords({word})) << word;
  }
  EXPECT_TRUE(OnlyControlWords({"--stop", "--status"}));
  EXPECT_FALSE(OnlyControlWords({}));
  EXPECT_FALSE(OnlyControlWords({"--pause", kAc3}));
  EXPECT_FALSE(OnlyControlWords({"--headless", "--quit"}));
  EXPECT_FALSE(OnlyControlWords({"--dialog"}));
}

}  // namespace
