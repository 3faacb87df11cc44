// The launcher's own UTF-8/UTF-16 converter: it is a separate component from the host's library.
#include <corvana/platform/text.h>

#include <cstdint>

namespace corvana::platform {
namespace {

// Equal to kLowSurrogateFirst, so a byte that is not valid UTF-8 becomes a lone low surrogate,
// 0xDC80 to 0xDCFF. Well-formed UTF-8 never decodes to a lone surrogate, which lets Utf16ToUtf8
// tell such a unit apart and restore the byte.
constexpr char16_t kEscapedByteBase = 0xDC00;  // + a byte 0x80..0xFF
constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kLowSurrogateLast = 0xDFFF;

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}
bool IsHighSurrogate(char16_t unit) {
  return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast;
}

// The code point of the well-formed UTF-8 sequence at the start of text and its
// length in bytes, or length 0 if the sequence is not well-formed (overlong,
// a surrogate, above U+10FFFF, cut short).
struct Decoded {
  char32_t codePoint;
  std::size_t length;
};
// The text must not be empty. The lead byte gives the length and the first bits, and each further
// byte adds six: E2 82 AC starts with 0x2, becomes 0x82 and ends as 0x20AC.
Decoded DecodeOne(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80)
    return {lead, 1};
  std::size_t length;
  char32_t codePoint;
  // The second byte's range is narrowed for four lead bytes: E0 and F0 raise the minimum to shut
  // out overlong forms, ED lowers the maximum to shut out surrogates, and F4 lowers it to stop at
  // U+10FFFF.
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0)
      secondMin = 0xA0;
    if (lead == 0xED)
      secondMax = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0)
      secondMin = 0x90;
    if (lead == 0xF4)
      secondMax = 0x8F;
  } else {
    return {0, 0};
  }
  if (text.size() < length)
    return {0, 0};
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < secondMin || second > secondMax)
    return {0, 0};
  for (std::size_t index = 1; index < length; ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (!IsContinuation(byte))
      return {0, 0};
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  return {codePoint, length};
}

// Expects no surrogate code point, as it would encode one without complaint; Utf16ToUtf8 replaces
// those first. U+00E9 gives C3 A9.
void AppendUtf8(std::string& out, char32_t codePoint) {
  auto put = [&out](unsigned value) { out.push_back(static_cast<char>(value)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

bool IsBlank(char16_t unit) {
  return unit == u' ' || unit == u'\t';
}

bool NeedsQuotes(std::u16string_view argument) {
  // An empty argument needs quotes or it would vanish between the spaces. The blanks listed here
  // must match IsBlank, which is where SplitCommandLine parts arguments.
  return argument.empty() || argument.find_first_of(u" \t\"") != std::u16string_view::npos;
}

// Backslashes are literal except in a run that ends at a double quote, where
// each pair stands for one backslash and an odd one escapes the quote.
void AppendQuoted(std::u16string& out, std::u16string_view argument) {
  out.push_back(u'"');
  std::size_t backslashes = 0;
  for (char16_t unit : argument) {
    if (unit == u'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote is written as three, two for itself and one for the quote.
    // Before any other unit the run stays as it is.
    out.append(unit == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
    out.push_back(unit);
    backslashes = 0;
  }
  // A run at the end meets the closing quote, so it is doubled to keep that quote from being
  // escaped.
  out.append(2 * backslashes, u'\\');
  out.push_back(u'"');
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a four-byte sequence gives two units, and each shorter sequence or bad
  // byte gives one.
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded decoded = DecodeOne(text);
    if (decoded.length == 0) {
      // Only one byte is consumed before decoding resumes, so E2 82 41 gives 0xDCE2, 0xDC82 and
      // then a plain A.
      out.push_back(static_cast<char16_t>(kEscapedByteBase + static_cast<unsigned char>(text[0])));
      text.remove_prefix(1);
      continue;
    }
    if (decoded.codePoint >= 0x10000) {
      // For U+1F600 the offset is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
      // 0x200, give 0xDE00.
      const char32_t offset = decoded.codePoint - 0x10000;
      out.push_back(static_cast<char16_t>(kHighSurrogateFirst + (offset >> 10)));
      out.push_back(static_cast<char16_t>(kLowSurrogateFirst + (offset & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(decoded.codePoint));
    }
    text.remove_prefix(decoded.length);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char16_t unit = text[index];
    // Pairs must be tested before escaped bytes, as the low half may fall in the same range:
    // U+10080 is 0xD800 0xDC80.
    if (IsHighSurrogate(unit) && index + 1 < text.size() && IsLowSurrogate(text[index + 1])) {
      const char32_t high = unit - kHighSurrogateFirst;
      const char32_t low = text[++index] - kLowSurrogateFirst;
      AppendUtf8(out, 0x10000 + ((high << 10) | low));
    } else if (unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF) {
      out.push_back(static_cast<char>(unit - kEscapedByteBase));
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string JoinCommandLine(std::span<const char* const> arguments) {
  std::u16string commandLine;
  for (const char* argument : arguments) {
    // An empty line can only mean the first argument, since even an empty argument adds a pair of
    // quotes.
    if (!commandLine.empty())
      commandLine.push_back(u' ');
    const std::u16string converted = Utf8ToUtf16(argument);
    if (NeedsQuotes(converted))
      AppendQuoted(commandLine, converted);
    else
      commandLine += converted;
  }
  return commandLine;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine) {
  std::vector<std::u16string> arguments;
  std::size_t index = 0;
  const std::size_t end = commandLine.size();
  for (;;) {
    while (index < end && IsBlank(commandLine[index]))
      ++index;
    if (index == end)
      return arguments;
    std::u16string argument;
    bool quoted = false;
    // A blank ends the argument only outside quotes, and a quote left open runs to the end of the
    // line. A bare pair of quotes still enters this loop, so it yields an empty argument.
    while (index < end && (quoted || !IsBlank(commandLine[index]))) {
      const char16_t unit = commandLine[index];
      if (unit == u'\\') {
        std::size_t backslashes = 0;
        for (; index < end && commandLine[index] == u'\\'; ++index)
          ++backslashes;
        const bool beforeQuote = index < end && commandLine[index] == u'"';
        // Three backslashes and a quote give one backslash and a literal quote. Two give one
        // backslash and leave the quote for the next turn, where it opens or closes quoting.
        argument.append(beforeQuote ? backslashes / 2 : backslashes, u'\\');
        if (beforeQuote && backslashes % 2 == 1) {
          argument.push_back(u'"');
          ++index;
        }
      } else if (unit == u'"') {
        quoted = !quoted;
        ++index;
      } else {
        argument.push_back(unit);
        ++index;
      }
    }
    arguments.push_back(std::move(argument));
  }
}

}  // namespace corvana::platform
