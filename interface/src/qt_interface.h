// The interface on Qt: the window where there is a display, or only the
// event loop for the headless player; MPRIS on the session bus in both.
#pragma once

#include <corvana/platform/window_server.h>

#include <string_view>

namespace corvana::interface {

// Runs until a command line asks to quit, the window is closed, or SIGTERM
// or SIGINT arrives. Returns 0, or 1 when it cannot start.
int RunQtInterface(platform::WindowServer& server, std::u16string_view commandLine,
                   bool withWindow);

}  // namespace corvana::interface
