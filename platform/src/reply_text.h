#pragma once

#include <string_view>

namespace corvana::platform {

// The longest start of text, at most kMaxReplyTextBytes, that ends on a
// whole UTF-8 character.
std::string_view CutReplyText(std::string_view text);

}  // namespace corvana::platform
