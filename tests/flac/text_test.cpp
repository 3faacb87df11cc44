// Conversion between UTF-8 tag texts and the host's UTF-16 text.
#include <corvana/format.h>
#include <corvana/text.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs each source through a buffer filled with '#', which shows both a missing terminator and a
// write too far.
TEST(Utf8ToTcs, ConvertsWholeCharactersAndAlwaysTerminates) {
  struct Case {
    const char* name;
    const char* source;
    int32_t capacity;
    std::u16string expected;
  };
  // The capacity counts UTF-16 units with the terminator, so 4 leaves room for "abc". A character
  // beyond U+FFFF needs two units: after "ab" it takes a capacity of 5, and with 4 it is left out
  // whole. Invalid input gives one U+FFFD per byte, so the cut sequence E2 82 becomes two. Some
  // literals are split in two because a hex escape would swallow a following A or b as another
  // digit.
  const Case cases[] = {
      {"ascii", "TITLE=abc", 256, u"TITLE=abc"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", 256,
       u"\u00E9\u20AC\U0001F3B5"},
      {"empty", "", 256, u""},
      {"null source", nullptr, 256, u""},
      {"cut to the capacity", "abcdef", 4, u"abc"},
      {"room for the terminator only", "abc", 1, u""},
      {"a pair is not split", "ab\xF0\x9F\x8E\xB5", 4, u"ab"},
      {"a pair just fits", "ab\xF0\x9F\x8E\xB5", 5, u"ab\U0001F3B5"},
      {"stray continuation byte", "a\x80z", 256, u"a\uFFFDz"},
      {"sequence cut by the end", "a\xE2\x82", 256, u"a\uFFFD\uFFFD"},
      {"sequence cut by another lead",
       "\xE2\x82"
       "A",
       256, u"\uFFFD\uFFFDA"},
      {"overlong form", "\xC0\xAF", 256, u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", 256, u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 256, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead byte",
       "\xFF"
       "b",
       256, u"\uFFFDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Longer than the largest capacity, 256, so the unit just past it can be checked.
    std::u16string buffer(300, u'#');
    UTF8ToTcs(buffer.data(), c.capacity, c.source);
    // c_str() reads up to the first zero unit; without a terminator the '#' filling would follow
    // the text.
    EXPECT_EQ(std::u16string(buffer.c_str()), c.expected);
    // Nothing written past the capacity.
    EXPECT_EQ(buffer[static_cast<size_t>(c.capacity)], u'#');
  }
}

TEST(Utf8ToTcs, ACapacityOfZeroWritesNothing) {
  char16_t unit = u'#';
  // With no room at all, not even the terminator is written.
  UTF8ToTcs(&unit, 0, "abc");
  EXPECT_EQ(unit, u'#');
  // A null destination is accepted whatever the capacity says; the check is that the call returns.
  UTF8ToTcs(nullptr, 10, "abc");
}

TEST(Utf16ToUtf8, EncodesEveryLengthAndReplacesLoneSurrogates) {
  using corvana::host::Utf16ToUtf8;
  struct Case {
    const char* name;
    std::u16string source;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"ascii", u"TITLE=abc", "TITLE=abc"},
      {"last one-byte", u"\u007F", "\x7F"},
      {"first two-byte", u"\u0080", "\xC2\x80"},
      {"two-byte", u"\u00E9", "\xC3\xA9"},
      {"last two-byte", u"\u07FF", "\xDF\xBF"},
      {"first three-byte", u"\u0800", "\xE0\xA0\x80"},
      {"three-byte", u"\u20AC", "\xE2\x82\xAC"},
      {"last three-byte", u"\uFFFF", "\xEF\xBF\xBF"},
      {"first four-byte", u"\U00010000", "\xF0\x90\x80\x80"},
      {"four-byte", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
      {"last four-byte", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"a zero unit is kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"lone high surrogate at the end", u"a\xD800", "a\xEF\xBF\xBD"},
      {"lone high surrogate before text", u"\xD83Cz", "\xEF\xBF\xBDz"},
      {"lone low surrogate", u"\xDF35z", "\xEF\xBF\xBDz"},
      {"pair in the wrong order", u"\xDF35\xD83C", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs, then a low", u"\xD83C\xD83C\xDFB5", "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.source), c.expected);
  }
}

// Valid text comes back unchanged through both conversions.
TEST(Utf16ToUtf8, ReversesUtf8ToTcs) {
  // Only valid texts can make the round trip, since invalid bytes come out of the first conversion
  // as U+FFFD.
  for (const char* text : {"ARTIST=Zo\xC3\xAB", "\xE6\x97\xA5\xE6\x9C\xAC",
                           "\xF0\x9F\x8E\xB5 \xE2\x82\xAC \xC3\xA9 a"}) {
    SCOPED_TRACE(text);
    std::u16string buffer(256, u'#');
    UTF8ToTcs(buffer.data(), 256, text);
    EXPECT_EQ(corvana::host::Utf16ToUtf8(buffer.c_str()), text);
  }
}

TEST(FreeWin32, AcceptsNullAndAllocatorMemory) {
  free_win32(nullptr);
  // The memory comes from malloc, so free_win32 has to release it the way free does.
  free_win32(std::malloc(16));  // the leak checker of the sanitizer build watches this
}

}  // namespace
