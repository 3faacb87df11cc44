// The Linux platform within one process: the named mutex, the checks on the
// runtime directory, the executable's path and library loading.
#include <corvana/platform/linux_platform.h>
#include <corvana/platform/runtime_directory.h>
#include <corvana/platform/text.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "exported_symbols.h"
#include "launcher_test_support.h"

namespace {

using corvana::platform::kErrorAccessDenied;
using corvana::platform::kErrorAlreadyExists;
using corvana::platform::kErrorNone;
using corvana::platform::kNoHandle;
using corvana::platform::kNoModule;
using corvana::platform::kNoProcedure;
using corvana::platform::kNoWindow;
using corvana::platform::LinuxPlatform;
using corvana::platform::RuntimeDirectory;
using corvana::test::TemporaryFolder;

const std::string kInterfaceLibrary = CORVANA_BIN_DIR "/interface.plg";
// Also used as the group in chown. The expected reason for OtherOwner below repeats this number as
// text.
constexpr uid_t kOtherUser = 65534;

// Two platform objects over one folder play two processes. An existing name still yields a handle,
// so only LastError tells the creator from a latecomer.
TEST(NamedMutex, ExistsWhileItsCreatorHoldsIt) {
  TemporaryFolder runtime;
  LinuxPlatform first(runtime.Path());
  LinuxPlatform second(runtime.Path());

  const auto held = first.CreateNamedMutex(u"Corvana", false);
  EXPECT_NE(held, kNoHandle);
  EXPECT_EQ(first.LastError(), kErrorNone);
  const auto again = second.CreateNamedMutex(u"Corvana", false);
  EXPECT_NE(again, kNoHandle);
  EXPECT_EQ(second.LastError(), kErrorAlreadyExists);
  second.CreateNamedMutex(u"Another", false);
  EXPECT_EQ(second.LastError(), kErrorNone) << "names are told apart";

  // Both handles are closed before the name is tried again, so the last call must find it free.
  second.CloseHandle(again);
  first.CloseHandle(held);
  second.CreateNamedMutex(u"Corvana", false);
  EXPECT_EQ(second.LastError(), kErrorNone) << "gone once its creator closed it";
}

TEST(NamedMutex, NameCannotReachOutsideTheRuntimeDirectory) {
  TemporaryFolder root;
  // The runtime folder lies one level below root so that a name honouring "../" would leave its
  // entry in root, where the listing would show it. The platform has to create the folder itself.
  const std::string runtime = root.Path() + "/runtime";
  LinuxPlatform platform(runtime);
  EXPECT_NE(platform.CreateNamedMutex(u"../escaped/\u00e9", false), kNoHandle);
  EXPECT_EQ(platform.LastError(), kErrorNone);
  std::vector<std::string> outside;
  for (const auto& entry : std::filesystem::directory_iterator(root.Path()))
    outside.push_back(entry.path().filename());
  EXPECT_EQ(outside, std::vector<std::string>{"runtime"});
  // Exactly one entry inside shows that the mutex was really made there, not merely accepted and
  // forgotten.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(runtime), {}), 1);
}

// Each value is one way to make the path unacceptable while the rest of the setup stays in order,
// so that a refusal can be traced to that one cause.
enum class Spoil {
  OpenToOthers,
  GroupMayEnter,
  OtherOwner,
  SymbolicLink,
  SymbolicLinkWithSlash,
  SymbolicLinkWithDot,
  NotAFolder,
};

struct RefusalCase {
  const char* name;
  Spoil spoil;
  // A fragment that must occur in the refusal text, which must also contain the path.
  const char* reason;
};

// GoogleTest prints the parameter with this operator instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const RefusalCase& refusal) {
  return out << refusal.name;
}

// Spoils a folder made for the test and returns the path to hand over.
std::string Spoiled(const TemporaryFolder& folder, Spoil spoil) {
  const std::string runtime = folder.Path() + "/runtime";
  std::filesystem::create_directory(runtime);
  // create_directory is subject to the umask. Setting 0700 explicitly leaves the spoiled property
  // as the only thing wrong, and gives the link cases a target that would pass by itself.
  chmod(runtime.c_str(), 0700);
  switch (spoil) {
    case Spoil::OpenToOthers:
      chmod(runtime.c_str(), 0755);
      return runtime;
    case Spoil::GroupMayEnter:
      chmod(runtime.c_str(), 0710);
      return runtime;
    case Spoil::OtherOwner:
      // Needs root, which is why the test skips this case for other users before calling here.
      EXPECT_EQ(chown(runtime.c_str(), kOtherUser, kOtherUser), 0);
      return runtime;
    case Spoil::SymbolicLink:
      std::filesystem::create_directory_symlink(runtime, folder.Path() + "/link");
      return folder.Path() + "/link";
    case Spoil::SymbolicLinkWithSlash:
      std::filesystem::create_directory_symlink(runtime, folder.Path() + "/link");
      // A trailing slash makes even lstat follow the link and report the folder behind it. The
      // same holds for "/." below, so looking at the path as given would miss both links.
      return folder.Path() + "/link//";
    case Spoil::SymbolicLinkWithDot:
      std::filesystem::create_directory_symlink(runtime, folder.Path() + "/link");
      return folder.Path() + "/link/.";
    case Spoil::NotAFolder:
      // The temporary stream closes at the end of the statement, so the file is complete when the
      // path is returned.
      std::ofstream(folder.Path() + "/file") << "not a folder";
      return folder.Path() + "/file";
  }
  return runtime;
}

