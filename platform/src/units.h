// Helpers both platforms use on UTF-16 buffers.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

namespace corvana::platform {

// Copies source into buffer, cut to buffer.size() - 1 units, and terminates
// it; returns the length copied.
inline std::size_t CopyTerminated(std::u16string_view source, std::span<char16_t> buffer) {
  if (buffer.empty())
    return 0;
  const std::size_t length = std::min(source.size(), buffer.size() - 1);
  std::copy_n(source.begin(), length, buffer.begin());
  buffer[length] = u'\0';
  return length;
}

inline std::optional<std::size_t> FindLast(std::u16string_view text, char16_t unit) {
  const std::size_t position = text.rfind(unit);
  return position == std::u16string_view::npos ? std::nullopt : std::optional(position);
}

}  // namespace corvana::platform
