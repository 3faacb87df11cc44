/*
 * Reads and writes M3U playlists and turns file URIs into local paths. LoadPlaylist takes the
 * whole file into memory first, then goes line by line: a URI passes through LocalPathOfUri, and a
 * plain name is joined to the playlist's folder. A line that cannot be used becomes a refusal and
 * the rest still load, while a failed read ends the load. SavePlaylist goes the other way and
 * shortens what lies under the folder, so that the next load resolves it again. No state is kept
 * between calls.
 */
#include "playlist_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvana::interface {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileScheme = "file:";

// The value of one hexadecimal digit in either case, or -1 for any other character, which
// LocalPathOfUri uses to tell an escape from a plain '%'.
int HexValue(char digit) {
  if (digit >= '0' && digit <= '9')
    return digit - '0';
  if (digit >= 'a' && digit <= 'f')
    return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F')
    return digit - 'A' + 10;
  return -1;
}

// Only `text` is lowered, so `lowerCase` must be in lower case already. Texts of different length
// never match.
bool SameLetters(std::string_view text, std::string_view lowerCase) {
  return std::equal(text.begin(), text.end(), lowerCase.begin(), lowerCase.end(),
                    [](char got, char wanted) {
                      return std::tolower(static_cast<unsigned char>(got)) == wanted;
                    });
}

// The length of the scheme that starts the URI `text` ("http" in
// "http://x"), or 0 when it is no URI. A single letter is a drive
// ("C:\music"), and a name with a colon ("take:2.flac") is a file unless
// "//" follows or the scheme is file's.
std::size_t SchemeLength(std::string_view text) {
  const std::size_t colon = text.find(':');
  // The test for a colon at 2 or later also keeps front() off an empty text.
  if (colon == std::string_view::npos || colon < 2 ||
      !std::isalpha(static_cast<unsigned char>(text.front())))
    return 0;
  for (const char character : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(character)) && character != '+' &&
        character != '-' && character != '.')
      return 0;
  }
  const bool file = SameLetters(text.substr(0, colon + 1), kFileScheme);
  return file || text.substr(colon).starts_with("://") ? colon : 0;
}

// The whole file, read from a descriptor that was opened without waiting:
// a FIFO would otherwise hold the caller until a writer came.
bool ReadRegularFile(const std::string& path, std::string* contents, std::string* error) {
  // The type is checked below on the open descriptor, not on the path, so the answer is about the
  // very file that is read.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  bool done = fstat(descriptor, &status) == 0;
  if (done && !S_ISREG(status.st_mode)) {
    *error = "cannot read " + path + ": not a regular file";
    close(descriptor);
    return false;
  }
  char block[65536];
  ssize_t count = 0;
  // A read of 0 bytes is the end of the file. A read interrupted by a signal is tried again;
  // another failure ends the loop with errno still set for the message, which is why close comes
  // after it.
  while (done && (count = read(descriptor, block, sizeof block)) != 0) {
    if (count > 0)
      contents->append(block, static_cast<std::size_t>(count));
    else if (errno != EINTR)
      done = false;
  }
  if (!done)
    *error = "cannot read " + path + ": " + std::strerror(errno);
  close(descriptor);
  return done;
}

}  // namespace

// "Mix.M3U8" has the extension ".M3U8", is lowered and matches. A file named just ".m3u" has no
// extension for std::filesystem and does not.
bool IsPlaylistName(std::string_view path) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  return extension == ".m3u" || extension == ".m3u8";
}

