/*
 * Carries out the platform operations with Win32 calls, turning the system's handles and error
 * codes into the platform's own. Besides a number, a data message can bring back text: SendAndWait
 * prepares a shared memory board named after the receiving window, the receiver fills it with
 * PostAnswerText while it handles the message, and the sender reads it once the message has
 * returned. A named mutex per window keeps senders from using the same board at once. Operations
 * that can fail in a way callers tell apart leave the outcome in lastError_.
 */
#include <corvana/platform/win32_platform.h>

#include <windows.h>
// An old macro of windows.h that would rename the platform's operation.
#undef FreeModule

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "reply_text.h"

namespace corvana::platform {
namespace {

HWND ToHwnd(Window window) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

Window FromHwnd(HWND window) {
  return reinterpret_cast<std::uintptr_t>(window);
}

// Windows has a 16-bit wchar_t, so the units can be passed on without conversion.
const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

// The answer board of a window: its text's byte count, then the text.
struct AnswerBoard {
  // Tells how many bytes of text count; the text carries no terminator.
  std::uint32_t sizeBytes;
  char text[kMaxReplyTextBytes];
};

std::wstring BoardName(Window receiver) {
  // Sender and receiver build the name separately from the window's number, so both sides must
  // keep the same format. The Local prefix limits it to the login session.
  return L"Local\\Corvana_Answer_" + std::to_wstring(receiver);
}

std::wstring TurnName(Window receiver) {
  return L"Local\\Corvana_AnswerTurn_" + std::to_wstring(receiver);
}

// The board of `receiver`, mapped, or null. `create` makes it if it is not
// there yet.
AnswerBoard* MapBoard(Window receiver, bool create, HANDLE* mapping) {
  // Creating a name that exists opens the existing mapping, so it does not matter which side comes
  // first. On success the caller owns both the view and the handle in mapping; on failure neither
  // is left open.
  const std::wstring name = BoardName(receiver);
  *mapping = create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         sizeof(AnswerBoard), name.c_str())
                    : OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (*mapping == nullptr)
    return nullptr;
  void* view = MapViewOfFile(*mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(AnswerBoard));
  if (view == nullptr) {
    ::CloseHandle(*mapping);
    *mapping = nullptr;
  }
  return static_cast<AnswerBoard*>(view);
}

void UnmapBoard(AnswerBoard* board, HANDLE mapping) {
  // The view and the handle each keep the shared memory alive, so both have to go.
  UnmapViewOfFile(board);
  ::CloseHandle(mapping);
}

std::string ErrorText(DWORD code) {
  char* message = nullptr;
  // The system allocates the buffer and stores its address in message, which is why LocalFree
  // follows. Inserts are ignored because there are no arguments to fill placeholders such as %1.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  std::string text(message, length);
  LocalFree(message);
  // System messages end in a line break, which would split the line they are put into.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

// Carries the callback and its context through the single parameter EnumWindows passes on.
struct Enumeration {
  Platform* platform;
  EnumWindowsProc proc;
  void* context;
};

BOOL CALLBACK EnumerateOne(HWND window, LPARAM parameter) {
  auto* enumeration = reinterpret_cast<Enumeration*>(parameter);
  // Returning FALSE makes EnumWindows stop, so a callback that returns false ends the walk.
  return enumeration->proc(*enumeration->platform, FromHwnd(window), enumeration->context) ? TRUE
                                                                                           : FALSE;
}

}  // namespace

Win32Platform::Win32Platform(unsigned handOverMilliseconds)
    : handOverMilliseconds_(handOverMilliseconds) {}

Window Win32Platform::FindTopLevelWindow(std::u16string_view className) {
  // A view need not end in a zero unit, which FindWindowW relies on, so a terminated copy is made.
  const std::u16string name(className);
  return FromHwnd(FindWindowW(Wide(name.c_str()), nullptr));
}

bool Win32Platform::IsEnabled(Window window) {
  return IsWindowEnabled(ToHwnd(window)) != FALSE;
}

void Win32Platform::EnumerateTopLevelWindows(EnumWindowsProc proc, void* context) {
  // It can live on the stack, as EnumWindows makes all its callbacks before it returns.
  Enumeration enumeration{this, proc, context};
  EnumWindows(EnumerateOne, reinterpret_cast<LPARAM>(&enumeration));
}

Window Win32Platform::OwnerOf(Window window) {
  return FromHwnd(GetWindow(ToHwnd(window), GW_OWNER));
}

void Win32Platform::BringToForeground(Window window) {
  SetForegroundWindow(ToHwnd(window));
}

std::intptr_t Win32Platform::SendAndWait(Window window, std::uint32_t message,
                                         std::uint64_t argument, const void* parameter,
                                         std::string* replyText) {
  const bool handsOver = message == kMessageCopyData;
  COPYDATASTRUCT record{};
  LPARAM messageParameter = reinterpret_cast<LPARAM>(parameter);
  if (handsOver) {
    // The system's record is the same three fields, with a pointer-sized tag.
    const auto* copyData = static_cast<const CopyData*>(parameter);
    record = {copyData->tag, copyData->sizeBytes, const_cast<void*>(copyData->data)};
    messageParameter = reinterpret_cast<LPARAM>(&record);
  }
  // One sender at a time per window reads the board; one that waits longer
  // than a hand-over takes gives up as the hand-over would.
  HANDLE turn = handsOver ? CreateMutexW(nullptr, FALSE, TurnName(window).c_str()) : nullptr;
  // The wait for the turn and the send below each have the full limit, so a call may take about
  // twice handOverMilliseconds_. If the mutex could not be made, the message is sent without a
  // turn.
  if (turn != nullptr && WaitForSingleObject(turn, handOverMilliseconds_) == WAIT_TIMEOUT) {
    ::CloseHandle(turn);
    lastError_ = kErrorTimeout;
    return 0;
  }
  HANDLE mapping = nullptr;
  // Without a board the message still goes out; only the answer text is lost.
  AnswerBoard* board = handsOver ? MapBoard(window, true, &mapping) : nullptr;
  if (board != nullptr)
    board->sizeBytes = 0;  // a receiver that answers nothing leaves no old answer

  DWORD_PTR result = 0;
  const LRESULT delivered =
      SendMessageTimeoutW(ToHwnd(window), message, static_cast<WPARAM>(argument), messageParameter,
                          SMTO_ABORTIFHUNG, handOverMilliseconds_, &result);
  // Zero stands for any failed delivery, not just an expired wait, and all of them are reported as
  // kErrorTimeout.
  lastError_ = delivered != 0 ? kErrorNone : kErrorTimeout;
  if (board != nullptr) {
    if (delivered != 0 && replyText != nullptr) {
      // The count comes from memory that another process writes, so it is limited to the array
      // before it is used as a length.
      const std::uint32_t size = std::min<std::uint32_t>(board->sizeBytes, sizeof board->text);
      *replyText = CutReplyText({board->text, size});
    }
    UnmapBoard(board, mapping);
  }
  if (turn != nullptr) {
    // The turn is given up only after the board has been read, and it must be released before its
    // handle closes: this thread would otherwise go on owning the mutex while other senders wait
    // on it.
    ReleaseMutex(turn);
    ::CloseHandle(turn);
  }
  return static_cast<std::intptr_t>(result);
}

Handle Win32Platform::CreateNamedMutex(std::u16string_view name, bool initiallyOwned) {
  const std::u16string terminated(name);
  HANDLE mutex = CreateMutexW(nullptr, initiallyOwned ? TRUE : FALSE, Wide(terminated.c_str()));
  // Read at once, before another system call can replace the code. When creation fails, this code
  // stays as the reason.
  lastError_ = GetLastError();
  if (mutex == nullptr)
    return kNoHandle;
  // Success leaves the code as it was, unless the object existed already.
  if (lastError_ != kErrorAlreadyExists)
    lastError_ = kErrorNone;
  return reinterpret_cast<Handle>(mutex);
}

void Win32Platform::CloseHandle(Handle handle) {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void Win32Platform::UseSystemCursor(std::uint32_t cursorId) {
  // With no module given, LoadCursorW takes the number as one of the system's own cursors. Those
  // are shared and need not be destroyed.
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(cursorId)));
}

