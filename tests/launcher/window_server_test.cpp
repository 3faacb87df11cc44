// The window server on its own, driven the way a user interface drives it:
// wait until its descriptor is readable, then serve.
#include <corvana/platform/window_server.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "launcher_test_support.h"
#include "wire.h"

namespace {

using corvana::platform::WindowServer;
using corvana::test::TemporaryFolder;
namespace wire = corvana::platform::wire;

// Short, so that the test does not wait out the real limit.
constexpr int kConnectionTimeMilliseconds = 200;
// Far past it: how long the test waits before it calls the connection kept.
constexpr auto kPatience = std::chrono::seconds(10);
constexpr int kServeSliceMilliseconds = 50;

TEST(WindowServer, DropsAConnectionThatSendsNothingWhenItsTimeIsUp) {
  TemporaryFolder folder;
  std::string error;
  const auto server =
      WindowServer::Open(folder.Path() + "/runtime", error, kConnectionTimeMilliseconds);
  ASSERT_NE(server, nullptr) << error;

  const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder.Path() + "/runtime/" + wire::SocketName(getpid());
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // Nothing else happens: only the server's own timer can wake it.
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd waits[] = {{server->Descriptor(), POLLIN, 0}, {peer, POLLIN, 0}};
    poll(waits, std::size(waits), kServeSliceMilliseconds);
    if (waits[0].revents != 0)
      server->ServeOne();
    char byte = 0;
    closed = waits[1].revents != 0 && recv(peer, &byte, 1, 0) == 0;
  }
  close(peer);
  EXPECT_TRUE(closed) << "the idle connection was kept";
}

}  // namespace
