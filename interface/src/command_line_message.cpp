#include "command_line_message.h"

#include <corvana/platform/text.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvana::interface {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Whether a local X server listens for DISPLAY (":N" or ":N.S"): Qt ends
// the process when it cannot reach the server it is told of, so a display
// left in the environment of a session that ended must count as none. A
// remote display is taken at its word.
bool X11Reachable(const std::string& display) {
  if (display.empty() || display[0] != ':')
    return true;
  const std::string number = display.substr(1, display.find('.') - 1);
  const std::string socket = "/tmp/.X11-unix/X" + number;
  return !number.empty() && ::access(socket.c_str(), F_OK) == 0;
}

// Whether the Wayland compositor's socket named by WAYLAND_DISPLAY exists.
bool WaylandReachable(const std::string& display) {
  if (display.starts_with('/'))
    return ::access(display.c_str(), F_OK) == 0;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && ::access((std::string(runtime) + "/" + display).c_str(), F_OK) == 0;
}

}  // namespace

std::optional<std::u16string> CommandLineOf(platform::Window window, platform::Window mainWindow,
                                            std::uint64_t argument, std::uint32_t tag,
                                            std::span<const std::uint8_t> data) {
  // A command line comes to the main window, naming it as the first parameter.
  if (window != mainWindow || argument != mainWindow || tag != platform::kCommandLineTag)
    return std::nullopt;
  std::u16string units(data.size() / sizeof(char16_t), u'\0');
  std::memcpy(units.data(), data.data(), units.size() * sizeof(char16_t));
  // The count covers the terminator; a sender that left it out still gets
  // its whole line through, and nothing past a terminator is read.
  units.resize(std::u16string_view(units.c_str()).size());
  return units;
}

std::vector<std::string> ArgumentsOf(std::u16string_view commandLine) {
  std::vector<std::string> arguments;
  for (const std::u16string& argument : platform::SplitCommandLine(commandLine))
    arguments.push_back(platform::Utf16ToUtf8(argument));
  return arguments;
}

std::string ReplyText(const Reply& reply) {
  std::string text;
  for (const std::string& line : reply.lines)
    text += line + "\n";
  return text;
}

void PrintReply(const Reply& reply) {
  std::FILE* stream = reply.status == kStatusDone ? stdout : stderr;
  std::fputs(ReplyText(reply).c_str(), stream);
  std::fflush(stream);
}

bool DisplayAvailable() {
  if (Set("QT_QPA_PLATFORM"))
    return true;
  return (Set("WAYLAND_DISPLAY") && WaylandReachable(std::getenv("WAYLAND_DISPLAY"))) ||
         (Set("DISPLAY") && X11Reachable(std::getenv("DISPLAY")));
}

}  // namespace corvana::interface
