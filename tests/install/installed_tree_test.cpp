// What ships: every program and library, in the build's bin/ and in a tree
// installed with `cmake --install`, carries a run path that the loader cannot
// read as the working folder; installed programs find their plug-ins, their
// sample and the user interface from any working folder.
#include <corvana/version.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "elf_run_path.h"
#include "installed_tree.h"

namespace {

namespace fs = std::filesystem;
using corvana::test::Contents;
using corvana::test::InstalledTree;
using corvana::test::RunIn;

// Rooted at the file system's root or at the file's own folder; anything
// else ("", ".", "lib") is looked up from the working folder.
bool IsRooted(std::string_view entry) {
  // An absolute path passes at once; what follows deals with the loader's own-folder token in its
  // two spellings, with and without braces.
  if (entry.starts_with('/'))
    return true;
  for (std::string_view origin : {"$ORIGIN", "${ORIGIN}"}) {
    // The character after the token decides. "$ORIGIN/../lib/corvana" and a bare "$ORIGIN" pass,
    // while "$ORIGINAL" shares the first seven characters and fails on the 'A' that follows. The
    // size test stands first so that a bare token is not indexed past its end.
    if (entry.starts_with(origin) && (entry.size() == origin.size() || entry[origin.size()] == '/'))
      return true;
  }
  return false;
}

TEST(RunPathEntry, IsRootedOnlyAtTheRootOrTheFilesFolder) {
  for (const char* rooted : {"/usr/lib", "$ORIGIN", "$ORIGIN/../lib/corvana", "${ORIGIN}/x"})
    EXPECT_TRUE(IsRooted(rooted)) << rooted;
  // "./$ORIGIN" holds the token, but not at its start. "$LIB" is a loader token too, yet it stands
  // for a folder name such as lib or lib64, which is still relative.
  for (const char* relative : {"", ".", "lib", "$ORIGINAL", "./$ORIGIN", "$LIB"})
    EXPECT_FALSE(IsRooted(relative)) << relative;
}

// Checks a whole tree, subfolders included, with expectations that do not stop the walk, so one
// run reports every bad entry together with its file.
void ExpectRootedRunPaths(const fs::path& folder) {
  int elfFiles = 0;
  for (const auto& file : fs::recursive_directory_iterator(folder)) {
    if (!file.is_regular_file())
      continue;
    const auto entries = corvana::test::RunPathEntries(file.path());
    // Having no value differs from having an empty list: the first skips the file, the second
    // still counts it in elfFiles with no entries to check.
    if (!entries)
      continue;
    ++elfFiles;
    for (const std::string& entry : *entries)
      EXPECT_TRUE(IsRooted(entry)) << file.path() << ": run path entry \"" << entry << "\"";
  }
  // Without this count an empty folder would pass with nothing checked.
  EXPECT_GT(elfFiles, 0) << "no programs or libraries in " << folder;
}

TEST(BuildTree, RunPathsAreRooted) {
  ExpectRootedRunPaths(CORVANA_BIN_DIR);
}

TEST_F(InstalledTree, HasEachFileWhereItBelongs) {
  for (const char* file :
       {"bin/corvana", "bin/corvana-play", "bin/corvana-plugins", "lib/corvana/interface.plg",
        "lib/corvana/srd.plg", "lib/corvana/flac.plg", "lib/corvana/extwin.dll",
        "lib/corvana/libcommon.so", "lib/corvana/libbandtone.so", "share/corvana/sample.flac",
        "share/applications/corvana.desktop", "share/icons/hicolor/scalable/apps/corvana.svg",
        "share/icons/hicolor/16x16/apps/corvana.png", "share/icons/hicolor/24x24/apps/corvana.png",
        "share/icons/hicolor/32x32/apps/corvana.png", "share/icons/hicolor/48x48/apps/corvana.png"})
    EXPECT_TRUE(fs::is_regular_file(Prefix() / file)) << file;
  EXPECT_FALSE(fs::exists(Prefix() / "bin/sample.flac")) << "data does not go with programs";
}

TEST_F(InstalledTree, RunPathsAreRooted) {
  ExpectRootedRunPaths(Prefix());
}

TEST_F(InstalledTree, PlayerPlaysItsSampleFromAnyFolder) {
  // No input is named, so the program must find its sample itself. The relative output name lands
  // in Working(), where Contents reads it below.
  auto installed = RunIn(Working(), Prefix() / "bin/corvana-play", {"-o", "installed.wav"});
  EXPECT_EQ(installed->WaitForExit(), 0) << installed->ErrorOutput();
  auto built = RunIn(Working(), CORVANA_BIN_DIR "/corvana-play", {"-o", "built.wav"});
  EXPECT_EQ(built->WaitForExit(), 0) << built->ErrorOutput();
  const std::string played = Contents(Working() / "installed.wav");
  // A plain PCM WAV header takes 44 bytes. The comparison below would also hold for two files
  // without any sound, so the size is checked first.
  EXPECT_GT(played.size(), 44u) << "more than a WAV header";
  EXPECT_EQ(played, Contents(Working() / "built.wav")) << "the same sample, the same way";
}

TEST_F(InstalledTree, LauncherRunsTheInstalledUserInterface) {
  const std::string runtime = root_->Path() + "/runtime";
  auto launcher = RunIn(Working(), Prefix() / "bin/corvana", {"--headless", "--quit"},
                        {"CORVANA_RUNTIME_DIR=" + runtime});
  EXPECT_EQ(launcher->WaitForExit(), 0) << launcher->ErrorOutput();
  const auto lines = launcher->TakeArrivedLines();
  ASSERT_FALSE(lines.empty()) << launcher->ErrorOutput();
  // The version comes from the header of the same build, so the expected line follows when the
  // version changes.
  EXPECT_EQ(lines.front(),
            std::string("interface: started Corvana ") + CORVANA_VERSION + " mode 3");
}

TEST_F(InstalledTree, PluginListShowsTheInstalledPlugins) {
  auto plugins = RunIn(Working(), Prefix() / "bin/corvana-plugins", {});
  EXPECT_EQ(plugins->WaitForExit(), 0) << plugins->ErrorOutput();
  const auto lines = plugins->TakeArrivedLines();
  ASSERT_FALSE(lines.empty());
  // The heading carries the full installed prefix, so a list taken from the build's own folder
  // would fail here.
  EXPECT_EQ(lines.front(), "Built in " + (Prefix() / "lib/corvana").string() + ":");
  // Only presence is checked, not order or completeness; the two leading blanks belong to the
  // printed line.
  for (const char* plugin : {"  srd.plg", "  flac.plg", "  extwin.dll"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), plugin), lines.end()) << plugin;
}

TEST_F(InstalledTree, ProgramsTellTheBuildsVersion) {
  for (const char* program : {"corvana", "corvana-plugins"}) {
    auto asked = RunIn(Working(), Prefix() / "bin" / program, {"--version"});
    EXPECT_EQ(asked->WaitForExit(), 0);
    EXPECT_EQ(asked->TakeArrivedLines(),
              std::vector<std::string>{std::string(program) + " " + CORVANA_VERSION});
  }
}

TEST_F(InstalledTree, LauncherHelpStartsNothing) {
  // The fixture's tests share root_, so this folder needs a name of its own: the "runtime" folder
  // of the launcher test could already exist and fail the last check.
  const std::string runtime = root_->Path() + "/help-runtime";
  auto help =
      RunIn(Working(), Prefix() / "bin/corvana", {"--help"}, {"CORVANA_RUNTIME_DIR=" + runtime});
  EXPECT_EQ(help->WaitForExit(), 0);
  const auto lines = help->TakeArrivedLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("Usage: corvana")) << lines.front();
  for (const std::string& line : lines)
    EXPECT_FALSE(line.starts_with("interface:")) << "the user interface started";
  EXPECT_FALSE(fs::exists(runtime)) << "nothing looked for a running instance";
}

}  // namespace
