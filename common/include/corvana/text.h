// The host's text conversion for the programs that host plug-ins: text
// handed between host and plug-ins is UTF-16; terminals, files and tag
// formats want UTF-8. Plug-ins convert the other way with UTF8ToTcs
// (corvana/format.h), which shares this conversion's rules.
#pragma once

#include <string>
#include <string_view>

namespace corvana::host {

// `text` as UTF-8, every unit kept (a zero unit too). A surrogate without
// its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace corvana::host
