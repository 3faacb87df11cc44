// Where a program of this project finds the files that ship with it. In the
// build tree everything lies in one folder beside the programs; installed,
// programs are in PREFIX/bin, libraries and plug-ins in PREFIX/lib/corvana and
// data (the bundled sample) in PREFIX/share/corvana. Both are found from the
// program's own folder, never from the working folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvana::layout {

enum class Kind {
  Library,  // shared libraries and plug-ins
  Data,     // read-only data such as the bundled sample
};

// The running program's file, symbolic links resolved; empty if the system
// cannot tell.
std::filesystem::path ProgramPath();

// The folder that holds the running program; empty if the system cannot tell.
std::filesystem::path ProgramFolder();

// The file `name` of that kind for a program in programFolder: beside the
// program if it is there, else in the installed tree's folder for the kind if
// it is there, else the path beside the program (so that a failure names it).
std::filesystem::path Locate(Kind kind, std::string_view name,
                             const std::filesystem::path& programFolder = ProgramFolder());

}  // namespace corvana::layout
