// How tests start the programs of this build.
#pragma once

#include <string>
#include <vector>

namespace corvana::test {

// The argument vector that runs `program` with `arguments`: the program
// itself, or in a cross build the emulator that runs it (the machine cannot
// start the target's programs by itself).
std::vector<std::string> ProgramCommand(const std::string& program,
                                        const std::vector<std::string>& arguments = {});

}  // namespace corvana::test
