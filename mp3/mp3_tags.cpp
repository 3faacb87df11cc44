/*
 * Finds the tags at the end of an MP3 and turns tag fields into "NAME=value" comments.
 * FindTrailingTags works backwards from the end: it looks for an ID3v1 record first, then for an
 * APEv2 tag ending where that record starts, so that the caller learns where the tags begin. APEv2
 * items are only checked for consistency and never become comments. CommentsOf fills one
 * CommentList from ID3v2 and then from ID3v1; since the list keeps the first value given for a
 * name, that order makes ID3v2 win and ID3v1 fill the gaps.
 */
#include "mp3_tags.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace corvana::mp3 {
namespace {

// Has the value of C's SEEK_SET, so positions passed with it count from the start of the input.
constexpr int32_t kOriginStart = 0;

// Spelled as single characters so that the array has no closing zero, which StartsWith would
// otherwise compare too.
constexpr char kId3v1Magic[] = {'T', 'A', 'G'};

// APEv2: a 32-byte footer (and, when its flags say so, a header of the same
// shape before the items) that starts with "APETAGEX"; little-endian fields.
constexpr int32_t kApeFrameBytes = 32;
constexpr char kApeMagic[] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
// Offsets within the 32-byte frame; the header and the footer share them.
constexpr size_t kApeSizeAt = 12;  // items and footer, without the header
constexpr size_t kApeCountAt = 16;
constexpr size_t kApeFlagsAt = 20;
constexpr uint32_t kApeHasHeader = 0x80000000u;
// The key follows these bytes, ended by a zero, and then the value.
constexpr size_t kApeItemHeadBytes = 8;  // value size, flags
// Larger tags are not read: what a footer claims is checked item by item.
constexpr uint32_t kApeMaxBytes = 16u << 20;
constexpr size_t kApeMinKeyChars = 2;
constexpr size_t kApeMaxKeyChars = 255;

// The genres ID3v1 numbers, also referred to by number from ID3v2.
constexpr std::string_view kGenres[] = {"Blues",
                                        "Classic Rock",
                                        "Country",
                                        "Dance",
                                        "Disco",
                                        "Funk",
                                        "Grunge",
                                        "Hip-Hop",
                                        "Jazz",
                                        "Metal",
                                        "New Age",
                                        "Oldies",
                                        "Other",
                                        "Pop",
                                        "R&B",
                                        "Rap",
                                        "Reggae",
                                        "Rock",
                                        "Techno",
                                        "Industrial",
                                        "Alternative",
                                        "Ska",
                                        "Death Metal",
                                        "Pranks",
                                        "Soundtrack",
                                        "Euro-Techno",
                                        "Ambient",
                                        "Trip-Hop",
                                        "Vocal",
                                        "Jazz+Funk",
                                        "Fusion",
                                        "Trance",
                                        "Classical",
                                        "Instrumental",
                                        "Acid",
                                        "House",
                                        "Game",
                                        "Sound Clip",
                                        "Gospel",
                                        "Noise",
                                        "AlternRock",
                                        "Bass",
                                        "Soul",
                                        "Punk",
                                        "Space",
                                        "Meditative",
                                        "Instrumental Pop",
                                        "Instrumental Rock",
                                        "Ethnic",
                                        "Gothic",
                                        "Darkwave",
                                        "Techno-Industrial",
                                        "Electronic",
                                        "Pop-Folk",
                                        "Eurodance",
                                        "Dream",
                                        "Southern Rock",
                                        "Comedy",
                                        "Cult",
                                        "Gangsta",
                                        "Top 40",
                                        "Christian Rap",
                                        "Pop/Funk",
                                        "Jungle",
                                        "Native American",
                                        "Cabaret",
                                        "New Wave",
                                        "Psychadelic",
                                        "Rave",
                                        "Showtunes",
                                        "Trailer",
                                        "Lo-Fi",
                                        "Tribal",
                                        "Acid Punk",
                                        "Acid Jazz",
                                        "Polka",
                                        "Retro",
                                        "Musical",
                                        "Rock & Roll",
                                        "Hard Rock"};
// A genre's number is its index here, so a lost or extra entry would shift the names after it. The
// count catches that, but not two entries swapped.
static_assert(std::size(kGenres) == 80);

// N is taken from the array, so the caller must have at least N readable bytes.
template <size_t N>
bool StartsWith(const uint8_t* bytes, const char (&magic)[N]) {
  return std::memcmp(bytes, magic, N) == 0;
}

// Each byte is widened before its shift: a plain uint8_t would become a signed int, and a top byte
// of 0x80 or more would run into the sign bit. The bytes 2C 01 00 00 give 0x12C, which is 300.
uint32_t LittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// Reads exactly `count` bytes from an absolute position. Seeks take 32-bit positions, so a
// position outside that range is refused before the cast could change it. A short read counts as
// failure, so callers never parse a partly filled buffer.
bool ReadAt(InputReader& input, int64_t position, uint8_t* destination, int32_t count) {
  if (position < 0 || position > INT32_MAX ||
      input.SeekInput(&input, static_cast<int32_t>(position), kOriginStart) < 0)
    return false;
  return input.ReadInput(&input, destination, count) == count;
}

// True when `count` APEv2 items fill `items` exactly.
bool ItemsFill(const std::vector<uint8_t>& items, uint32_t count) {
  size_t at = 0;
  // A large false count cannot keep this loop running: an item takes at least 11 bytes (8 of head,
  // 2 of key, 1 zero), so the buffer runs out first.
  for (uint32_t item = 0; item < count; ++item) {
    if (items.size() - at < kApeItemHeadBytes)
      return false;
    const uint32_t valueBytes = LittleEndian32(items.data() + at);
    at += kApeItemHeadBytes;
    // The search stops at the end of the buffer, so a key without its closing zero is found out
    // below instead of being read past.
    const auto keyEnd = std::find(items.begin() + static_cast<std::ptrdiff_t>(at), items.end(), 0);
    const auto keyChars = static_cast<size_t>(keyEnd - items.begin()) - at;
    if (keyEnd == items.end() || keyChars < kApeMinKeyChars || keyChars > kApeMaxKeyChars)
      return false;
    for (size_t i = at; i < at + keyChars; ++i) {
      if (items[i] < 0x20 || items[i] > 0x7E)
        return false;
    }
    at += keyChars + 1;
    // Compares with the bytes left rather than adding to `at`, so the sum cannot overflow however
    // large the claimed value is.
    if (items.size() - at < valueBytes)
      return false;
    at += valueBytes;
  }
  // Bytes left over mean that the count and the size disagree, so the tag is refused.
  return at == items.size();
}

// Where an APEv2 tag that ends at `end` begins, or -1 when none ends there.
int64_t ApeTagStart(InputReader& input, int32_t end) {
  uint8_t footer[kApeFrameBytes];
  if (end < kApeFrameBytes || !ReadAt(input, end - kApeFrameBytes, footer, kApeFrameBytes) ||
      !StartsWith(footer, kApeMagic)) {
    return -1;
  }
  const uint32_t sizeBytes = LittleEndian32(footer + kApeSizeAt);
  const uint32_t count = LittleEndian32(footer + kApeCountAt);
  const bool hasHeader = (LittleEndian32(footer + kApeFlagsAt) & kApeHasHeader) != 0;
  // The lower bound keeps the subtraction that sizes the item buffer from wrapping; the upper one
  // limits how much is allocated and read.
  if (sizeBytes < kApeFrameBytes || sizeBytes > kApeMaxBytes)
    return -1;
  // Widened to 64 bits so that a size larger than `end` gives a negative start, which is refused
  // below, rather than a wrapped one.
  const int64_t itemsStart = int64_t{end} - sizeBytes;
  const int64_t start = itemsStart - (hasHeader ? kApeFrameBytes : 0);
  if (start < 0)
    return -1;
  if (hasHeader) {
    uint8_t header[kApeFrameBytes];
    if (!ReadAt(input, start, header, kApeFrameBytes) || !StartsWith(header, kApeMagic) ||
        LittleEndian32(header + kApeSizeAt) != sizeBytes ||
        LittleEndian32(header + kApeCountAt) != count)
      return -1;
  }
  std::vector<uint8_t> items(sizeBytes - kApeFrameBytes);
  if (!ReadAt(input, itemsStart, items.data(), static_cast<int32_t>(items.size())) ||
      !ItemsFill(items, count))
    return -1;
  return start;
}

// Changes a to z only, whatever the locale. The bytes of multi-byte UTF-8 characters are all 0x80
// or more, so they pass through intact.
std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The first of the texts an ID3v2 field may hold, each ended by a zero.
std::string_view FirstText(const mpg123_string& text) {
  if (text.p == nullptr || text.fill == 0)
    return {};
  return {text.p, strnlen(text.p, text.fill)};
}

// An unknown number gives an empty name, which GenreText answers with the original text and
// CommentList::Add drops.
std::string_view GenreName(size_t number) {
  return number < std::size(kGenres) ? kGenres[number] : std::string_view{};
}

// ID3v2.3 refers to ID3v1's genres by number: "(17)", "17", or "(17)" before
// a refinement, which is then the name to show.
std::string GenreText(std::string_view genre) {
  const bool parenthesised = genre.starts_with('(');
  const size_t digitsStart = parenthesised ? 1 : 0;
  const size_t digitsEnd = genre.find_first_not_of("0123456789", digitsStart);
  const size_t digits =
      (digitsEnd == std::string_view::npos ? genre.size() : digitsEnd) - digitsStart;
  // Three digits at most keep std::stoi within range, so it cannot throw; "1990" stays as text.
  if (digits == 0 || digits > 3)
    return std::string(genre);
  const size_t number =
      static_cast<size_t>(std::stoi(std::string(genre.substr(digitsStart, digits))));
  std::string_view rest = genre.substr(digitsStart + digits);
  if (parenthesised) {
    if (!rest.starts_with(')'))
      return std::string(genre);
    rest.remove_prefix(1);
    if (!rest.empty())
      return std::string(rest);
  } else if (!rest.empty()) {
    return std::string(genre);
  }
  const std::string_view name = GenreName(number);
  return name.empty() ? std::string(genre) : std::string(name);
}

struct Id3v2Field {
  const char* id;
  const char* name;
};
// The order matters where two ids share a name: TDRC comes first, so TYER gives the date only when
// no TDRC text has done so.
constexpr Id3v2Field kId3v2Fields[] = {
    {"TIT2", "TITLE"}, {"TPE1", "ARTIST"}, {"TALB", "ALBUM"}, {"TRCK", "TRACKNUMBER"},
    {"TDRC", "DATE"},  {"TYER", "DATE"},   {"TCON", "GENRE"},
};
constexpr std::string_view kReplayGainPrefix = "REPLAYGAIN_";

class CommentList {
 public:
  // An empty value is dropped without claiming its name, so a later source can still supply it.
  void Add(std::string_view name, std::string_view value) {
    if (value.empty() || Has(name))
      return;
    comments_.push_back(std::string(name) + "=" + std::string(value));
  }
  // The "=" must follow directly, so "TITLE" does not match "TITLESORT=x". The size test comes
  // first to keep that index inside the comment. Case counts, so names must arrive in upper case.
  bool Has(std::string_view name) const {
    return std::any_of(comments_.begin(), comments_.end(), [name](const std::string& comment) {
      return comment.size() > name.size() && comment.compare(0, name.size(), name) == 0 &&
             comment[name.size()] == '=';
    });
  }
  // Moves the comments out, so it is the last call made on a list.
  std::vector<std::string> Take() { return std::move(comments_); }

