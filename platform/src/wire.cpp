/*
 * Turns requests and replies into bytes and back, and names the sockets that carry them. Writer
 * appends fields and Framed adds the byte count; on the other side FrameReceiver strips it and
 * Reader takes the fields. Fields carry no type of their own, so both ends must use the same
 * order.
 */
#include "wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace corvana::platform::wire {
namespace {

constexpr std::string_view kSocketPrefix = "windows-";
constexpr std::string_view kUnreadySuffix = ".unready";
constexpr int kWindowProcessShift = 32;

}  // namespace

std::string SocketName(pid_t process) {
  return std::string(kSocketPrefix) + std::to_string(process);
}

std::string UnreadySocketName(pid_t process) {
  return SocketName(process) + std::string(kUnreadySuffix);
}

std::optional<sockaddr_un> SocketAddress(const std::string& path) {
  sockaddr_un address{};
  // A path that exactly fills sun_path is refused too, since the terminating zero needs a byte.
  if (path.size() >= sizeof address.sun_path)
    return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::optional<pid_t> ProcessOfSocketName(std::string_view name) {
  if (!name.starts_with(kSocketPrefix))
    return std::nullopt;
  name.remove_prefix(kSocketPrefix.size());
  pid_t process = 0;
  // The number must reach the end of the name: "windows-12" gives 12, while "windows-12.unready"
  // stops at the dot and is refused.
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), process);
  if (error != std::errc() || end != name.data() + name.size() || process <= 0)
    return std::nullopt;
  return process;
}

// The process fills the upper 32 bits: process 5 and number 3 give 0x500000003.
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
  // Checked before resize, so a false count cannot cause a large allocation. Dividing avoids
  // overflow: 9 bytes left hold 4 units.
  if (!U32(units) || rest_.size() / sizeof(char16_t) < units)
    return false;
  text.resize(units);
  return Raw(text.data(), units * sizeof(char16_t));
}

// Gives a view into the frame, not a copy, so the frame's storage must outlive it.
bool Reader::Bytes(std::span<const std::uint8_t>& bytes) {
  std::uint32_t sizeBytes = 0;
  if (!U32(sizeBytes) || rest_.size() < sizeBytes)
    return false;
  bytes = rest_.first(sizeBytes);
  rest_ = rest_.subspan(sizeBytes);
  return true;
}

std::vector<std::uint8_t> Framed(std::span<const std::uint8_t> frame) {
  const auto sizeBytes = static_cast<std::uint32_t>(frame.size());
  std::vector<std::uint8_t> bytes(sizeof sizeBytes + frame.size());
  std::memcpy(bytes.data(), &sizeBytes, sizeof sizeBytes);
  if (!frame.empty())
    std::memcpy(bytes.data() + sizeof sizeBytes, frame.data(), frame.size());
  return bytes;
}

// The count is tested as soon as its four bytes are in, before the body is complete. A 10-byte
// frame is Complete at 14 bytes.
FrameReceiver::State FrameReceiver::Add(std::span<const std::uint8_t> bytes) {
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  std::uint32_t sizeBytes = 0;
  if (received_.size() < sizeof sizeBytes)
    return State::Incomplete;
  std::memcpy(&sizeBytes, received_.data(), sizeof sizeBytes);
  if (sizeBytes > kMaxFrameBytes)
    return State::TooLarge;
  return received_.size() - sizeof sizeBytes >= sizeBytes ? State::Complete : State::Incomplete;
}

// Before Complete the count or body may be missing and this would read past received_. A further
// Add can invalidate the view.
std::span<const std::uint8_t> FrameReceiver::Frame() const {
  std::uint32_t sizeBytes = 0;
  std::memcpy(&sizeBytes, received_.data(), sizeof sizeBytes);
  return std::span<const std::uint8_t>(received_).subspan(sizeof sizeBytes, sizeBytes);
}

// The kernel supplies these credentials, recorded when the connection was made, so the peer cannot
// state them itself.
bool PeerIsThisUser(int socket) {
  ucred peer{};
  socklen_t sizeBytes = sizeof peer;
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &sizeBytes) == 0 &&
         peer.uid == geteuid();
}

pid_t PeerProcess(int socket) {
  ucred peer{};
  socklen_t sizeBytes = sizeof peer;
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &sizeBytes) == 0 ? peer.pid : 0;
}

}  // namespace corvana::platform::wire
