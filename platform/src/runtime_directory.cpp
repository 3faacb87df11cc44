#include <corvana/platform/runtime_directory.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace corvana::platform {
namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kPermissionBits = 07777;
constexpr const char* kSystemRuntimeRoot = "/run/user";
constexpr const char* kFolderInSystemRuntime = "/corvana";
// Followed by the machine's name: a home shared by several machines (over
// NFS, say) holds a meeting place for each, as sockets and locks there serve
// only the machine that made them.
constexpr const char* kFolderInHome = "/.cache/corvana/run-";
constexpr const char* kMachineIdFile = "/etc/machine-id";
constexpr std::size_t kMachineIdLength = 32;
constexpr std::size_t kFallbackPasswordBufferBytes = 16384;

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & kPermissionBits));
  return text;
}

// A real folder (not a link to one) that only this user may enter.
bool IsPrivateFolderOf(const std::string& path, uid_t user) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user &&
         (status.st_mode & kPermissionBits) == kPrivateMode;
}

// The home folder the password database gives the user, if the user owns it.
std::string OwnHomeOf(uid_t user) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested)
                                         : kFallbackPasswordBufferBytes);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(2 * buffer.size());
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return {};
  struct stat status {};
  if (stat(found->pw_dir, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != user)
    return {};
  return found->pw_dir;
}

// The path the folder is opened by: "." and ".." taken out and no trailing
// slash, so that O_NOFOLLOW applies to the folder itself ("link/" and
// "link/." would otherwise resolve the link before the flag is looked at).
std::string PathToOpen(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/')
    normal.pop_back();
  return normal;
}

// Makes the folders above path that are missing, private as the folder
// itself. Returns why the first one that could not be made was not, or
// nothing: that failure, not the missing folder it leaves, is the cause to
// tell.
std::string MakeMissingParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (mkdir(parent.c_str(), kPrivateMode) == 0)
      chmod(parent.c_str(), kPrivateMode);
    else if (errno != EEXIST)
      return "cannot make " + parent + ": " + std::strerror(errno);
  }
  return {};
}

// The system's id for this machine, which stays while it runs; else its host
// name, with anything but letters, digits, '-' and '.' left out.
std::string MachineName() {
  std::string name;
  if (std::FILE* file = std::fopen(kMachineIdFile, "re")) {
    char line[kMachineIdLength + 2] = {};
    if (std::fgets(line, sizeof line, file) != nullptr)
      name = line;
    std::fclose(file);
  }
  if (name.size() > kMachineIdLength)
    name.resize(kMachineIdLength);
  if (name.size() != kMachineIdLength) {
    char host[256] = {};
    name = gethostname(host, sizeof host - 1) == 0 ? host : "";
  }
  std::erase_if(name, [](char character) {
    return !std::isalnum(static_cast<unsigned char>(character)) && character != '-' &&
           character != '.';
  });
  return name.empty() || name.front() == '.' ? "machine" + name : name;
}

}  // namespace

std::string ChooseRuntimeDirectoryPath(const std::string& systemRuntimeRoot,
                                       const std::string& home) {
  const uid_t user = geteuid();
  const std::string systemFolder = systemRuntimeRoot + "/" + std::to_string(user);
  const std::string inSystem =
      IsPrivateFolderOf(systemFolder, user) ? systemFolder + kFolderInSystemRuntime : "";
  if (home.empty())
    return inSystem;
  const std::string inHome = home + kFolderInHome + MachineName();
  if (RuntimeDirectory(inHome).Usable() || inSystem.empty())
    return inHome;
  return inSystem;
}

std::string DefaultRuntimeDirectoryPath() {
  const char* chosen = std::getenv(kRuntimeDirectoryVariable);
  if (chosen != nullptr && chosen[0] == '/')
    return chosen;
  return ChooseRuntimeDirectoryPath(kSystemRuntimeRoot, OwnHomeOf(geteuid()));
}

RuntimeDirectory::RuntimeDirectory(std::string path) : path_(std::move(path)) {
  if (path_.empty()) {
    refusal_ = "no runtime directory for uid " + std::to_string(geteuid()) +
               ": neither a home folder of its own nor " + kSystemRuntimeRoot + "/" +
               std::to_string(geteuid());
    return;
  }
  const std::string openPath = PathToOpen(path_);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int descriptor = open(openPath.c_str(), flags);
  bool madeHere = false;
  std::string parentFailure;
  if (descriptor < 0 && errno == ENOENT) {
    parentFailure = MakeMissingParents(openPath);
    madeHere = mkdir(openPath.c_str(), kPrivateMode) == 0;
    descriptor = open(openPath.c_str(), flags);
  }
  if (descriptor < 0) {
    const int error = errno;
    struct stat link {};
    const bool symbolicLink = lstat(openPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    refusal_ = "runtime directory " + path_ + " refused: " +
               (symbolicLink             ? std::string("it is a symbolic link")
                : !parentFailure.empty() ? parentFailure
                                         : std::string(std::strerror(error)));
    return;
  }
  struct stat status {};
  bool known = fstat(descriptor, &status) == 0;
  // The umask and a set-group-id parent change the mode mkdir gives; a folder
  // this process made itself is set to exactly the mode it checks for.
  if (known && madeHere && status.st_uid == geteuid() &&
      (status.st_mode & kPermissionBits) != kPrivateMode)
    known = fchmod(descriptor, kPrivateMode) == 0 && fstat(descriptor, &status) == 0;
  if (!known) {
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
