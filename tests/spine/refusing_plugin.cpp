// A plug-in file that registers its classes and then refuses to load, as one
// that finds something amiss halfway through its registration would. The
// host must take back what it registered.
#include <corvana/node.h>

namespace {

constexpr NodeDef kRefusingClasses[] = {
    {.Size = 0,
     .Class = ClassIdLsbFirst("RFS1"),
     .ParentClass = WindowClass,
     .Priority = 1,
     .Create = nullptr,
     .Reserved = 0},
    {.Size = 0,
     .Class = ClassIdLsbFirst("RFS2"),
     .ParentClass = WindowClass,
     .Priority = 1,
     .Create = nullptr,
     .Reserved = 0},
};

}  // namespace

extern "C" {

Result DLLRegister(int32_t version) {
  const Result registered = corvana::RegisterClasses(version, kRefusingClasses);
  return registered == ResultOk ? ResultInvalidData : registered;
}

Result DLLUnRegister() {
  return corvana::UnregisterClasses(kRefusingClasses);
}

}  // extern "C"