std::size_t Win32Platform::ExecutablePath(std::span<char16_t> buffer) {
  if (buffer.empty())
    return 0;
  const DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer.data()),
                                          static_cast<DWORD>(buffer.size()));
  // A cut path is terminated on newer systems only.
  const std::size_t written = std::min<std::size_t>(length, buffer.size() - 1);
  buffer[written] = u'\0';
  return written;
}

std::optional<std::size_t> Win32Platform::FindLastPathSeparator(std::u16string_view path) {
  const std::size_t position = path.rfind(u'\\');
  if (position == std::u16string_view::npos)
    return std::nullopt;
  return position;
}

Module Win32Platform::LoadModule(const char16_t* pathOrName) {
  HMODULE module = LoadLibraryW(Wide(pathOrName));
  if (module != nullptr) {
    lastError_ = kErrorNone;
    return reinterpret_cast<Module>(module);
  }
  // Saved before ErrorText runs, as its system calls may change the last error.
  const DWORD code = GetLastError();
  loadFailureReason_ = ErrorText(code);
  // These three codes count as no such module; any other, such as one for a library built for
  // another architecture, becomes kErrorBadFormat.
  const bool absent =
      code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_MOD_NOT_FOUND;
  lastError_ = absent ? kErrorFileNotFound : kErrorBadFormat;
  return kNoModule;
}

