// The launcher's resources: the resource script of the Windows build compiles
// and holds the icon group and the resolution flag, and the Linux icons are
// the sizes they claim.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "launcher_test_support.h"

namespace {

using corvana::test::ChildProcess;
using corvana::test::TemporaryFolder;

constexpr std::uint16_t kEnglishUnitedStates = 1033;
constexpr std::uint16_t kIconType = 3;
constexpr std::uint16_t kIconGroupType = 14;
constexpr std::uint16_t kIconGroupId = 1000;
// Reserved word, type and image count, two bytes each; the count is therefore at offset 4.
constexpr std::size_t kGroupHeaderBytes = 6;
// Two bytes shorter than an entry in an .ico file: it ends with a 2-byte icon number at offset 12
// instead of a 4-byte file offset.
constexpr std::size_t kGroupEntryBytes = 14;

// If the file cannot be opened, the failure is recorded but the caller still gets an empty vector
// and goes on.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Copies with memcpy because the offset need not be aligned for T. A read past the end records a
// failure and yields zero, so parsing continues and a string in ReadIdentifier ends there.
template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size())
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
  else
    ADD_FAILURE() << "read past the end at " << offset;
  return value;
}

// One entry of a compiled resource file. A type or name given by number is
// written "#<number>".
struct Resource {
  std::string type;
  std::string name;
  std::uint16_t language;
  std::vector<std::uint8_t> data;
};

// Numbered(14) gives "#14", the same form ReadIdentifier produces, so Find can compare numbers and
// names alike as text.
std::string Numbered(unsigned number) {
  std::string text = "#";
  text += std::to_string(number);
  return text;
}

// Rounds up and leaves multiples alone: 13 becomes 16 and 16 stays 16.
std::size_t AlignedTo4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

// A type or name field: 0xFFFF and a number, or zero-terminated UTF-16
// (ASCII in this file).
std::string ReadIdentifier(const std::vector<std::uint8_t>& bytes, std::size_t& offset) {
  // offset is both input and result, left just past the field. For a number at offset 20 it moves
  // to 24 and the value is read at 22.
  if (At<std::uint16_t>(bytes, offset) == 0xFFFF) {
    offset += 4;
    return Numbered(At<std::uint16_t>(bytes, offset - 2));
  }
  std::string text;
  // Stops at the zero unit or at the end of the data. "AB" at offset 0 has its zero at 4, and the
  // step after the loop leaves offset at 6.
  for (std::uint16_t unit; offset < bytes.size() && (unit = At<std::uint16_t>(bytes, offset)) != 0;
       offset += 2)
    text.push_back(static_cast<char>(unit));
  offset += 2;
  return text;
}

std::vector<Resource> ReadResources(const std::vector<std::uint8_t>& bytes) {
  std::vector<Resource> resources;
  for (std::size_t start = 0; start + 8 <= bytes.size();) {
    const auto dataBytes = At<std::uint32_t>(bytes, start);
    const auto headerBytes = At<std::uint32_t>(bytes, start + 4);
    std::size_t offset = start + 8;
    Resource resource;
    resource.type = ReadIdentifier(bytes, offset);
    resource.name = ReadIdentifier(bytes, offset);
    offset = AlignedTo4(offset);
    // A 4-byte data version and 2 bytes of memory flags come before the language.
    resource.language = At<std::uint16_t>(bytes, offset + 6);
    // The header's own size decides where the data starts, not where parsing stopped. For an empty
    // entry at 0 with a 32-byte header, type is at 8, name at 12 and language at 22, and the next
    // entry starts at 32.
    const std::size_t dataStart = start + headerBytes;
    // Checked before the iterators are formed, since they must not go beyond the vector. Entries
    // read so far are still returned.
    if (dataStart + dataBytes > bytes.size()) {
      ADD_FAILURE() << "resource " << resource.name << " runs past the end";
      break;
    }
    resource.data.assign(bytes.begin() + dataStart, bytes.begin() + dataStart + dataBytes);
    // The file starts with an empty entry that only marks the format.
    if (resource.type != "#0")
      resources.push_back(std::move(resource));
    // Entries start on 4-byte boundaries: data that ends at 102 is followed by an entry at 104.
    start = AlignedTo4(dataStart + dataBytes);
  }
  return resources;
}

