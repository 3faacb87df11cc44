// corvana-plugins on Windows lists the classes it lists on Linux, loaded
// through the host's LoadLibraryW side.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "windows_process.h"

namespace corvana::test {
namespace {

namespace fs = std::filesystem;

TEST(WindowsPluginListing, ShowsTheClassesOfEveryPluginFile) {
  const fs::path output =
      fs::path(testing::TempDir()) / ("corvana-plugins-" + std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(Finish(Start(CORVANA_BIN_DIR "/corvana-plugins.exe", L"", output)), 0);
  const std::string listing = ReadWhole(output);
  for (const char* shown :
       {"0x464C4143 FLAC  parent 0x464D5442 FMTB", "0x5F323541 A52_  parent 0x43444F43 CODC",
        "0x5F445253 SRD_  parent 0x41574152 RAWA", "0x57545845 EXTW  parent 0x5F4E4957 WIN_",
        "libbandtone.dll: not a host plug-in"}) {
    EXPECT_NE(listing.find(shown), std::string::npos) << shown << " in\n" << listing;
  }
  std::error_code error;
  fs::remove(output, error);
}

}  // namespace
}  // namespace corvana::test
