// A process with windows answers only peers of its own user: the check on the
// credentials of each connection, not the folder's mode, turns another user
// away. The socket is linked into a folder anyone may enter, so that only the
// check stands between the other user and the window.
#include <corvana/platform/window_server.h>

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_test_support.h"
#include "wire.h"

namespace {

using corvana::platform::kCommandLineTag;
using corvana::platform::kNoWindow;
using corvana::platform::Window;
using corvana::platform::WindowProcedure;
using corvana::platform::WindowServer;
using corvana::test::TemporaryFolder;
namespace wire = corvana::platform::wire;

constexpr uid_t kOtherUser = 65534;
constexpr auto kPeerTimeout = std::chrono::seconds(30);
constexpr int kServeSliceMilliseconds = 20;

// How the peer's attempt ended, as its exit status.
enum PeerResult : int {
  kAnswered = 10,
  kTurnedAway = 11,
  kPeerFailed = 12,
  kCannotConnect = 13,
  kCannotBecomeOtherUser = 14,
};

class RecordingProcedure final : public WindowProcedure {
 public:
  std::int64_t OnCopyData(Window, std::uint64_t, std::uint32_t, std::span<const std::uint8_t>,
                          std::string*) override {
    ++copyDataCount;
    return 1;
  }
  void OnForeground(Window) override {}
  int copyDataCount = 0;
};

// In the forked peer: become user (if not this one), hand a command line to
// window through path and tell what came back.
[[noreturn]] void RunPeer(const std::string& path, Window window, bool asOtherUser) {
  if (asOtherUser &&
      (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0))
    _exit(kCannotBecomeOtherUser);
  const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    _exit(kCannotConnect);
  wire::Writer request(wire::Request::CopyData);
  request.U64(window);
  request.U64(window);
  request.U32(kCommandLineTag);
  const std::uint8_t line[] = {'x', 0, 0, 0};
  request.Bytes(line);
  const auto framed = wire::Framed(request.Frame());
  // The other end may close before, while or after the request goes out; a
  // close with the request still unread resets the connection.
  const auto closedUnanswered = [] { return errno == EPIPE || errno == ECONNRESET; };
  if (send(peer, framed.data(), framed.size(), MSG_NOSIGNAL) < 0)
    _exit(closedUnanswered() ? kTurnedAway : kPeerFailed);
  std::uint8_t reply[64];
  const ssize_t received = recv(peer, reply, sizeof reply, 0);
  if (received > 0)
    _exit(kAnswered);
  _exit(received == 0 || closedUnanswered() ? kTurnedAway : kPeerFailed);
}

struct PeerCase {
  const char* name;
  bool asOtherUser;
  int expectedResult;
  int expectedDeliveries;
};

std::ostream& operator<<(std::ostream& out, const PeerCase& peerCase) {
  return out << peerCase.name;
}

class PeerCredentials : public testing::TestWithParam<PeerCase> {};

TEST_P(PeerCredentials, DecideWhoIsAnswered) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can run a peer as another user";
  TemporaryFolder folder;
  std::string error;
  const auto server = WindowServer::Open(folder.Path() + "/runtime", error);
  ASSERT_NE(server, nullptr) << error;
  RecordingProcedure procedure;
  const Window window = server->CreateWindow(u"Corvana_Win", kNoWindow, procedure);

  // A second name for the socket, in a folder any user may enter, and a
  // socket any user may connect to.
  char openTemplate[] = "/tmp/corvana-door-XXXXXX";
  ASSERT_NE(mkdtemp(openTemplate), nullptr);
  const std::string open = openTemplate;
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  const std::string door = open + "/door";
  const std::string socket = folder.Path() + "/runtime/" + wire::SocketName(getpid());
  ASSERT_EQ(link(socket.c_str(), door.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(door.c_str(), 0777), 0);

  const pid_t peer = fork();
  ASSERT_GE(peer, 0);
  if (peer == 0)
    RunPeer(door, window, GetParam().asOtherUser);
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{server->Descriptor(), POLLIN, 0};
    if (poll(&wait, 1, kServeSliceMilliseconds) > 0)
      server->ServeOne();
    ended = waitpid(peer, &status, WNOHANG) == peer;
  }
  if (!ended) {
    kill(peer, SIGKILL);
    waitpid(peer, &status, 0);
  }
  std::filesystem::remove_all(open);
  ASSERT_TRUE(ended) << "the peer did not finish";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().expectedResult);
  EXPECT_EQ(procedure.copyDataCount, GetParam().expectedDeliveries);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerCredentials,
                         testing::Values(PeerCase{"SameUserIsAnswered", false, kAnswered, 1},
                                         PeerCase{"OtherUserIsTurnedAway", true, kTurnedAway, 0}),
                         [](const testing::TestParamInfo<PeerCase>& testInfo) {
                           return testInfo.param.name;
                         });

}  // namespace
