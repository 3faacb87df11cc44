// The player on the session bus as playerctl sees it. Runs under its own
// dbus-run-session (see CMakeLists.txt), so that it meets no other player.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "flac_fixture.h"
#include "launcher_test_support.h"
#include "marked_audio.h"
#include "program.h"
#include "sound_processes.h"

namespace {

using corvana::test::ChildProcess;
using corvana::test::TemporaryFolder;

// The same program serves twice in each test: first as the player that stays running, then with
// --quit as a second process that ends it.
const std::string kLauncher = CORVANA_BIN_DIR "/corvana";
// What the device must be allowed to take in one second for playback to keep the pace of a clock.
constexpr size_t kBytesPerSecond = corvana::test::kMarkedRate * corvana::test::kMarkedFrameBytes;

// The tests set the pace of playback: the device is allowed a number of bytes at a time, so
// waiting for the player goes through PlayInRealTime or a loop built on it. The player is watched
// and steered from outside, by playerctl and dbus-send as processes of their own, and by the lines
// it logs.
class MprisTest : public testing::Test {
 protected:
  // The player and the later --quit process get the same variables and so share one runtime
  // folder, which lies in this test's own temporary folder.
  std::vector<std::string> Environment() const {
    return {"CORVANA_RUNTIME_DIR=" + folder_.Path() + "/runtime",
            "CORVANA_STORAGE_CARD=" + folder_.Path(), device_.Environment()};
  }

  // Each file lasts 30 seconds, the length that the metadata is later compared with. Giving each
  // file its own `mark` makes the sound differ from file to file as well as the tags.
  std::string TaggedFlac(const std::string& name, const std::string& title, int mark) {
    corvana::test::FlacSource source;
    source.samples = corvana::test::MarkedSamples(30 * corvana::test::kMarkedRate, mark);
    source.comments = {"TITLE=" + title, "ARTIST=Tester"};
    return corvana::test::WriteFlac(folder_.Path() + "/" + name, source);
  }

  // playerctl's one line of output for `arguments`.
  std::string Playerctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"-p", "corvana"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess playerctl("playerctl", command, {}, corvana::test::BuiltFor::BuildMachine);
    // A call that playerctl reports as failed fails the test, though it lets it go on. Where a
    // refusal is expected, the test starts playerctl itself instead of going through here.
    EXPECT_EQ(playerctl.WaitForExit(), 0) << playerctl.ErrorOutput();
    const std::vector<std::string> lines = playerctl.TakeArrivedLines();
    // Commands such as pause and next print nothing, so an empty text is a normal answer.
    return lines.empty() ? std::string() : lines.front();
  }

