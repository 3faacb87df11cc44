// The launcher program on Linux: the arguments become one command line, the
// way the device hands a program its command line.
#include <corvana/launcher/launcher.h>
#include <corvana/platform/linux_platform.h>
#include <corvana/platform/text.h>

#include <span>
#include <string>

int main(int argc, char** argv) {
  const std::span<const char* const> arguments =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
  const std::u16string commandLine = corvana::platform::JoinCommandLine(arguments);
  corvana::platform::LinuxPlatform platform;
  return corvana::launcher::RunLauncher(platform, commandLine.c_str());
}
