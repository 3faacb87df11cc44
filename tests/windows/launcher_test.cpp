// The launcher program on Windows, with the system's own windows, mutex and
// libraries (Win32Platform): the first start runs the user interface found
// under either entry name; a later start hands its command line to the main
// window in the record the device uses and ends with the window's answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "windows_process.h"

namespace {

namespace fs = std::filesystem;
using corvana::test::Finish;
using corvana::test::ReadWhole;
using corvana::test::Start;

// A folder with the launcher and, as interface.plg, the given library.
class LauncherFolder {
 public:
  explicit LauncherFolder(const fs::path& interfaceLibrary)
      : folder_(fs::path(testing::TempDir()) /
                ("corvana-launcher-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(++made_))) {
    fs::create_directories(folder_);
    fs::copy_file(CORVANA_BIN_DIR "/corvana.exe", Launcher());
    if (!interfaceLibrary.empty())
      fs::copy_file(interfaceLibrary, folder_ / "interface.plg");
  }
  ~LauncherFolder() {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  fs::path Launcher() const { return folder_ / "corvana.exe"; }
  fs::path Output() const { return folder_ / "output.txt"; }

  int Run(const std::wstring& arguments) const {
    return Finish(Start(Launcher(), arguments, Output()));
  }

 private:
  static inline int made_ = 0;
  fs::path folder_;
};

TEST(WindowsLauncher, FirstStartCallsTheEntryUnderEitherName) {
  const struct {
    const char* library;
    const wchar_t* commandLine;
    int status;
  } cases[] = {
      {CORVANA_STATUS_INTERFACE, L"7", 7},
      // Exports only _Main@16: found by the second name.
      {CORVANA_DECORATED_INTERFACE, L"9 and more", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const LauncherFolder folder(c.library);
    EXPECT_EQ(folder.Run(c.commandLine), c.status);
  }
}

TEST(WindowsLauncher, AStartingInstanceWithoutAWindowTakesNothing) {
  // The mutex of an instance whose window is not there yet.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Corvana");
  ASSERT_NE(mutex, nullptr);
  const LauncherFolder folder(CORVANA_STATUS_INTERFACE);
  // The user interface would end with 7; the start ends on its own.
  EXPECT_NE(folder.Run(L"7"), 7);
  CloseHandle(mutex);
}

class RunningInstance : public testing::Test {
 protected:
  void SetUp() override {
    window_ = Start(CORVANA_HAND_OVER_WINDOW, L"\"" + log_.wstring() + L"\"", folder_.Output());
    for (int tries = 0; FindWindowW(L"Corvana_Win", nullptr) == nullptr; ++tries) {
      ASSERT_LT(tries, 300) << "the window did not appear";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void TearDown() override {
    TerminateProcess(window_, 0);
    WaitForSingleObject(window_, 10'000);
    CloseHandle(window_);
    // The system may let go of an ended process's files a little later.
    std::error_code error;
    fs::remove(log_, error);
  }

  const LauncherFolder folder_{CORVANA_STATUS_INTERFACE};
  const fs::path log_ = fs::path(testing::TempDir()) /
                        ("corvana-hand-over-" + std::to_string(GetCurrentProcessId()) + ".log");
  HANDLE window_ = nullptr;
};

TEST_F(RunningInstance, HandsTheCommandLineOverAndEndsWithTheAnswer) {
  const fs::path output = fs::path(testing::TempDir()) / "corvana-second-start.txt";
  // Non-ASCII text arrives as the same UTF-16 units.
  const std::wstring commandLine = L"3 \u00e9t\u00e9 \u266b";
  const int status = Finish(Start(folder_.Launcher(), commandLine, output));
  EXPECT_EQ(status, 3);
  // Printed as text, with the system's line ends.
  EXPECT_EQ(ReadWhole(output), "took 3 \xc3\xa9t\xc3\xa9 \xe2\x99\xab\r\n");
  // Tag 0; bytes for the units and the terminator; the first parameter the
  // receiving window itself.
  EXPECT_EQ(ReadWhole(log_), "tag=0 bytes=" + std::to_string(2 * (commandLine.size() + 1)) +
                                 " self=1 text=3 \xc3\xa9t\xc3\xa9 \xe2\x99\xab\n");
  std::error_code error;
  fs::remove(output, error);
}

TEST_F(RunningInstance, AnEmptyCommandLineIsNotHandedOver) {
  const fs::path output = fs::path(testing::TempDir()) / "corvana-empty-start.txt";
  EXPECT_EQ(Finish(Start(folder_.Launcher(), L"", output)), 0);
  EXPECT_EQ(ReadWhole(log_), "");
  std::error_code error;
  fs::remove(output, error);
}

}  // namespace
