#include <corvana/platform/window_server.h>

#include "wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvana::platform {
namespace {

constexpr int kListenQueueLength = 16;

}  // namespace

std::unique_ptr<WindowServer> WindowServer::Open(const std::string& runtimeDirectoryPath,
                                                 std::string& error) {
  auto directory = std::make_unique<RuntimeDirectory>(runtimeDirectoryPath);
  if (!directory->Usable()) {
    error = directory->Refusal();
    return nullptr;
  }
  const std::string name = wire::SocketName(getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = directory->PathThroughDescriptor(name);
  if (path.size() >= sizeof address.sun_path) {
    error = "socket path " + path + " is too long";
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // A socket left behind by an earlier process with the same id is stale.
  unlinkat(directory->Descriptor(), name.c_str(), 0);
  if (listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, kListenQueueLength) != 0) {
    error = "cannot listen in " + directory->Path() + ": " + std::strerror(errno);
    if (listener >= 0)
      close(listener);
    return nullptr;
  }
  return std::unique_ptr<WindowServer>(new WindowServer(std::move(directory), listener));
}

WindowServer::WindowServer(std::unique_ptr<RuntimeDirectory> directory, int listener)
    : directory_(std::move(directory)), listener_(listener) {}

WindowServer::~WindowServer() {
  unlinkat(directory_->Descriptor(), wire::SocketName(getpid()).c_str(), 0);
  close(listener_);
}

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

WindowServer::WindowRecord* WindowServer::Find(Window window) {
  const auto found =
      std::find_if(windows_.begin(), windows_.end(),
                   [window](const WindowRecord& record) { return record.handle == window; });
  return found != windows_.end() ? &*found : nullptr;
}

void WindowServer::ServeOne() {
  const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0)
    return;
  // accept4 does not pass the listener's non-blocking mode on; the waits on
  // the connection are bounded instead, so a silent peer cannot stall us.
  if (wire::BoundWaits(connection) && wire::PeerIsThisUser(connection)) {
    if (const auto request = wire::ReceiveFrame(connection))
      wire::SendFrame(connection, Answer(*request));
  }
  close(connection);
}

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
      if (record != nullptr && reader.U64(argument) && reader.U32(tag) && reader.Bytes(data))
        result = record->procedure->OnCopyData(window, argument, tag, data);
      reply.I64(result);
      break;
    }
    case wire::Request::ListWindows:
      break;
  }
  return reply.Frame();
}

}  // namespace corvana::platform
