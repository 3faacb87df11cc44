// Reads the names a library exports, so tests can check that a file exports
// exactly what it should: on ELF systems from its dynamic symbol table
// (elf_symbols.cpp), on Windows from its PE export table (pe_exports.cpp).
#pragma once

#include <set>
#include <string>

namespace corvana::test {

// The defined global and weak symbols of the file's .dynsym (ELF32 or ELF64,
// little-endian), or the names of the PE export table. Fails the calling test
// and returns an empty set when the file cannot be read as such.
std::set<std::string> ExportedSymbols(const std::string& path);

}  // namespace corvana::test
