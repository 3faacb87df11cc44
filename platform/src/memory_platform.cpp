/*
 * Simulates the desktop in memory: windows, named mutexes, modules and a clock are plain records,
 * and many operations also write a text line to log_. Set-up calls such as AddWindow and AddModule
 * fill the records, and the platform operations then answer from them, with lastError_ holding the
 * outcome of the latest operation that sets it. Sleep moves the clock without real delay and runs
 * the changes scheduled with At, so a wait loop can see its surroundings change. Module and export
 * handles are list positions counted from 1, so those records must keep their order once a handle
 * is out.
 */
#include <corvana/platform/memory_platform.h>
#include <corvana/platform/text.h>

#include <algorithm>

#include "reply_text.h"
#include "units.h"

namespace corvana::platform {
namespace {

constexpr char16_t kPathSeparator = u'\\';

// Shows a zero unit as \0 so that a log line tells whether a terminator was
// part of the data.
std::string Printable(std::u16string_view text) {
  std::string out;
  // The text is split at each zero unit, so "ab" followed by a zero prints as ab\0, while "ab"
  // alone prints as ab.
  for (std::size_t zero; (zero = text.find(u'\0')) != std::u16string_view::npos;) {
    out += Utf16ToUtf8(text.substr(0, zero)) + "\\0";
    text.remove_prefix(zero + 1);
  }
  return out + Utf16ToUtf8(text);
}

std::string Quoted(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string CursorName(std::uint32_t cursorId) {
  switch (cursorId) {
    case kCursorArrow:
      return "arrow";
    case kCursorWait:
      return "wait";
    default:
      return std::to_string(cursorId);
  }
}

}  // namespace

Window MemoryPlatform::AddWindow(std::u16string className, Window owner, bool enabled) {
  // Handles count up from 1 in the order of adding. They stay unique only while no record is taken
  // out of windows_.
  const Window handle = windows_.size() + 1;
  windows_.push_back({handle, std::move(className), owner, enabled});
  return handle;
}

void MemoryPlatform::SetOwner(Window window, Window owner) {
  for (WindowRecord& record : windows_) {
    if (record.handle == window)
      record.owner = owner;
  }
}

void MemoryPlatform::SetExecutablePath(std::u16string path) {
  executablePath_ = std::move(path);
}

void MemoryPlatform::AddModule(std::u16string pathOrName, std::vector<std::u16string> exportNames) {
  modules_.push_back({std::move(pathOrName), std::move(exportNames)});
  // Each export becomes one entry in a flat list shared by all modules, holding the module's
  // number and the export's number within it, both from 1. With two exports in the first module
  // and one in the second, the list is {1,1}, {1,2}, {2,1}, and the second module's export is
  // procedure 3.
  for (std::size_t index = 1; index <= modules_.back().exportNames.size(); ++index)
    exports_.push_back({modules_.size(), index});
}

void MemoryPlatform::AddBrokenModule(std::u16string pathOrName, std::string reason) {
  brokenModules_.emplace(std::move(pathOrName), std::move(reason));
}

void MemoryPlatform::AnswerCommandLines(std::int64_t status, std::string text) {
  answerStatus_ = status;
  answerText_ = std::move(text);
}

void MemoryPlatform::AddForeignMutex(std::u16string name) {
  // Counts as one more open handle on the name, so a later CreateNamedMutex reports that the mutex
  // existed.
  ++mutexOpenCounts_[std::move(name)];
}

void MemoryPlatform::ReleaseForeignMutex(const std::u16string& name) {
  const auto mutex = mutexOpenCounts_.find(name);
  // An unknown name or a count of zero is left alone. An entry that drops to zero here stays in
  // the map, and CreateNamedMutex treats it like a missing one.
  if (mutex != mutexOpenCounts_.end() && mutex->second > 0)
    --mutex->second;
}

void MemoryPlatform::At(std::uint32_t milliseconds, std::function<void(MemoryPlatform&)> change) {
  changes_.emplace(milliseconds, std::move(change));
}

void MemoryPlatform::Sleep(std::uint32_t milliseconds) {
  // The clock jumps the whole way before the changes run: with a change due at 50, Sleep(100) from
  // 0 runs it when now_ is already 100.
  now_ += milliseconds;
  while (!changes_.empty() && changes_.begin()->first <= now_) {
    // The change is moved out and its entry erased before the call, because the change may itself
    // call At or Sleep and alter changes_. One it schedules for a time already reached runs in
    // this same loop.
    auto change = std::move(changes_.begin()->second);
    changes_.erase(changes_.begin());
    change(*this);
  }
}

const MemoryPlatform::WindowRecord* MemoryPlatform::Find(Window window) const {
  for (const WindowRecord& record : windows_) {
    if (record.handle == window)
      return &record;
  }
  return nullptr;
}

std::string MemoryPlatform::NameOf(Window window) const {
  const WindowRecord* record = Find(window);
  // A number that matches no record still gets a readable name, for example "window 7", so logging
  // never depends on the window being known.
  return record != nullptr ? Utf16ToUtf8(record->className) : "window " + std::to_string(window);
}

Window MemoryPlatform::FindTopLevelWindow(std::u16string_view className) {
  for (const WindowRecord& record : windows_) {
    if (record.className == className) {
      lastError_ = kErrorNone;
      return record.handle;
    }
  }
  // A missing window alone is not an error; kErrorTimeout is what tells a caller that a process is
  // there but does not respond.
  lastError_ = silentProcess_ ? kErrorTimeout : kErrorNone;
  return kNoWindow;
}

bool MemoryPlatform::IsEnabled(Window window) {
  const WindowRecord* record = Find(window);
  return record != nullptr && record->enabled;
}

void MemoryPlatform::EnumerateTopLevelWindows(EnumWindowsProc proc, void* context) {
  // The callback may query this platform, so walk a copy of the handles.
  std::vector<Window> handles;
  for (const WindowRecord& record : windows_)
    handles.push_back(record.handle);
  for (Window handle : handles) {
    if (!proc(*this, handle, context))
      return;
  }
}

Window MemoryPlatform::OwnerOf(Window window) {
  const WindowRecord* record = Find(window);
  return record != nullptr ? record->owner : kNoWindow;
}

void MemoryPlatform::BringToForeground(Window window) {
  log_.push_back("foreground " + NameOf(window));
}

std::intptr_t MemoryPlatform::SendAndWait(Window window, std::uint32_t message,
                                          std::uint64_t argument, const void* parameter,
                                          std::string* replyText) {
  if (replyText != nullptr)
    replyText->clear();
  // The argument is logged through NameOf, as if it were a window handle, so a known window shows
  // by its class name.
  std::string line = "send " + NameOf(window) + " message " + std::to_string(message) +
                     " argument " + NameOf(argument);
  if (message == kMessageCopyData && parameter != nullptr) {
    const auto& record = *static_cast<const CopyData*>(parameter);
    copyDataAddresses_.push_back(record.data);
    // Read exactly the byte count the sender gave: a count past the data
    // shows up under AddressSanitizer, a short one as a missing \0.
    std::u16string units(record.sizeBytes / sizeof(char16_t), u'\0');
    // Whole units only are copied: a count of 7 bytes gives 3 units, while the log line still
    // shows the 7. Copying as bytes puts no alignment demand on the sender's data.
    std::copy_n(static_cast<const unsigned char*>(record.data), units.size() * sizeof(char16_t),
                reinterpret_cast<unsigned char*>(units.data()));
    line += " tag " + std::to_string(record.tag) + " bytes " + std::to_string(record.sizeBytes) +
            " " + Quoted(Printable(units));
  }
  if (messagesRefused_)
    line += " -> not taken";
  // A refused message is still logged with its data, but it ends as a timeout, returns 0 and
  // leaves the reply empty.
  lastError_ = messagesRefused_ ? kErrorTimeout : kErrorNone;
  log_.push_back(std::move(line));
  if (messagesRefused_ || message != kMessageCopyData)
    return 0;
  if (replyText != nullptr)
    *replyText = CutReplyText(answerText_);
  return static_cast<std::intptr_t>(answerStatus_);
}

Handle MemoryPlatform::CreateNamedMutex(std::u16string_view name, bool initiallyOwned) {
  if (mutexesRefused_) {
    lastError_ = kErrorAccessDenied;
    log_.push_back("mutex " + Utf16ToUtf8(name) + " -> refused");
    return kNoHandle;
  }
  // The reference creates the entry at zero for a new name, and the check must come before the
  // increment. The first call sees 0 and reports created, a second one sees 1 and reports existed.
  // A refusal returns earlier and leaves the counts untouched.
  int& openCount = mutexOpenCounts_[std::u16string(name)];
  lastError_ = openCount > 0 ? kErrorAlreadyExists : kErrorNone;
  ++openCount;
  log_.push_back("mutex " + Utf16ToUtf8(name) + (initiallyOwned ? " owned" : " not owned") +
                 (lastError_ == kErrorAlreadyExists ? " -> existed" : " -> created"));
  const Handle handle = nextHandle_++;
  handles_.emplace(handle, name);
  return handle;
}

void MemoryPlatform::CloseHandle(Handle handle) {
  const auto open = handles_.find(handle);
  if (open == handles_.end()) {
    log_.push_back("close invalid handle");
    return;
  }
  log_.push_back("close " + Utf16ToUtf8(open->second));
  // The name disappears with its last handle, so the next CreateNamedMutex reports created again.
  // The handle's own entry goes last, since its string is the key used here.
  if (--mutexOpenCounts_[open->second] == 0)
    mutexOpenCounts_.erase(open->second);
  handles_.erase(open);
}

void MemoryPlatform::UseSystemCursor(std::uint32_t cursorId) {
  log_.push_back("cursor " + CursorName(cursorId));
}

std::size_t MemoryPlatform::ExecutablePath(std::span<char16_t> buffer) {
  return CopyTerminated(executablePath_, buffer);
}

std::optional<std::size_t> MemoryPlatform::FindLastPathSeparator(std::u16string_view path) {
  return FindLast(path, kPathSeparator);
}

Module MemoryPlatform::LoadModule(const char16_t* pathOrName) {
  const std::u16string_view wanted(pathOrName);
  // Loadable modules are searched before broken ones, so a name registered as both loads. Loading
  // the same name again returns the same number and raises loadCount_ once more.
  for (std::size_t index = 0; index < modules_.size(); ++index) {
    if (modules_[index].pathOrName == wanted) {
      log_.push_back("load " + Utf16ToUtf8(wanted) + " -> loaded");
      lastError_ = kErrorNone;
      ++loadCount_;
      return index + 1;
    }
  }
  if (const auto broken = brokenModules_.find(std::u16string(wanted));
      broken != brokenModules_.end()) {
    log_.push_back("load " + Utf16ToUtf8(wanted) + " -> broken");
    lastError_ = kErrorBadFormat;
    loadFailureReason_ = broken->second;
    return kNoModule;
  }
  log_.push_back("load " + Utf16ToUtf8(wanted) + " -> none");
  lastError_ = kErrorFileNotFound;
  loadFailureReason_ = Utf16ToUtf8(wanted) + ": no such file";
  return kNoModule;
}

Procedure MemoryPlatform::FindExport(Module module, const char16_t* name) {
  // A module number that was never given out matches no entry and ends as not found. The result is
  // the position in the flat list plus one, which CallEntry turns back into an index.
  for (std::size_t index = 0; index < exports_.size(); ++index) {
    const ExportRecord& entry = exports_[index];
    if (entry.module == module &&
        modules_[entry.module - 1].exportNames[entry.index - 1] == std::u16string_view(name)) {
      log_.push_back("export " + Utf16ToUtf8(name) + " -> found");
      return index + 1;
    }
  }
  log_.push_back("export " + Utf16ToUtf8(name) + " -> none");
  return kNoProcedure;
}

void MemoryPlatform::FreeModule(Module module) {
  // loadCount_ is one total for all modules, so a free is accepted as long as some load is still
  // outstanding.
  if (module == kNoModule || module > modules_.size() || loadCount_ == 0) {
    log_.push_back("free invalid module");
    return;
  }
  log_.push_back("free " + Utf16ToUtf8(modules_[module - 1].pathOrName));
  --loadCount_;
}

std::int32_t MemoryPlatform::CallEntry(Procedure entry, const char16_t* applicationName,
                                       const char16_t* version, std::int32_t mode,
                                       const char16_t* commandLine) {
  if (entry == kNoProcedure || entry > exports_.size()) {
    log_.push_back("call invalid entry");
    return 0;
  }
  // The range check above makes this index valid; the two numbers in the record then lead to the
  // export's name for the log.
  const ExportRecord& record = exports_[entry - 1];
  entryCommandLines_.push_back(commandLine);
  auto text = [](const char16_t* value) {
    return value != nullptr ? Quoted(Printable(value)) : std::string("null");
  };
  log_.push_back("call " + Utf16ToUtf8(modules_[record.module - 1].exportNames[record.index - 1]) +
                 "(" + text(applicationName) + ", " + text(version) + ", " + std::to_string(mode) +
                 ", " + text(commandLine) + ")");
  return entryResult_;
}

}  // namespace corvana::platform
