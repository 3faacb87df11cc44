// Playlists in M3U form (.m3u, .m3u8): one entry a line, comments after
// '#'. Entries are read as UTF-8 and resolved against the playlist's folder.
#pragma once

#include <string>
#include <vector>

namespace corvana::interface {

// The MIME type of these playlists, offered beside the formats' own.
inline constexpr char kPlaylistMimeType[] = "audio/x-mpegurl";

// The entries of the playlist at `path`, each an absolute path. False with
// a one-line reason when it cannot be read.
bool LoadPlaylist(const std::string& path, std::vector<std::string>* entries, std::string* error);

// Writes `entries` (absolute paths) as an extended M3U playlist, each entry
// relative to the playlist's folder when it lies under it. The file is
// written under a hidden name beside it and renamed when complete.
bool SavePlaylist(const std::string& path, const std::vector<std::string>& entries,
                  std::string* error);

}  // namespace corvana::interface
