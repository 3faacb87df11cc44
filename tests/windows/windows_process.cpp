/*
 * Runs a program with its standard output and error going to a file, and waits for its exit
 * status. Start's process handle belongs to the caller until Finish closes it; a failed start
 * gives null, which Finish turns into -1. Read the output after Finish, when the program has
 * written it all.
 */
#include "windows_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvana::test {

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

HANDLE Start(const std::filesystem::path& program, const std::wstring& arguments,
             const std::filesystem::path& output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                            0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = file;
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring commandLine = L"\"" + program.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &process);
  // The child holds an inherited handle; this copy is closed whether or not the start worked.
  CloseHandle(file);
  EXPECT_TRUE(started) << program;
  if (!started)
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

int Finish(HANDLE process) {
  if (process == nullptr)
    return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process, 30'000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the program did not end";
    TerminateProcess(process, code);
  }
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

}  // namespace corvana::test