Procedure Win32Platform::FindExport(Module module, const char16_t* name) {
  // Export names are ASCII; the system looks them up as bytes.
  std::string bytes;
  for (const char16_t* unit = name; *unit != u'\0'; ++unit) {
    // A unit beyond ASCII would lose bits in the cast to char and could match a different export,
    // so the search ends here.
    if (*unit > 0x7F)
      return kNoProcedure;
    bytes.push_back(static_cast<char>(*unit));
  }
  return reinterpret_cast<Procedure>(
      GetProcAddress(reinterpret_cast<HMODULE>(module), bytes.c_str()));
}

void Win32Platform::FreeModule(Module module) {
  FreeLibrary(reinterpret_cast<HMODULE>(module));
}

std::uint32_t Win32Platform::TickCount() {
  // The count wraps to zero after about 49.7 days, so spans should be taken as unsigned
  // differences.
  return ::GetTickCount();
}

void Win32Platform::Sleep(std::uint32_t milliseconds) {
  ::Sleep(milliseconds);
}

std::int32_t Win32Platform::CallEntry(Procedure entry, const char16_t* applicationName,
                                      const char16_t* version, std::int32_t mode,
                                      const char16_t* commandLine) {
  // The entry must come from FindExport, with its module still loaded and its signature matching
  // InterfaceEntry; nothing is checked before the call.
  return reinterpret_cast<InterfaceEntry>(entry)(applicationName, version, mode, commandLine);
}

void PostAnswerText(Window receiver, std::string_view text) {
  // The board stays mapped while the process runs: a sender opens it after
  // the message returns, and a mapping goes when its last handle closes.
  static std::map<Window, AnswerBoard*> boards;
  // A failed mapping leaves a null entry, so the next call for this window tries again. Nothing
  // locks the map, so calls must not overlap.
  AnswerBoard*& board = boards[receiver];
  if (board == nullptr) {
    HANDLE mapping = nullptr;
    board = MapBoard(receiver, true, &mapping);
    if (board == nullptr)
      return;
  }
  const std::string_view cut = CutReplyText(text);
  // The text has to be in place before the receiver returns from the message, since the sender
  // reads the board right after that. Cutting first keeps the copy within the array.
  std::memcpy(board->text, cut.data(), cut.size());
  board->sizeBytes = static_cast<std::uint32_t>(cut.size());
}

}  // namespace corvana::platform
