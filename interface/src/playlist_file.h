// Playlists in M3U form (.m3u, .m3u8): one entry a line, comments after
// '#'. Entries are read as UTF-8 and resolved against the playlist's folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvana::interface {

// The MIME type of these playlists, offered beside the formats' own.
inline constexpr char kPlaylistMimeType[] = "audio/x-mpegurl";

// Whether `path` is named as such a playlist (.m3u, .m3u8, in any case).
bool IsPlaylistName(std::string_view path);

// The entries of the playlist at `path`, each an absolute path. An entry
// that names no local file (another scheme, another machine, a null
// character) is left out with a line in `refusals` naming the playlist's
// line. False with a one-line reason when it cannot be read; only a regular
// file is read, so a FIFO or a device under a playlist's name never blocks.
bool LoadPlaylist(const std::string& path, std::vector<std::string>* entries,
                  std::vector<std::string>* refusals, std::string* error);

// The local path a URI names: file:///path or file://localhost/path with its
// %XX escapes undone. Nothing, with the reason in `why`, for another scheme,
// another host, a null character, or text that is no URI.
std::optional<std::string> LocalPathOfUri(std::string_view uri, std::string* why);

// Writes `entries` (absolute paths) as an extended M3U playlist, each entry
// relative to the playlist's folder when it lies under it. The file is
// written under a hidden name beside it and renamed when complete.
bool SavePlaylist(const std::string& path, const std::vector<std::string>& entries,
                  std::string* error);

}  // namespace corvana::interface
