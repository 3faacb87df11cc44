// How processes of one user talk about windows: a process with windows
// listens on the stream socket "windows-<pid>" in the runtime directory; a
// client connects, sends one request frame, reads one reply frame and closes.
// A frame is a 32-bit byte count followed by that many bytes; numbers are in
// the machine's own byte order, since both ends run on the same machine.
#pragma once

#include <corvana/platform/platform.h>
#include <corvana/platform/runtime_directory.h>

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvana::platform::wire {

// Request frames start with one of these; the rest of each, and its reply:
//   ListWindows        -> count, then per window: handle, owner, enabled, class name
//   OwnerOf window     -> owner
//   IsEnabled window   -> enabled
//   BringToForeground window -> nothing
//   CopyData window argument tag bytes -> the receiver's result, then its
//                                         reply text as bytes
enum class Request : std::uint8_t {
  ListWindows = 1,
  OwnerOf = 2,
  IsEnabled = 3,
  BringToForeground = 4,
  CopyData = 5,
};

// A peer that sends more is cut off, so it cannot make the other side
// allocate without limit.
inline constexpr std::uint32_t kMaxFrameBytes = 16u << 20;

std::string SocketName(pid_t process);
// Where a process binds its socket before it listens: a name the listing
// skips. Renamed to SocketName once it listens, so a socket under that name
// that refuses connections belongs to no one and may be removed.
std::string UnreadySocketName(pid_t process);
// The address of the socket at path; nothing when path is too long for one.
std::optional<sockaddr_un> SocketAddress(const std::string& path);
std::optional<pid_t> ProcessOfSocketName(std::string_view name);
// A window handle names the process whose socket answers for it.
std::uint64_t MakeWindow(pid_t process, std::uint32_t number);
pid_t ProcessOfWindow(std::uint64_t window);

class Writer {
 public:
  explicit Writer(Request request) { U8(static_cast<std::uint8_t>(request)); }
  Writer() = default;
  void U8(std::uint8_t value) { Raw(&value, sizeof value); }
  void U32(std::uint32_t value) { Raw(&value, sizeof value); }
  void U64(std::uint64_t value) { Raw(&value, sizeof value); }
  void I64(std::int64_t value) { Raw(&value, sizeof value); }
  // A 32-bit count of units, then the units.
  void Text(std::u16string_view text);
  // A 32-bit count of bytes, then the bytes.
  void Bytes(std::span<const std::uint8_t> bytes);
  const std::vector<std::uint8_t>& Frame() const { return bytes_; }

 private:
  void Raw(const void* data, std::size_t sizeBytes);
  std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; each read fails, and leaves the output alone, if the
// frame is too short.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> frame) : rest_(frame) {}
  bool U8(std::uint8_t& value) { return Raw(&value, sizeof value); }
  bool U32(std::uint32_t& value) { return Raw(&value, sizeof value); }
  bool U64(std::uint64_t& value) { return Raw(&value, sizeof value); }
  bool I64(std::int64_t& value) { return Raw(&value, sizeof value); }
  bool Text(std::u16string& text);
  bool Bytes(std::span<const std::uint8_t>& bytes);

 private:
  bool Raw(void* data, std::size_t sizeBytes);
  std::span<const std::uint8_t> rest_;
};

// The frame with its byte count in front, as it goes on the wire.
std::vector<std::uint8_t> Framed(std::span<const std::uint8_t> frame);

// Gathers one frame from bytes that arrive in pieces.
class FrameReceiver {
 public:
  enum class State { Incomplete, Complete, TooLarge };
  // Takes the bytes that arrived; bytes past the frame are ignored.
  State Add(std::span<const std::uint8_t> bytes);
  // The frame without its byte count, once Add said Complete.
  std::span<const std::uint8_t> Frame() const;

 private:
  std::vector<std::uint8_t> received_;
};

// Whether the process at the other end of a connected socket runs as this user.
bool PeerIsThisUser(int socket);
// The process at the other end of a connected socket, or 0 if unknown.
pid_t PeerProcess(int socket);

}  // namespace corvana::platform::wire
