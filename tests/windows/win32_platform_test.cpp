// The launcher's look for a running instance on the system's own windows: the
// front window is found along the chain of owned windows, the command line
// goes to the main window, and its answer comes back with its status.
#include <corvana/launcher/launcher.h>
#include <corvana/platform/win32_platform.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace corvana::launcher {
namespace {

// What the main window was handed, and by which window it was addressed.
struct HandOver {
  HWND addressed = nullptr;
  std::u16string text;
};
HandOver received;

LRESULT CALLBACK MainWindow(HWND window, UINT message, WPARAM first, LPARAM second) {
  if (message != WM_COPYDATA)
    return DefWindowProcW(window, message, first, second);
  const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(second);
  received = {reinterpret_cast<HWND>(first),
              std::u16string(static_cast<const char16_t*>(record->lpData),
                             record->cbData / sizeof(char16_t) - 1)};
  platform::PostAnswerText(reinterpret_cast<std::uintptr_t>(window), "taken");
  return 4;
}

HWND MakeWindow(const wchar_t* className, HWND owner) {
  return CreateWindowExW(0, className, L"", owner == nullptr ? WS_OVERLAPPEDWINDOW : WS_POPUP, 0, 0,
                         100, 100, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
}

TEST(Win32Platform, DisabledWindowsLeadToTheirDialogWhileTheMainWindowTakesTheLine) {
  WNDCLASSW mainClass{};
  mainClass.lpfnWndProc = MainWindow;
  mainClass.hInstance = GetModuleHandleW(nullptr);
  mainClass.lpszClassName = L"Corvana_Win";
  WNDCLASSW dialogClass = mainClass;
  dialogClass.lpfnWndProc = DefWindowProcW;
  dialogClass.lpszClassName = L"Corvana_Dialog";
  ASSERT_NE(RegisterClassW(&mainClass), 0);
  ASSERT_NE(RegisterClassW(&dialogClass), 0);
  // The main window and a dialog in front of it are disabled; the dialog
  // the first one owns is the one to bring forward.
  HWND main = MakeWindow(mainClass.lpszClassName, nullptr);
  HWND outer = MakeWindow(dialogClass.lpszClassName, main);
  HWND inner = MakeWindow(dialogClass.lpszClassName, outer);
  ASSERT_TRUE(main != nullptr && outer != nullptr && inner != nullptr);
  EnableWindow(main, FALSE);
  EnableWindow(outer, FALSE);

  platform::Win32Platform platform;
  Answer answer;
  const char16_t commandLine[] = u"play \u00e9t\u00e9.flac";
  EXPECT_EQ(ActivateRunningInstance(platform, commandLine, answer), Activation::Activated);
  EXPECT_EQ(GetForegroundWindow(), inner);
  EXPECT_EQ(received.addressed, main);
  EXPECT_EQ(received.text, commandLine);
  EXPECT_EQ(answer.status, 4);
  EXPECT_EQ(answer.text, "taken");

  DestroyWindow(inner);
  DestroyWindow(outer);
  DestroyWindow(main);
  UnregisterClassW(dialogClass.lpszClassName, mainClass.hInstance);
  UnregisterClassW(mainClass.lpszClassName, mainClass.hInstance);
}

}  // namespace
}  // namespace corvana::launcher
