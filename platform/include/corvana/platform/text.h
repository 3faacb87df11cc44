// Text between Linux (UTF-8 bytes, argument vectors) and the launcher and user
// interface (UTF-16, one command line).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvana::platform {

// Bytes that are not valid UTF-8 (file names may hold any byte) become the
// lone surrogates U+DC80..U+DCFF, one per byte, so Utf16ToUtf8 gives them back
// unchanged instead of losing them.
std::u16string Utf8ToUtf16(std::string_view text);
// The inverse of Utf8ToUtf16. Any other lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// One command line from the arguments after the program name: joined with
// spaces, an argument that is empty or holds white space or a double quote
// quoted so that SplitCommandLine gives it back. Empty without arguments.
std::u16string JoinCommandLine(std::span<const char* const> arguments);
// The arguments of a command line, split and unquoted the usual Windows way.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

}  // namespace corvana::platform
