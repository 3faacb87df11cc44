// Where the processes of one user meet: which folder, how it is made, and
// what a start clears out of it.
#include <corvana/platform/linux_platform.h>
#include <corvana/platform/runtime_directory.h>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "exchange.h"
#include "launcher_test_support.h"
#include "wire.h"

namespace {

using corvana::platform::ChooseRuntimeDirectoryPath;
using corvana::platform::DefaultRuntimeDirectoryPath;
using corvana::platform::kNoWindow;
using corvana::platform::LinuxPlatform;
using corvana::platform::RuntimeDirectory;
using corvana::test::TemporaryFolder;

// The mask keeps the set-user-id, set-group-id and sticky bits too, so a folder at 02700 does not
// pass for 0700.
constexpr mode_t kPermissionBits = 07777;
// Serves as user id and as group id. It is not root's 0, so a test run as root can use it for a
// folder that is not its own.
constexpr uid_t kOtherUser = 65534;

mode_t ModeOf(const std::string& path) {
  // lstat reports a symbolic link itself instead of what it points to. If the call fails, the
  // zeroed status gives mode 0, which the comparisons with 0700 reject as well.
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & kPermissionBits;
}

// Sets an environment variable (or removes it) for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied before the variable changes, because getenv's pointer may not
    // outlive setenv. An empty old_ means the variable was not set, which is different from set to
    // an empty text.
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
  // Only the pointer is kept and the destructor reads it again, so the name must outlive the
  // object. The callers pass literals or a constant.
  const char* name_;
  std::optional<std::string> old_;
};

class ScopedUmask {
 public:
  // umask sets the new mask and returns the one before it, so a single call both applies and
  // saves. The mask belongs to the whole process, so it affects every file made while the object
  // lives.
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
    // The reference value is taken with the variable absent. The empty text in the loop below is
    // another case: there the variable exists and holds nothing.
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
  // A relative override is ignored, not resolved against the working folder: the result equals the
  // one chosen with no override at all.
  const ScopedVariable relative(corvana::platform::kRuntimeDirectoryVariable, "for-a-test");
  EXPECT_EQ(DefaultRuntimeDirectoryPath(), chosen);
}

// Where a runtime root made for the test keeps this user's session folder.
std::string SessionFolderIn(const std::string& root) {
  // For effective user id 1000 and root /x/run-user this gives /x/run-user/1000.
  return root + "/" + std::to_string(geteuid());
}

enum class Session {
  Private,
  OpenToOthers,
  GroupMayEnter,
  OthersMaySearch,
  OtherOwner,
  Link,
  Missing
};

// Sets up this user's folder under root as the session state says.
void MakeSessionFolder(const std::string& root, Session session) {
  const std::string own = SessionFolderIn(root);
  // mkdir's mode passes through the umask, so chmod sets the exact bits: under umask 077 a plain
  // mkdir with 0755 would give 0700 and the case would test nothing. A failed ASSERT here leaves
  // only the lambda, and the switch goes on.
  const auto made = [&own](mode_t mode) {
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chmod(own.c_str(), mode), 0);
  };
  switch (session) {
    case Session::Private:
      made(0700);
      break;
    case Session::OpenToOthers:
      made(0755);
      break;
    case Session::GroupMayEnter:
      made(0750);
      break;
    // Others get the search bit alone: they can reach names they know but cannot list the folder.
    // That single bit is enough for the folder to be turned down.
    case Session::OthersMaySearch:
      made(0701);
      break;
    case Session::OtherOwner:
      made(0700);
      ASSERT_EQ(chown(own.c_str(), kOtherUser, kOtherUser), 0);
      break;
    // The target is the user's own and has mode 0700, so the link itself is the only ground for
    // refusing it.
    case Session::Link: {
      const std::string target = root + "/private-elsewhere";
      ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
      std::filesystem::create_directory_symlink(target, own);
      break;
    }
    case Session::Missing:
      break;
  }
}

struct SessionCase {
  const char* name;
  Session session;
  // True expects the corvana folder inside the session folder; false expects an empty path.
  bool used;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const SessionCase& sessionCase) {
  return out << sessionCase.name;
}

