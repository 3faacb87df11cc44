// The export tables of the Windows build's files, as the system's loader
// reads them: this build's, and the 32-bit build's when it is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pe_exports.h"

namespace corvana::test {
namespace {

struct Build {
  std::string binFolder;
  std::uint16_t machine;
};

std::vector<Build> Builds() {
  std::vector<Build> builds{
      {CORVANA_BIN_DIR, sizeof(void*) == 8 ? kPeMachineAmd64 : kPeMachineI386}};
  if (!std::string(CORVANA_WIN32_BIN_DIR).empty())
    builds.push_back({CORVANA_WIN32_BIN_DIR, kPeMachineI386});
  return builds;
}

TEST(PeExports, EachFileExportsExactlyItsEntryPoints) {
  const std::vector<PeExport> plugin = {{"DLLRegister", 1}, {"DLLUnRegister", 2}};
  const struct {
    const char* file;
    std::vector<PeExport> exports;
  } cases[] = {
      {"srd.plg", plugin},
      {"flac.plg", plugin},
      {"extwin.dll", plugin},
      // The equalizer's callers import it by ordinal.
      {"libbandtone.dll", {{"eq_init", 1}, {"eq_process", 2}, {"eq_setCfg", 3}}},
  };
  for (const Build& build : Builds()) {
    for (const auto& c : cases) {
      const std::string path = build.binFolder + "/" + c.file;
      SCOPED_TRACE(path);
      const PeExportTable table = ReadPeExports(path);
      EXPECT_EQ(table.machine, build.machine);
      EXPECT_EQ(table.exports, c.exports);
      EXPECT_EQ(table.libraryName, c.file);
    }
  }
}

// A user interface that exports its entry only under the stdcall-decorated
// name, as a 32-bit build of one does; the launcher's tests load it.
TEST(PeExports, DecoratedInterfaceExportsOnlyTheDecoratedEntry) {
  for (const Build& build : Builds()) {
    const std::string path =
        (std::filesystem::path(build.binFolder).parent_path() / "tests/decorated_interface.plg")
            .string();
    SCOPED_TRACE(path);
    const PeExportTable table = ReadPeExports(path);
    ASSERT_EQ(table.exports.size(), 1u);
    EXPECT_EQ(table.exports[0].name, "_Main@16");
  }
}

}  // namespace
}  // namespace corvana::test
