// Writes the header that gives the launcher the formats table's help lines:
// the launcher does not link the engine, so the table reaches it at build
// time. Usage: write-format-help HEADER
#include <cstdio>
#include <string>

#include "sources/formats.h"

namespace {

std::string CString(const std::string& text) {
  std::string quoted = "\"";
  for (const char character : text) {
    if (character == '\n')
      quoted += "\\n";
    else if (character == '"' || character == '\\')
      quoted += std::string("\\") + character;
    else
      quoted += character;
  }
  return quoted + '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write-format-help HEADER\n");
    return 2;
  }
  std::FILE* header = std::fopen(argv[1], "w");
  if (header == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(header,
               "// Made at build time from the formats table by write-format-help.\n"
               "#pragma once\n"
               "namespace corvana {\n"
               "inline constexpr char kFormatHelpLines[] = %s;\n"
               "}  // namespace corvana\n",
               CString(corvana::player::FormatHelpLines()).c_str());
  return std::fclose(header) == 0 ? 0 : 1;
}
