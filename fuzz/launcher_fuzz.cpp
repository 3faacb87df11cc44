// The launcher's logic on the in-memory platform, on arbitrary scenes: top-
// level windows with any owner graph (cycles included), a mutex held or not,
// any executable path, modules with or without the entry, and any command
// line. Every run must end with a status a process can end with, a failure
// said in one line, and nothing left open or loaded.
//
// Input: [window count n (0..15)] n × [class: byte (even: the main class)]
// [owner: byte (mod n + 1; 0 none)] [enabled: byte (odd)]
// [flags: bit 0 mutex held elsewhere, bit 1 no command line, bit 2 command line
// as raw UTF-16 units, bits 3-4 which module exists and where, bits 5-6 exports,
// bit 7 the instance refuses command lines with status 2 and a line]
// [path length: byte] [path: UTF-8] [command line: the rest]
#include <corvana/launcher/launcher.h>
#include <corvana/platform/memory_platform.h>
#include <corvana/platform/text.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace {

using corvana::platform::MemoryPlatform;
using corvana::platform::Utf8ToUtf16;

constexpr size_t kMaxWindows = 15;

std::u16string Text(std::span<const uint8_t> bytes) {
  return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvana::fuzz::FuzzInput input(data, size);
  MemoryPlatform platform;

  const size_t windowCount = input.Take<uint8_t>() % (kMaxWindows + 1);
  std::vector<corvana::platform::Window> windows;
  std::vector<size_t> owners;
  for (size_t i = 0; i < windowCount; ++i) {
    const bool mainClass = input.Take<uint8_t>() % 2 == 0;
    owners.push_back(input.Take<uint8_t>() % (windowCount + 1));
    const bool enabled = input.Take<uint8_t>() % 2 == 1;
    windows.push_back(platform.AddWindow(mainClass ? u"Corvana_Win" : u"Dialog",
                                         corvana::platform::kNoWindow, enabled));
  }
  // Owners are set once every window exists, so that any graph can form.
  for (size_t i = 0; i < windowCount; ++i) {
    if (owners[i] != 0)
      platform.SetOwner(windows[i], windows[owners[i] - 1]);
  }

  const auto flags = input.Take<uint8_t>();
  if (flags & 1)
    platform.AddForeignMutex(u"Corvana");
  if (flags & 0x80)
    platform.AnswerCommandLines(2, "unknown word\n");
  const std::u16string path = Text(input.TakeBytes(input.Take<uint8_t>() * 2u));
  platform.SetExecutablePath(path);
  const std::vector<std::u16string> exportSets[] = {
      {u"Main"}, {u"_Main@16"}, {u"Main", u"_Main@16"}, {u"Other"}};
  const auto& exports = exportSets[(flags >> 5) & 3];
  switch ((flags >> 3) & 3) {
    case 0:
      break;
    case 1:
      platform.AddModule(u"interface.plg", exports);
      break;
    default: {
      const size_t separator = path.find_last_of(u'\\');
      const std::u16string folder =
          separator == std::u16string::npos ? u"" : path.substr(0, separator + 1);
      platform.AddModule((folder + u"interface.plg").substr(0, 255), exports);
    }
  }

  std::u16string commandLine;
  const auto rest = input.Rest();
  if (flags & 4) {
    for (size_t i = 0; i + 1 < rest.size(); i += 2) {
      commandLine.push_back(static_cast<char16_t>(rest[i] | rest[i + 1] << 8));
    }
    commandLine.push_back(u'\0');
    commandLine.resize(commandLine.find(u'\0'));
  } else {
    commandLine = Text(rest);
  }

  using corvana::launcher::Outcome;
  const auto ending =
      corvana::launcher::RunLauncher(platform, (flags & 2) ? nullptr : commandLine.c_str());
  // Only the user interface and the instance answer for themselves; the
  // platform says why the meeting place was refused.
  const bool withoutProblemLine = ending.outcome == Outcome::InterfaceRan ||
                                  ending.outcome == Outcome::InstanceActivated ||
                                  ending.outcome == Outcome::CannotMeet || ending.exitStatus == 0;
  if (ending.exitStatus < 0 || ending.exitStatus > 255 ||
      withoutProblemLine != ending.problem.empty() ||
      ending.problem.find('\n') != std::string::npos) {
    std::abort();
  }
  if (platform.OpenHandleCount() != 0 || platform.LoadedModuleCount() != 0) {
    std::abort();
  }
  return 0;
}
