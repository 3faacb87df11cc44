// corvana-play loses no output and leaves no partial one: several inputs of
// one base name, a full disk, a size limit, a signal its caller ignores, and
// the equalizer's picture written by the same rules as sound files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

#include "flac_fixture.h"
#include "player_fixture.h"
#include "program.h"
#include "program_run.h"

namespace corvana::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> NoiseFlac(size_t frames) {
  FlacSource source;
  source.samples = Noise(2, 16, frames);
  return EncodeFlac(source);
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The frames libsndfile decodes from `path`, read to the end: a file cut
// short or left unfinished decodes fewer, or none.
sf_count_t DecodedFrames(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr)
    return -1;
  std::vector<short> frames(static_cast<size_t>(4096 * std::max(info.channels, 1)));
  sf_count_t decoded = 0;
  for (sf_count_t got; (got = sf_readf_short(file, frames.data(), 4096)) > 0;)
    decoded += got;
  sf_close(file);
  return decoded;
}

using PlayerOutputTest = PlayerTest;

TEST_F(PlayerOutputTest, InputsOfOneBaseNameAreRefusedBeforeAnythingIsWritten) {
  const std::vector<uint8_t> flac = NoiseFlac(4096);
  fs::create_directories(folder_ / "a");
  fs::create_directories(folder_ / "b");
  Write("a/x.flac", flac);
  Write("b/x.flac", flac);
  Write("x.flac", flac);
  fs::copy_file(kAc3Stereo, folder_ / "x.ac3");
  const std::vector<std::string> collisions[] = {
      {"a/x.flac", "b/x.flac"}, {"x.flac", "x.ac3"}, {"x.flac", "a/x.flac"}, {"x.flac", "x.flac"}};
  for (const auto& inputs : collisions) {
    SCOPED_TRACE(inputs[0] + " " + inputs[1]);
    fs::create_directory(folder_ / "out");
    for (const char* force : {"-q", "-f"}) {
      const RunResult run = Play({inputs[0], inputs[1], "-o", "out", force});
      EXPECT_EQ(run.exitCode, 2) << run.err;
      EXPECT_EQ(CountLines(run.err), 1u) << run.err;
      EXPECT_TRUE(Contains(run.err, "out/x.wav")) << run.err;
      EXPECT_TRUE(fs::is_empty(folder_ / "out"));
    }
    fs::remove(folder_ / "out");
    // Nor is a missing folder made for a run that is refused.
    EXPECT_EQ(Play({inputs[0], inputs[1], "-o", "out"}).exitCode, 2);
    EXPECT_FALSE(fs::exists(folder_ / "out"));
  }
}

