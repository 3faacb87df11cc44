// What each word of a command line asks, and what a line that cannot be
// carried out answers.
#include "command_words.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "launcher_test_support.h"
#include "playback/commands.h"
#include "stages/volume_stage.h"

namespace {

using corvana::interface::kStatusBadWord;
using corvana::interface::kStatusCannotPlay;
using corvana::interface::kStatusDone;
using corvana::interface::ParseCommandLine;

// The path is compiled in by the build. The cases use this file wherever the file itself must
// play, so that a problem reported can only come from the other words.
const std::string kAc3 = CORVANA_SAMPLE_AC3;

// One command line with the status it must end in. An empty `firstLine` means that no problem may
// be reported at all; any other text need only begin the first line, so wording after it can
// change freely.
struct LineCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string firstLine;  // the start of the first problem's line
};

// googletest builds a new fixture for each test, so each one starts with its own folder holding
// one of each thing that cannot be played: a folder, a pipe, a text file and an empty file.
class CommandWordsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(folder_.Path() + "/folder");
    // Without the pipe its case would report a missing file, so a failure here ends the test.
    // Nothing ever writes to it: a plain blocking open for reading would wait forever, so the
    // parser has to tell what it is without waiting.
    ASSERT_EQ(mkfifo((folder_.Path() + "/pipe").c_str(), 0600), 0);
    std::ofstream(folder_.Path() + "/notes.txt") << "not audio at all\n";
    // The temporary stream opens and closes within the statement, which leaves a file of zero
    // bytes. Its name ends like that of a playable file, so only the size can give it away.
    std::ofstream(folder_.Path() + "/empty.flac");
  }
  corvana::test::TemporaryFolder folder_;
};

// ParseCommandLine looks at the files as well as the words, so the cases need the fixture's
// folder. Problems are listed in the order of the words, while the status goes by weight: in the
// last case the missing file comes first in the lines, yet the bad volume decides the status.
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
       "cannot play " + at + "notes.txt: not a format it reads ("},
      {"an empty file",
       {at + "empty.flac"},
       kStatusCannotPlay,
       "cannot play " + at + "empty.flac: the file is empty"},
      {"an unknown word", {"--frobnicate", kAc3}, kStatusBadWord, "unknown word --frobnicate"},
      {"gains that are no numbers", {"--eq", "bogus"}, kStatusBadWord, "--eq takes up to 10"},
      {"gains missing", {"--eq"}, kStatusBadWord, "--eq takes GAINS"},
      {"a volume beyond the loudest",
       {"--volume", "151%"},
       kStatusBadWord,
       "--volume takes a percentage from 0 to 150"},
      {"a seek to nowhere", {"--seek", "soon"}, kStatusBadWord, "--seek takes a position"},
      {"a playlist that is not there",
       {at + "missing.m3u"},
       kStatusCannotPlay,
       "cannot read " + at + "missing.m3u"},
      {"a bad word outweighs a missing file",
       {at + "missing.flac", "--volume", "loud"},
       kStatusBadWord,
       "cannot play "},
  };
  for (const LineCase& each : cases) {
    SCOPED_TRACE(each.name);
    const auto parsed = ParseCommandLine(each.arguments);
    EXPECT_EQ(parsed.status, each.status);
    // The message after `<<` is evaluated only when the expectation fails, which is when `lines`
    // holds something, so `front()` has a line to show.
    if (each.firstLine.empty()) {
      EXPECT_TRUE(parsed.lines.empty()) << parsed.lines.front();
    } else {
      // Calling `front()` on an empty vector is undefined, so this has to be an ASSERT. It ends
      // the whole test, and the cases after it do not run.
      ASSERT_FALSE(parsed.lines.empty());
      EXPECT_TRUE(parsed.lines.front().starts_with(each.firstLine)) << parsed.lines.front();
    }
  }
}

