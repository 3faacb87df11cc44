#include <corvana/layout/layout.h>
#include <corvana/platform/linux_platform.h>
#include <corvana/platform/text.h>

#include "exchange.h"
#include "reply_text.h"
#include "units.h"
#include "wire.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

namespace corvana::platform {
namespace {

constexpr char16_t kPathSeparator = u'/';
constexpr mode_t kMutexFileMode = 0600;

// A mutex name as a file name: letters, digits, '-', '_' and '.' stay, every
// other unit becomes %XXXX, so no name can reach outside the directory.
std::string MutexFileName(std::u16string_view name) {
  std::string fileName = "mutex-";
  for (char16_t unit : name) {
    const bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                       (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'_' ||
                       unit == u'.';
    if (plain) {
      fileName.push_back(static_cast<char>(unit));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "%%%04X", static_cast<unsigned>(unit));
      fileName += escaped;
    }
  }
  return fileName;
}

static_assert(sizeof(ino_t) == sizeof(std::uint64_t) && sizeof(off_t) == sizeof(std::uint64_t),
              "readdir must see 64-bit entries, or it stops at the first one that overflows");

// The processes that publish windows in the directory, in a fixed order.
std::vector<pid_t> PublishingProcesses(const RuntimeDirectory& directory) {
  std::vector<pid_t> processes;
  // A descriptor of its own, so that reading the entries does not move the
  // position of the directory's descriptor.
  const int listing = openat(directory.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0)
    return processes;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return processes;
  }
  while (const dirent* entry = readdir(entries)) {
    const auto process = wire::ProcessOfSocketName(entry->d_name);
    if (process && *process != getpid())
      processes.push_back(*process);
  }
  closedir(entries);
  std::sort(processes.begin(), processes.end());
  return processes;
}

}  // namespace

LinuxPlatform::LinuxPlatform() = default;

LinuxPlatform::LinuxPlatform(std::string runtimeDirectoryPath, PeerWaits waits)
    : runtimeDirectoryPath_(std::move(runtimeDirectoryPath)), waits_(waits) {}

LinuxPlatform::~LinuxPlatform() {
  for (const auto& [handle, descriptor] : mutexFiles_)
    close(descriptor);
}

const RuntimeDirectory* LinuxPlatform::Directory() {
  if (directory_ == nullptr) {
    // Chosen only now: choosing may make the folder, which a platform asked
    // only for its executable's path or a library has no need of.
    directory_ = std::make_unique<RuntimeDirectory>(
        runtimeDirectoryPath_ ? *runtimeDirectoryPath_ : DefaultRuntimeDirectoryPath());
    if (!directory_->Usable())
      std::fprintf(stderr, "corvana: %s\n", directory_->Refusal().c_str());
  }
  return directory_->Usable() ? directory_.get() : nullptr;
}

std::vector<LinuxPlatform::ListedWindow> LinuxPlatform::ListWindows(
    std::u16string_view wantedClass) {
  std::vector<ListedWindow> windows;
  const RuntimeDirectory* directory = Directory();
  if (directory == nullptr)
    return windows;
  std::vector<pid_t> processes;
  for (pid_t process : PublishingProcesses(*directory)) {
    if (!silentProcesses_.contains(process))
      processes.push_back(process);
  }
  const wire::Writer request(wire::Request::ListWindows);
  const auto lists = [wantedClass](const wire::Reply& reply) {
    for (const ListedWindow& window : WindowsInReply(reply))
      if (window.className == wantedClass)
        return true;
    return false;
  };
  const auto replies = wire::ExchangeWithEach(
      *directory, processes, request.Frame(), waits_.questionMilliseconds,
      wantedClass.empty() ? std::function<bool(const wire::Reply&)>() : lists);
  for (const wire::Reply& reply : replies) {
    Heard(*directory, reply);
    for (ListedWindow& window : WindowsInReply(reply))
      windows.push_back(std::move(window));
  }
  return windows;
}