class SessionFolderWithoutHome : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionFolderWithoutHome, IsUsedOnlyWhenItIsTheUsersOwnAndPrivate) {
  // A skipped case must leave before the chown in MakeSessionFolder, which would fail for an
  // ordinary user and be reported as a test failure.
  if (GetParam().session == Session::OtherOwner && geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  TemporaryFolder folder;
  const std::string root = folder.Path() + "/run-user";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  MakeSessionFolder(root, GetParam().session);
  // The empty home leaves no second place to fall back to, so a session folder that is turned down
  // shows as an empty result.
  EXPECT_EQ(ChooseRuntimeDirectoryPath(root, ""),
            GetParam().used ? SessionFolderIn(root) + "/corvana" : "");
}

INSTANTIATE_TEST_SUITE_P(
    States, SessionFolderWithoutHome,
    testing::Values(SessionCase{"Private", Session::Private, true},
                    SessionCase{"OpenToOthers", Session::OpenToOthers, false},
                    SessionCase{"GroupMayEnter", Session::GroupMayEnter, false},
                    SessionCase{"OthersMaySearch", Session::OthersMaySearch, false},
                    SessionCase{"OtherOwner", Session::OtherOwner, false},
                    SessionCase{"SymbolicLink", Session::Link, false},
                    SessionCase{"Missing", Session::Missing, false}),
    [](const testing::TestParamInfo<SessionCase>& testInfo) { return testInfo.param.name; });

// The session folder appears when the user logs in after an instance started
// from cron, and goes when the last session ends while the instance plays on.
struct TransitionCase {
  const char* name;
  bool sessionBefore;
  bool sessionAfter;
};

std::ostream& operator<<(std::ostream& out, const TransitionCase& transition) {
  return out << transition.name;
}

class MeetingPlace : public testing::TestWithParam<TransitionCase> {};

TEST_P(MeetingPlace, StaysWhereTheRunningInstanceIsWhenTheSessionChanges) {
  TemporaryFolder folder;
  const std::string root = folder.Path() + "/run-user";
  const std::string home = folder.Path() + "/home";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  if (GetParam().sessionBefore)
    MakeSessionFolder(root, Session::Private);
  // The first choice stands for the instance already running, the second for a later start. Both
  // must give the same folder although the session folder came or went in between.
  const std::string before = ChooseRuntimeDirectoryPath(root, home);
  if (GetParam().sessionAfter)
    MakeSessionFolder(root, Session::Private);
  else
    std::filesystem::remove_all(SessionFolderIn(root));
  EXPECT_EQ(ChooseRuntimeDirectoryPath(root, home), before);
  const std::string prefix = home + "/.cache/corvana/run-";
  EXPECT_TRUE(before.starts_with(prefix)) << before;
  // EXPECT_TRUE does not stop the test, so before may be shorter than the prefix, and substr
  // throws when its start lies past the end. With an empty before, min gives 0 and machine is
  // empty, which the next check reports.
  const std::string machine = before.substr(std::min(prefix.size(), before.size()));
  // What follows run- must be a single path component: not empty and without a slash.
  EXPECT_FALSE(machine.empty() || machine.find('/') != std::string::npos) << machine;
  EXPECT_TRUE(RuntimeDirectory(before).Usable());
}

INSTANTIATE_TEST_SUITE_P(Transitions, MeetingPlace,
                         testing::Values(TransitionCase{"SessionFolderAppears", false, true},
                                         TransitionCase{"SessionFolderGoes", true, false}),
                         [](const testing::TestParamInfo<TransitionCase>& testInfo) {
                           return testInfo.param.name;
                         });

TEST(MeetingPlace, IsTheSessionFolderWhenNoneCanBeMadeInTheHome) {
  TemporaryFolder folder;
  const std::string root = folder.Path() + "/run-user";
  const std::string home = folder.Path() + "/home";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  // A regular file in the way stops folders from being made below it even for root, whom
  // permission bits would not stop. The stream is a temporary, so the file is written and closed
  // at the end of this statement.
  std::ofstream(home + "/.cache") << "a file where the folder would go";
  MakeSessionFolder(root, Session::Private);
  EXPECT_EQ(ChooseRuntimeDirectoryPath(root, home), SessionFolderIn(root) + "/corvana");
  std::filesystem::remove_all(SessionFolderIn(root));
  const std::string chosen = ChooseRuntimeDirectoryPath(root, home);
  EXPECT_TRUE(chosen.starts_with(home + "/.cache/corvana/run-"))
      << chosen << ": without either, the home folder, whose refusal tells why";
}

// What RuntimeDirectory(path) refuses, seen by a user that is not root (root
// may write anywhere): this one, or another one when the test runs as root.
std::string RefusalSeenByAnOrdinaryUser(const std::string& path) {
  if (geteuid() != 0)
    return RuntimeDirectory(path).Refusal();
  int pipeEnds[2];
  // This text matches no expected refusal, so a failed setup fails the caller's comparison.
  if (pipe(pipeEnds) != 0)
    return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    // The order matters: groups can be changed only while the process is still root, so setuid
    // comes last. _exit ends the child at once, without returning into its copy of the test and
    // running the destructors there.
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
      _exit(1);
    const std::string refusal = RuntimeDirectory(path).Refusal();
    // An empty refusal writes 0 bytes and counts as written; the parent then returns an empty
    // text. A short write makes the child exit with 1, which the parent reports.
    const bool written =
        write(pipeEnds[1], refusal.data(), refusal.size()) == static_cast<ssize_t>(refusal.size());
    _exit(written ? 0 : 1);
  }
  // The parent must give up its own write end, or read would never see the end of the pipe after
  // the child exits.
  close(pipeEnds[1]);
  std::string refusal;
  char buffer[256];
  // One read returns at most 256 bytes, so a refusal of 300 bytes takes at least two. A count of 0
  // marks the end and a negative one an error; both stop the loop.
  for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    refusal.append(buffer, static_cast<std::size_t>(count));
  close(pipeEnds[0]);
  int status = 0;
  // Waiting comes after reading: a child blocked on a full pipe could not end while the parent
  // waited for it. A child killed by a signal fails the WIFEXITED check.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's side failed";
  return refusal;
}

