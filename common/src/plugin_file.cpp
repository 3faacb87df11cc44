// Loading and unloading plug-in files.
#include <corvana/host.h>

#include "registry_internal.h"

#include <dlfcn.h>

namespace corvana::host {

std::unique_ptr<PluginFile> PluginFile::Load(const std::string& path, std::string* error,
                                             int32_t version, Failure* failure) {
  auto fail = [&](Failure kind, const std::string& reason) -> std::unique_ptr<PluginFile> {
    if (failure != nullptr)
      *failure = kind;
    if (error != nullptr)
      *error = "plug-in " + path + ": " + reason;
    return nullptr;
  };
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return fail(Failure::CannotOpen,
                std::string("cannot be opened: ") + (reason != nullptr ? reason : "unknown error"));
  }
  auto registerClasses = reinterpret_cast<DLLRegisterFn>(dlsym(handle, "DLLRegister"));
  auto unregisterClasses = reinterpret_cast<DLLUnRegisterFn>(dlsym(handle, "DLLUnRegister"));
  if (registerClasses == nullptr || unregisterClasses == nullptr) {
    dlclose(handle);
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
    dlclose(handle);
    return fail(Failure::Refused, "refused interface version " + std::to_string(version) +
                                      " (result " + std::to_string(result) + ")");
  }
  return std::unique_ptr<PluginFile>(
      new PluginFile(path, handle, unregisterClasses, std::move(classes)));
}

PluginFile::PluginFile(std::string path, void* handle, DLLUnRegisterFn unregister,
                       std::vector<ClassId> classes)
    : path_(std::move(path)),
      handle_(handle),
      unregister_(unregister),
      classes_(std::move(classes)) {}

PluginFile::~PluginFile() {
  unregister_();
  dlclose(handle_);
}

}  // namespace corvana::host