std::optional<std::string> LocalPathOfUri(std::string_view uri, std::string* why) {
  const std::size_t schemeLength = SchemeLength(uri);
  if (schemeLength == 0) {
    *why = "not a URI";
    return std::nullopt;
  }
  if (!SameLetters(uri.substr(0, schemeLength + 1), kFileScheme)) {
    *why = "not a local file (" + std::string(uri.substr(0, schemeLength)) + ")";
    return std::nullopt;
  }
  std::string_view rest = uri.substr(kFileScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::string_view host = rest.substr(0, rest.find('/'));
    if (!host.empty() && !SameLetters(host, "localhost")) {
      *why = "a file on another machine (" + std::string(host) + ")";
      return std::nullopt;
    }
    rest.remove_prefix(host.size());
  }
  if (!rest.starts_with('/')) {
    *why = "not an absolute file URI";
    return std::nullopt;
  }
  std::string path;
  for (std::size_t index = 0; index < rest.size(); ++index) {
    // A '%' without two hexadecimal digits after it stays as it is, so "/100%.flac" keeps its
    // name. With "%2F" the byte is 2 * 16 + 15 = 47, a slash.
    if (rest[index] == '%' && index + 2 < rest.size() && HexValue(rest[index + 1]) >= 0 &&
        HexValue(rest[index + 2]) >= 0) {
      path += static_cast<char>(HexValue(rest[index + 1]) * 16 + HexValue(rest[index + 2]));
      index += 2;
    } else {
      path += rest[index];
    }
  }
  // No file name holds one: the name would be cut there.
  if (path.find('\0') != std::string::npos) {
    *why = "a null character in the name";
    return std::nullopt;
  }
  return path;
}

bool LoadPlaylist(const std::string& path, std::vector<std::string>* entries,
                  std::vector<std::string>* refusals, std::string* error) {
  std::string contents;
  if (!ReadRegularFile(path, &contents, error))
    return false;
  const fs::path folder = fs::absolute(path).parent_path();
  // Cleared only after the file was read, so a failed load leaves the caller's lists as they were.
  entries->clear();
  refusals->clear();
  std::istringstream lines(contents);
  std::string line;
  int lineNumber = 0;
  while (std::getline(lines, line)) {
    // The count includes blank lines and comments, so a refusal names the line as an editor shows
    // it. A UTF-8 byte order mark would otherwise become part of the first entry.
    if (++lineNumber == 1 && line.starts_with("\xEF\xBB\xBF"))
      line.erase(0, 3);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (line.empty() || line.starts_with('#'))
      continue;
    fs::path entry = line;
    if (SchemeLength(line) > 0) {
      std::string why;
      const std::optional<std::string> local = LocalPathOfUri(line, &why);
      if (!local) {
        refusals->push_back(path + " line " + std::to_string(lineNumber) + ": " + line +
                            " left out: " + why);
        continue;
      }
      entry = *local;
    }
    // In /music/lists, "../b.flac" becomes /music/b.flac. The path is tidied as text only: links
    // are not followed and the file need not exist.
    if (entry.is_relative())
      entry = folder / entry;
    entries->push_back(entry.lexically_normal().string());
  }
  return true;
}

bool SavePlaylist(const std::string& path, const std::vector<std::string>& entries,
                  std::string* error) {
  const fs::path target = fs::absolute(path);
  const fs::path folder = target.parent_path();
  // For /music/mix.m3u this builds /music/.mix.m3u.part. It lies in the target's own folder, so
  // the rename stays within one directory.
  fs::path hidden = folder;
  hidden /= ".";
  hidden += target.filename();
  hidden += ".part";
  {
    std::ofstream file(hidden, std::ios::binary | std::ios::trunc);
    file << "#EXTM3U\n";
    for (const std::string& entry : entries) {
      // Under /music, /music/a/b.flac is written as a/b.flac. /other/c.flac would give
      // ../other/c.flac and is written in full instead.
      const fs::path relative = fs::path(entry).lexically_relative(folder);
      const bool under = !relative.empty() && !relative.string().starts_with("..");
      file << (under ? relative.string() : entry) << "\n";
    }
    // Flushed before the check, since a full disk may show only when the buffered text is written
    // out.
    file.flush();
    if (!file) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      file.close();
      fs::remove(hidden);
      return false;
    }
  }
  // The stream's block has ended, so the file is closed by now. The rename replaces an older
  // playlist in one step; until then that one stays untouched, and a failure removes only the
  // hidden file.
  if (std::rename(hidden.c_str(), target.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    fs::remove(hidden);
    return false;
  }
  return true;
}

}  // namespace corvana::interface
