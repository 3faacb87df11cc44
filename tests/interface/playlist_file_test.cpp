// Playlists: entries resolved against the playlist's folder, and written so
// that they come back the same.
#include "playlist_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher_test_support.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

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
  std::string error;
  ASSERT_TRUE(corvana::interface::LoadPlaylist(lists + "/mix.m3u8", &entries, &error)) << error;
  EXPECT_EQ(entries, (std::vector<std::string>{lists + "/a.flac", folder.Path() + "/b c.ac3",
                                               "/elsewhere/d.flac", "/music/e f.flac"}));
}

TEST(PlaylistFile, WhatIsSavedLoadsBackAndEntriesBesideItStayRelative) {
  corvana::test::TemporaryFolder folder;
  const std::string path = folder.Path() + "/saved.m3u";
  const std::vector<std::string> entries = {folder.Path() + "/sub/a.flac", "/other/b.ac3"};
  std::string error;
  ASSERT_TRUE(corvana::interface::SavePlaylist(path, entries, &error)) << error;
  EXPECT_EQ(Contents(path), "#EXTM3U\nsub/a.flac\n/other/b.ac3\n");
  std::vector<std::string> loaded;
  ASSERT_TRUE(corvana::interface::LoadPlaylist(path, &loaded, &error)) << error;
  EXPECT_EQ(loaded, entries);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(PlaylistFile, AFailureSaysWhichFileAndWhy) {
  std::vector<std::string> entries;
  std::string error;
  EXPECT_FALSE(corvana::interface::LoadPlaylist("/no/such/list.m3u", &entries, &error));
  EXPECT_EQ(error, "cannot read /no/such/list.m3u: No such file or directory");
  EXPECT_FALSE(corvana::interface::SavePlaylist("/no/such/list.m3u", {"/a.flac"}, &error));
  EXPECT_EQ(error, "cannot write /no/such/list.m3u: No such file or directory");
}

}  // namespace
