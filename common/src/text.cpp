// Text conversion and freeing for plug-ins.
#include <corvana/format.h>

#include <cstdlib>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes one character at `text` and advances past it. A malformed sequence
// (stray continuation byte, cut sequence, overlong form, surrogate, value
// past U+10FFFF) yields U+FFFD and advances by one byte, so that a zero byte
// inside a cut sequence still ends the text.
char32_t DecodeOne(const unsigned char*& text) {
  const unsigned char lead = *text++;
  if (lead < 0x80)
    return lead;
  int length;
  char32_t value;
  char32_t smallest;  // below this the form is overlong
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = kFirstSupplementary;
  } else {
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    if (!IsContinuation(text[i - 1]))
      return kReplacement;
    value = value << 6 | (text[i - 1] & 0x3F);
  }
  if (value < smallest || value > kMaxCodePoint ||
      (value >= kFirstSurrogate && value <= kLastSurrogate)) {
    return kReplacement;
  }
  text += length - 1;
  return value;
}

}  // namespace

extern "C" {

void UTF8ToTcs(tchar_t* destination, int32_t capacity, const char* source) {
  if (destination == nullptr || capacity <= 0)
    return;
  int32_t written = 0;
  const auto* text = reinterpret_cast<const unsigned char*>(source != nullptr ? source : "");
  // One unit stays free for the terminator.
  while (*text != 0) {
    const char32_t value = DecodeOne(text);
    const int32_t units = value >= kFirstSupplementary ? 2 : 1;
    if (written + units > capacity - 1)
      break;
    if (units == 2) {
      const char32_t offset = value - kFirstSupplementary;
      destination[written++] = static_cast<tchar_t>(kFirstSurrogate + (offset >> 10));
      destination[written++] = static_cast<tchar_t>(0xDC00 + (offset & 0x3FF));
    } else {
      destination[written++] = static_cast<tchar_t>(value);
    }
  }
  destination[written] = 0;
}

void free_win32(void* memory) {
  std::free(memory);
}

}  // extern "C"