  // The device plays as a sound card would, for `seconds`.
  void PlayInRealTime(double seconds) {
    constexpr int kSteps = 10;
    // Time passes in tenths of a second: 0.5 gives five steps, each allowing a tenth of a second's
    // bytes and then sleeping as long. A fraction of a step counts as a whole one, so 0.25 would
    // run three.
    for (int step = 0; step < seconds * kSteps; ++step) {
      device_.Allow(kBytesPerSecond / kSteps);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kSteps));
    }
  }

  // Lets the device play until playerctl's answer is `expected`.
  bool Reaches(const std::vector<std::string>& arguments, const std::string& expected) {
    // The answer is asked for before the device plays, so a state already reached costs no
    // playback. After 50 rounds of 0.2 seconds, ten seconds of sound, it gives up. Commands take
    // effect some time after playerctl returns, which is why the tests ask this way instead of
    // once.
    for (int round = 0; round < 50; ++round) {
      if (Playerctl(arguments) == expected)
        return true;
      PlayInRealTime(0.2);
    }
    return false;
  }

  // dbus-send's reply to a call on the player's object, or its error.
  struct BusReply {
    int status;
    std::string text;
  };
  // The first element is the member with its interface, the rest are arguments in dbus-send's
  // `type:value` form. With --print-reply dbus-send waits for the answer, so a refusal by the
  // player shows in the exit status.
  BusReply Call(const std::vector<std::string>& memberAndArguments) {
    std::vector<std::string> command = {"--session", "--print-reply",
                                        "--dest=org.mpris.MediaPlayer2.corvana",
                                        "/org/mpris/MediaPlayer2"};
    command.insert(command.end(), memberAndArguments.begin(), memberAndArguments.end());
    ChildProcess send("dbus-send", command, {}, corvana::test::BuiltFor::BuildMachine);
    const std::optional<int> status = send.WaitForExit();
    std::string text;
    for (const std::string& line : send.TakeArrivedLines())
      text += line + "\n";
    // A process that gave no exit status becomes -1, which cannot pass for success. The reply and
    // the error output are joined, so callers search one text whether the call was accepted or
    // refused.
    return {status.value_or(-1), text + send.ErrorOutput()};
  }
  // The result is the whole printed reply with the type before the value, as in `boolean true`, so
  // callers search in it rather than compare it.
  std::string Property(const std::string& name) {
    return Call({"org.freedesktop.DBus.Properties.Get", "string:" + kPlayerInterface,
                 "string:" + name})
        .text;
  }
  // `typedValue` brings its own type: `double:0` is sent as `variant:double:0`, because
  // Properties.Set takes its value wrapped in a variant.
  BusReply SetProperty(const std::string& name, const std::string& typedValue) {
    return Call({"org.freedesktop.DBus.Properties.Set", "string:" + kPlayerInterface,
                 "string:" + name, "variant:" + typedValue});
  }

  // The entry playing as Metadata names it, without playerctl's quotes.
  std::string TrackId() {
    std::string id = Playerctl({"metadata", "mpris:trackid"});
    // The id is handed back to the player as an `objpath:` argument, and a quote is not allowed in
    // an object path.
    std::erase(id, '\'');
    return id;
  }
  // Lets the device play until the position is at least `seconds`.
  bool PositionReaches(double seconds) {
    // This allows at most 50 · 0.1 = 5 seconds of playback. A position that is no number makes
    // `std::stod` throw, which fails the test.
    for (int round = 0; round < 50; ++round) {
      if (std::stod(Playerctl({"position"})) >= seconds)
        return true;
      PlayInRealTime(0.1);
    }
    return false;
  }

  const std::string kPlayerInterface = "org.mpris.MediaPlayer2.Player";
  TemporaryFolder folder_;
  corvana::test::PacedDevice device_;
};

// This follows one session from start to --quit. Each step builds on the one before: the title
// must be First Light before `next` can show Second Wind, and the player has to be playing for the
// pause to be a change.
TEST_F(MprisTest, PlayerctlSeesAndSteersThePlayer) {
  const std::string first = TaggedFlac("first.flac", "First Light", 0);
  const std::string second = TaggedFlac("second.flac", "Second Wind", 1);
  ChildProcess instance(kLauncher, {"--headless", first, second}, Environment());
  // The sound is allowed before the log is read, since this test allows the device nothing while
  // it waits for a line.
  PlayInRealTime(0.5);
  EXPECT_FALSE(
      instance.ReadLinesUntil("interface: playing " + first + " (FLAC, 44100 Hz, 2 ch)").empty());
  EXPECT_TRUE(Reaches({"status"}, "Playing"));
  EXPECT_EQ(Playerctl({"metadata", "xesam:title"}), "First Light");
  EXPECT_EQ(Playerctl({"metadata", "xesam:artist"}), "Tester");
  // MPRIS gives lengths in microseconds, so the file's 30 seconds read 30000000.
  EXPECT_EQ(Playerctl({"metadata", "mpris:length"}), "30000000");
  EXPECT_EQ(Playerctl({"metadata", "xesam:url"}), "file://" + first);

  // Two seconds are played but only more than one is asked for, which leaves room for the delay
  // between the device and the position reported.
  const double before = std::stod(Playerctl({"position"}));
  PlayInRealTime(2);
  const double after = std::stod(Playerctl({"position"}));
  EXPECT_GT(after, before + 1) << "the position moves on as the device plays";

  // Each change is told: playerctl follows them as they come.
  ChildProcess follow("playerctl", {"-p", "corvana", "--follow", "status"}, {},
                      corvana::test::BuiltFor::BuildMachine);
  // The first status has to arrive before the pause is sent. It shows that the follower is
  // connected; otherwise it could miss the change it is there to report.
  EXPECT_FALSE(follow.ReadLinesUntil("Playing").empty());
  Playerctl({"pause"});
  EXPECT_TRUE(Reaches({"status"}, "Paused"));
  EXPECT_FALSE(follow.ReadLinesUntil("Paused").empty());
  Playerctl({"play"});
  EXPECT_TRUE(Reaches({"status"}, "Playing"));
  EXPECT_FALSE(follow.ReadLinesUntil("Playing").empty());

  Playerctl({"next"});
  // The title is polled while the device keeps playing, so the change of file gets both the time
  // and the sound it needs.
  EXPECT_TRUE(Reaches({"metadata", "xesam:title"}, "Second Wind"));

  Playerctl({"volume", "0.5"});
  EXPECT_EQ(Playerctl({"volume"}), "0.500000");

  // --quit runs as a second process beside the player. The device's pace is lifted before either
  // is waited for, so that the player is not held up by sound it may not yet deliver, and both
  // must then end with 0.
  ChildProcess quit(kLauncher, {"--quit"}, Environment());
  device_.AllowAll();
  EXPECT_EQ(quit.WaitForExit(), 0);
  EXPECT_EQ(instance.WaitForExit(), 0);
}