// Files that follow each other form one run and one PlayFiles request; a command word between them
// ends the run. In `--replace A --pause A` the first run replaces the queue and the second joins
// its end, because replacing again would throw away what the first run had just queued.
TEST_F(CommandWordsTest, FilesPlayNowJoinTheEndOrReplaceTheQueueAsTheWordsSay) {
  using corvana::interface::FilesMode;
  using corvana::interface::PlayFiles;
  // A playlist stands for its entries, an entry it cannot play left out.
  const std::string playlist = folder_.Path() + "/list.m3u8";
  // The stream is closed at the end of the statement, so the playlist is complete on disk before
  // it is parsed. The missing entry stands between two good ones, which shows that reading goes on
  // after an entry is left out.
  std::ofstream(playlist) << "#EXTM3U\n" << kAc3 << "\nmissing.flac\n" << kAc3 << "\n";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<FilesMode> modes;  // of each run of files, in order
  } cases[] = {
      {"files alone play now", {kAc3, kAc3}, {FilesMode::PlayNow}},
      {"a later run joins the end",
       {kAc3, "--next", kAc3},
       {FilesMode::PlayNow, FilesMode::Enqueue}},
      {"enqueued", {"--enqueue", kAc3}, {FilesMode::Enqueue}},
      {"replacing", {"--replace", kAc3, "--pause", kAc3}, {FilesMode::Replace, FilesMode::Enqueue}},
      {"a playlist", {playlist}, {FilesMode::PlayNow}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const auto parsed = ParseCommandLine(each.arguments);
    std::vector<FilesMode> modes;
    // Words such as --next and --pause give requests of another kind. `get_if` answers null for
    // those, so only the runs of files are compared, in their order.
    for (const auto& request : parsed.requests) {
      if (const auto* files = std::get_if<PlayFiles>(&request))
        modes.push_back(files->mode);
    }
    // The status is not compared in this loop, since the playlist case ends in kStatusCannotPlay
    // for its missing entry and still has to queue the others.
    EXPECT_EQ(modes, each.modes);
  }
  // The playlist line is parsed once more for its problems. One bad entry costs a status and one
  // line, but the request is still made with the two entries that play.
  const auto fromList = ParseCommandLine({playlist});
  EXPECT_EQ(fromList.status, kStatusCannotPlay);
  ASSERT_EQ(fromList.lines.size(), 1u);
  EXPECT_TRUE(fromList.lines[0].starts_with("cannot play " + folder_.Path() + "/missing.flac"))
      << fromList.lines[0];
  // Both entries come in a single request, so a playlist counts as one run of files. The size is
  // asserted before the request is indexed.
  ASSERT_EQ(fromList.requests.size(), 1u);
  EXPECT_EQ(std::get<PlayFiles>(fromList.requests[0]).paths,
            (std::vector<std::string>{kAc3, kAc3}));
}

// Each word becomes one CommandCall, in the order given, and a word may come twice with different
// kinds of value. The indexes below count requests, not arguments: 1 is the volume, 2 and 3 the
// two --eq, 4 and 5 the two --seek.
TEST(CommandWords, EachWordRunsItsCommandOfTheTableWithItsValue) {
  const auto parsed = ParseCommandLine({"--next", "--volume", "50", "--eq", "off", "--eq", "6,3",
                                        "--seek", "-10", "--seek", "1:15"});
  ASSERT_EQ(parsed.status, kStatusDone) << testing::PrintToString(parsed.lines);
  std::vector<std::string> names;
  // `std::get` throws when a request is not a CommandCall, which googletest reports as a failure
  // of this test.
  for (const auto& request : parsed.requests)
    names.emplace_back(std::get<corvana::interface::CommandCall>(request).command->name);
  EXPECT_EQ(names, (std::vector<std::string>{"next", "volume", "eq", "eq", "seek", "seek"}));
  const auto value = [&](size_t index) {
    return std::get<corvana::interface::CommandCall>(parsed.requests[index]).value;
  };
  // The volume reaches the command in decibels. The curve is the cube of the fraction, so 50 % is
  // 60 · log10(0.5) = -18.06 dB.
  EXPECT_NEAR(value(1).number, -18.06, 0.01);
  EXPECT_EQ(value(2).switchOn, false);
  EXPECT_EQ(value(3).gainsDb, (std::vector<double>{6, 3}));
  // A sign makes a seek relative, so -10 means ten seconds back from the position. Without one it
  // is a position in the file: 1:15 is 60 + 15 = 75 seconds.
  EXPECT_EQ(value(4).number, -10);
  EXPECT_TRUE(value(4).relative);
  EXPECT_EQ(value(5).number, 75);
  EXPECT_FALSE(value(5).relative);
}

