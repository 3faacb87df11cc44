// The entry the launcher calls: runs the user interface until it ends.
#include "user_interface.h"

#include <corvana/platform/runtime_directory.h>
#include <corvana/platform/text.h>

#include <cstdio>
#include <type_traits>

namespace {

constexpr std::int32_t kCannotStart = 1;

std::string Printable(const char16_t* text) {
  return text != nullptr ? corvana::platform::Utf16ToUtf8(text) : "(none)";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t Main(const char16_t* applicationName,
                                                                    const char16_t* version,
                                                                    std::int32_t mode,
                                                                    const char16_t* commandLine) {
  static_assert(std::is_same_v<decltype(&Main), corvana::platform::InterfaceEntry>);
  corvana::interface::Report("started " + Printable(applicationName) + " " + Printable(version) +
                             " mode " + std::to_string(mode));
  std::string error;
  const auto server = corvana::platform::WindowServer::Open(
      corvana::platform::DefaultRuntimeDirectoryPath(), error);
  if (server == nullptr) {
    std::fprintf(stderr, "interface: cannot open the main window: %s\n", error.c_str());
    return kCannotStart;
  }
  corvana::interface::UserInterface userInterface(*server);
  return userInterface.Run(commandLine != nullptr ? commandLine : u"");
}