// The ids kept along the way, `firstId`, `secondId` and `replacedId`, are compared and reused to
// the end. The steps that set them are asserted, because with the wrong entry playing the later
// checks would mean nothing.
TEST_F(MprisTest, TrackIdsSeeksAndEdgesOfTheQueue) {
  const std::string first = TaggedFlac("first.flac", "First Light", 0);
  const std::string second = TaggedFlac("second.flac", "Second Wind", 1);
  ChildProcess instance(kLauncher, {"--headless", first, second}, Environment());
  PlayInRealTime(0.5);
  ASSERT_FALSE(
      instance.ReadLinesUntil("interface: playing " + first + " (FLAC, 44100 Hz, 2 ch)").empty());
  ASSERT_TRUE(Reaches({"metadata", "xesam:title"}, "First Light"));
  const std::string firstId = TrackId();
  EXPECT_NE(Property("CanGoNext").find("boolean true"), std::string::npos);

  // The monitor starts before the first change of file and runs until all seeks are done. A Seeked
  // sent for a file that merely starts would therefore be counted too.
  ChildProcess seeked(
      "dbus-monitor",
      {"--session", "type='signal',interface='" + kPlayerInterface + "',member='Seeked'"}, {},
      corvana::test::BuiltFor::BuildMachine);
  Playerctl({"next"});
  ASSERT_TRUE(Reaches({"metadata", "xesam:title"}, "Second Wind"));
  const std::string secondId = TrackId();
  EXPECT_NE(secondId, firstId);
  EXPECT_NE(Property("CanGoNext").find("boolean false"), std::string::npos)
      << "the last entry has no next";
  Playerctl({"position", "10"});
  EXPECT_TRUE(PositionReaches(10));

  // The same file opened again is another entry, with an id of its own; the
  // ids of the entries before it name no entry playing.
  EXPECT_EQ(Call({kPlayerInterface + ".OpenUri", "string:file://" + second}).status, 0);
  std::string replacedId = secondId;
  // The loop waits for an id that is neither the old entry's nor one ending in NoTrack, the id
  // seen while no entry is playing. Starting from `secondId` makes it run at least once.
  for (int round = 0; round < 50 && (replacedId == secondId || replacedId.ends_with("NoTrack"));
       ++round) {
    PlayInRealTime(0.1);
    replacedId = TrackId();
  }
  EXPECT_NE(replacedId, firstId);
  EXPECT_NE(replacedId, secondId);
  // A stale id is no error: the call succeeds and must have no effect. The position asked for is
  // 20000000 microseconds, 20 seconds.
  for (const std::string& stale : {firstId, secondId}) {
    EXPECT_EQ(
        Call({kPlayerInterface + ".SetPosition", "objpath:" + stale, "int64:20000000"}).status, 0);
  }
  // The new entry has played about 5 seconds in the loop above at most, and 1 here, so it stays
  // well below 15. Had a stale call been obeyed, the position would be 20 or more.
  PlayInRealTime(1);
  EXPECT_LT(std::stod(Playerctl({"position"})), 15) << "a stale track id moves nothing";

  // One seek, one Seeked: a file that starts is no seek.
  kill(seeked.Id(), SIGTERM);
  // Waiting for the monitor to end comes before taking its lines, so that everything it printed
  // has arrived when they are counted.
  seeked.WaitForExit();
  int seekedSignals = 0;
  for (const std::string& line : seeked.TakeArrivedLines())
    seekedSignals += line.find("member=Seeked") != std::string::npos ? 1 : 0;
  EXPECT_EQ(seekedSignals, 1);

  // Rate 0 pauses; a volume that is no number is refused and changes nothing.
  EXPECT_EQ(SetProperty("Rate", "double:0").status, 0);
  EXPECT_TRUE(Reaches({"status"}, "Paused"));
  // A known volume is set first, so that the value read afterwards shows whether the refused one
  // changed anything. The refusal itself is looked for in the player's log, not in dbus-send's
  // status.
  Playerctl({"volume", "0.5"});
  SetProperty("Volume", "double:nan");
  EXPECT_FALSE(
      instance.ReadLinesUntil("interface: bus call refused: Volume must be a number, not nan")
          .empty());
  EXPECT_EQ(Playerctl({"volume"}), "0.500000");

  // Names that are no local file are refused with why, and what plays stays.
  for (const auto& [uri, why] : std::vector<std::pair<std::string, std::string>>{
           {"http://radio.example/a.flac", "not a local file (http)"},
           {"file://nas/music/a.flac", "a file on another machine (nas)"},
           {"file://" + first + "%00.txt", "a null character in the name"}}) {
    // The last name decodes to the path of a real file followed by a null character. Used as a C
    // string it would end there and open that file, so it has to be refused by name before
    // anything is opened.
    SCOPED_TRACE(uri);
    const BusReply refused = Call({kPlayerInterface + ".OpenUri", "string:" + uri});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.text.find(why), std::string::npos) << refused.text;
  }
  // An unchanged id shows more than an unchanged title would, since opening even the same file
  // again gives a new id.
  EXPECT_EQ(TrackId(), replacedId);

  ChildProcess quit(kLauncher, {"--quit"}, Environment());
  device_.AllowAll();
  EXPECT_EQ(quit.WaitForExit(), 0);
  EXPECT_EQ(instance.WaitForExit(), 0);
}