std::vector<LinuxPlatform::ListedWindow> LinuxPlatform::WindowsInReply(const wire::Reply& reply) {
  std::vector<ListedWindow> windows;
  if (reply.delivery != wire::Delivery::Answered)
    return windows;
  wire::Reader reader(reply.frame);
  std::uint32_t count = 0;
  reader.U32(count);
  for (std::uint32_t index = 0; index < count; ++index) {
    ListedWindow window;
    std::uint64_t owner = 0;
    std::uint8_t enabled = 0;
    if (!reader.U64(window.handle) || !reader.U64(owner) || !reader.U8(enabled) ||
        !reader.Text(window.className))
      break;
    // Only the process a handle names may answer for it.
    if (wire::ProcessOfWindow(window.handle) == reply.process)
      windows.push_back(std::move(window));
  }
  return windows;
}

void LinuxPlatform::Heard(const RuntimeDirectory& directory, const wire::Reply& reply) {
  switch (reply.delivery) {
    case wire::Delivery::Answered:
    case wire::Delivery::Gone:
      break;
    case wire::Delivery::NotListening:
      // A process binds under another name and renames its socket once it
      // listens, so nobody will ever answer on this one.
      unlinkat(directory.Descriptor(), wire::SocketName(reply.process).c_str(), 0);
      break;
    case wire::Delivery::NoAnswer:
      // Asked again it would cost another wait; for this start it has no
      // windows.
      silentProcesses_.insert(reply.process);
      break;
  }
}

std::optional<std::vector<std::uint8_t>> LinuxPlatform::AskOwnerOf(
    Window window, std::span<const std::uint8_t> request, int timeoutMilliseconds) {
  const RuntimeDirectory* directory = Directory();
  const pid_t process = wire::ProcessOfWindow(window);
  if (directory == nullptr || process <= 0 || process == getpid() ||
      silentProcesses_.contains(process))
    return std::nullopt;
  auto replies = wire::ExchangeWithEach(*directory, std::span<const pid_t>(&process, 1), request,
                                        timeoutMilliseconds);
  Heard(*directory, replies.front());
  if (replies.front().delivery != wire::Delivery::Answered)
    return std::nullopt;
  return std::move(replies.front().frame);
}

Window LinuxPlatform::FindTopLevelWindow(std::u16string_view className) {
  for (const ListedWindow& window : ListWindows(className)) {
    if (window.className == className) {
      lastError_ = kErrorNone;
      return window.handle;
    }
  }
  lastError_ = silentProcesses_.empty() ? kErrorNone : kErrorTimeout;
  return kNoWindow;
}

bool LinuxPlatform::IsEnabled(Window window) {
  wire::Writer request(wire::Request::IsEnabled);
  request.U64(window);
  const auto reply = AskOwnerOf(window, request.Frame(), waits_.questionMilliseconds);
  std::uint8_t enabled = 0;
  return reply && wire::Reader(*reply).U8(enabled) && enabled != 0;
}

void LinuxPlatform::EnumerateTopLevelWindows(EnumWindowsProc proc, void* context) {
  for (const ListedWindow& window : ListWindows()) {
    if (!proc(*this, window.handle, context))
      return;
  }
}

Window LinuxPlatform::OwnerOf(Window window) {
  wire::Writer request(wire::Request::OwnerOf);
  request.U64(window);
  const auto reply = AskOwnerOf(window, request.Frame(), waits_.questionMilliseconds);
  Window owner = kNoWindow;
  return reply && wire::Reader(*reply).U64(owner) ? owner : kNoWindow;
}

void LinuxPlatform::BringToForeground(Window window) {
  wire::Writer request(wire::Request::BringToForeground);
  request.U64(window);
  AskOwnerOf(window, request.Frame(), waits_.questionMilliseconds);
}

std::intptr_t LinuxPlatform::SendAndWait(Window window, std::uint32_t message,
                                         std::uint64_t argument, const void* parameter,
                                         std::string* replyText) {
  if (replyText != nullptr)
    replyText->clear();
  // Copy data is the only message that carries its data to another process.
  if (message != kMessageCopyData || parameter == nullptr)
    return 0;
  const auto& record = *static_cast<const CopyData*>(parameter);
  wire::Writer request(wire::Request::CopyData);
  request.U64(window);
  request.U64(argument);
  request.U32(record.tag);
  request.Bytes({static_cast<const std::uint8_t*>(record.data), record.sizeBytes});
  const auto reply = AskOwnerOf(window, request.Frame(), waits_.handOverMilliseconds);
  lastError_ = reply ? kErrorNone : kErrorTimeout;
  if (!reply)
    return 0;
  wire::Reader reader(*reply);
  std::int64_t result = 0;
  if (!reader.I64(result))
    return 0;
  std::span<const std::uint8_t> text;
  if (replyText != nullptr && reader.Bytes(text))
    replyText->assign(CutReplyText({reinterpret_cast<const char*>(text.data()), text.size()}));
  return static_cast<std::intptr_t>(result);
}

