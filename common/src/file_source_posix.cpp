// File input on POSIX systems: positioned reads on a descriptor.
#include "read_ahead_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvana::host::internal {
namespace {

// Reads a regular file at explicit offsets with pread, so the descriptor's own position is neither
// used nor moved. OpenFileSource opens a path and gives the descriptor to the source, which closes
// it; BorrowFileSource leaves closing to the caller. Both pass through FileSourceOf, which takes
// the size once, when the source is made. ReadStream stands apart and reads from wherever the
// descriptor is.
class FileSource final : public InputSource {
 public:
  FileSource(int descriptor, int64_t sizeBytes, bool owned)
      : descriptor_(descriptor), sizeBytes_(sizeBytes), owned_(owned) {}
  ~FileSource() override {
    if (owned_)
      close(descriptor_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int32_t ReadAt(int64_t offset, void* destination, int32_t count) override {
    auto* bytes = static_cast<uint8_t*>(destination);
    int32_t copied = 0;
    // One pread may give less than asked, so it repeats until the count is met or the file ends:
    // of 100 bytes wanted with 60 left, it returns 60.
    while (copied < count) {
      const ssize_t got = pread(descriptor_, bytes + copied, static_cast<size_t>(count - copied),
                                static_cast<off_t>(offset + copied));
      if (got < 0 && errno == EINTR)
        continue;
      // Bytes already copied are reported before the error; -1 means that none were read.
      if (got < 0)
        return copied > 0 ? copied : -1;
      if (got == 0)
        break;
      copied += static_cast<int32_t>(got);
    }
    return copied;
  }

  int64_t SizeBytes() const override { return sizeBytes_; }

  void WillRead(int64_t offset, int64_t count) override {
    posix_fadvise(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(count),
                  POSIX_FADV_WILLNEED);
  }

 private:
  int descriptor_;
  int64_t sizeBytes_;
  bool owned_;
};

// The regular file open as `descriptor`, or null with a reason in `error`.
std::unique_ptr<InputSource> FileSourceOf(int descriptor, bool owned, const std::string& name,
                                          std::string* error) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (error != nullptr)
      *error = name + ": not a regular file";
    return nullptr;
  }
  return std::make_unique<FileSource>(descriptor, static_cast<int64_t>(status.st_size), owned);
}

}  // namespace

std::unique_ptr<InputSource> OpenFileSource(const std::string& path, std::string* error) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    if (error != nullptr)
      *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  auto source = FileSourceOf(descriptor, true, path, error);
  // No source took ownership, so the descriptor has to be closed here or it would leak.
  if (source == nullptr)
    close(descriptor);
  return source;
}

std::unique_ptr<InputSource> BorrowFileSource(int descriptor, const std::string& name,
                                              std::string* error) {
  return FileSourceOf(descriptor, false, name, error);
}

int32_t ReadStream(int descriptor, void* destination, int32_t count) {
  // A single successful read, with no loop to fill `count`: a pipe's short answer is returned at
  // once, and 0 means its end.
  ssize_t got;
  do {
    got = ::read(descriptor, destination, static_cast<size_t>(count));
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<int32_t>(got);
}

}  // namespace corvana::host::internal