TEST(RuntimeDirectory, HomeTheUserCannotWriteIsNamedAsTheCause) {
  TemporaryFolder folder;
  // Another user must be able to pass through to the home folder.
  ASSERT_EQ(chmod(folder.Path().c_str(), 0711), 0);
  const std::string home = folder.Path() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  // As root, the home goes to the user that the child becomes, so that user can enter it and the
  // refusal comes from the missing write bit.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(home.c_str(), kOtherUser, kOtherUser), 0);
  }
  ASSERT_EQ(chmod(home.c_str(), 0500), 0);
  // Three levels are missing below home. The first to be made is .cache, so the refusal must name
  // that one and not the full path.
  const std::string path = home + "/.cache/corvana/run-this-machine";
  EXPECT_EQ(
      RefusalSeenByAnOrdinaryUser(path),
      "runtime directory " + path + " refused: cannot make " + home + "/.cache: Permission denied");
}

struct MadeCase {
  const char* name;
  // With 0277 a folder asked for with 0700 comes out as 0500, since 0700 & ~0277 is 0500. Its
  // owner could then make nothing inside it, so the mode must be put right before the next level
  // is made.
  mode_t umask;
  // A new folder inherits the set-group-id bit from a parent at 02770 and would show 02700, not
  // the 0700 expected below.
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
  // mkdir does not take the set-group-id bit from its mode argument on Linux, so the parent's mode
  // is set separately.
  ASSERT_EQ(chmod(parent.c_str(), GetParam().parentMode), 0);
  const std::string above = parent + "/missing";
  const std::string path = above + "/runtime";
  {
    // The mask covers only the making of the folders; the second object below meets them under the
    // usual mask.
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
    // The path must leave room for the ending zero. The zeroed address and the copy of at most one
    // byte less than the array keep it terminated.
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // bind alone creates the file, but a connection is refused until listen is called.
    if (listening) {
      EXPECT_EQ(listen(descriptor_, 1), 0);
    } else {
      // Closing does not remove the file, which is how the stale name stays behind. The -1 keeps
      // the destructor from closing a number that may by then belong to another descriptor.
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
  // Constructing the object makes the folder, which has to exist before a socket can be bound in
  // it.
  ASSERT_TRUE(RuntimeDirectory(runtime).Usable());
  // Process ids far above what the system hands out name no live process.
  const SocketFile stale(runtime, "windows-2000000001", false);
  const SocketFile otherStale(runtime, "windows-2000000002", false);
  const SocketFile unready(runtime, "windows-2000000003.unready", false);
  // The kernel completes a connection to a listening socket by itself, so the search connects and
  // then gets no reply, because nothing here accepts.
  const SocketFile listening(runtime, "windows-2000000004", true);

  LinuxPlatform platform(runtime);
  EXPECT_EQ(platform.FindTopLevelWindow(u"Corvana_Win"), kNoWindow);
  EXPECT_EQ(platform.LastError(), corvana::platform::kErrorTimeout)
      << "the one that listens and does not answer might have had the window";

  // A set, because directory_iterator gives its entries in no particular order.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(runtime))
    left.insert(entry.path().filename());
  // Nobody listens on the unready socket either, yet it stays: the search clears only the two
  // stale names without that suffix.
  EXPECT_EQ(left, (std::set<std::string>{"windows-2000000003.unready", "windows-2000000004"}));
}

// A process that ends between the listing and the connection takes its
// socket with it: it is gone, not silent, so the start does not wait on it or
// report an instance that does not answer.
TEST(VanishedSocket, IsAProcessThatEndedNotASilentOne) {
  TemporaryFolder folder;
  const std::string runtime = folder.Path() + "/runtime";
  const RuntimeDirectory directory(runtime);
  ASSERT_TRUE(directory.Usable());
  // No socket of this name exists in the folder, so the exchange is asked for a process that has
  // already gone.
  const pid_t ended = 2000000005;
  const corvana::platform::wire::Writer request(corvana::platform::wire::Request::ListWindows);
  const auto replies = corvana::platform::wire::ExchangeWithEach(
      directory, std::span<const pid_t>(&ended, 1), request.Frame(), 3000);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies.front().delivery, corvana::platform::wire::Delivery::Gone);

  // Listed, but the name leads nowhere by the time it is connected to.
  std::filesystem::create_symlink(folder.Path() + "/nothing-here",
                                  runtime + "/" + corvana::platform::wire::SocketName(ended));
  LinuxPlatform platform(runtime);
  EXPECT_EQ(platform.FindTopLevelWindow(u"Corvana_Win"), kNoWindow);
  EXPECT_EQ(platform.LastError(), corvana::platform::kErrorNone);
}

}  // namespace