 private:
  std::vector<std::string> comments_;
};

// Fields are the outer loop, so the table's order decides which frame wins and not the order of
// frames in the tag.
void AddId3v2(const mpg123_id3v2& tag, CommentList* comments) {
  for (const Id3v2Field& field : kId3v2Fields) {
    for (size_t i = 0; i < tag.texts; ++i) {
      const mpg123_text& text = tag.text[i];
      // The id is compared as four raw bytes, as it has no closing zero.
      if (std::memcmp(text.id, field.id, sizeof text.id) != 0)
        continue;
      const std::string_view value = FirstText(text.text);
      comments->Add(field.name, std::string_view(field.name) == "GENRE" ? GenreText(value)
                                                                        : std::string(value));
    }
  }
  for (size_t i = 0; i < tag.extras; ++i) {
    // Upper case lets "replaygain_track_gain" match the prefix and makes spellings that differ
    // only in case count as one name.
    const std::string name = AsciiUpper(FirstText(tag.extra[i].description));
    if (name.starts_with(kReplayGainPrefix))
      comments->Add(name, FirstText(tag.extra[i].text));
  }
}

// An ID3v1 field: Latin-1 up to the first zero, trailing spaces dropped, as
// UTF-8.
std::string Id3v1Text(const Id3v1Tag& tag, size_t at, size_t length) {
  size_t end = at;
  while (end < at + length && tag[end] != 0)
    ++end;
  while (end > at && tag[end - 1] == ' ')
    --end;
  std::string text;
  for (size_t i = at; i < end; ++i) {
    const uint8_t latin1 = tag[i];
    if (latin1 < 0x80) {
      text += static_cast<char>(latin1);
    } else {
      text += static_cast<char>(0xC0 | latin1 >> 6);
      text += static_cast<char>(0x80 | (latin1 & 0x3F));
    }
  }
  return text;
}

void AddId3v1(const Id3v1Tag& tag, CommentList* comments) {
  // Field offsets and lengths of the fixed record after "TAG".
  comments->Add("TITLE", Id3v1Text(tag, 3, 30));
  comments->Add("ARTIST", Id3v1Text(tag, 33, 30));
  comments->Add("ALBUM", Id3v1Text(tag, 63, 30));
  comments->Add("DATE", Id3v1Text(tag, 93, 4));
  // ID3v1.1: a zero before the comment's last byte makes that byte the track.
  if (tag[125] == 0 && tag[126] != 0)
    comments->Add("TRACKNUMBER", std::to_string(tag[126]));
  // A genre byte of 255 is past the table, so its name is empty and no comment is added.
  comments->Add("GENRE", GenreName(tag[127]));
}

}  // namespace

TrailingTags FindTrailingTags(InputReader& input, int32_t end) {
  // Starts out as "no tags"; `start` moves back only when a tag is found.
  TrailingTags tags{end, std::nullopt};
  int32_t apeEnd = end;
  Id3v1Tag id3v1{};
  if (end >= kId3v1Bytes && ReadAt(input, end - kId3v1Bytes, id3v1.data(), kId3v1Bytes) &&
      StartsWith(id3v1.data(), kId3v1Magic)) {
    tags.id3v1 = id3v1;
    // An APEv2 tag comes before the ID3v1 record, so its footer must end where that record starts.
    apeEnd = end - kId3v1Bytes;
    tags.start = apeEnd;
  }
  const int64_t apeStart = ApeTagStart(input, apeEnd);
  if (apeStart >= 0)
    tags.start = apeStart;
  return tags;
}

std::vector<std::string> CommentsOf(const mpg123_id3v2* id3v2,
                                    const std::optional<Id3v1Tag>& id3v1) {
  CommentList comments;
  if (id3v2 != nullptr)
    AddId3v2(*id3v2, &comments);
  if (id3v1)
    AddId3v1(*id3v1, &comments);
  return comments.Take();
}

}  // namespace corvana::mp3
