// The launcher program on Windows: a windowed program that takes the command
// line as the system hands it over, unchanged.
#include <corvana/launcher/launcher.h>
#include <corvana/platform/win32_platform.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The running instance's reply goes where its status says, as on Linux:
// standard output when it is done, else standard error. A windowed program
// has them when its starter redirected them.
void PrintAnswer(const std::string& answer, int exitStatus) {
  if (answer.empty())
    return;
  std::FILE* stream = exitStatus == corvana::launcher::kExitSuccess ? stdout : stderr;
  std::fwrite(answer.data(), 1, answer.size(), stream);
  if (answer.back() != '\n')
    std::fputc('\n', stream);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR commandLine,
                    int /*show*/) {
  corvana::platform::Win32Platform platform;
  const corvana::launcher::Ending ending =
      corvana::launcher::RunLauncher(platform, reinterpret_cast<const char16_t*>(commandLine));
  PrintAnswer(ending.answer, ending.exitStatus);
  if (!ending.problem.empty())
    std::fprintf(stderr, "corvana: %s\n", ending.problem.c_str());
  return ending.exitStatus;
}
