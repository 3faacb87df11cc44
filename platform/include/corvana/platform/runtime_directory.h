// The private folder where the processes of one user meet: each process that
// has windows listens on a socket there, and named mutexes are lock files
// there. It is checked before use, so that no other user can hand a command
// line in or pose as the running instance.
#pragma once

#include <string>
#include <string_view>

namespace corvana::platform {

// Names the folder instead of the user's own one. Meant for tests, which run
// each scene in a folder of their own; a relative value is ignored.
inline constexpr const char* kRuntimeDirectoryVariable = "CORVANA_RUNTIME_DIR";

// The folder follows the user, not the session's environment, so that every
// shell of the user (a desktop session, ssh, su, a job from cron) meets the
// same instance: ChooseRuntimeDirectoryPath("/run/user", the user's home from
// the password database if the user owns it), unless kRuntimeDirectoryVariable
// names one.
std::string DefaultRuntimeDirectoryPath();

// home + "/.cache/corvana/run-<machine>", made if missing, whenever it can be
// used (<machine> names this machine, for homes that several share): the
// folder <systemRuntimeRoot>/<uid> comes and goes with the user's sessions,
// and a meeting place that changed under a running instance would let a
// second one start. Only without a usable folder there, the session folder
// <systemRuntimeRoot>/<uid>/corvana, if <systemRuntimeRoot>/<uid> is this
// user's own with mode 0700. Both are places no other user can take first.
// Else the home folder's path (whose refusal then tells why), or empty when
// there is no home.
std::string ChooseRuntimeDirectoryPath(const std::string& systemRuntimeRoot,
                                       const std::string& home);

class RuntimeDirectory {
 public:
  // Opens the folder, creating it (and missing folders above it) with mode
  // 0700 whatever the umask or a set-group-id parent would give. It is
  // refused unless it is a directory (not a symbolic link, however the path is
  // written) that this user owns, with mode exactly 0700; Refusal() then
  // tells why in one sentence.
  explicit RuntimeDirectory(std::string path);
  ~RuntimeDirectory();
  RuntimeDirectory(const RuntimeDirectory&) = delete;
  RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

  bool Usable() const { return descriptor_ >= 0; }
  const std::string& Refusal() const { return refusal_; }
  const std::string& Path() const { return path_; }
  // The open folder; names are opened relative to it, so a folder swapped in
  // after the check is never used.
  int Descriptor() const { return descriptor_; }
  // A path to name inside the open folder that goes through the descriptor,
  // short enough for a socket address whatever the folder's own path.
  std::string PathThroughDescriptor(std::string_view name) const;

 private:
  std::string path_;
  int descriptor_ = -1;
  std::string refusal_;
};

}  // namespace corvana::platform
