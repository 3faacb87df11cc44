/*
 * Loads a whole ELF file into memory and collects the library search folders stored in its dynamic
 * section. RunPathEntries checks the identification bytes and picks the 32-bit or 64-bit
 * structures for Read, which walks the section headers and splits each path it finds. Structures
 * are copied through ReadAt, so an offset outside the file ends in a refused read.
 */
#include "elf_run_path.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace corvana::test {
namespace {

// The offset is compared first, so the subtraction cannot wrap, as offset + sizeof(T) could. With
// 100 bytes, a 4-byte read at 98 finds 2 left and fails. memcpy copes with any alignment.
template <typename T>
bool ReadAt(const std::vector<char>& file, std::uint64_t offset, T* out) {
  if (offset > file.size() || file.size() - offset < sizeof(T))
    return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

void AppendSplit(const std::string& text, std::vector<std::string>& entries) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    // Without a further colon the length is huge and substr cuts it to the rest. "a::b" gives "a",
    // "" and "b"; an empty text gives one empty entry.
    entries.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos)
      return;
    start = colon + 1;
  }
}

// The dynamic section and the string table it links to, found through the
// section headers.
template <typename Ehdr, typename Shdr, typename Dyn>
std::optional<std::vector<std::string>> Read(const std::vector<char>& file) {
  Ehdr header;
  if (!ReadAt(file, 0, &header))
    return std::nullopt;
  std::vector<std::string> entries;
  for (unsigned index = 0; index < header.e_shnum; ++index) {
    Shdr section;
    if (!ReadAt(file, header.e_shoff + std::uint64_t{index} * header.e_shentsize, &section))
      return std::nullopt;
    if (section.sh_type != SHT_DYNAMIC)
      continue;
    Shdr strings;
    if (!ReadAt(file, header.e_shoff + std::uint64_t{section.sh_link} * header.e_shentsize,
                &strings))
      return std::nullopt;
    for (std::uint64_t at = section.sh_offset;
         at + sizeof(Dyn) <= section.sh_offset + section.sh_size; at += sizeof(Dyn)) {
      Dyn entry;
      // Leaves only this section's entries; the scan of the section headers goes on.
      if (!ReadAt(file, at, &entry) || entry.d_tag == DT_NULL)
        break;
      if (entry.d_tag != DT_RPATH && entry.d_tag != DT_RUNPATH)
        continue;
      const std::uint64_t textAt = strings.sh_offset + entry.d_un.d_val;
      if (textAt >= file.size())
        return std::nullopt;
      // The search for the terminating zero stops at the end of the file.
      AppendSplit(
          std::string(file.data() + textAt, strnlen(file.data() + textAt, file.size() - textAt)),
          entries);
    }
  }
  return entries;
}

}  // namespace

std::optional<std::vector<std::string>> RunPathEntries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is tested first, as the bytes looked at next need it. A file that cannot be opened
  // reads as empty and is refused here too.
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_DATA] != ELFDATA2LSB)
    return std::nullopt;
  if (file[EI_CLASS] == ELFCLASS32)
    return Read<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(file);
  return Read<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(file);
}

}  // namespace corvana::test
