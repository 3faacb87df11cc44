/*
 * Turns UTF-8 paths into a form the wide Windows calls accept at any length, and system errors
 * into one-line text. WidePath converts first, then lets Windows resolve the path before it adds a
 * prefix. LastErrorText has to run right after the failed call, before another call replaces the
 * thread's error code.
 */
#include "wide_path.h"

#include <windows.h>

#include <algorithm>

namespace corvana::host::internal {
namespace {

std::wstring Utf8ToWide(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error.
  if (text.empty())
    return {};
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

}  // namespace

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  if (wide.find_first_of(L"\\/:") == std::wstring::npos || wide.starts_with(L"\\\\?\\"))
    return wide;
  // The extended form is taken literally: no relative parts, no forward
  // slashes, which GetFullPathNameW resolves first.
  const DWORD units = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (units == 0)
    return wide;
  std::wstring full(units, L'\0');
  // The first call counts the terminator and this one does not: for C:\a they return 5 and 4.
  full.resize(GetFullPathNameW(wide.c_str(), units, full.data(), nullptr));
  // \\server\share becomes \\?\UNC\server\share.
  if (full.starts_with(L"\\\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string LastErrorText() {
  const DWORD code = GetLastError();
  char* message = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  std::string text = length > 0 ? std::string(message, length) : "error " + std::to_string(code);
  LocalFree(message);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

}  // namespace corvana::host::internal