// The launcher's help and its README list every command of the table as the
// table names it.
TEST(CommandWords, TheHelpAndTheReadmeNameEveryCommandOfTheTable) {
  corvana::test::ChildProcess help(CORVANA_BIN_DIR "/corvana", {"--help"}, {});
  EXPECT_EQ(help.WaitForExit(), 0);
  std::string text;
  // The lines arrive without their newlines, which are put back because the search below uses them
  // to find where a line ends.
  for (const std::string& line : help.TakeArrivedLines())
    text += line + "\n";
  // Each line of the table's help is looked for with its newline. The launcher may indent it, but
  // nothing may follow it on the same line.
  std::istringstream table(corvana::player::CommandHelp());
  for (std::string line; std::getline(table, line);)
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
  std::ifstream readmeFile(CORVANA_SOURCE_DIR "/launcher/README.md");
  // The extra parentheses round the first iterator keep this from being read as the declaration of
  // a function. A README that cannot be opened gives an empty text, and then every command fails
  // the search below.
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)),
                           std::istreambuf_iterator<char>());
  for (const corvana::player::Command& command : corvana::player::Commands()) {
    // Appended piece by piece: GCC 12 warns, wrongly, of an overlap in
    // operator+ on these.
    std::string named = "`";
    named += command.word;
    // The word and its value's name must stand in one pair of backquotes with a single space
    // between them; a command that takes no value stands alone in its pair.
    if (!command.valueName.empty()) {
      named += ' ';
      named += command.valueName;
    }
    named += '`';
    EXPECT_NE(readme.find(named), std::string::npos) << named;
  }
}

// One parser for every way a volume is given: a bare number is a
// percentage on the perceptual curve, decibels take their suffix.
TEST(VolumeWord, TakesAPercentageOrDecibels) {
  using corvana::player::kMinVolumeDb;
  // An empty `volumeDb` marks a text that must be refused. The limits are tried from both sides:
  // 150 passes and 151 does not, +12dB and -96dB pass, +13dB and -97dB do not. A bare -6 is
  // refused although -6dB is fine, because without the suffix it is a percentage below 0.
  const struct {
    const char* text;
    std::optional<double> volumeDb;
  } cases[] = {
      {"100", 0},          {"100%", 0},          {"50", -18.06},     {" 50 % ", -18.06},
      {"0", kMinVolumeDb}, {"0%", kMinVolumeDb}, {"150", 10.57},     {"-6dB", -6},
      {"+3 dB", 3},        {"0dB", 0},           {"-96dB", -96},     {"+12dB", 12},
      {"151", {}},         {"+13dB", {}},        {"-97dB", {}},      {"-5%", {}},
      {"-6", {}},          {"loud", {}},         {"", {}},           {"nan", {}},
      {"inf", {}},         {"0x10", {}},         {"6 dB extra", {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    // No case expects a value near 99, so a parser that answers true without setting the volume
    // fails the comparison.
    double volumeDb = 99;
    std::string error;
    EXPECT_EQ(corvana::player::ParseVolume(each.text, &volumeDb, &error),
              each.volumeDb.has_value());
    if (each.volumeDb) {
      // The table holds rounded values: 60 · log10(1.5) is 10.565 and is written as 10.57, so an
      // exact comparison would fail.
      EXPECT_NEAR(volumeDb, *each.volumeDb, 0.01);
    } else {
      EXPECT_NE(error.find(each.text), std::string::npos) << error;
    }
  }
  // The curve's ends: silence is every sample 0, 100 % is every sample as
  // it is.
  EXPECT_EQ(corvana::player::VolumeDbToPercent(kMinVolumeDb), 0);
  EXPECT_EQ(corvana::player::VolumePercentToDb(100), 0);
}

// The answer is true only when every word of the line controls a player. A file, --headless or
// --dialog makes it false, even next to a control word such as --quit.
TEST(ControlWords, AloneTheyOnlySteerAPlayerThatRuns) {
  using corvana::interface::OnlyControlWords;
  for (const char* word : {"--pause", "--play", "--play-pause", "--next", "--previous", "--stop",
                           "--status", "--quit"}) {
    EXPECT_TRUE(OnlyControlWords({word})) << word;
  }
  EXPECT_TRUE(OnlyControlWords({"--stop", "--status"}));
  // The value belongs to its word. If it were judged by itself, `50%` would count as something
  // other than a control word and turn the answer to false.
  EXPECT_TRUE(OnlyControlWords({"--volume", "50%"}));
  EXPECT_TRUE(OnlyControlWords({"--eq", "3,3,3"}));
  EXPECT_TRUE(OnlyControlWords({"--eq", "off", "--seek", "+10"}));
  // A line with no words needs its own answer, since a plain check that every word is a control
  // word would be true of it.
  EXPECT_FALSE(OnlyControlWords({}));
  EXPECT_FALSE(OnlyControlWords({"--pause", kAc3}));
  EXPECT_FALSE(OnlyControlWords({"--headless", "--quit"}));
  EXPECT_FALSE(OnlyControlWords({"--dialog"}));
}

}  // namespace
