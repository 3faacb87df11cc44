// Loading and unloading plug-in files.
//
// The system hands out one library per file, whatever path or link named it,
// and counts its loads. The loader keeps one record per file, so that a second
// load shares the first one's registration instead of running DLLRegister
// again (which the registry would refuse, leaving a copy whose DLLUnRegister
// would remove the first one's classes).
#include <corvana/dynamic_library.h>
#include <corvana/host.h>

#include "registry_internal.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace corvana::host {

namespace internal {

struct LoadedPlugin {
  DynamicLibrary library;
  DLLUnRegisterFn unregister;
  std::vector<ClassId> classes;
  int32_t version;
};

}  // namespace internal

namespace {

using internal::LoadedPlugin;

struct Loader {
  // Held across DLLRegister and DLLUnRegister, so that a load and an unload
  // of one file never interleave.
  std::mutex lock;
  std::map<const void*, std::weak_ptr<LoadedPlugin>> loaded;
  // Files whose unload was refused: mapped, their classes still registered.
  std::map<const void*, std::shared_ptr<LoadedPlugin>> kept;
};

// Never destroyed: a kept file's classes stay registered until the process
// ends, so its library must not be unloaded on the way out.
Loader& TheLoader() {
  static auto* loader = new Loader;
  return *loader;
}

bool Owns(const LoadedPlugin& file, ClassId id) {
  return std::find(file.classes.begin(), file.classes.end(), id) != file.classes.end();
}

// A class of another file (or of nobody) whose parent is one of the file's:
// unregistering that parent is refused, and its record must stay mapped.
bool HasOutsideChildren(const LoadedPlugin& file) {
  const std::vector<ClassInfo> classes = Classes();
  return std::any_of(classes.begin(), classes.end(), [&](const ClassInfo& info) {
    return Owns(file, info.parent) && !Owns(file, info.id);
  });
}

// Called with the loader's lock held, for the last PluginFile of `file`.
void Unload(Loader& loader, std::shared_ptr<LoadedPlugin> file) {
  const void* identity = file->library.Identity();
  loader.loaded.erase(identity);
  if (HasOutsideChildren(*file)) {
    loader.kept.emplace(identity, std::move(file));
    return;
  }
  file->unregister();
  // Whatever the plug-in left registered still points into the file; what
  // it did unregister is no longer the file's.
  std::erase_if(file->classes, [](ClassId id) { return !FindClass(id, nullptr); });
  if (!file->classes.empty()) {
    loader.kept.emplace(identity, std::move(file));
    return;
  }
  file->library.Close();
}

// The record of a file that is loaded or kept already, or null.
std::shared_ptr<LoadedPlugin> Existing(Loader& loader, const void* identity) {
  if (auto found = loader.loaded.find(identity); found != loader.loaded.end()) {
    if (auto file = found->second.lock())
      return file;
  }
  if (auto found = loader.kept.find(identity); found != loader.kept.end()) {
    auto file = std::move(found->second);
    loader.kept.erase(found);
    loader.loaded[identity] = file;
    return file;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<PluginFile> PluginFile::Load(const std::string& path, std::string* error,
                                             int32_t version, Failure* failure) {
  auto fail = [&](Failure kind, const std::string& reason) -> std::unique_ptr<PluginFile> {
    if (failure != nullptr)
      *failure = kind;
    if (error != nullptr)
      *error = "plug-in " + path + ": " + reason;
    return nullptr;
  };
  Loader& loader = TheLoader();
  std::lock_guard guard(loader.lock);
  std::string reason;
  DynamicLibrary library = DynamicLibrary::Open(path, &reason);
  if (!library)
    return fail(Failure::CannotOpen, "cannot be opened: " + reason);
  if (auto existing = Existing(loader, library.Identity())) {
    // The record holds the file's one open; this one is not needed.
    library.Close();
    if (existing->version != version) {
      return fail(Failure::Refused,
                  "loaded already with interface version " + std::to_string(existing->version));
    }
    return std::unique_ptr<PluginFile>(new PluginFile(path, std::move(existing)));
  }
  auto registerClasses = reinterpret_cast<DLLRegisterFn>(library.Symbol("DLLRegister"));
  auto unregisterClasses = reinterpret_cast<DLLUnRegisterFn>(library.Symbol("DLLUnRegister"));
  if (registerClasses == nullptr || unregisterClasses == nullptr) {
    return fail(Failure::NotAPlugin,
                std::string("not a plug-in file: it does not export ") +
                    (registerClasses == nullptr ? "DLLRegister" : "DLLUnRegister"));
  }
  std::vector<ClassId> classes;
  Result result;
  {
    internal::RegisteringScope scope(&classes);
    result = registerClasses(version);
  }
  if (result != ResultOk) {
    // A file that refuses to load leaves the registry as it found it.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
      NodeUnRegisterClass(*it);
    return fail(Failure::Refused, "refused interface version " + std::to_string(version) +
                                      " (result " + std::to_string(result) + ")");
  }
  const void* identity = library.Identity();
  auto loaded = std::make_shared<LoadedPlugin>(
      LoadedPlugin{std::move(library), unregisterClasses, std::move(classes), version});
  loader.loaded[identity] = loaded;
  return std::unique_ptr<PluginFile>(new PluginFile(path, std::move(loaded)));
}

PluginFile::PluginFile(std::string path, std::shared_ptr<internal::LoadedPlugin> loaded)
    : path_(std::move(path)), loaded_(std::move(loaded)) {}

PluginFile::~PluginFile() {
  Loader& loader = TheLoader();
  std::lock_guard guard(loader.lock);
  // Every copy of the record is made and dropped under the lock, so the count
  // tells whether this is the file's last PluginFile.
  if (loaded_.use_count() == 1)
    Unload(loader, std::move(loaded_));
}

const std::vector<ClassId>& PluginFile::RegisteredClasses() const {
  return loaded_->classes;
}

}  // namespace corvana::host
