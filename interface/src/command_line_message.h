// What later starts send the main window: a command line in a copy-data
// message, answered with a status and lines.
#pragma once

#include <corvana/platform/platform.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player_control.h"

namespace corvana::interface {

inline constexpr char16_t kMainWindowClass[] = u"Corvana_Win";
inline constexpr char16_t kDialogClass[] = u"Corvana_Dialog";

// The command line a copy-data message carries to `mainWindow`, or nothing
// when the message is not one (another window, argument or tag).
std::optional<std::u16string> CommandLineOf(platform::Window window, platform::Window mainWindow,
                                            std::uint64_t argument, std::uint32_t tag,
                                            std::span<const std::uint8_t> data);

// The arguments of a command line, as UTF-8.
std::vector<std::string> ArgumentsOf(std::u16string_view commandLine);

// The reply's lines, each ended by a line feed.
std::string ReplyText(const Reply& reply);

// Prints a reply to the start that made it: on standard output when it is
// done (a status, say), else on standard error.
void PrintReply(const Reply& reply);

// What a first start that holds only control words says: there is no
// player for them to steer.
inline constexpr char kNoPlayerRunning[] =
    "corvana: no player is running; start one with a file to play";

// Whether the interface shows a window: a display is there (or a platform
// is named for Qt) and --headless was not given.
bool DisplayAvailable();

}  // namespace corvana::interface
