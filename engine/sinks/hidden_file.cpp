/*
 * Creates a file under a hidden name in its target's folder, which Commit renames onto the target
 * and Discard deletes. Create checks the target and then calls CreateBeside. The caller writes
 * through the descriptor and passes any write errno to Commit. Descriptor, path and removal slot
 * belong to one object and move together.
 */
#include "sinks/hidden_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "sinks/temp_files.h"

namespace corvana::player {
namespace {

namespace fs = std::filesystem;

// A hidden name keeps this much of the target's name: with its marks it
// stays within any file system's name limit.
constexpr size_t kKeptNameBytes = 200;

bool Fail(const std::string& target, const std::string& reason, std::string* error) {
  *error = "cannot write " + target + ": " + reason;
  return false;
}

}  // namespace

bool HiddenFile::Create(const std::string& target, bool overwrite, HiddenFile* file,
                        std::string* error) {
  struct stat status {};
  // stat follows links, so a link is judged by what it points to.
  if (::stat(target.c_str(), &status) == 0) {
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
      return Fail(target, "it is a pipe, and a picture cannot go into one", error);
    if (S_ISDIR(status.st_mode))
      return Fail(target, "it is a folder", error);
    if (!S_ISREG(status.st_mode))
      return Fail(target, "it is no regular file", error);
    if (!overwrite)
      return Fail(target, "the file exists (-f replaces it)", error);
  } else if (errno != ENOENT) {
    return Fail(target, std::strerror(errno), error);
  }
  return CreateBeside(target, file, error);
}

bool HiddenFile::CreateBeside(const std::string& target, HiddenFile* file, std::string* error) {
  std::error_code failure;
  // Resolving links makes the rename replace the file behind a link. This fails for a target that
  // does not exist yet, whose path is then used as given.
  fs::path resolved = fs::canonical(target, failure);
  if (failure)
    resolved = target;
  // The same folder, because rename cannot cross file systems.
  const fs::path folder = resolved.has_parent_path() ? resolved.parent_path() : fs::path(".");
  std::string hiddenName(1, '.');
  // "eq.png" becomes ".eq.png.XXXXXX", at most 208 bytes; mkstemp fills in the X's in place.
  hiddenName.append(resolved.filename().string(), 0, kKeptNameBytes);
  hiddenName += ".XXXXXX";
  HiddenFile made;
  made.target_ = resolved.string();
  made.shown_ = target;
  made.temporaryPath_ = (folder / hiddenName).string();
  made.descriptor_ = ::mkstemp(made.temporaryPath_.data());
  if (made.descriptor_ < 0) {
    // No file was made, so the destructor must find no path to unlink.
    made.temporaryPath_.clear();
    return Fail(target, std::strerror(errno), error);
  }
  made.tempSlot_ = RegisterTempFile(made.temporaryPath_);
  // mkstemp makes the file private; the finished file gets the usual rights.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A umask of 022 gives 0644. On failure the destructor of `made` removes the file.
  if (::fchmod(made.descriptor_, 0666 & ~mask) != 0)
    return Fail(target, std::strerror(errno), error);
  *file = std::move(made);
  return true;
}

HiddenFile::~HiddenFile() {
  Discard();
}

HiddenFile::HiddenFile(HiddenFile&& other) noexcept {
  *this = std::move(other);
}

HiddenFile& HiddenFile::operator=(HiddenFile&& other) noexcept {
  if (this != &other) {
    Discard();
    target_ = std::move(other.target_);
    shown_ = std::move(other.shown_);
    temporaryPath_ = std::exchange(other.temporaryPath_, {});
    descriptor_ = std::exchange(other.descriptor_, -1);
    tempSlot_ = std::exchange(other.tempSlot_, -1);
  }
  return *this;
}

bool HiddenFile::Commit(int failure, std::string* error) {
  // Closed before the rename, since close can still report a write error. The descriptor is given
  // up first, so that Discard does not close it twice.
  if (failure == 0 && ::close(std::exchange(descriptor_, -1)) != 0)
    failure = errno;
  if (failure == 0 && std::rename(temporaryPath_.c_str(), target_.c_str()) != 0)
    failure = errno;
  if (failure != 0) {
    Discard();
    return Fail(shown_, std::strerror(failure), error);
  }
  temporaryPath_.clear();
  // Released after the rename, so that a signal before it still removes the hidden file.
  UnregisterTempFile(std::exchange(tempSlot_, -1));
  return true;
}

// Each field is reset as it is used, so calling this again does nothing.
void HiddenFile::Discard() {
  if (descriptor_ >= 0)
    ::close(std::exchange(descriptor_, -1));
  if (!temporaryPath_.empty())
    ::unlink(std::exchange(temporaryPath_, {}).c_str());
  UnregisterTempFile(std::exchange(tempSlot_, -1));
}

}  // namespace corvana::player
