// Where the processes of one user meet: which folder, how it is made, and
// what a start clears out of it.
#include <corvana/platform/linux_platform.h>
#include <corvana/platform/runtime_directory.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "launcher_test_support.h"

namespace {

using corvana::platform::DefaultRuntimeDirectoryPath;
using corvana::platform::kNoWindow;
using corvana::platform::LinuxPlatform;
using corvana::platform::RuntimeDirectory;
using corvana::test::TemporaryFolder;

constexpr mode_t kPermissionBits = 07777;

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & kPermissionBits;
}

// Sets an environment variable (or removes it) for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST(DefaultRuntimeDirectory, FollowsTheUserNotTheSessionsEnvironment) {
  const ScopedVariable noOverride(corvana::platform::kRuntimeDirectoryVariable, nullptr);
  std::string chosen;
  {
    const ScopedVariable noSession("XDG_RUNTIME_DIR", nullptr);
    chosen = DefaultRuntimeDirectoryPath();
  }
  ASSERT_FALSE(chosen.empty());
  EXPECT_EQ(chosen.front(), '/') << chosen;
  EXPECT_FALSE(chosen.starts_with("/tmp/")) << "another user could make it first: " << chosen;
  // A desktop session, an ssh or su shell and a relative value: one folder.
  for (const char* session : {"/tmp/other-session", "relative/folder", ""}) {
    const ScopedVariable sessionFolder("XDG_RUNTIME_DIR", session);
    const ScopedVariable home("HOME", "/tmp/other-home");
    EXPECT_EQ(DefaultRuntimeDirectoryPath(), chosen) << "XDG_RUNTIME_DIR=" << session;
  }
}

TEST(DefaultRuntimeDirectory, OverrideCountsOnlyAsAnAbsolutePath) {
  std::string chosen;
  {
    const ScopedVariable noOverride(corvana::platform::kRuntimeDirectoryVariable, nullptr);
    chosen = DefaultRuntimeDirectoryPath();
  }
  {
    const ScopedVariable absolute(corvana::platform::kRuntimeDirectoryVariable, "/tmp/for-a-test");
    EXPECT_EQ(DefaultRuntimeDirectoryPath(), "/tmp/for-a-test");
  }
  const ScopedVariable relative(corvana::platform::kRuntimeDirectoryVariable, "for-a-test");
  EXPECT_EQ(DefaultRuntimeDirectoryPath(), chosen);
}

struct MadeCase {
  const char* name;
  mode_t umask;
  mode_t parentMode;
};

std::ostream& operator<<(std::ostream& out, const MadeCase& made) {
  return out << made.name;
}

class MadeRuntimeDirectory : public testing::TestWithParam<MadeCase> {};

TEST_P(MadeRuntimeDirectory, IsExactlyPrivateAndAccepted) {
  TemporaryFolder folder;
  const std::string parent = folder.Path() + "/parent";
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  ASSERT_EQ(chmod(parent.c_str(), GetParam().parentMode), 0);
  const std::string above = parent + "/missing";
  const std::string path = above + "/runtime";
  {
    const ScopedUmask mask(GetParam().umask);
    const RuntimeDirectory directory(path);
    EXPECT_TRUE(directory.Usable()) << directory.Refusal();
  }
  EXPECT_EQ(ModeOf(path), 0700u);
  EXPECT_EQ(ModeOf(above), 0700u) << "a folder made above it is as private";
  const RuntimeDirectory again(path);
  EXPECT_TRUE(again.Usable()) << again.Refusal();
}

INSTANTIATE_TEST_SUITE_P(Settings, MadeRuntimeDirectory,
                         testing::Values(MadeCase{"UsualUmask", 022, 0700},
                                         MadeCase{"NoUmask", 0, 0700},
                                         MadeCase{"RestrictiveUmask", 0277, 0700},
                                         MadeCase{"SetGroupIdParent", 022, 02770},
                                         MadeCase{"SetGroupIdParentRestrictiveUmask", 0277, 02770}),
                         [](const testing::TestParamInfo<MadeCase>& testInfo) {
                           return testInfo.param.name;
                         });

// A socket file in folder under name; listening or left behind by a process
// that ended (bound, then closed: nobody will ever answer on it).
class SocketFile {
 public:
  SocketFile(const std::string& folder, const std::string& name, bool listening)
      : descriptor_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/" + name;
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (listening) {
      EXPECT_EQ(listen(descriptor_, 1), 0);
    } else {
      close(descriptor_);
      descriptor_ = -1;
    }
  }
  ~SocketFile() {
    if (descriptor_ >= 0)
      close(descriptor_);
  }
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;

 private:
  int descriptor_;
};

TEST(StaleSockets, OnlyThoseNobodyListensOnAreRemovedBySearch) {
  TemporaryFolder folder;
  const std::string runtime = folder.Path() + "/runtime";
  ASSERT_TRUE(RuntimeDirectory(runtime).Usable());
  // Process ids far above what the system hands out name no live process.
  const SocketFile stale(runtime, "windows-2000000001", false);
  const SocketFile otherStale(runtime, "windows-2000000002", false);
  const SocketFile unready(runtime, "windows-2000000003.unready", false);
  const SocketFile listening(runtime, "windows-2000000004", true);

  LinuxPlatform platform(runtime);
  EXPECT_EQ(platform.FindTopLevelWindow(u"Corvana_Win"), kNoWindow);
  EXPECT_EQ(platform.LastError(), corvana::platform::kErrorTimeout)
      << "the one that listens and does not answer might have had the window";

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(runtime))
    left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"windows-2000000003.unready", "windows-2000000004"}));
}

}  // namespace