// A refused open must leave both the playing file and the queue as they were, which is why the
// refusals come first and the open that works comes after them.
TEST_F(MprisTest, OpenUriPlaysAFileNowAndRefusesOneItCannotPlay) {
  const std::string first = TaggedFlac("first.flac", "First Light", 0);
  const std::string second = TaggedFlac("second.flac", "Second Wind", 1);
  const std::string third = TaggedFlac("third.flac", "Third Eye", 2);
  const std::string notes = folder_.Path() + "/notes.txt";
  std::ofstream(notes) << "not audio at all\n";
  ChildProcess instance(kLauncher, {"--headless", first, second}, Environment());
  PlayInRealTime(0.5);
  EXPECT_FALSE(
      instance.ReadLinesUntil("interface: playing " + first + " (FLAC, 44100 Hz, 2 ch)").empty());
  EXPECT_TRUE(Reaches({"metadata", "xesam:title"}, "First Light"));

  // The list's type is deduced, which needs all elements to be of one type. The first two are
  // strings by concatenation, so the literal is made one by hand.
  for (const std::string& uri : {"file://" + notes, "file://" + folder_.Path() + "/missing.flac",
                                 std::string("http://example.invalid/a.mp3")}) {
    SCOPED_TRACE(uri);
    // playerctl is started directly here because Playerctl() expects an exit status of 0, and
    // these calls have to fail.
    ChildProcess open("playerctl", {"-p", "corvana", "open", uri}, {},
                      corvana::test::BuiltFor::BuildMachine);
    EXPECT_NE(open.WaitForExit(), 0);
    // The http address is refused for its scheme. The other two do name local paths and fail only
    // when the file is looked at, hence the different message.
    EXPECT_NE(open.ErrorOutput().find(uri.starts_with("http") ? "not a local file" : "cannot play"),
              std::string::npos)
        << open.ErrorOutput();
  }
  PlayInRealTime(0.5);
  EXPECT_EQ(Playerctl({"status"}), "Playing") << "what plays goes on";
  EXPECT_EQ(Playerctl({"metadata", "xesam:title"}), "First Light");

  Playerctl({"open", "file://" + third});
  EXPECT_TRUE(Reaches({"metadata", "xesam:title"}, "Third Eye"));
  // The opened file was put before what was left of the queue, so `next` leads to the second file
  // as it would have without the open.
  Playerctl({"next"});
  EXPECT_TRUE(Reaches({"metadata", "xesam:title"}, "Second Wind")) << "the rest of the queue stays";

  ChildProcess quit(kLauncher, {"--quit"}, Environment());
  device_.AllowAll();
  EXPECT_EQ(quit.WaitForExit(), 0);
  EXPECT_EQ(instance.WaitForExit(), 0);
}

}  // namespace
