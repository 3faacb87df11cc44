// Between the registry and the plug-in loader.
#pragma once

#include <corvana/node.h>

#include <vector>

namespace corvana::host::internal {

// While alive, every class that the calling thread registers successfully is
// appended to `classes`, so that a loader knows what a plug-in file added.
class RegisteringScope {
 public:
  explicit RegisteringScope(std::vector<ClassId>* classes);
  ~RegisteringScope();
  RegisteringScope(const RegisteringScope&) = delete;
  RegisteringScope& operator=(const RegisteringScope&) = delete;

 private:
  std::vector<ClassId>* previous_;
};

}  // namespace corvana::host::internal
