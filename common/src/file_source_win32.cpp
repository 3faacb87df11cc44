// File input on Windows: positioned reads on a file handle, paths as UTF-16
// in their extended form, so that no name or length is lost on the way.
#include "read_ahead_input.h"
#include "wide_path.h"

#include <io.h>
#include <windows.h>

namespace corvana::host::internal {
namespace {

class FileSource final : public InputSource {
 public:
  FileSource(HANDLE file, int64_t sizeBytes, bool owned)
      : file_(file), sizeBytes_(sizeBytes), owned_(owned) {}
  ~FileSource() override {
    if (owned_)
      CloseHandle(file_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int32_t ReadAt(int64_t offset, void* destination, int32_t count) override {
    auto* bytes = static_cast<uint8_t*>(destination);
    int32_t copied = 0;
    while (copied < count) {
      // The offset travels with the call: no shared file position to move.
      OVERLAPPED at{};
      const auto position = static_cast<uint64_t>(offset + copied);
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      DWORD got = 0;
      if (!ReadFile(file_, bytes + copied, static_cast<DWORD>(count - copied), &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF)
          break;
        return copied > 0 ? copied : -1;
      }
      if (got == 0)
        break;
      copied += static_cast<int32_t>(got);
    }
    return copied;
  }

  int64_t SizeBytes() const override { return sizeBytes_; }

 private:
  HANDLE file_;
  int64_t sizeBytes_;
  bool owned_;
};

// The disk file open as `file`, or null with a reason in `error`.
std::unique_ptr<InputSource> FileSourceOf(HANDLE file, bool owned, const std::string& name,
                                          std::string* error) {
  LARGE_INTEGER size{};
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileSizeEx(file, &size)) {
    if (error != nullptr)
      *error = name + ": not a regular file";
    return nullptr;
  }
  return std::make_unique<FileSource>(file, static_cast<int64_t>(size.QuadPart), owned);
}

}  // namespace

std::unique_ptr<InputSource> OpenFileSource(const std::string& path, std::string* error) {
  // Others may go on writing, renaming or deleting the file while it plays,
  // as they may on POSIX systems.
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error != nullptr)
      *error = path + ": " + LastErrorText();
    return nullptr;
  }
  auto source = FileSourceOf(file, true, path, error);
  if (source == nullptr)
    CloseHandle(file);
  return source;
}

std::unique_ptr<InputSource> BorrowFileSource(int descriptor, const std::string& name,
                                              std::string* error) {
  // A read with an offset still moves a synchronous handle's file position:
  // the source reads through a handle of its own, leaving the caller's where
  // it stands.
  const auto borrowed = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  HANDLE file = borrowed == INVALID_HANDLE_VALUE
                    ? INVALID_HANDLE_VALUE
                    : ReOpenFile(borrowed, GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  auto source = FileSourceOf(file, true, name, error);
  if (source == nullptr && file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
  return source;
}

int32_t ReadStream(int descriptor, void* destination, int32_t count) {
  return _read(descriptor, destination, static_cast<unsigned>(count));
}

}  // namespace corvana::host::internal
