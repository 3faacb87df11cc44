/*
 * Lets other processes of the same user list, query and message this process's windows over a Unix
 * socket. Open publishes the socket; the owner then calls ServeOne repeatedly to accept clients,
 * advance ready connections and drop late ones. Progress gathers a request, has Answer run it
 * against windows_ and sends the reply as the peer takes it. No socket call blocks, so a slow
 * client does not stall the others, but a window procedure runs inside ServeOne and holds it up.
 */
#include <corvana/platform/window_server.h>

#include "reply_text.h"
#include "wire.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace corvana::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenQueueLength = 16;
// Connections served at once; more are closed as they come, so that peers
// cannot take every descriptor this process has.
constexpr std::size_t kMaxConnections = 64;
constexpr int kEventsPerWait = 16;
// Progress reads at most this much per turn, so one large request cannot hold up other
// connections. A 10000-byte frame takes at least three turns.
constexpr std::size_t kReceiveChunkBytes = 4096;

// Without EPOLLET in kinds, epoll reports a descriptor again while bytes remain, which is what
// allows Progress to read in parts.
bool Watch(int events, int descriptor, std::uint32_t kinds) {
  epoll_event event{};
  event.events = kinds;
  event.data.fd = descriptor;
  return epoll_ctl(events, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

}  // namespace

// One client from accept to close. The socket is the key in connections_ and is not closed by this
// record, so Drop must do both.
struct WindowServer::Connection {
  // Set once on accept and not extended by traffic, so it bounds request and reply together.
  Clock::time_point deadline;
  wire::FrameReceiver request;
  std::vector<std::uint8_t> reply;  // framed, once the request is answered
  std::size_t sentBytes = 0;
  pid_t peer = 0;
};

std::unique_ptr<WindowServer> WindowServer::Open(const std::string& runtimeDirectoryPath,
                                                 std::string& error,
                                                 int connectionTimeMilliseconds) {
  auto directory = std::make_unique<RuntimeDirectory>(runtimeDirectoryPath);
  if (!directory->Usable()) {
    error = directory->Refusal();
    return nullptr;
  }
  // Bound and listening under a name the listing skips, then renamed: a
  // socket under the listed name that refuses connections is always stale.
  const std::string unready = wire::UnreadySocketName(getpid());
  const std::string name = wire::SocketName(getpid());
  const std::string path = directory->PathThroughDescriptor(unready);
  const auto address = wire::SocketAddress(path);
  if (!address) {
    error = "socket path " + path + " is too long";
    return nullptr;
  }
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Left behind by an earlier process with the same id.
  unlinkat(directory->Descriptor(), unready.c_str(), 0);
  const int events = epoll_create1(EPOLL_CLOEXEC);
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  // The order matters: descriptors are checked before use, and the rename waits until listen has
  // succeeded. It also replaces a socket left under the listed name.
  if (listener < 0 || events < 0 || timer < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      listen(listener, kListenQueueLength) != 0 ||
      renameat(directory->Descriptor(), unready.c_str(), directory->Descriptor(), name.c_str()) !=
          0 ||
      !Watch(events, listener, EPOLLIN) || !Watch(events, timer, EPOLLIN)) {
    error = "cannot listen in " + directory->Path() + ": " + std::strerror(errno);
    unlinkat(directory->Descriptor(), unready.c_str(), 0);
    for (int descriptor : {listener, events, timer}) {
      if (descriptor >= 0)
        close(descriptor);
    }
    return nullptr;
  }
  return std::unique_ptr<WindowServer>(
      new WindowServer(std::move(directory), listener, events, timer, connectionTimeMilliseconds));
}

WindowServer::WindowServer(std::unique_ptr<RuntimeDirectory> directory, int listener, int events,
                           int timer, int connectionTimeMilliseconds)
    : directory_(std::move(directory)),
      listener_(listener),
      events_(events),
      timer_(timer),
      connectionTimeMilliseconds_(connectionTimeMilliseconds) {}

// Removes the name first, so that new clients stop finding the socket before it closes.
WindowServer::~WindowServer() {
  unlinkat(directory_->Descriptor(), wire::SocketName(getpid()).c_str(), 0);
  for (const auto& [socket, connection] : connections_)
    close(socket);
  close(timer_);
  close(events_);
  close(listener_);
}

// New windows go to the front of windows_, the order ListWindows reports. Only the procedure's
// address is kept, so the procedure must outlive the record.
Window WindowServer::CreateWindow(std::u16string className, Window owner,
                                  WindowProcedure& procedure) {
  const Window handle = wire::MakeWindow(getpid(), ++lastWindowNumber_);
  windows_.insert(windows_.begin(), {handle, std::move(className), owner, true, &procedure});
  return handle;
}

void WindowServer::DestroyWindow(Window window) {
  std::erase_if(windows_, [window](const WindowRecord& record) { return record.handle == window; });
}

void WindowServer::EnableWindow(Window window, bool enabled) {
  if (WindowRecord* record = Find(window))
    record->enabled = enabled;
}

// The pointer goes into windows_: creating, destroying or raising a window can leave it dangling
// or pointing at another record.
WindowServer::WindowRecord* WindowServer::Find(Window window) {
  const auto found =
      std::find_if(windows_.begin(), windows_.end(),
                   [window](const WindowRecord& record) { return record.handle == window; });
  return found != windows_.end() ? &*found : nullptr;
}

// Does one round without waiting, as the epoll timeout is 0. If epoll_wait fails, the loop is
// skipped but deadlines are still handled.
void WindowServer::ServeOne() {
  epoll_event ready[kEventsPerWait];
  const int count = epoll_wait(events_, ready, kEventsPerWait, 0);
  for (int index = 0; index < count; ++index) {
    const int descriptor = ready[index].data.fd;
    if (descriptor == listener_) {
      AcceptWaiting();
    } else if (descriptor == timer_) {
      std::uint64_t expirations = 0;
      // Only empties the timer; the deadlines themselves are checked below.
      [[maybe_unused]] const ssize_t ignored = read(timer_, &expirations, sizeof expirations);
    } else if (const auto found = connections_.find(descriptor);
               found != connections_.end() && !Progress(descriptor, *found->second)) {
      Drop(descriptor);
    }
  }
  DropExpired();
  ArmTimerForNextDeadline();
}

void WindowServer::AcceptWaiting() {
  for (;;) {
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket < 0)
      return;
    // Watch comes last, so a refused socket never enters the epoll set. With 64 connections open,
    // the next is closed.
    if (connections_.size() >= kMaxConnections || !wire::PeerIsThisUser(socket) ||
        !Watch(events_, socket, EPOLLIN)) {
      close(socket);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->deadline = Clock::now() + std::chrono::milliseconds(connectionTimeMilliseconds_);
    connection->peer = wire::PeerProcess(socket);
    connections_.emplace(socket, std::move(connection));
  }
}

// Goes as far as one recv and one send allow. False makes ServeOne drop the connection, both on
// failure and once the whole reply is sent.
bool WindowServer::Progress(int socket, Connection& connection) {
  // Framed puts a four-byte count before even an empty answer, so an empty reply means the request
  // is still arriving.
  if (connection.reply.empty()) {
    std::uint8_t chunk[kReceiveChunkBytes];
    const ssize_t received = recv(socket, chunk, sizeof chunk, 0);
    if (received < 0)
      return errno == EAGAIN || errno == EINTR;
    if (received == 0)
      return false;
    switch (connection.request.Add({chunk, static_cast<std::size_t>(received)})) {
      case wire::FrameReceiver::State::Incomplete:
        return true;
      case wire::FrameReceiver::State::TooLarge:
        return false;
      case wire::FrameReceiver::State::Complete:
        requestingProcess_ = connection.peer;
        connection.reply = wire::Framed(Answer(connection.request.Frame()));
        requestingProcess_ = 0;
        break;
    }
    // Still watching EPOLLIN would wake every round for extra bytes that are no longer read. The
    // first send is tried at once.
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.fd = socket;
    if (epoll_ctl(events_, EPOLL_CTL_MOD, socket, &event) != 0)
      return false;
  }
  // With MSG_NOSIGNAL a vanished peer gives an EPIPE error and a drop, instead of a SIGPIPE that
  // ends the process by default.
  const ssize_t sent = send(socket, connection.reply.data() + connection.sentBytes,
                            connection.reply.size() - connection.sentBytes, MSG_NOSIGNAL);
  if (sent < 0)
    return errno == EAGAIN || errno == EINTR;
  connection.sentBytes += static_cast<std::size_t>(sent);
  return connection.sentBytes < connection.reply.size();
}

void WindowServer::Drop(int socket) {
  // Closing the socket also takes it out of the epoll set.
  close(socket);
  connections_.erase(socket);
}

void WindowServer::DropExpired() {
  const auto now = Clock::now();
  // Collected first, because Drop erases from connections_ and would invalidate the loop's
  // iterator.
  std::vector<int> expired;
  for (const auto& [socket, connection] : connections_) {
    if (connection->deadline <= now)
      expired.push_back(socket);
  }
  for (int socket : expired)
    Drop(socket);
}

// One timer serves all connections. Being in the epoll set, it makes that set ready at the
// earliest deadline even if clients stay silent.
void WindowServer::ArmTimerForNextDeadline() {
  itimerspec setting{};  // all zero disarms it
  if (!connections_.empty()) {
    const auto earliest = std::min_element(connections_.begin(), connections_.end(),
                                           [](const auto& a, const auto& b) {
                                             return a.second->deadline < b.second->deadline;
                                           })
                              ->second->deadline;
    // At least a nanosecond: a zero setting would disarm instead of firing.
    const auto wait =
        std::max<Clock::duration>(earliest - Clock::now(), std::chrono::nanoseconds(1));
    // The timer takes whole seconds and the remainder apart: 2.5 s becomes tv_sec 2 and tv_nsec
    // 500000000.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    setting.it_value.tv_sec = static_cast<time_t>(seconds.count());
    setting.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count());
  }
  timerfd_settime(timer_, 0, &setting, nullptr);
}

