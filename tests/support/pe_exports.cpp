/*
 * Parses a PE file from its raw bytes, without loading it as a library, and lists what it exports.
 * PeFile holds the bytes and answers each read with an optional, empty when the read would leave
 * the file. Read follows the headers to the section table, uses that to turn load addresses into
 * file offsets, and then joins the export directory's name, ordinal and address tables. It reports
 * trouble as text, which ReadPeExports turns into a test failure while keeping the partial table.
 * ExportedSymbols reduces that table to a set of names.
 */
#include "pe_exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "exported_symbols.h"

namespace corvana::test {
namespace {

// Offsets of the fields read, as the PE/COFF format lays them out.
constexpr std::uint32_t kDosNewHeaderOffset = 0x3C;
constexpr std::uint32_t kCoffHeaderBytes = 20;
constexpr std::uint32_t kSectionHeaderBytes = 40;
constexpr std::uint16_t kOptionalMagicPe32 = 0x10B;
constexpr std::uint16_t kOptionalMagicPe32Plus = 0x20B;
// Where the optional header keeps its directory count and its directories.
constexpr std::uint32_t kDirectoriesPe32 = 92;
constexpr std::uint32_t kDirectoriesPe32Plus = 108;

class PeFile {
 public:
  // A file that cannot be opened leaves bytes_ empty, which Empty reports later; the constructor
  // itself signals nothing.
  explicit PeFile(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  template <typename T>
  std::optional<T> At(std::uint64_t offset) const {
    // The order matters: once offset is known to be within the file, the subtraction cannot wrap.
    // memcpy allows offsets that are not aligned for T.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T))
      return std::nullopt;
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  std::optional<std::string> TextAt(std::uint64_t offset) const {
    if (offset >= bytes_.size())
      return std::nullopt;
    const auto* start = bytes_.data() + offset;
    const auto* end = std::find(start, bytes_.data() + bytes_.size(), '\0');
    // Text that runs to the end of the file without a terminator counts as unreadable, not as a
    // shorter string.
    if (end == bytes_.data() + bytes_.size())
      return std::nullopt;
    return std::string(start, end);
  }

  const std::string& Path() const { return path_; }
  bool Empty() const { return bytes_.empty(); }

 private:
  std::string path_;
  std::vector<char> bytes_;
};

struct Section {
  std::uint32_t address, size, fileOffset;
};

// Reads the table, or says in `problem` where it stopped.
PeExportTable Read(const PeFile& file, std::string* problem) {
  PeExportTable table;
  const auto newHeader = file.At<std::uint32_t>(kDosNewHeaderOffset);
  // newHeader is tested before it is dereferenced, so a file too short to hold the field ends here
  // too.
  if (file.At<std::uint16_t>(0) != 0x5A4D || !newHeader ||
      file.At<std::uint32_t>(*newHeader) != 0x00004550) {
    *problem = "no PE signature";
    return table;
  }
  const std::uint64_t coff = *newHeader + 4;
  // Stored before the later checks, so the caller still gets the machine when one of them fails.
  table.machine = file.At<std::uint16_t>(coff).value_or(0);
  const auto sectionCount = file.At<std::uint16_t>(coff + 2);
  const auto optionalBytes = file.At<std::uint16_t>(coff + 16);
  const std::uint64_t optional = coff + kCoffHeaderBytes;
  const auto magic = file.At<std::uint16_t>(optional);
  // An empty optional is unequal to both constants, so a magic that could not be read fails here
  // as well.
  if (!sectionCount || !optionalBytes ||
      (magic != kOptionalMagicPe32 && magic != kOptionalMagicPe32Plus)) {
    *problem = "no optional header";
    return table;
  }
  const std::uint64_t directories =
      optional + (magic == kOptionalMagicPe32 ? kDirectoriesPe32 : kDirectoriesPe32Plus);
  // The count comes directly before the first directory entry, which is the export one. A count of
  // zero leaves problem empty, so it is a valid result and not a failure.
  if (file.At<std::uint32_t>(directories).value_or(0) == 0)
    return table;  // not even an export directory
  const std::uint32_t exportAddress = file.At<std::uint32_t>(directories + 4).value_or(0);
  if (exportAddress == 0)
    return table;  // exports nothing

  std::vector<Section> sections;
  for (std::uint32_t index = 0; index < *sectionCount; ++index) {
    // The section table follows the optional header, whose size the file states. With optional at
    // 0x98 and a size of 0xF0, the headers start at 0x188, 0x1B0 and so on.
    const std::uint64_t header = optional + *optionalBytes + index * kSectionHeaderBytes;
    const auto virtualSize = file.At<std::uint32_t>(header + 8);
    const auto address = file.At<std::uint32_t>(header + 12);
    const auto rawSize = file.At<std::uint32_t>(header + 16);
    const auto fileOffset = file.At<std::uint32_t>(header + 20);
    if (!virtualSize || !address || !rawSize || !fileOffset) {
      *problem = "section table cut short";
      return table;
    }
    // The size in memory and the size on disk can differ either way, so the larger one decides
    // which addresses belong to the section.
    sections.push_back({*address, std::max(*virtualSize, *rawSize), *fileOffset});
  }
  // The file offset of an address once loaded.
  auto offsetOf = [&](std::uint32_t address) -> std::uint64_t {
    for (const Section& section : sections) {
      // For a section at address 0x2000 with size 0x400 and file offset 0x600, address 0x2010
      // gives 0x610. The first comparison keeps the subtraction from wrapping.
      if (address >= section.address && address - section.address < section.size)
        return std::uint64_t{section.fileOffset} + (address - section.address);
    }
    return UINT64_MAX;
  };

  const std::uint64_t directory = offsetOf(exportAddress);
  const auto nameAddress = file.At<std::uint32_t>(directory + 12);
  const auto base = file.At<std::uint32_t>(directory + 16);
  const auto functionCount = file.At<std::uint32_t>(directory + 20);
  const auto nameCount = file.At<std::uint32_t>(directory + 24);
  // These three are load addresses of tables, so each goes through offsetOf again before it is
  // read.
  const auto functions = file.At<std::uint32_t>(directory + 28);
  const auto names = file.At<std::uint32_t>(directory + 32);
  const auto nameOrdinals = file.At<std::uint32_t>(directory + 36);
  if (!nameAddress || !base || !functionCount || !nameCount || !functions || !names ||
      !nameOrdinals) {
    *problem = "export directory outside the file";
    return table;
  }
  table.libraryName = file.TextAt(offsetOf(*nameAddress)).value_or("");

  // One slot per exported address; a slot that no name points to stays empty, which marks an
  // export by ordinal alone.
  std::vector<std::string> nameOfIndex(*functionCount);
  for (std::uint32_t index = 0; index < *nameCount; ++index) {
    const auto name = file.At<std::uint32_t>(offsetOf(*names) + 4 * std::uint64_t{index});
    // The entry is an index into the address table, without the ordinal base added. It is 2 bytes
    // wide where a name entry has 4.
    const auto functionIndex =
        file.At<std::uint16_t>(offsetOf(*nameOrdinals) + 2 * std::uint64_t{index});
    const auto text = name ? file.TextAt(offsetOf(*name)) : std::nullopt;
    // The range check has to come before the index is used on nameOfIndex. If two names give the
    // same index, the later one stays.
    if (!text || !functionIndex || *functionIndex >= *functionCount) {
      *problem = "export name table outside the file";
      return table;
    }
    nameOfIndex[*functionIndex] = *text;
  }
  // With base 1 and addresses 0x1000, 0 and 0x1040, the exports get ordinals 1 and 3: the gap is
  // skipped but still counts.
  for (std::uint32_t index = 0; index < *functionCount; ++index) {
    const auto address = file.At<std::uint32_t>(offsetOf(*functions) + 4 * std::uint64_t{index});
    if (!address) {
      *problem = "export address table outside the file";
      return table;
    }
    // A zero address is a gap in the ordinals, not an export.
    if (*address != 0)
      table.exports.push_back({nameOfIndex[index], *base + index});
  }
  return table;
}

}  // namespace

PeExportTable ReadPeExports(const std::string& path) {
  const PeFile file(path);
  // An existing file of zero length is reported this way too.
  if (file.Empty()) {
    ADD_FAILURE() << path << ": cannot be read";
    return {};
  }
  std::string problem;
  PeExportTable table = Read(file, &problem);
  if (!problem.empty())
    ADD_FAILURE() << path << ": " << problem;
  return table;
}

std::set<std::string> ExportedSymbols(const std::string& path) {
  std::set<std::string> names;
  // Exports without a name all add the same empty string, so the set shows that there are some but
  // not how many.
  for (const PeExport& entry : ReadPeExports(path).exports)
    names.insert(entry.name);
  return names;
}

}  // namespace corvana::test
