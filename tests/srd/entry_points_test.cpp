// srd.plg's entry points called directly: DLLUnRegister passes back what its
// last unregistration gave.
#include <corvana/node.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(SrdEntryPoints, UnregisterPassesBackTheLastUnregistrationsResult) {
  void* file = dlopen(CORVANA_BIN_DIR "/srd.plg", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(file, nullptr) << dlerror();
  auto registerClasses = reinterpret_cast<DLLRegisterFn>(dlsym(file, "DLLRegister"));
  auto unregisterClasses = reinterpret_cast<DLLUnRegisterFn>(dlsym(file, "DLLUnRegister"));
  ASSERT_NE(registerClasses, nullptr);
  ASSERT_NE(unregisterClasses, nullptr);

  ASSERT_EQ(registerClasses(PluginInterfaceVersion), ResultOk);
  // SRD_ already gone: its unregistration fails, A52_'s, the last, succeeds.
  ASSERT_EQ(NodeUnRegisterClass(ClassIdLsbFirst("SRD_")), ResultOk);
  EXPECT_EQ(unregisterClasses(), ResultOk);
  // Both gone: the last unregistration fails too.
  EXPECT_EQ(unregisterClasses(), ResultInvalidData);
  dlclose(file);
}

}  // namespace
