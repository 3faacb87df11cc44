// Later starts against an instance that cannot or will not take their command
// line, or that other peers keep busy: the start either hands over or says
// in one line that it could not, and ends with a failure status.
#include <corvana/launcher/launcher.h>
#include <corvana/platform/linux_platform.h>
#include <corvana/platform/window_server.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher_test_support.h"
#include "program.h"
#include "window_process.h"

namespace {

using corvana::test::BuiltFor;
using corvana::test::ChildProcess;
using corvana::test::Lines;
using corvana::test::TemporaryFolder;
using corvana::test::WindowProcess;

const std::string kLauncher = CORVANA_BIN_DIR "/corvana";
constexpr int kExitFailure = 1;

// A connection to a socket in the runtime folder that the test drives itself.
class RawPeer {
 public:
  explicit RawPeer(const std::string& path)
      : descriptor_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << path << ": " << std::strerror(errno);
  }
  ~RawPeer() { close(descriptor_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  int Descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

// Sends a request one byte at a time, a few hundred milliseconds apart, for
// as long as it lives: it never finishes one.
class TricklingPeer {
 public:
  explicit TricklingPeer(const std::string& path) : peer_(path) {
    // A byte count that promises far more than will come.
    const std::uint32_t promisedBytes = 4096;
    EXPECT_EQ(send(peer_.Descriptor(), &promisedBytes, sizeof promisedBytes, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof promisedBytes));
    trickle_ = std::thread([this] {
      const std::uint8_t byte = 0;
      while (!stop_) {
        send(peer_.Descriptor(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
  }
  ~TricklingPeer() {
    stop_ = true;
    trickle_.join();
  }
  TricklingPeer(const TricklingPeer&) = delete;
  TricklingPeer& operator=(const TricklingPeer&) = delete;

 private:
  RawPeer peer_;
  std::atomic<bool> stop_ = false;
  std::thread trickle_;
};

// A socket under the name of a process with windows that listens but never
// accepts.
class DeafListener {
 public:
  explicit DeafListener(const std::string& path)
      : descriptor_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(descriptor_, 4), 0);
  }
  ~DeafListener() { close(descriptor_); }
  DeafListener(const DeafListener&) = delete;
  DeafListener& operator=(const DeafListener&) = delete;

 private:
  int descriptor_;
};

class HandOverTest : public testing::Test {
 protected:
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments) {
    return std::make_unique<ChildProcess>(
        kLauncher, arguments, std::vector<std::string>{"CORVANA_RUNTIME_DIR=" + runtime_});
  }

  std::unique_ptr<ChildProcess> StartInstance() {
    auto instance = Start({"first"});
    instance->ReadLinesUntil("interface: command line [first]");
    return instance;
  }

  std::string SocketOf(pid_t process) const {
    return runtime_ + "/windows-" + std::to_string(process);
  }

  // A later start that must end at once, having handed over a name of no
  // file, with the instance's answer to it.
  void ExpectHandedOver(ChildProcess& instance, const std::string& name) {
    auto later = Start({name});
    EXPECT_EQ(later->WaitForExit(), 1);
    EXPECT_EQ(later->ErrorOutput(), "cannot play " + name + ": No such file or directory\n");
    instance.ReadLinesUntil("interface: command line [" + name + "]");
  }

  void Quit(ChildProcess& instance) {
    auto later = Start({"--quit"});
    EXPECT_EQ(later->WaitForExit(), 0);
    EXPECT_EQ(instance.WaitForExit(), 0);
  }

  TemporaryFolder folder_;
  std::string runtime_ = folder_.Path() + "/runtime";
};

TEST_F(HandOverTest, SlowAndSilentPeersDelayNoOtherStart) {
  auto instance = StartInstance();
  const TricklingPeer trickling(SocketOf(instance->Id()));
  const RawPeer idle(SocketOf(instance->Id()));
  const RawPeer alsoIdle(SocketOf(instance->Id()));
  // Named after this test's process, which has no windows and never accepts.
  const DeafListener deaf(SocketOf(getpid()));
  ExpectHandedOver(*instance, "while-trickling");
  ExpectHandedOver(*instance, "once-more");
  Quit(*instance);
}

TEST_F(HandOverTest, StoppedInstanceIsReportedAndTheStartFails) {
  auto instance = StartInstance();
  ASSERT_EQ(kill(instance->Id(), SIGSTOP), 0);
  auto later = Start({"lost"});
  EXPECT_EQ(later->WaitForExit(), kExitFailure);
  const auto errorLines = Lines(later->ErrorOutput());
  ASSERT_EQ(errorLines.size(), 1u) << later->ErrorOutput();
  EXPECT_EQ(errorLines[0],
            "corvana: an instance is running but does not answer; nothing was "
            "handed over");
  EXPECT_EQ(later->TakeArrivedLines(), std::vector<std::string>{}) << "no interface started";

  ASSERT_EQ(kill(instance->Id(), SIGCONT), 0);
  ExpectHandedOver(*instance, "after");
  Quit(*instance);
}

TEST_F(HandOverTest, RefusedRuntimeFolderRunsNothingAndFails) {
  ASSERT_EQ(mkdir(runtime_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
  auto refused = Start({"a"});
  EXPECT_EQ(refused->WaitForExit(), kExitFailure);
  EXPECT_EQ(refused->TakeArrivedLines(), std::vector<std::string>{}) << "no interface started";
  const auto errorLines = Lines(refused->ErrorOutput());
  ASSERT_EQ(errorLines.size(), 1u) << refused->ErrorOutput();
  EXPECT_TRUE(errorLines[0].starts_with("corvana: runtime directory " + runtime_ + " refused: "))
      << errorLines[0];
}

// Lists its window and comes to the front, but never returns from a command
// line it is handed.
class NeverAnsweringProcedure final : public corvana::platform::WindowProcedure {
 public:
  std::int64_t OnCopyData(corvana::platform::Window, std::uint64_t, std::uint32_t,
                          std::span<const std::uint8_t>, std::string*) override {
    for (;;)
      pause();
  }
  void OnForeground(corvana::platform::Window) override {}
};

TEST(HandOverOnLinux, InstanceThatNeverTakesTheLineFailsTheStart) {
  TemporaryFolder folder;
  const std::string runtime = folder.Path() + "/runtime";
  NeverAnsweringProcedure procedure;
  const WindowProcess instance(runtime, procedure);
  // A short hand-over wait, so that the test does not wait out the real one.
  corvana::platform::LinuxPlatform platform(runtime, {.handOverMilliseconds = 300});

  const corvana::launcher::Ending ending = corvana::launcher::RunLauncher(platform, u"late");
  EXPECT_EQ(ending.outcome, corvana::launcher::Outcome::HandOverFailed);
  EXPECT_EQ(ending.exitStatus, kExitFailure);
  EXPECT_EQ(ending.problem,
            "the running instance did not take the command line in time; it was not handed over");
}

// The launcher started by a shell from another working folder.
std::unique_ptr<ChildProcess> StartIn(const std::string& workingFolder,
                                      const std::vector<std::string>& arguments,
                                      const std::string& runtime) {
  std::string script = "cd '" + workingFolder + "' && exec";
  for (const std::string& word : corvana::test::ProgramCommand(kLauncher, arguments))
    script += " '" + word + "'";
  return std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", script},
                                        std::vector<std::string>{"CORVANA_RUNTIME_DIR=" + runtime},
                                        BuiltFor::BuildMachine);
}

TEST_F(HandOverTest, RelativeFileNamesMeanTheLaterStartsFolder) {
  auto instance = StartInstance();
  const std::string elsewhere = folder_.Path() + "/elsewhere";
  std::filesystem::create_directories(elsewhere + "/songs");
  std::ofstream(elsewhere + "/songs/song.flac") << "not played here";
  auto later = StartIn(elsewhere, {"songs/song.flac", "missing.flac", "--word"}, runtime_);
  EXPECT_EQ(later->WaitForExit(), 2) << "the instance does not know --word";
  instance->ReadLinesUntil("interface: command line [" + elsewhere +
                           "/songs/song.flac missing.flac --word]");
  Quit(*instance);
}

}  // namespace