Handle LinuxPlatform::CreateNamedMutex(std::u16string_view name, bool /*initiallyOwned*/) {
  // Nothing here waits on a mutex, so who owns it has no meaning; what counts
  // is whether it exists: while its creator holds the file's lock.
  const RuntimeDirectory* directory = Directory();
  if (directory == nullptr) {
    lastError_ = kErrorAccessDenied;
    return kNoHandle;
  }
  const int descriptor = openat(directory->Descriptor(), MutexFileName(name).c_str(),
                                O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kMutexFileMode);
  if (descriptor < 0) {
    lastError_ = kErrorOpenFailed;
    return kNoHandle;
  }
  if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    lastError_ = kErrorNone;
  } else if (errno == EWOULDBLOCK) {
    lastError_ = kErrorAlreadyExists;
  } else {
    close(descriptor);
    lastError_ = kErrorOpenFailed;
    return kNoHandle;
  }
  mutexFiles_.emplace(++lastHandle_, descriptor);
  return lastHandle_;
}

void LinuxPlatform::CloseHandle(Handle handle) {
  const auto open = mutexFiles_.find(handle);
  if (open == mutexFiles_.end())
    return;
  close(open->second);
  mutexFiles_.erase(open);
}

void LinuxPlatform::UseSystemCursor(std::uint32_t cursorId) {
  cursorLog_.push_back(cursorId);
}

std::size_t LinuxPlatform::ExecutablePath(std::span<char16_t> buffer) {
  return CopyTerminated(Utf8ToUtf16(layout::ProgramPath().string()), buffer);
}

std::optional<std::size_t> LinuxPlatform::FindLastPathSeparator(std::u16string_view path) {
  return FindLast(path, kPathSeparator);
}

Module LinuxPlatform::LoadModule(const char16_t* pathOrName) {
  std::string path = Utf16ToUtf8(pathOrName);
  // dlopen of an empty name would hand back the program itself.
  if (path.empty()) {
    lastError_ = kErrorFileNotFound;
    loadFailureReason_ = "no library name given";
    return kNoModule;
  }
  // The system's search for a bare name starts where this program's tree
  // keeps its libraries. The loader would find them there only through the
  // run path of whoever calls dlopen, and that is not this program when a
  // sanitizer's runtime stands in for dlopen.
  if (path.find('/') == std::string::npos) {
    std::error_code error;
    const std::filesystem::path shipped = layout::Locate(layout::Kind::Library, path);
    if (std::filesystem::exists(shipped, error))
      path = shipped.string();
  }
  if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    lastError_ = kErrorNone;
    return reinterpret_cast<Module>(module);
  }
  const char* reason = dlerror();
  loadFailureReason_ = reason != nullptr ? reason : path + ": cannot be loaded";
  // A bare name that is still bare was found nowhere the loader looks.
  std::error_code error;
  const bool present = path.find('/') != std::string::npos && std::filesystem::exists(path, error);
  lastError_ = present ? kErrorBadFormat : kErrorFileNotFound;
  return kNoModule;
}

Procedure LinuxPlatform::FindExport(Module module, const char16_t* name) {
  return reinterpret_cast<Procedure>(
      dlsym(reinterpret_cast<void*>(module), Utf16ToUtf8(name).c_str()));
}

void LinuxPlatform::FreeModule(Module module) {
  dlclose(reinterpret_cast<void*>(module));
}

std::int32_t LinuxPlatform::CallEntry(Procedure entry, const char16_t* applicationName,
                                      const char16_t* version, std::int32_t mode,
                                      const char16_t* commandLine) {
  return reinterpret_cast<InterfaceEntry>(entry)(applicationName, version, mode, commandLine);
}

std::uint32_t LinuxPlatform::TickCount() {
  const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count());
}

void LinuxPlatform::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace corvana::platform
