// corvana-plugins lists each class and its parent by id and by name, the
// name read in the order the class forms its id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.h"

namespace {

namespace fs = std::filesystem;

// Generous for an emulated run; the listing takes milliseconds natively.
constexpr auto kRunLimit = std::chrono::seconds(120);
// The child is polled instead of waited for with a blocking call, so the run limit can be checked
// between polls.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// What one run left behind. `exitCode` stays -1 when the program could not start, was killed at
// the limit or ended by a signal, and no case expects -1. `output` stays empty in the first two of
// these, because the file is read only after the child has ended by itself.
struct Listing {
  int exitCode = -1;
  std::string output;
};

// Runs corvana-plugins with `arguments` and its standard output in
// `outputFile`.
Listing ListPlugins(const std::vector<std::string>& arguments, const fs::path& outputFile) {
  std::vector<std::string> command =
      corvana::test::ProgramCommand(CORVANA_BIN_DIR "/corvana-plugins", arguments);
  // These pointers lead into the strings of `command`, so that vector must stay alive and
  // unchanged until the spawn call has returned.
  std::vector<char*> argv;
  for (std::string& word : command)
    argv.push_back(word.data());
  // posix_spawnp finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the file as its own standard output, and O_TRUNC drops the text of an earlier
  // run. Standard error is not redirected, so what the program writes there never reaches
  // `Listing::output`.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  // The error number is the return value itself, with 0 for success; errno is not the place to
  // look.
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Listing listing;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return listing;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  // With WNOHANG, waitpid returns 0 as long as the child is still running, and its process id once
  // it has ended.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // The killed child must still be waited for, or it would stay a zombie for the rest of the
      // test run. SIGKILL cannot be caught, so this blocking wait ends.
      waitpid(child, &status, 0);
      ADD_FAILURE() << "corvana-plugins did not end";
      return listing;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  listing.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream output(outputFile);
  std::ostringstream text;
  text << output.rdbuf();
  listing.output = text.str();
  return listing;
}

// Two plug-ins are copied into a folder of their own, so the listing depends on them alone:
// wav.plg and mp3.plg count as missing whatever else the build folder holds.
TEST(PluginListing, ShowsEveryIdAsItsTableWritesIt) {
  const fs::path folder =
      fs::path(testing::TempDir()) / ("corvana-plugins-" + std::to_string(getpid()));
  // A process id can come round again, so a folder left by an earlier run may be in the way.
  fs::remove_all(folder);
  fs::create_directories(folder / "plugins");
  for (const char* file : {"flac.plg", "srd.plg"})
    fs::copy_file(fs::path(CORVANA_BIN_DIR) / file, folder / "plugins" / file);

  // The output file lies beside `plugins`, not inside it, and so is not among the files listed.
  const Listing listing = ListPlugins({(folder / "plugins").string()}, folder / "listing.txt");
  fs::remove_all(folder);
  EXPECT_EQ(listing.exitCode, 0) << listing.output;
  // The ids read in two directions. 0x464C4143 is 46 4C 41 43 from the top byte, "FLAC";
  // 0x5F323541 is 41 35 32 5F from the bottom byte, "A52_".
  for (const char* shown : {"0x464C4143 FLAC", "0x464D5442 FMTB", "0x5F323541 A52_",
                            "0x43444F43 CODC", "0x5F445253 SRD_", "0x41574152 RAWA"}) {
    EXPECT_NE(listing.output.find(shown), std::string::npos) << shown << " in\n" << listing.output;
  }
  // Each row of the formats table, and whether its plug-in is there.
  for (const char* shown : {"FLAC        flac.plg  class 0x464C4143  ready",
                            "AC-3        srd.plg   class 0x5F323541  ready",
                            "WAV         wav.plg   class 0x57415645  missing",
                            "MP3         mp3.plg   class 0x4D50335F  missing"}) {
    EXPECT_NE(listing.output.find(shown), std::string::npos) << shown << " in\n" << listing.output;
  }
}

// One command line and what it must give. `name` becomes part of the test's name and of its output
// file's name, so it must be unique and made of letters and digits.
struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  std::vector<std::string> shown;
  std::vector<std::string> notShown;
};

// GoogleTest prints a parameter with this operator; without it a failure would show the struct's
// raw bytes.
std::ostream& operator<<(std::ostream& out, const ArgumentCase& argumentCase) {
  return out << argumentCase.name;
}

class PluginListingArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(PluginListingArguments, ChooseWhatIsListed) {
  const ArgumentCase& argumentCase = GetParam();
  const fs::path output = fs::path(testing::TempDir()) /
                          ("corvana-plugins-" + std::to_string(getpid()) + "-" + argumentCase.name);
  const Listing listing = ListPlugins(argumentCase.arguments, output);
  fs::remove(output);
  EXPECT_EQ(listing.exitCode, argumentCase.exitCode) << listing.output;
  for (const std::string& shown : argumentCase.shown)
    EXPECT_NE(listing.output.find(shown), std::string::npos) << shown << " in\n" << listing.output;
  for (const std::string& notShown : argumentCase.notShown)
    EXPECT_EQ(listing.output.find(notShown), std::string::npos) << notShown << " in\n"
                                                                << listing.output;
}

// The exit codes fall into three groups: 0 for a listing or the help text, 1 for a path that gives
// no plug-in, 2 for a command line that is not accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginListingArguments,
    testing::Values(
        ArgumentCase{
            "Help", {"--help"}, 0, {"Usage: corvana-plugins [FOLDER | FILE]"}, {"Built in"}},
        ArgumentCase{"OnePluginFile",
                     {CORVANA_BIN_DIR "/srd.plg"},
                     0,
                     {"srd.plg", "0x5F323541 A52_"},
                     {"flac.plg", "FLAC"}},
        ArgumentCase{"OneFileThatIsNoPlugin",
                     {CORVANA_BIN_DIR "/libbandtone.so"},
                     1,
                     {"libbandtone.so: not a host plug-in"},
                     {"srd.plg"}},
        ArgumentCase{"MissingFile", {CORVANA_BIN_DIR "/missing.plg"}, 1, {}, {"Built in"}},
        ArgumentCase{"UnknownOption", {"--bogus"}, 2, {}, {"Built in"}},
        ArgumentCase{"TwoArguments", {CORVANA_BIN_DIR, CORVANA_BIN_DIR}, 2, {}, {"Built in"}}),
    [](const testing::TestParamInfo<ArgumentCase>& testInfo) { return testInfo.param.name; });

}  // namespace