// The result points into resources and is valid only while that vector lives unchanged; null means
// no match.
const Resource* Find(const std::vector<Resource>& resources, const std::string& type,
                     const std::string& name) {
  for (const Resource& resource : resources) {
    if (resource.type == type && resource.name == name)
      return &resource;
  }
  return nullptr;
}

TEST(ResourceScript, CompilesWithTheIconGroupAndTheResolutionFlag) {
  if (std::string(CORVANA_WINDRES).empty())
    GTEST_SKIP() << "x86_64-w64-mingw32-windres is not installed";
  TemporaryFolder output;
  const std::string compiled = output.Path() + "/launcher.res";
  // The build's C compiler preprocesses, so that no MinGW compiler is needed;
  // both are tools of the build machine, also in a cross build.
  ChildProcess windres(
      CORVANA_WINDRES,
      {"--preprocessor=" CORVANA_C_COMPILER, "--preprocessor-arg=-E", "--preprocessor-arg=-xc",
       "--preprocessor-arg=-DRC_INVOKED", "-I", CORVANA_LAUNCHER_SOURCE_DIR, "-i",
       CORVANA_LAUNCHER_SOURCE_DIR "/launcher.rc", "-O", "res", "-o", compiled},
      {}, corvana::test::BuiltFor::BuildMachine);
  // A timeout gives an empty optional, which does not equal 0 either, so it also ends the test
  // before the output is read.
  ASSERT_EQ(windres.WaitForExit(), 0) << windres.ErrorOutput();
  const std::vector<Resource> resources = ReadResources(ReadFile(compiled));

  for (const Resource& resource : resources)
    EXPECT_EQ(resource.language, kEnglishUnitedStates) << resource.type << " " << resource.name;

  const Resource* flag = Find(resources, "CEUX", "HI_RES_AWARE");
  ASSERT_NE(flag, nullptr);
  // One 16-bit value of 1, low byte first.
  EXPECT_EQ(flag->data, (std::vector<std::uint8_t>{1, 0}));

  const Resource* group = Find(resources, Numbered(kIconGroupType), Numbered(kIconGroupId));
  ASSERT_NE(group, nullptr);
  ASSERT_GE(group->data.size(), kGroupHeaderBytes);
  const auto count = At<std::uint16_t>(group->data, 4);
  // The exact size keeps every entry offset in the loop within the data. The twelve images
  // expected below need 6 + 12 * 14 = 174 bytes.
  ASSERT_EQ(group->data.size(), kGroupHeaderBytes + count * kGroupEntryBytes);
  // width, height, colour count, planes, bits per pixel
  using Image = std::tuple<int, int, int, int, int>;
  // Order does not matter, but a multiset still counts duplicates, so an image listed twice is
  // noticed.
  std::multiset<Image> images;
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t entry = kGroupHeaderBytes + index * kGroupEntryBytes;
    const int width = group->data[entry];
    const int bitCount = At<std::uint16_t>(group->data, entry + 6);
    images.insert({width, group->data[entry + 1], group->data[entry + 2],
                   At<std::uint16_t>(group->data, entry + 4), bitCount});
    // The image itself: a bitmap of that size and depth, its height counting
    // the mask rows too.
    const Resource* icon =
        Find(resources, Numbered(kIconType), Numbered(At<std::uint16_t>(group->data, entry + 12)));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->data.size(), At<std::uint32_t>(group->data, entry + 8));
    EXPECT_EQ(At<std::int32_t>(icon->data, 4), width);
    // A 32-pixel icon therefore states a height of 64 here, while its group entry says 32.
    EXPECT_EQ(At<std::int32_t>(icon->data, 8), 2 * width);
    EXPECT_EQ(At<std::uint16_t>(icon->data, 14), bitCount);
  }
  std::multiset<Image> expected;
  for (const int size : {16, 24, 32, 48}) {
    // The colour count is a single byte: 16 for 4-bit images, and 0 for the deeper ones, whose 256
    // or more colours do not fit.
    expected.insert({size, size, 16, 1, 4});
    expected.insert({size, size, 0, 1, 8});
    expected.insert({size, size, 0, 1, 32});
  }
  EXPECT_EQ(images, expected);
}

