// The window-class plug-in: places the class EXTW under the host's window
// class. The class adds nothing to its parent, so its nodes are plain windows.
#include <corvana/node.h>

namespace {

constexpr ClassId ExtWindowClass = ClassIdLsbFirst("EXTW");

Result CreateExtWindow(Node*) {
  return ResultOk;
}

constexpr NodeDef kExtWindowClasses[] = {{
    .Size = 0,
    .Class = ExtWindowClass,
    .ParentClass = WindowClass,
    .Priority = 1000,
    .Create = CreateExtWindow,
    .Reserved = 0,
}};

}  // namespace

extern "C" {

Result DLLRegister(int32_t version) {
  return corvana::RegisterClasses(version, kExtWindowClasses);
}

Result DLLUnRegister() {
  return corvana::UnregisterClasses(kExtWindowClasses);
}

}  // extern "C"
