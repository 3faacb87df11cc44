/*
 * Collects the names an ELF file defines for other files by walking its section headers to the
 * dynamic symbol table. ExportedSymbols loads the whole file, checks the magic and picks the
 * 32-bit or 64-bit instance of Read, which does the walk. Headers and symbols are copied out
 * through ReadAt, which refuses an offset outside the buffer.
 */
#include "exported_symbols.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace corvana::test {
namespace {

template <typename T>
bool ReadAt(const std::vector<char>& file, uint64_t offset, T* out) {
  // Testing offset first keeps the subtraction from wrapping. In a 100-byte file an 8-byte T fits
  // at 92 but not at 93.
  if (offset > file.size() || file.size() - offset < sizeof(T))
    return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

template <typename Ehdr, typename Shdr, typename Sym, unsigned char (*BindOf)(unsigned char)>
std::set<std::string> Read(const std::vector<char>& file, const std::string& path) {
  std::set<std::string> names;
  Ehdr header;
  if (!ReadAt(file, 0, &header)) {
    ADD_FAILURE() << path << ": truncated ELF header";
    return names;
  }
  for (unsigned index = 0; index < header.e_shnum; ++index) {
    Shdr section;
    // Steps by the entry size the header gives, in 64 bits so that ELF32 offsets cannot wrap. A
    // header outside the file ends the search and reaches the failure below.
    if (!ReadAt(file, header.e_shoff + uint64_t{index} * header.e_shentsize, &section))
      break;
    if (section.sh_type != SHT_DYNSYM)
      continue;
    Shdr strings;
    // For a symbol table, sh_link is the index of the section that holds its names.
    if (!ReadAt(file, header.e_shoff + uint64_t{section.sh_link} * header.e_shentsize, &strings)) {
      break;
    }
    for (uint64_t at = section.sh_offset; at + sizeof(Sym) <= section.sh_offset + section.sh_size;
         at += sizeof(Sym)) {
      Sym symbol;
      if (!ReadAt(file, at, &symbol))
        break;
      const unsigned char bind = BindOf(symbol.st_info);
      // Undefined symbols are imports, and local ones are not visible to other files.
      if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
        continue;
      const uint64_t nameAt = strings.sh_offset + symbol.st_name;
      if (nameAt >= file.size())
        continue;
      // The length is capped at the end of the file in case the name has no terminator.
      names.insert(
          std::string(file.data() + nameAt, strnlen(file.data() + nameAt, file.size() - nameAt)));
    }
    return names;
  }
  ADD_FAILURE() << path << ": no dynamic symbol table";
  return names;
}

// ELF32_ST_BIND is a macro, so it needs a function around it to serve as a template argument.
unsigned char Bind32(unsigned char info) {
  return ELF32_ST_BIND(info);
}
unsigned char Bind64(unsigned char info) {
  return ELF64_ST_BIND(info);
}

}  // namespace

std::set<std::string> ExportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    ADD_FAILURE() << path << ": not an ELF file";
    return {};
  }
  if (file[EI_CLASS] == ELFCLASS32)
    return Read<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Bind32>(file, path);
  return Read<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Bind64>(file, path);
}

}  // namespace corvana::test
