// Playlists: entries resolved against the playlist's folder, and written so
// that they come back the same.
#include "playlist_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "launcher_test_support.h"

namespace {

// Reading in binary keeps every byte, so line endings are compared as they were written. A file
// that cannot be opened gives an empty text.
std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The list mixes what playlists hold in practice: a byte order mark, both kinds of line ending,
// comments and an empty line. `../b c.ac3` is resolved from `lists` and comes out without the
// `..`. None of the files named exist, so loading must not depend on that.
TEST(PlaylistFile, EntriesAreResolvedAgainstThePlaylistsFolder) {
  corvana::test::TemporaryFolder folder;
  const std::string lists = folder.Path() + "/lists";
  std::filesystem::create_directory(lists);
  std::ofstream(lists + "/mix.m3u8", std::ios::binary) << "\xEF\xBB\xBF#EXTM3U\r\n"
                                                          "#EXTINF:12,Someone - Something\r\n"
                                                          "a.flac\r\n"
                                                          "\r\n"
                                                          "../b c.ac3\n"
                                                          "/elsewhere/d.flac\n"
                                                          "file:///music/e%20f.flac\n";
  std::vector<std::string> entries;
  std::vector<std::string> refusals;
  std::string error;
  ASSERT_TRUE(corvana::interface::LoadPlaylist(lists + "/mix.m3u8", &entries, &refusals, &error))
      << error;
  EXPECT_EQ(refusals, std::vector<std::string>{});
  EXPECT_EQ(entries, (std::vector<std::string>{lists + "/a.flac", folder.Path() + "/b c.ac3",
                                               "/elsewhere/d.flac", "/music/e f.flac"}));
}

// An entry below the playlist's folder is written without the folder's path, one elsewhere keeps
// its full path. Loading puts the folder back in front, so the list comes back equal.
TEST(PlaylistFile, WhatIsSavedLoadsBackAndEntriesBesideItStayRelative) {
  corvana::test::TemporaryFolder folder;
  const std::string path = folder.Path() + "/saved.m3u";
  const std::vector<std::string> entries = {folder.Path() + "/sub/a.flac", "/other/b.ac3"};
  std::string error;
  ASSERT_TRUE(corvana::interface::SavePlaylist(path, entries, &error)) << error;
  EXPECT_EQ(Contents(path), "#EXTM3U\nsub/a.flac\n/other/b.ac3\n");
  std::vector<std::string> loaded;
  std::vector<std::string> refusals;
  ASSERT_TRUE(corvana::interface::LoadPlaylist(path, &loaded, &refusals, &error)) << error;
  EXPECT_EQ(loaded, entries);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The folder itself is missing, so reading and writing both fail. The message names the playlist
// and ends with the system's reason.
TEST(PlaylistFile, AFailureSaysWhichFileAndWhy) {
  std::vector<std::string> entries;
  std::vector<std::string> refusals;
  std::string error;
  EXPECT_FALSE(corvana::interface::LoadPlaylist("/no/such/list.m3u", &entries, &refusals, &error));
  EXPECT_EQ(error, "cannot read /no/such/list.m3u: No such file or directory");
  EXPECT_FALSE(corvana::interface::SavePlaylist("/no/such/list.m3u", {"/a.flac"}, &error));
  EXPECT_EQ(error, "cannot write /no/such/list.m3u: No such file or directory");
}

// A refused entry does not make the load fail; it is told with its line number, counted from 1.
// The scheme and `localhost` are taken in any case, and `file:/` works without a host.
// `take:2.flac` has a colon but stays a file name, resolved against the folder.
TEST(PlaylistFile, EntriesThatNameNoLocalFileAreLeftOutWithTheirLine) {
  corvana::test::TemporaryFolder folder;
  const std::string path = folder.Path() + "/mixed.m3u";
  std::ofstream(path, std::ios::binary) << "http://radio.example/stream.flac\n"
                                           "file://nas/music/a.flac\n"
                                           "file:///music/b%00.flac.txt\n"
                                           "FILE://LOCALHOST/music/c.flac\n"
                                           "file:/music/d.flac\n"
                                           "take:2.flac\n";
  std::vector<std::string> entries;
  std::vector<std::string> refusals;
  std::string error;
  ASSERT_TRUE(corvana::interface::LoadPlaylist(path, &entries, &refusals, &error)) << error;
  EXPECT_EQ(entries, (std::vector<std::string>{"/music/c.flac", "/music/d.flac",
                                               folder.Path() + "/take:2.flac"}));
  EXPECT_EQ(
      refusals,
      (std::vector<std::string>{
          path + " line 1: http://radio.example/stream.flac left out: not a local file (http)",
          path + " line 2: file://nas/music/a.flac left out: a file on another machine (nas)",
          path + " line 3: file:///music/b%00.flac.txt left out: a null character in the "
                 "name"}));
}

TEST(PlaylistFile, OnlyARegularFileIsRead) {
  corvana::test::TemporaryFolder folder;
  const std::string fifo = folder.Path() + "/waiting.m3u";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> entries;
  std::vector<std::string> refusals;
  std::string error;
  // The load runs on a thread of its own, so the test can notice that it hangs. It writes to the
  // three variables by reference, and they may be read only after `get()`.
  auto loading = std::async(std::launch::async, [&] {
    return corvana::interface::LoadPlaylist(fifo, &entries, &refusals, &error);
  });
  // A load still waiting after five seconds counts as a failure, but it has to be released as
  // well: `get()` and the future's destructor would otherwise wait for it without end.
  if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "reading a FIFO waits for a writer";
    // A writer that comes and goes lets the reader go.
    close(open(fifo.c_str(), O_WRONLY));
  }
  EXPECT_FALSE(loading.get());
  EXPECT_EQ(error, "cannot read " + fifo + ": not a regular file");

  // A folder gets the same answer as the pipe, although opening it for reading would succeed.
  EXPECT_FALSE(corvana::interface::LoadPlaylist(folder.Path(), &entries, &refusals, &error));
  EXPECT_EQ(error, "cannot read " + folder.Path() + ": not a regular file");
}

// A refusal is an empty optional with the reason in `why`; on success `why` stays empty. A plain
// path is refused too, as it is no URI, so a caller that accepts both has to tell them apart
// itself.
TEST(LocalPathOfUri, RefusesWhatNamesNoLocalFile) {
  struct UriCase {
    const char* uri;
    std::optional<std::string> path;
    std::string why;
  };
  const UriCase cases[] = {
      {"file:///music/a%20b.flac", "/music/a b.flac", ""},
      {"file://localhost/music/a.flac", "/music/a.flac", ""},
      {"file:///music/a%00.flac", std::nullopt, "a null character in the name"},
      {"https://example.org/a.flac", std::nullopt, "not a local file (https)"},
      {"file://example.org/a.flac", std::nullopt, "a file on another machine (example.org)"},
      {"file:music/a.flac", std::nullopt, "not an absolute file URI"},
      {"/music/a.flac", std::nullopt, "not a URI"},
  };
  for (const UriCase& uriCase : cases) {
    SCOPED_TRACE(uriCase.uri);
    std::string why;
    EXPECT_EQ(corvana::interface::LocalPathOfUri(uriCase.uri, &why), uriCase.path);
    EXPECT_EQ(why, uriCase.why);
  }
}

}  // namespace
