#include "command_line_message.h"

#include <corvana/platform/text.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvana::interface {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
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
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

}  // namespace corvana::interface
