#include "wire.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace corvana::platform::wire {
namespace {

constexpr std::string_view kSocketPrefix = "windows-";
constexpr int kWindowProcessShift = 32;

bool SendAll(int socket, const std::uint8_t* data, std::size_t sizeBytes) {
  while (sizeBytes > 0) {
    const ssize_t sent = send(socket, data, sizeBytes, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      return false;
    data += sent;
    sizeBytes -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int socket, std::uint8_t* data, std::size_t sizeBytes) {
  while (sizeBytes > 0) {
    const ssize_t received = recv(socket, data, sizeBytes, 0);
    if (received < 0 && errno == EINTR)
      continue;
    if (received <= 0)
      return false;
    data += received;
    sizeBytes -= static_cast<std::size_t>(received);
  }
  return true;
}

// Closes the descriptor when it goes out of scope.
class Socket {
 public:
  explicit Socket(int descriptor) : descriptor_(descriptor) {}
  ~Socket() {
    if (descriptor_ >= 0)
      close(descriptor_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Get() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

std::string SocketName(pid_t process) {
  return std::string(kSocketPrefix) + std::to_string(process);
}

std::optional<pid_t> ProcessOfSocketName(std::string_view name) {
  if (!name.starts_with(kSocketPrefix))
    return std::nullopt;
  name.remove_prefix(kSocketPrefix.size());
  pid_t process = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), process);
  if (error != std::errc() || end != name.data() + name.size() || process <= 0)
    return std::nullopt;
  return process;
}

std::uint64_t MakeWindow(pid_t process, std::uint32_t number) {
  return (static_cast<std::uint64_t>(process) << kWindowProcessShift) | number;
}

pid_t ProcessOfWindow(std::uint64_t window) {
  return static_cast<pid_t>(window >> kWindowProcessShift);
}

void Writer::Raw(const void* data, std::size_t sizeBytes) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + sizeBytes);
}

void Writer::Text(std::u16string_view text) {
  U32(static_cast<std::uint32_t>(text.size()));
  Raw(text.data(), text.size() * sizeof(char16_t));
}

void Writer::Bytes(std::span<const std::uint8_t> bytes) {
  U32(static_cast<std::uint32_t>(bytes.size()));
  Raw(bytes.data(), bytes.size());
}

bool Reader::Raw(void* data, std::size_t sizeBytes) {
  if (rest_.size() < sizeBytes)
    return false;
  std::memcpy(data, rest_.data(), sizeBytes);
  rest_ = rest_.subspan(sizeBytes);
  return true;
}

bool Reader::Text(std::u16string& text) {
  std::uint32_t units = 0;
  if (!U32(units) || rest_.size() / sizeof(char16_t) < units)
    return false;
  text.resize(units);
  return Raw(text.data(), units * sizeof(char16_t));
}

bool Reader::Bytes(std::span<const std::uint8_t>& bytes) {
  std::uint32_t sizeBytes = 0;
  if (!U32(sizeBytes) || rest_.size() < sizeBytes)
    return false;
  bytes = rest_.first(sizeBytes);
  rest_ = rest_.subspan(sizeBytes);
  return true;
}

bool SendFrame(int socket, std::span<const std::uint8_t> frame) {
  if (frame.size() > kMaxFrameBytes)
    return false;
  const auto sizeBytes = static_cast<std::uint32_t>(frame.size());
  return SendAll(socket, reinterpret_cast<const std::uint8_t*>(&sizeBytes), sizeof sizeBytes) &&
         SendAll(socket, frame.data(), frame.size());
}

std::optional<std::vector<std::uint8_t>> ReceiveFrame(int socket) {
  std::uint32_t sizeBytes = 0;
  if (!ReceiveAll(socket, reinterpret_cast<std::uint8_t*>(&sizeBytes), sizeof sizeBytes) ||
      sizeBytes > kMaxFrameBytes)
    return std::nullopt;
  std::vector<std::uint8_t> frame(sizeBytes);
  if (!ReceiveAll(socket, frame.data(), frame.size()))
    return std::nullopt;
  return frame;
}

bool BoundWaits(int socket) {
  const timeval timeout{kPeerTimeoutMilliseconds / 1000, (kPeerTimeoutMilliseconds % 1000) * 1000};
  return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
         setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

bool PeerIsThisUser(int socket) {
  ucred peer{};
  socklen_t sizeBytes = sizeof peer;
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &sizeBytes) == 0 &&
         peer.uid == geteuid();
}

std::optional<std::vector<std::uint8_t>> Exchange(const RuntimeDirectory& directory, pid_t process,
                                                  std::span<const std::uint8_t> request) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = directory.PathThroughDescriptor(SocketName(process));
  if (path.size() >= sizeof address.sun_path)
    return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The wait bound also covers connect, which waits while the listener's
  // queue is full.
  if (socket.Get() < 0 || !BoundWaits(socket.Get()) ||
      connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !PeerIsThisUser(socket.Get()) || !SendFrame(socket.Get(), request))
    return std::nullopt;
  return ReceiveFrame(socket.Get());
}

}  // namespace corvana::platform::wire
