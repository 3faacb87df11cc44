// Conversion of UTF-8 tag texts into the host's UTF-16 text.
#include <corvana/format.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8ToTcs, ConvertsWholeCharactersAndAlwaysTerminates) {
  struct Case {
    const char* name;
    const char* source;
    int32_t capacity;
    std::u16string expected;
  };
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
    std::u16string buffer(300, u'#');
    UTF8ToTcs(buffer.data(), c.capacity, c.source);
    EXPECT_EQ(std::u16string(buffer.c_str()), c.expected);
    // Nothing written past the capacity.
    EXPECT_EQ(buffer[static_cast<size_t>(c.capacity)], u'#');
  }
}

TEST(Utf8ToTcs, ACapacityOfZeroWritesNothing) {
  char16_t unit = u'#';
  UTF8ToTcs(&unit, 0, "abc");
  EXPECT_EQ(unit, u'#');
  UTF8ToTcs(nullptr, 10, "abc");
}

TEST(FreeWin32, AcceptsNullAndAllocatorMemory) {
  free_win32(nullptr);
  free_win32(std::malloc(16));  // the leak checker of the sanitizer build watches this
}

}  // namespace