// A request too short for its kind or handle, or of an unknown kind, gets an empty frame, so the
// client still receives a reply.
std::vector<std::uint8_t> WindowServer::Answer(std::span<const std::uint8_t> request) {
  wire::Reader reader(request);
  wire::Writer reply;
  std::uint8_t kind = 0;
  Window window = kNoWindow;
  if (!reader.U8(kind))
    return reply.Frame();
  if (static_cast<wire::Request>(kind) == wire::Request::ListWindows) {
    reply.U32(static_cast<std::uint32_t>(windows_.size()));
    for (const WindowRecord& record : windows_) {
      reply.U64(record.handle);
      reply.U64(record.owner);
      reply.U8(record.enabled ? 1 : 0);
      reply.Text(record.className);
    }
    return reply.Frame();
  }
  if (!reader.U64(window))
    return reply.Frame();
  WindowRecord* record = Find(window);
  switch (static_cast<wire::Request>(kind)) {
    case wire::Request::OwnerOf:
      reply.U64(record != nullptr ? record->owner : kNoWindow);
      break;
    case wire::Request::IsEnabled:
      reply.U8(record != nullptr && record->enabled ? 1 : 0);
      break;
    case wire::Request::BringToForeground:
      if (record != nullptr) {
        // Moves the record to the front and shifts those before it back: raising C in A B C gives
        // C A B. record may then point at another window, hence front() below.
        std::rotate(windows_.begin(), windows_.begin() + (record - windows_.data()),
                    windows_.begin() + (record - windows_.data()) + 1);
        windows_.front().procedure->OnForeground(window);
      }
      break;
    case wire::Request::CopyData: {
      std::uint64_t argument = 0;
      std::uint32_t tag = 0;
      std::span<const std::uint8_t> data;
      std::int64_t result = 0;
      std::string replyText;
      // The procedure runs only if the window exists and all fields are present; otherwise result
      // stays 0 and the reply keeps its layout. data points into the received request, so the
      // procedure must copy what it keeps.
      if (record != nullptr && reader.U64(argument) && reader.U32(tag) && reader.Bytes(data))
        result = record->procedure->OnCopyData(window, argument, tag, data, &replyText);
      reply.I64(result);
      const std::string_view cut = CutReplyText(replyText);
      reply.Bytes({reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()});
      break;
    }
    case wire::Request::ListWindows:
      break;
  }
  return reply.Frame();
}

}  // namespace corvana::platform
