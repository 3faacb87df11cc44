// The host's file input on Windows: paths are UTF-8 on the way in and reach
// the system as UTF-16 in their extended form, so non-ASCII names and paths
// longer than MAX_PATH open like any other; an open file is read by position
// through its handle, wherever the descriptor's own offset stands.
#include <corvana/format_host.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "flac_fixture.h"

namespace corvana::host {
namespace {

namespace fs = std::filesystem;
using namespace corvana::test;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

class WindowsInput : public testing::Test {
 protected:
  void SetUp() override { LoadFlacPlugin(); }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(Extended(root_), error);
  }

  // The extended form of `path`, which the system takes at any length.
  static fs::path Extended(const fs::path& path) {
    return L"\\\\?\\" + fs::absolute(path).wstring();
  }

  // Writes `bytes` to `path`, its folders made first.
  static void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(Extended(path.parent_path()));
    HANDLE out =
        CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(out);
  }

  // Plays the input `attach` gives a FLAC reader to its end; the position
  // there is how much of it was read.
  static uint64_t BytesPlayed(const std::function<bool(FormatSession&, std::string*)>& attach) {
    std::string error;
    auto session = FormatSession::Create(ClassIdMsbFirst("FLAC"), &error);
    EXPECT_NE(session, nullptr) << error;
    if (session == nullptr || !attach(*session, &error)) {
      ADD_FAILURE() << error;
      return 0;
    }
    EXPECT_EQ(session->Open(), ResultOk);
    EXPECT_EQ(session->Play(), ResultEndOfStream);
    return static_cast<uint64_t>(session->Reader()->Reader.FilePos);
  }

  // A second of quiet stereo at 44.1 kHz.
  static FlacSource Source() {
    FlacSource source;
    source.samples = Quiet(2, 44100);
    return source;
  }
  const FlacSource source_ = Source();
  const fs::path root_ = fs::path(testing::TempDir()) / u8"corvana-\u00e9t\u00e9-\u266b";
};

TEST_F(WindowsInput, NonAsciiAndOverlongPathsOpen) {
  fs::path longFolder = root_;
  while (longFolder.native().size() < 2 * MAX_PATH)
    longFolder /= u8"dossier-\u00e0-lire";
  const fs::path cases[] = {root_ / u8"chanson-\u266b.flac", longFolder / "song.flac"};
  for (const fs::path& path : cases) {
    SCOPED_TRACE(Utf8(path));
    const std::vector<uint8_t> file = EncodeFlac(source_);
    WriteBytes(path, file);
    const std::string utf8 = Utf8(path);
    EXPECT_EQ(BytesPlayed([&](FormatSession& session, std::string* error) {
                return session.AttachFile(utf8, error);
              }),
              file.size());
  }
}

TEST_F(WindowsInput, AnOpenFileIsReadByPosition) {
  const fs::path path = root_ / "open.flac";
  WriteBytes(path, EncodeFlac(source_));
  const int descriptor = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(_lseek(descriptor, 1000, SEEK_SET), 1000);
  EXPECT_EQ(BytesPlayed([&](FormatSession& session, std::string* error) {
              return session.AttachOpenFile(descriptor, error);
            }),
            fs::file_size(path));
  // Still the caller's, where the caller left it.
  EXPECT_EQ(_lseek(descriptor, 0, SEEK_CUR), 1000);
  _close(descriptor);
}

}  // namespace
}  // namespace corvana::host
