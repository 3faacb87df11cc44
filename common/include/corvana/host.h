// The host's own C++ interface: what a program that hosts plug-ins (the
// player, the tests) uses to load plug-in files, look classes up and create
// and destroy nodes. Plug-ins never include this; they see only plugin/.
#pragma once

#include <corvana/node.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvana::host {

// A registered class as the host sees it.
struct ClassInfo {
  ClassId id = 0;
  ClassId parent = 0;  // 0 for a root class of the host
  int32_t priority = 0;
  uint32_t sizeBytes = 0;        // resolved: a class of Size 0 has its parent's size
  const NodeDef* def = nullptr;  // null for the host's own base classes
};

// The class of that id, or nothing.
bool FindClass(ClassId id, ClassInfo* info);

// Every registered class, the host's base classes first, then in order of
// registration.
std::vector<ClassInfo> Classes();

// The classes derived, directly or not, from `ancestor`, highest priority
// first (equal priorities in order of registration).
std::vector<ClassInfo> ClassesDerivedFrom(ClassId ancestor);

// Whether `id` is `ancestor` or derives from it.
bool IsDerivedFrom(ClassId id, ClassId ancestor);

// One call that a plug-in made into the registry, as a registry observer
// sees it.
struct RegistryCall {
  enum class Kind { Register, Unregister } kind;
  ClassId id;
  NodeDef record;  // a copy of the record handed over (Register only)
  const NodeDef* address;
  Result result;
};

// Installs an observer of every NodeRegisterClass and NodeUnRegisterClass
// call; an empty function removes it. Returns the previous observer.
using RegistryObserver = std::function<void(const RegistryCall&)>;
RegistryObserver SetRegistryObserver(RegistryObserver observer);

// Creates a node of `id`: the class's resolved size, zeroed, the host's
// leading record set up, then the class's Create. Returns null when the class
// is unknown, the allocation fails or Create fails; `error` then says why.
Node* CreateNode(ClassId id, std::string* error = nullptr);

// Frees what the node holds through its own operations (a codec is told its
// input is gone, a format reader is released), then the node itself.
void DestroyNode(Node* node);

namespace internal {
struct LoadedPlugin;
}

// A loaded plug-in file. Loading calls DLLRegister with the interface
// version; when the last PluginFile of the file goes, DLLUnRegister is called
// and the file unloaded. Nodes of its classes must be destroyed first.
//
// A file that is loaded already (under any path or link) is shared, not
// registered again: each Load gives its own PluginFile of the same classes.
// While a class of another file derives from one of the file's classes, the
// unload is refused: the file stays mapped and its classes registered, until
// it is loaded and let go again with no such class left.
class PluginFile {
 public:
  enum class Failure { CannotOpen, NotAPlugin, Refused };

  // Opens the file and registers its classes. On failure returns null with a
  // one-line reason in `error` (and its kind in `failure`, when given), and
  // the registry is as it was before. A file loaded already with another
  // interface version is refused.
  static std::unique_ptr<PluginFile> Load(const std::string& path, std::string* error,
                                          int32_t version = PluginInterfaceVersion,
                                          Failure* failure = nullptr);
  ~PluginFile();
  PluginFile(const PluginFile&) = delete;
  PluginFile& operator=(const PluginFile&) = delete;

  const std::string& Path() const { return path_; }
  // The classes the file registered, in order.
  const std::vector<ClassId>& RegisteredClasses() const;

 private:
  PluginFile(std::string path, std::shared_ptr<internal::LoadedPlugin> loaded);
  std::string path_;
  std::shared_ptr<internal::LoadedPlugin> loaded_;
};

// The four characters of an id in the order they read ("A52_", "FLAC").
// The value alone cannot tell which byte holds the first character, so the
// class's place in the registry decides: the format-reader family (FMTB and
// every class registered under it) is formed first character in the most
// significant byte, as its readers' ids are; every other id, and one that is
// not registered, first character in the least significant byte.
std::string ClassIdText(ClassId id);

}  // namespace corvana::host
