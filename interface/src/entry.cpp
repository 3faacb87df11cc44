// The entry the launcher calls: runs the user interface until it ends.
#include <corvana/platform/runtime_directory.h>
#include <corvana/platform/text.h>
#include <signal.h>

#include <cstdio>
#include <type_traits>

#include "command_line_message.h"
#include "user_interface.h"
#ifdef CORVANA_INTERFACE_QT
#include "qt_interface.h"
#endif

namespace {

constexpr std::int32_t kCannotStart = 1;

// Text may be null, which Utf16ToUtf8 is never handed.
std::string Printable(const char16_t* text) {
  return text != nullptr ? corvana::platform::Utf16ToUtf8(text) : "(none)";
}

}  // namespace

// C linkage and default visibility keep the plain name "Main" findable in the built module. Checks
// that can refuse the start come before the window server is opened.
extern "C" __attribute__((visibility("default"))) std::int32_t Main(const char16_t* applicationName,
                                                                    const char16_t* version,
                                                                    std::int32_t mode,
                                                                    const char16_t* commandLine) {
  // A lookup by name cannot check parameter types, so a signature that drifts from the launcher's
  // stops the build here.
  static_assert(std::is_same_v<decltype(&Main), corvana::platform::InterfaceEntry>);
  namespace interface = corvana::interface;
  // The music goes on when whoever reads the output goes away.
  signal(SIGPIPE, SIG_IGN);
  // A null line counts as empty. The view does not copy, so the caller's text must last until the
  // interface returns.
  const std::u16string_view line = commandLine != nullptr ? commandLine : u"";
  const std::vector<std::string> arguments = interface::ArgumentsOf(line);
  const interface::ParsedCommandLine parsed = interface::ParseCommandLine(arguments);
  // Only a bad word ends the start. Files that cannot be played (status 1) let it go on.
  if (parsed.status == interface::kStatusBadWord) {
    interface::PrintReply({parsed.status, parsed.lines});
    return parsed.status;
  }
  // Comes after the bad-word check, so a command lacking its value has already been answered with
  // status 2. An empty line is not caught here and starts the player.
  if (interface::OnlyControlWords(arguments)) {
    std::fprintf(stderr, "%s\n", interface::kNoPlayerRunning);
    return kCannotStart;
  }
  interface::Report("started " + Printable(applicationName) + " " + Printable(version) + " mode " +
                    std::to_string(mode));
  std::string error;
  const auto server = corvana::platform::WindowServer::Open(
      corvana::platform::DefaultRuntimeDirectoryPath(), error);
  if (server == nullptr) {
    std::fprintf(stderr, "interface: cannot open the main window: %s\n", error.c_str());
    return kCannotStart;
  }
#ifdef CORVANA_INTERFACE_QT
  // The interface gets the raw line, not the requests parsed above; of those results only the
  // headless flag is passed on. The server is owned here and lent by reference, so it outlives the
  // run.
  return interface::RunQtInterface(*server, line,
                                   interface::DisplayAvailable() && !parsed.headless);
#else
  interface::UserInterface userInterface(*server);
  return userInterface.Run(line);
#endif
}
