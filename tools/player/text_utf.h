// UTF-16 text from the host, as UTF-8 for a terminal.
#pragma once

#include <string>

namespace corvana::player {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace corvana::player