TEST(DesktopIcons, ArePngImagesOfTheirSize) {
  constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  constexpr std::size_t kWidthOffset = 16;  // in the IHDR chunk, big-endian
  constexpr std::size_t kHeightOffset = 20;
  // Has no bounds check of its own, so the size assertion below must come first. The bytes 0, 0,
  // 0, 48 give 48.
  auto bigEndian = [](const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return (bytes[offset] << 24) | (bytes[offset + 1] << 16) | (bytes[offset + 2] << 8) |
           bytes[offset + 3];
  };
  for (const int size : {16, 24, 32, 48}) {
    const auto bytes = ReadFile(std::string(CORVANA_LAUNCHER_SOURCE_DIR "/resources/corvana-") +
                                std::to_string(size) + ".png");
    ASSERT_GT(bytes.size(), kHeightOffset + 4) << size;
    EXPECT_TRUE(std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin()));
    EXPECT_EQ(bigEndian(bytes, kWidthOffset), size);
    EXPECT_EQ(bigEndian(bytes, kHeightOffset), size);
  }
}

TEST(DesktopEntry, ValidatesAndOpensAudioFiles) {
  const std::string entry = CORVANA_LAUNCHER_SOURCE_DIR "/resources/corvana.desktop";
  // The bare name is looked up in PATH by posix_spawnp.
  ChildProcess validate("desktop-file-validate", {entry}, {},
                        corvana::test::BuiltFor::BuildMachine);
  EXPECT_EQ(validate.WaitForExit(), 0);
  // The validator can warn and still exit with 0, so both streams must be empty as well.
  // WaitForExit has already drained them.
  EXPECT_EQ(validate.TakeArrivedLines(), std::vector<std::string>{}) << "no warnings";
  EXPECT_EQ(validate.ErrorOutput(), "");

  // Whole lines are compared, so the MIME types must keep their order and the final semicolon;
  // where a line stands in the file is not checked.
  std::set<std::string> lines;
  std::ifstream file(entry);
  for (std::string line; std::getline(file, line);)
    lines.insert(line);
  for (const char* expected :
       {"Exec=corvana %F", "Icon=corvana",
        "MimeType=audio/flac;audio/x-flac;audio/x-wav;audio/wav;audio/vnd.wave;audio/x-aiff;"
        "audio/aiff;audio/ogg;audio/x-vorbis+ogg;audio/vorbis;audio/x-opus+ogg;audio/opus;"
        "audio/ac3;audio/x-ac3;audio/mpeg;audio/mp3;audio/x-mpegurl;"})
    EXPECT_TRUE(lines.contains(expected)) << expected;
}

TEST(DesktopIcons, HaveAScalableOne) {
  const auto bytes = ReadFile(CORVANA_LAUNCHER_SOURCE_DIR "/resources/corvana.svg");
  const std::string text(bytes.begin(), bytes.end());
  // The root element must come first, with no XML declaration or comment before it.
  EXPECT_TRUE(text.starts_with("<svg ")) << text.substr(0, 40);
  // Drawn in its own units, so that it scales to any size.
  EXPECT_NE(text.find(" viewBox=\""), std::string::npos);
  // The closing tag shows that the file was not cut short.
  EXPECT_NE(text.find("</svg>"), std::string::npos);
}

}  // namespace
