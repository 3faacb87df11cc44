// Reads the export table of a PE file (a Windows DLL or program), 32-bit or
// 64-bit, so that tests see the names and ordinals a file exports as the
// system's loader sees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvana::test {

inline constexpr std::uint16_t kPeMachineI386 = 0x14C;
inline constexpr std::uint16_t kPeMachineAmd64 = 0x8664;

struct PeExport {
  std::string name;  // empty for an export by ordinal alone
  std::uint32_t ordinal = 0;
  bool operator==(const PeExport&) const = default;
};

struct PeExportTable {
  std::uint16_t machine = 0;
  std::string libraryName;        // the name the table gives the file
  std::vector<PeExport> exports;  // every exported address, by ordinal
};

// Fails the calling test and returns what it read so far when the file is
// no PE file or its tables point outside it.
PeExportTable ReadPeExports(const std::string& path);

}  // namespace corvana::test
