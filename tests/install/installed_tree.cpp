/*
 * Runs the build's install step into a temporary folder and starts programs from a folder of
 * choice. The folder must exist before Prefix() or Working() is used, since both derive from it.
 */
#include "installed_tree.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "program.h"

namespace corvana::test {

namespace fs = std::filesystem;

std::unique_ptr<ChildProcess> RunIn(const fs::path& workingFolder, const fs::path& program,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment) {
  // The shell runs the program only if cd succeeds, and exec puts it in the shell's place, so the
  // child process is the program itself.
  std::string script = "cd '" + workingFolder.string() + "' && exec";
  for (const std::string& word : ProgramCommand(program, arguments))
    script += " '" + word + "'";
  return std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", script},
                                        environment, BuiltFor::BuildMachine);
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void InstalledTree::SetUpTestSuite() {
  root_ = new TemporaryFolder;
  ChildProcess install(CORVANA_CMAKE_COMMAND,
                       {"--install", CORVANA_BUILD_DIR, "--prefix", Prefix().string()}, {},
                       BuiltFor::BuildMachine);
  // Only recorded here; SetUp then fails each test, with the installer's errors already printed.
  installed_ = install.WaitForExit() == 0;
  if (!installed_)
    std::cerr << install.ErrorOutput();
  fs::create_directory(Working());
}

void InstalledTree::TearDownTestSuite() {
  delete root_;
  root_ = nullptr;
}

}  // namespace corvana::test
