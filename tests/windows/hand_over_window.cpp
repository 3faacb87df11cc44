// A running instance's main window for the launcher's tests on Windows: a
// top-level window of class "Corvana_Win" that takes hand-overs. Each one is
// written to the log file (its tag, byte count, first parameter and text);
// the answer is "took " and the text, the status the number it starts with.
// Usage: hand_over_window LOG
#include <corvana/platform/win32_platform.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::FILE* log = nullptr;

std::string Utf8(const wchar_t* text, int units) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

LRESULT CALLBACK Receive(HWND window, UINT message, WPARAM first, LPARAM second) {
  if (message != WM_COPYDATA)
    return DefWindowProcW(window, message, first, second);
  const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(second);
  const auto* text = static_cast<const wchar_t*>(record->lpData);
  const int units = static_cast<int>(record->cbData / sizeof(wchar_t)) - 1;
  const std::string line = units > 0 ? Utf8(text, units) : "";
  std::fprintf(log, "tag=%lu bytes=%lu self=%d text=%s\n",
               static_cast<unsigned long>(record->dwData),
               static_cast<unsigned long>(record->cbData),
               reinterpret_cast<HWND>(first) == window ? 1 : 0, line.c_str());
  std::fflush(log);
  corvana::platform::PostAnswerText(reinterpret_cast<std::uintptr_t>(window), "took " + line);
  return std::atoi(line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (log = std::fopen(argv[1], "wb")) == nullptr)
    return 2;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = Receive;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"Corvana_Win";
  if (RegisterClassW(&windowClass) == 0 ||
      CreateWindowExW(0, windowClass.lpszClassName, L"Corvana", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                      nullptr, nullptr, windowClass.hInstance, nullptr) == nullptr)
    return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0)
    DispatchMessageW(&message);
  return 0;
}
