// Reads the names a shared object exports from its dynamic symbol table, so
// tests can check that a file exports exactly what it should.
#pragma once

#include <set>
#include <string>

namespace corvana::test {

// The defined global and weak symbols of the file's .dynsym (ELF32 or ELF64,
// little-endian). Fails the calling test and returns an empty set when the
// file cannot be read as such.
std::set<std::string> ExportedSymbols(const std::string& path);

}  // namespace corvana::test
