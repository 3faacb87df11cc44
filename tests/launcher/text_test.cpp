// The launcher's command line on Linux: arguments to one UTF-16 line and back,
// and UTF-8 <-> UTF-16 without losing bytes that are not UTF-8.
#include <corvana/platform/text.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using corvana::platform::JoinCommandLine;
using corvana::platform::SplitCommandLine;
using corvana::platform::Utf16ToUtf8;
using corvana::platform::Utf8ToUtf16;

struct JoinCase {
  std::vector<const char*> arguments;
  std::u16string commandLine;
};

// Only arguments that are empty or hold blanks or quotes get quoted. Backslashes count only before
// a quote: a\b stays as it is, one before an inner quote becomes three and the quote, and one at
// the end of a quoted argument is doubled so that it does not escape the closing quote.
const JoinCase kJoinCases[] = {
    {{}, u""},
    {{"a", "b"}, u"a b"},
    {{"a", "b", "c d"}, uR"(a b "c d")"},
    {{""}, uR"("")"},
    {{"x", "", "y"}, uR"(x "" y)"},
    {{"tab\there"}, u"\"tab\there\""},
    {{R"(say "hi")"}, uR"("say \"hi\"")"},
    {{R"(a\b)"}, uR"(a\b)"},
    {{R"(C:\dir with space\)"}, uR"("C:\dir with space\\")"},
    {{R"(back\"quote)"}, uR"("back\\\"quote")"},
    {{"\xC3\xA9t\xC3\xA9", "\xF0\x9D\x84\x9E"}, u"\u00e9t\u00e9 \U0001D11E"},
    {{"bad\xFF"}, u"bad\xDCFF"},
};

TEST(CommandLine, JoinsArgumentsAndSplitsThemBack) {
  for (const JoinCase& joinCase : kJoinCases) {
    const std::u16string joined = JoinCommandLine(joinCase.arguments);
    EXPECT_EQ(joined, joinCase.commandLine) << Utf16ToUtf8(joinCase.commandLine);
    std::vector<std::string> split;
    // Going back to UTF-8 lets the result be compared byte for byte with the arguments, including
    // the lone byte 0xFF, which travels as 0xDCFF.
    for (const std::u16string& argument : SplitCommandLine(joined))
      split.push_back(Utf16ToUtf8(argument));
    EXPECT_EQ(split, std::vector<std::string>(joinCase.arguments.begin(), joinCase.arguments.end()))
        << Utf16ToUtf8(joined);
  }
}

struct SplitCase {
  std::u16string commandLine;
  std::vector<std::u16string> arguments;
};

TEST(CommandLine, SplitsLinesWrittenByHand) {
  // Quotes may open in the middle of a word, and an unterminated one runs to the end of the line.
  // Before a quote, four backslashes give two and the quote still opens; three give one and a
  // literal quote.
  const SplitCase cases[] = {
      {u"   ", {}},
      {u"  a \t b  ", {u"a", u"b"}},
      {uR"(a"b c"d)", {u"ab cd"}},
      {uR"("unterminated quote)", {u"unterminated quote"}},
      {uR"(\\\\"x y")", {uR"(\\x y)"}},
      {uR"(\\\"x)", {uR"(\"x)"}},
  };
  for (const SplitCase& splitCase : cases)
    EXPECT_EQ(SplitCommandLine(splitCase.commandLine), splitCase.arguments)
        << Utf16ToUtf8(splitCase.commandLine);
}

struct ConversionCase {
  std::string utf8;
  std::u16string utf16;
};

// Each byte that is not part of valid UTF-8 becomes the unit 0xDC00 plus the byte, so 0x80 becomes
// 0xDC80 and returns as the same byte.
TEST(TextConversion, KeepsEveryByteThroughUtf16) {
  const ConversionCase cases[] = {
      {"plain", u"plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", u"\u00e9\u20ac\U0001F3B5"},
      {"\xFF", u"\xDCFF"},
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // overlong '/'
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
      {"\xE2\x82", u"\xDCE2\xDC82"},                      // cut short
      {"a\x80z", u"a\xDC80z"},
  };
  for (const ConversionCase& conversion : cases) {
    EXPECT_EQ(Utf8ToUtf16(conversion.utf8), conversion.utf16);
    EXPECT_EQ(Utf16ToUtf8(conversion.utf16), conversion.utf8);
  }
}

TEST(TextConversion, ReplacesLoneSurrogatesThatCarryNoByte) {
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");
  // 0xDC00 would stand for byte 0, which is valid UTF-8 and never needs carrying, so it turns into
  // the replacement character.
  EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
}

}  // namespace
