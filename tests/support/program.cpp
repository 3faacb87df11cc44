/*
 * Puts the words of the configured emulator command ahead of the program and its arguments.
 */
#include "program.h"

#include <sstream>

namespace corvana::test {

std::vector<std::string> ProgramCommand(const std::string& program,
                                        const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  std::istringstream emulator(CORVANA_TEST_EMULATOR);
  // Words split at white space, so an emulator path cannot contain a space.
  for (std::string word; emulator >> word;)
    command.push_back(word);
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace corvana::test