class RefusedRuntimeDirectory : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedRuntimeDirectory, IsNeitherSearchedNorWrittenTo) {
  // The skip comes before Spoiled runs, as its chown would otherwise record a failure.
  if (GetParam().spoil == Spoil::OtherOwner && geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  TemporaryFolder folder;
  const std::string path = Spoiled(folder, GetParam().spoil);

  const RuntimeDirectory directory(path);
  EXPECT_FALSE(directory.Usable());
  EXPECT_NE(directory.Refusal().find(path), std::string::npos) << directory.Refusal();
  EXPECT_NE(directory.Refusal().find(GetParam().reason), std::string::npos) << directory.Refusal();

  // The same path now goes through the platform: a refused folder must look like one without
  // windows, and the mutex must fail with access denied rather than seem to exist already.
  LinuxPlatform platform(path);
  EXPECT_EQ(platform.FindTopLevelWindow(u"Corvana_Win"), kNoWindow);
  EXPECT_EQ(platform.CreateNamedMutex(u"Corvana", false), kNoHandle);
  EXPECT_EQ(platform.LastError(), kErrorAccessDenied);
  // In the link cases this looks at the link's target, where a write through the link would land.
  // For NotAFolder the path handed over is a separate file, so the folder would prove nothing.
  if (GetParam().spoil != Spoil::NotAFolder) {
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path() + "/runtime")) << "nothing written";
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. The modes in the reasons repeat those set in Spoiled and must change with them.
INSTANTIATE_TEST_SUITE_P(
    Spoils, RefusedRuntimeDirectory,
    testing::Values(RefusalCase{"OpenToOthers", Spoil::OpenToOthers, "mode 0755, must be 0700"},
                    RefusalCase{"GroupMayEnter", Spoil::GroupMayEnter, "mode 0710, must be 0700"},
                    RefusalCase{"OtherOwner", Spoil::OtherOwner, "owned by uid 65534"},
                    RefusalCase{"SymbolicLink", Spoil::SymbolicLink, "symbolic link"},
                    RefusalCase{"SymbolicLinkWithSlash", Spoil::SymbolicLinkWithSlash,
                                "symbolic link"},
                    RefusalCase{"SymbolicLinkWithDot", Spoil::SymbolicLinkWithDot, "symbolic link"},
                    RefusalCase{"NotAFolder", Spoil::NotAFolder, "Not a directory"}),
    [](const testing::TestParamInfo<RefusalCase>& testInfo) { return testInfo.param.name; });

TEST(RuntimeDirectory, MissingOneIsMadePrivate) {
  TemporaryFolder folder;
  const std::string path = folder.Path() + "/made";
  const RuntimeDirectory directory(path);
  EXPECT_TRUE(directory.Usable()) << directory.Refusal();
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask 07777 takes in the set-id and sticky bits, so none of those may be set either.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST(ExecutablePath, IsThisProgramCutToTheBuffer) {
  LinuxPlatform platform;
  const std::u16string expected =
      corvana::platform::Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe").string());
  std::array<char16_t, 4096> whole{};
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(platform.ExecutablePath(whole), expected.size());
  EXPECT_EQ(std::u16string_view(whole.data()), expected);

  std::array<char16_t, 8> cut{};
  // The filler proves that the call writes the terminator itself: an array of zeros would hide its
  // absence. Of 8 units, 7 hold the path and the last holds the zero.
  cut.fill(u'?');
  EXPECT_EQ(platform.ExecutablePath(cut), 7u);
  EXPECT_EQ(std::u16string_view(cut.data()), expected.substr(0, 7));

  EXPECT_EQ(platform.FindLastPathSeparator(expected), expected.rfind(u'/'));
  EXPECT_EQ(platform.FindLastPathSeparator(u"no-folder"), std::nullopt);
}

TEST(Modules, LoadThroughTheDynamicLoader) {
  LinuxPlatform platform;
  EXPECT_EQ(platform.LoadModule(u""), kNoModule) << "an empty name is no library";
  EXPECT_EQ(platform.LoadModule(u"/nonexistent/interface.plg"), kNoModule);
  const auto library =
      platform.LoadModule(corvana::platform::Utf8ToUtf16(kInterfaceLibrary).c_str());
  ASSERT_NE(library, kNoModule);
  EXPECT_NE(platform.FindExport(library, u"Main"), kNoProcedure);
  // The name in the form of a 32-bit Windows stdcall symbol must not be found, so the lookup may
  // not map it to the plain "Main".
  EXPECT_EQ(platform.FindExport(library, u"_Main@16"), kNoProcedure);
  platform.FreeModule(library);
}

TEST(InterfaceLibrary, ExportsOnlyItsEntry) {
  // The whole set is compared, so one additional exported symbol fails the test.
  EXPECT_EQ(corvana::test::ExportedSymbols(kInterfaceLibrary), std::set<std::string>{"Main"});
}

}  // namespace
