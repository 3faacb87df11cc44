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
#include <span>
#include <string>
#include <vector>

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

namespace {

// The hand-over wire takes a frame by its byte count, and refuses one that
// counts more than the limit before anything of it arrives.
TEST(WireFrames, AFrameIsTakenWholeAndOneAboveTheLimitIsRefusedByItsCount) {
  using corvana::platform::wire::FrameReceiver;
  using corvana::platform::wire::kMaxFrameBytes;
  const auto counted = [](uint32_t sizeBytes, size_t bodyBytes) {
    std::vector<uint8_t> bytes(sizeof sizeBytes + bodyBytes, 0x5A);
    std::memcpy(bytes.data(), &sizeBytes, sizeof sizeBytes);
    return bytes;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    FrameReceiver::State state;
  } cases[] = {
      {"half a count", {0x05, 0x00}, FrameReceiver::State::Incomplete},
      {"an empty frame", counted(0, 0), FrameReceiver::State::Complete},
      {"part of a frame", counted(5, 3), FrameReceiver::State::Incomplete},
      {"a whole frame and more", counted(5, 9), FrameReceiver::State::Complete},
      {"the limit, still arriving", counted(kMaxFrameBytes, 0), FrameReceiver::State::Incomplete},
      {"one byte above the limit", counted(kMaxFrameBytes + 1, 0), FrameReceiver::State::TooLarge},
      {"a count that wraps around", counted(UINT32_MAX, 0), FrameReceiver::State::TooLarge},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    FrameReceiver receiver;
    EXPECT_EQ(receiver.Add(each.bytes), each.state);
    if (each.state == FrameReceiver::State::Complete) {
      uint32_t sizeBytes = 0;
      std::memcpy(&sizeBytes, each.bytes.data(), sizeof sizeBytes);
      EXPECT_EQ(receiver.Frame().size(), sizeBytes) << "bytes past the frame are not its own";
    }
  }
  // A count split over two arrivals is read once it is whole.
  FrameReceiver split;
  const std::vector<uint8_t> tooLarge = counted(kMaxFrameBytes + 1, 0);
  EXPECT_EQ(split.Add(std::span(tooLarge).first(2)), FrameReceiver::State::Incomplete);
  EXPECT_EQ(split.Add(std::span(tooLarge).subspan(2)), FrameReceiver::State::TooLarge);
}

}  // namespace
