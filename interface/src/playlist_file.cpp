#include "playlist_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace corvana::interface {
namespace {

namespace fs = std::filesystem;

constexpr char kFileScheme[] = "file://";

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9')
    return digit - '0';
  if (digit >= 'a' && digit <= 'f')
    return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F')
    return digit - 'A' + 10;
  return -1;
}

// A file URI's path with its %XX escapes undone.
std::string PathOfFileUri(const std::string& uri) {
  std::string path;
  for (size_t index = std::strlen(kFileScheme); index < uri.size(); ++index) {
    if (uri[index] == '%' && index + 2 < uri.size() && HexValue(uri[index + 1]) >= 0 &&
        HexValue(uri[index + 2]) >= 0) {
      path += static_cast<char>(HexValue(uri[index + 1]) * 16 + HexValue(uri[index + 2]));
      index += 2;
    } else {
      path += uri[index];
    }
  }
  return path;
}

}  // namespace

bool LoadPlaylist(const std::string& path, std::vector<std::string>* entries, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  const fs::path folder = fs::absolute(path).parent_path();
  entries->clear();
  std::string line;
  bool first = true;
  while (std::getline(file, line)) {
    if (first && line.starts_with("\xEF\xBB\xBF"))
      line.erase(0, 3);
    first = false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (line.empty() || line.starts_with('#'))
      continue;
    fs::path entry = line.starts_with(kFileScheme) ? fs::path(PathOfFileUri(line)) : fs::path(line);
    if (entry.is_relative())
      entry = folder / entry;
    entries->push_back(entry.lexically_normal().string());
  }
  if (file.bad()) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SavePlaylist(const std::string& path, const std::vector<std::string>& entries,
                  std::string* error) {
  const fs::path target = fs::absolute(path);
  const fs::path folder = target.parent_path();
  fs::path hidden = folder;
  hidden /= ".";
  hidden += target.filename();
  hidden += ".part";
  {
    std::ofstream file(hidden, std::ios::binary | std::ios::trunc);
    file << "#EXTM3U\n";
    for (const std::string& entry : entries) {
      const fs::path relative = fs::path(entry).lexically_relative(folder);
      const bool under = !relative.empty() && !relative.string().starts_with("..");
      file << (under ? relative.string() : entry) << "\n";
    }
    file.flush();
    if (!file) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      file.close();
      fs::remove(hidden);
      return false;
    }
  }
  if (std::rename(hidden.c_str(), target.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    fs::remove(hidden);
    return false;
  }
  return true;
}

}  // namespace corvana::interface
