// srd.plg's entry points called directly: DLLUnRegister passes back what its
// last unregistration gave.
#include <corvana/dynamic_library.h>
#include <corvana/node.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SrdEntryPoints, UnregisterPassesBackTheLastUnregistrationsResult) {
  std::string error;
  auto file = corvana::DynamicLibrary::Open(CORVANA_BIN_DIR "/srd.plg", &error);
  ASSERT_TRUE(file) << error;
  auto registerClasses = reinterpret_cast<DLLRegisterFn>(file.Symbol("DLLRegister"));
  auto unregisterClasses = reinterpret_cast<DLLUnRegisterFn>(file.Symbol("DLLUnRegister"));
  ASSERT_NE(registerClasses, nullptr);
  ASSERT_NE(unregisterClasses, nullptr);

  ASSERT_EQ(registerClasses(PluginInterfaceVersion), ResultOk);
  // SRD_ already gone: its unregistration fails, A52_'s, the last, succeeds.
  ASSERT_EQ(NodeUnRegisterClass(ClassIdLsbFirst("SRD_")), ResultOk);
  EXPECT_EQ(unregisterClasses(), ResultOk);
  // Both gone: the last unregistration fails too.
  EXPECT_EQ(unregisterClasses(), ResultInvalidData);
}

}  // namespace
