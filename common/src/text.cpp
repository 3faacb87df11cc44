// Text conversion between UTF-8 and the host's UTF-16, both ways, and freeing
// for plug-ins.
#include <corvana/format.h>
#include <corvana/text.h>

#include <cstdlib>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr int kSurrogateBits = 10;
constexpr char32_t kSurrogatePayload = (1u << kSurrogateBits) - 1;

bool IsHighSurrogate(char32_t unit) {
  return unit >= kFirstSurrogate && unit < kFirstLowSurrogate;
}
bool IsLowSurrogate(char32_t unit) {
  return unit >= kFirstLowSurrogate && unit <= kLastSurrogate;
}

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

// Appends `value` (no surrogate, at most U+10FFFF) in one to four bytes.
void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
    return;
  }
  // Lead byte marker and the number of continuation bytes per length.
  int continuations;
  unsigned char lead;
  if (value < 0x800) {
    continuations = 1, lead = 0xC0;
  } else if (value < kFirstSupplementary) {
    continuations = 2, lead = 0xE0;
  } else {
    continuations = 3, lead = 0xF0;
  }
  out += static_cast<char>(lead | (value >> (6 * continuations)));
  for (int i = continuations - 1; i >= 0; --i)
    out += static_cast<char>(0x80 | ((value >> (6 * i)) & 0x3F));
}

}  // namespace

namespace corvana::host {

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      const char32_t low = text[++i];
      AppendUtf8(out, kFirstSupplementary + ((unit - kFirstSurrogate) << kSurrogateBits) +
                          (low - kFirstLowSurrogate));
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace corvana::host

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
      destination[written++] = static_cast<tchar_t>(kFirstSurrogate + (offset >> kSurrogateBits));
      destination[written++] =
          static_cast<tchar_t>(kFirstLowSurrogate + (offset & kSurrogatePayload));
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
