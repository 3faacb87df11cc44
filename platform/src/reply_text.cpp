#include "reply_text.h"

#include <corvana/platform/platform.h>

namespace corvana::platform {

std::string_view CutReplyText(std::string_view text) {
  if (text.size() <= kMaxReplyTextBytes)
    return text;
  std::size_t length = kMaxReplyTextBytes;
  // Back over continuation bytes (10xxxxxx) to the start of the character
  // the cut would split.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  return text.substr(0, length);
}

}  // namespace corvana::platform
