#include <corvana/platform/runtime_directory.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvana::platform {
namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kPermissionBits = 07777;

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & kPermissionBits));
  return text;
}

}  // namespace

std::string DefaultRuntimeDirectoryPath() {
  const char* chosen = std::getenv(kRuntimeDirectoryVariable);
  if (chosen != nullptr && *chosen != '\0')
    return chosen;
  const char* userRuntime = std::getenv("XDG_RUNTIME_DIR");
  if (userRuntime != nullptr && *userRuntime != '\0')
    return std::string(userRuntime) + "/corvana";
  return "/tmp/corvana-" + std::to_string(geteuid());
}

RuntimeDirectory::RuntimeDirectory(std::string path) : path_(std::move(path)) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int descriptor = open(path_.c_str(), flags);
  if (descriptor < 0 && errno == ENOENT && mkdir(path_.c_str(), kPrivateMode) == 0)
    descriptor = open(path_.c_str(), flags);
  if (descriptor < 0) {
    const int error = errno;
    struct stat link {};
    const bool symbolicLink = lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    refusal_ = "runtime directory " + path_ +
               " refused: " + (symbolicLink ? "it is a symbolic link" : std::strerror(error));
    return;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    refusal_ = "runtime directory " + path_ + " refused: " + std::strerror(errno);
  } else if (status.st_uid != geteuid()) {
    refusal_ = "runtime directory " + path_ + " refused: owned by uid " +
               std::to_string(status.st_uid) + ", not by uid " + std::to_string(geteuid());
  } else if ((status.st_mode & kPermissionBits) != kPrivateMode) {
    refusal_ = "runtime directory " + path_ + " refused: mode " + OctalMode(status.st_mode) +
               ", must be " + OctalMode(kPrivateMode);
  }
  if (!refusal_.empty()) {
    close(descriptor);
    return;
  }
  descriptor_ = descriptor;
}

RuntimeDirectory::~RuntimeDirectory() {
  if (descriptor_ >= 0)
    close(descriptor_);
}

std::string RuntimeDirectory::PathThroughDescriptor(std::string_view name) const {
  return "/proc/self/fd/" + std::to_string(descriptor_) + "/" + std::string(name);
}

}  // namespace corvana::platform
