#include "sources/input_file.h"

#include "sources/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace corvana::player {
namespace {

constexpr size_t kStreamReadBytes = 64 * 1024;
// Holds a FLAC signature, or two AC-3 frame headers of the largest frame one
// frame apart.
constexpr size_t kFirstPageBytes = 4096;

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

constexpr off_t kCurrentPosition = -1;

// Reads up to `count` bytes at `offset`, or at the descriptor's own position
// for kCurrentPosition, retrying interrupted reads; fewer only at the end.
ssize_t ReadFullyAt(int descriptor, void* bytes, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    uint8_t* const into = static_cast<uint8_t*>(bytes) + done;
    const ssize_t got = offset == kCurrentPosition ? ::read(descriptor, into, count - done)
                                                   : ::pread(descriptor, into, count - done,
                                                             offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return -1;
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Reads from a stream until `head` holds `bytes` or the stream ends.
bool FillHead(int descriptor, std::vector<uint8_t>* head, size_t bytes) {
  while (head->size() < bytes) {
    const size_t had = head->size();
    head->resize(bytes);
    const ssize_t got = ReadFully(descriptor, head->data() + had, bytes - had);
    if (got < 0) {
      head->resize(had);
      return false;
    }
    head->resize(had + static_cast<size_t>(got));
    if (static_cast<size_t>(got) < bytes - had)
      break;
  }
  return true;
}

}  // namespace

std::string InputDisplayName(const std::string& path) {
  return path == kStandardInputName ? std::string("standard input") : path;
}

ssize_t ReadFully(int descriptor, void* bytes, size_t count) {
  return ReadFullyAt(descriptor, bytes, count, kCurrentPosition);
}

ssize_t ReadSome(int descriptor, void* bytes, size_t count) {
  ssize_t got;
  do {
    got = ::read(descriptor, bytes, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

InputFile::~InputFile() {
  if (ownsDescriptor_ && descriptor_ >= 0)
    ::close(descriptor_);
}

InputFile::InputFile(InputFile&& other) noexcept {
  *this = std::move(other);
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this == &other)
    return *this;
  if (ownsDescriptor_ && descriptor_ >= 0)
    ::close(descriptor_);
  name_ = std::move(other.name_);
  kind_ = other.kind_;
  descriptor_ = std::exchange(other.descriptor_, -1);
  ownsDescriptor_ = std::exchange(other.ownsDescriptor_, false);
  seekable_ = other.seekable_;
  sizeBytes_ = other.sizeBytes_;
  head_ = std::move(other.head_);
  device_ = other.device_;
  inode_ = other.inode_;
  hasIdentity_ = other.hasIdentity_;
  return *this;
}

bool InputFile::Open(const std::string& path, InputFile* input, std::string* error) {
  InputFile opened;
  opened.name_ = path;
  const std::string shown = InputDisplayName(path);
  if (path == kStandardInputName) {
    opened.descriptor_ = STDIN_FILENO;
  } else {
    // Non-blocking, so that a FIFO put in the file's place cannot hold the
    // open; the descriptor is checked before anything is read from it.
    opened.descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened.descriptor_ < 0) {
      *error = Errno("cannot open " + shown);
      return false;
    }
    opened.ownsDescriptor_ = true;
  }
  struct stat status {};
  if (::fstat(opened.descriptor_, &status) != 0) {
    *error = Errno("cannot open " + shown);
    return false;
  }
  opened.device_ = status.st_dev;
  opened.inode_ = status.st_ino;
  opened.hasIdentity_ = true;
  if (path != kStandardInputName) {
    if (!S_ISREG(status.st_mode)) {
      *error = shown + " is not a regular file";
      return false;
    }
    const int flags = ::fcntl(opened.descriptor_, F_GETFL);
    if (flags < 0 || ::fcntl(opened.descriptor_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      *error = Errno("cannot open " + shown);
      return false;
    }
    opened.seekable_ = true;
    opened.sizeBytes_ = static_cast<int64_t>(status.st_size);
  }

  std::vector<uint8_t> head;
  if (opened.seekable_) {
    // A file of either format tells its kind in its first page; the whole
    // probe is read only for one that does not, so that a short run does
    // not pay for reading it.
    for (const size_t probeBytes : {kFirstPageBytes, kInputKindProbeBytes}) {
      head.resize(probeBytes);
      const ssize_t got = ReadFullyAt(opened.descriptor_, head.data(), head.size(), 0);
      if (got < 0) {
        *error = Errno("cannot read " + shown);
        return false;
      }
      head.resize(static_cast<size_t>(got));
      opened.kind_ = DetectInputKind(head);
      if (opened.kind_ != InputKind::Unknown || head.size() < probeBytes)
        break;
    }
  } else if (FillHead(opened.descriptor_, &head, kInputKindProbeBytes)) {
    opened.kind_ = DetectInputKind(head);
  } else {
    *error = Errno("cannot read " + shown);
    return false;
  }
  if (const size_t tagBytes = Id3v2TagBytes(head);
      opened.kind_ == InputKind::Unknown && tagBytes > 0) {
    // The tag says how long it is; the stream starts after it.
    uint8_t signature[4] = {};
    bool read = false;
    if (opened.seekable_) {
      read = ReadFullyAt(opened.descriptor_, signature, sizeof signature,
                         static_cast<off_t>(tagBytes)) == static_cast<ssize_t>(sizeof signature);
    } else if (FillHead(opened.descriptor_, &head, tagBytes + sizeof signature)) {
      read = head.size() >= tagBytes + sizeof signature;
      if (read)
        std::memcpy(signature, head.data() + tagBytes, sizeof signature);
    }
    if (read && IsFlacSignature(signature))
      opened.kind_ = InputKind::Flac;
  }
  if (opened.kind_ == InputKind::Unknown) {
    *error = shown + " is not a file of a format it reads (" + FormatNames() + ")";
    return false;
  }
  if (!opened.seekable_)
    opened.head_ = std::move(head);
  *input = std::move(opened);
  return true;
}

bool InputFile::ReadRest(std::vector<uint8_t>* bytes, std::string* error) {
  for (;;) {
    const size_t had = bytes->size();
    bytes->resize(had + kStreamReadBytes);
    const ssize_t got = ReadFully(descriptor_, bytes->data() + had, kStreamReadBytes);
    if (got < 0) {
      bytes->resize(had);
      *error = Errno("cannot read " + InputDisplayName(name_));
      return false;
    }
    bytes->resize(had + static_cast<size_t>(got));
    if (got == 0)
      return true;
  }
}

}  // namespace corvana::player