TEST_F(PlayerOutputTest, TheFolderIsMadeWhenMissingAndTypeChoosesWhatGoesIntoIt) {
  const std::vector<uint8_t> flac = NoiseFlac(4096);
  Write("one.flac", flac);
  Write("two.flac", flac);
  RunResult run = Play({"one.flac", "two.flac", "-o", "made", "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Listing(folder_ / "made"), (std::vector<std::string>{"one.wav", "two.wav"}));

  run = Play({"one.flac", "two.flac", "-o", "typed", "--type", "flac", "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Listing(folder_ / "typed"), (std::vector<std::string>{"one.flac", "two.flac"}));
  EXPECT_EQ(ReadWav(folder_ / "typed" / "one.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);

  run = Play({"one.flac", "two.flac", "-o", "no/such/folder", "-q"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(CountLines(run.err), 1u) << run.err;
  EXPECT_TRUE(Contains(run.err, "cannot make the folder no/such/folder")) << run.err;
  EXPECT_FALSE(fs::exists(folder_ / "no"));

  EXPECT_EQ(Play({"one.flac", "-o", "single.wav", "--type", "flac"}).exitCode, 2);
  EXPECT_EQ(Play({"one.flac", "two.flac", "-o", "both", "--type", "bmp"}).exitCode, 2);
  EXPECT_FALSE(fs::exists(folder_ / "single.wav"));
  EXPECT_FALSE(fs::exists(folder_ / "both"));
}

// A small file system of the test's own, mounted for the test's life.
// Mounting needs root, as in CI; elsewhere the test is skipped.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& where, const char* size) : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_)
      ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  uintmax_t FreeBytes() const {
    struct statvfs status {};
    ::statvfs(where_.c_str(), &status);
    return static_cast<uintmax_t>(status.f_bavail) * status.f_frsize;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// libsndfile's FLAC encoder writes its last bytes inside sf_close, which
// reports success even when they did not fit: near the end of the space a
// run must still fail, in one line, and leave nothing.
TEST_F(PlayerOutputTest, AFullDiskFailsTheOutputAndLeavesNoFile) {
  SmallFileSystem small(folder_ / "small", "size=512k");
  if (!small.Mounted())
    GTEST_SKIP() << "cannot mount a file system here (not root)";
  // Two seconds: a FLAC output of these is one that libsndfile finished
  // without a word when its last bytes found no room.
  constexpr size_t kFrames = 2 * 44100;
  Write("in.flac", NoiseFlac(kFrames));
  for (const char* name : {"o.flac", "o.wav", "o.aiff", "o.ogg"}) {
    ASSERT_EQ(Play({"in.flac", "-o", name, "-q"}).exitCode, 0) << name;
    const auto size = static_cast<intmax_t>(fs::file_size(folder_ / name));
    fs::remove(folder_ / name);
    // From just short of room for the file down to well short of it.
    for (const intmax_t missing : {1, 1024, 2048, 4096, 16384}) {
      SCOPED_TRACE(std::string(name) + " short by " + std::to_string(missing));
      const auto filler = static_cast<intmax_t>(small.FreeBytes()) - size + missing;
      ASSERT_GT(filler, 0);
      std::ofstream(folder_ / "small" / "filler").write(std::string(filler, 'f').data(), filler);
      const std::string target = "small/" + std::string(name);
      const RunResult run = Play({"in.flac", "-o", target, "-q"});
      if (run.exitCode == 0) {
        // It fitted after all (the space is counted in pages): it is whole.
        EXPECT_EQ(DecodedFrames(folder_ / target), static_cast<sf_count_t>(kFrames));
      } else {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "corvana-play: cannot write " + target + ": No space left on device\n");
        EXPECT_EQ(Listing(folder_ / "small"), std::vector<std::string>{"filler"});
      }
      fs::remove(folder_ / target);
      fs::remove(folder_ / "small" / "filler");
      if (missing >= 4096) {
        EXPECT_EQ(run.exitCode, 1) << "a file a page larger than the space was written";
      }
    }
  }
}

TEST_F(PlayerOutputTest, AFileBeyondTheSizeLimitFailsInOneLineAndLeavesNothing) {
  Write("in.flac", NoiseFlac(44100));
  // The limit is inherited by the player; this process writes nothing while
  // it is lowered.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const rlimit limited{64 * 1024, previous.rlim_max};
  const auto errorPath = (folder_.parent_path() / (folder_.filename().string() + ".err")).string();
  ProgramSetup setup;
  setup.workingFolder = folder_.string();
  setup.errorPath = errorPath;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const pid_t child =
      StartProgram(ProgramCommand(kPlayer, {"in.flac", "-o", "out.wav", "-q"}), setup);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitForProgram(child), 1);
  EXPECT_EQ(ReadWholeFile(errorPath), "corvana-play: cannot write out.wav: File too large\n");
  fs::remove(errorPath);
  EXPECT_EQ(FilesBesides({"in.flac"}), std::vector<std::string>{});
}

// Under nohup, or as a shell's background job, the caller ignores hang-ups
// and interrupts: they must neither end the run nor take its file away.
TEST_F(PlayerOutputTest, SignalsTheCallerIgnoresLeaveTheRunAlone) {
  const std::vector<uint8_t> frames = ReadBytes(kAc3Stereo);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 50; ++i)
    stream.insert(stream.end(), frames.begin(), frames.end());
  for (const int signalNumber : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    int feed[2];
    ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
    ProgramSetup setup;
    setup.workingFolder = folder_.string();
    setup.input = feed[0];
    // An ignored signal stays ignored across exec: the player starts with it
    // ignored, as under nohup.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signalNumber, &ignore, &previous);
    const pid_t child = StartProgram(ProgramCommand(kPlayer, {"-", "-o", "out.wav", "-q"}), setup);
    ::sigaction(signalNumber, &previous, nullptr);
    ::close(feed[0]);
    ASSERT_GT(child, 0);
    // Half the stream, so that the output is being written when the signal comes.
    const size_t half = stream.size() / 2;
    ASSERT_EQ(::write(feed[1], stream.data(), half), static_cast<ssize_t>(half));
    EXPECT_TRUE(WaitForHiddenOutput("out.wav")) << "no temporary file appeared";
    ::kill(child, signalNumber);
    ::usleep(100000);
    ASSERT_EQ(::write(feed[1], stream.data() + half, stream.size() - half),
              static_cast<ssize_t>(stream.size() - half));
    ::close(feed[1]);
    EXPECT_EQ(WaitForProgram(child), 0);
    EXPECT_EQ(FilesBesides({}), std::vector<std::string>{"out.wav"});
    fs::remove(folder_ / "out.wav");
  }
}

class EqPlotOutputTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    if (!fs::exists(fs::path(CORVANA_BIN_DIR) / "eq_plot.so"))
      GTEST_SKIP() << "built without cairo";
  }
};

TEST_F(EqPlotOutputTest, AnExistingPictureIsReplacedOnlyWithForceAndAPipeNever) {
  Write("taken.svg", {'k', 'e', 'e', 'p'});
  RunResult run = Play({"--eq", "3", "--eq-plot", "taken.svg"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "corvana-play: cannot write taken.svg: the file exists (-f replaces it)\n");
  EXPECT_EQ(ReadWholeFile(folder_ / "taken.svg"), "keep");
  run = Play({"--eq", "3", "--eq-plot", "taken.svg", "-f"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(folder_ / "taken.svg").substr(0, 5), "<?xml");

  ASSERT_EQ(::mkfifo((folder_ / "pipe.png").c_str(), 0600), 0);
  run = Play({"--eq", "3", "--eq-plot", "pipe.png", "-f"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(CountLines(run.err), 1u) << run.err;
  EXPECT_TRUE(Contains(run.err, "cannot write pipe.png: it is a pipe")) << run.err;
  EXPECT_EQ(FilesBesides({"taken.svg", "pipe.png", "time.txt"}), std::vector<std::string>{});
}

TEST_F(EqPlotOutputTest, AFullDiskLeavesNoPartialPicture) {
  SmallFileSystem small(folder_ / "small", "size=256k");
  if (!small.Mounted())
    GTEST_SKIP() << "cannot mount a file system here (not root)";
  for (const char* name : {"small/eq.png", "small/eq.svg"}) {
    const auto filler = static_cast<intmax_t>(small.FreeBytes()) - 8192;
    std::ofstream(folder_ / "small" / "filler").write(std::string(filler, 'f').data(), filler);
    const RunResult run = Play({"--eq", "3", "--eq-plot", name});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "corvana-play: cannot write the equalizer plot " + std::string(name) +
                           ": No space left on device\n");
    EXPECT_EQ(Listing(folder_ / "small"), std::vector<std::string>{"filler"});
    fs::remove(folder_ / "small" / "filler");
  }
}

}  // namespace
}  // namespace corvana::test
