// The window, offscreen: its buttons, sliders, queue and equalizer reach
// the sound device as a user means them to.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "change_notifier.h"
#include "flac_fixture.h"
#include "launcher_test_support.h"
#include "main_window.h"
#include "marked_audio.h"
#include "program.h"
#include "recording_device.h"
#include "sound_processes.h"

namespace {

namespace fs = std::filesystem;
using corvana::interface::ChangeNotifier;
using corvana::interface::MainWindow;
using corvana::interface::PlayerControl;
using corvana::interface::PlayState;
using corvana::test::MarkedRun;

// Plays marked FLAC files through a real MainWindow and PlayerControl and checks what arrives at a
// substitute sound device. PacedDevice takes only the bytes a test allows, which lets the test
// decide how far playback has come when a button is pressed; RecordingDevice is used where a song
// simply plays to its end. Changes in the player reach the widgets only through Qt's event loop,
// so tests call WaitFor before they read a label or a list. The device has to be set up before the
// Window that plays into it is made.
constexpr int kRate = corvana::test::kMarkedRate;
constexpr size_t kBytesPerSecond = kRate * corvana::test::kMarkedFrameBytes;

// Lets Qt's events run until `condition` holds; false if it does not come
// in time.
bool WaitFor(const std::function<bool()>& condition) {
  // 1000 rounds with a 10 ms sleep give a condition at least ten seconds, and more when the events
  // themselves take time.
  for (int round = 0; round < 1000; ++round) {
    // Events run before the condition is looked at, so a change already posted to the notifier has
    // reached the labels and lists the condition reads.
    QCoreApplication::processEvents();
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Splits at the first '=' only, so a value may hold more of them: "A=b=c" sets A to "b=c". The
// text must contain one. An earlier value of the variable is overwritten, which lets tests in one
// process each name their own device.
void UseDevice(const std::string& environment) {
  const auto equals = environment.find('=');
  setenv(environment.substr(0, equals).c_str(), environment.substr(equals + 1).c_str(), 1);
}

// A window over its own player, as the instance makes them.
class Window {
 public:
  // The player's callback captures this and uses notifier_, so the object must stay where it was
  // built and notifier_ must exist before control_ does.
  explicit Window(const std::string& device)
      : control_(
            device,
            [this](corvana::interface::Change change) {
              // The signal is not emitted in the player's call but queued for notifier_'s own
              // thread, where widgets may be touched. Until a test runs Qt's events, the window
              // shows the old state.
              QMetaObject::invokeMethod(
                  &notifier_, [this, change] { Q_EMIT notifier_.Changed(change); },
                  Qt::QueuedConnection);
            },
            CORVANA_BIN_DIR),
        window_(control_, notifier_) {
    window_.show();
  }
  PlayerControl& Control() { return control_; }
  MainWindow& View() { return window_; }

 private:
  // The order of these three matters: members are destroyed in reverse, so the window goes first,
  // while the player and notifier it refers to still live, and the notifier outlasts the player
  // that calls it.
  ChangeNotifier notifier_;
  PlayerControl control_;
  MainWindow window_;
};

// Gives each test a fresh folder that serves both for the files it plays and as the storage card,
// and a decoder run to compare a recording with.
class WindowTest : public testing::Test {
 protected:
  // The mark tells the files of one test apart in a recording, where a MarkedRun names the mark
  // and the frame it begins at. A fractional length is cut to whole frames.
  std::string MarkedFlac(const std::string& name, double seconds, int mark) {
    corvana::test::FlacSource source;
    source.samples = corvana::test::MarkedSamples(static_cast<size_t>(seconds * kRate), mark);
    return corvana::test::WriteFlac(folder_.Path() + "/" + name, source);
  }

  // What corvana-play writes with -o - for `input`.
  std::vector<uint8_t> Decoded(const std::string& input,
                               const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-q", "-o", "-", input});
    // Calls within one test share this file name, so the bytes are read into memory before a later
    // call writes there again.
    const std::string raw = folder_.Path() + "/decoded.raw";
    const auto run = corvana::test::RunToFile(
        corvana::test::ProgramCommand(CORVANA_BIN_DIR "/corvana-play", arguments),
        {"CORVANA_STORAGE_CARD=" + folder_.Path()}, raw);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions work only in functions that
    // return void.
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    return corvana::test::ReadFileBytes(raw);
  }

  // The same storage card that Decoded gives corvana-play, so the window's player and the program
  // it is compared with run under equal conditions.
  void SetUp() override { setenv("CORVANA_STORAGE_CARD", folder_.Path().c_str(), 1); }

  corvana::test::TemporaryFolder folder_;
};

TEST_F(WindowTest, ButtonsAndThePositionSliderReachTheDeviceWhereTheyShould) {
  corvana::test::PacedDevice device;
  UseDevice(device.Environment());
  const std::string first = MarkedFlac("first.flac", 20, 0);
  const std::string second = MarkedFlac("second.flac", 20, 1);
  Window window(corvana::test::PacedDevice::kName);
  // However the test ends, the player is not held in a write when it quits.
  const std::unique_ptr<corvana::test::PacedDevice, void (*)(corvana::test::PacedDevice*)>
      letGoAtTheEnd(&device, [](corvana::test::PacedDevice* held) { held->AllowAll(); });
  window.Control().ReplaceQueue({first, second});
  // The total let through since the start, because WaitForRecorded is given the whole recording's
  // size and not the last portion: 1 s, then 1.3 s, 2.3 s and 3.3 s.
  size_t allowed = 0;
  const auto allow = [&](double seconds) {
    const auto bytes = static_cast<size_t>(seconds * kBytesPerSecond);
    allowed += bytes;
    device.Allow(bytes);
  };
  allow(1);
  ASSERT_TRUE(device.WaitForRecorded(allowed));
  ASSERT_TRUE(WaitFor([&] { return window.View().TitleLabel()->text() == "first.flac"; }));
  EXPECT_EQ(window.View().windowTitle(), "Corvana — first.flac");
  EXPECT_EQ(window.View().FormatLabel()->text(), "FLAC · 44.1 kHz · 16-bit · stereo");

  // The device is full and takes nothing: the pause comes once it has
  // taken what is about to be heard and the fade out.
  QTest::mouseClick(window.View().PlayPauseButton(), Qt::LeftButton);
  allow(0.3);
  ASSERT_TRUE(WaitFor([&] { return window.Control().State().state == PlayState::Paused; }));
  QTest::mouseClick(window.View().PlayPauseButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window.Control().State().state == PlayState::Playing; }));
  // Whatever the pause left of the 0.3 s is taken once playing goes on, so a full 1.3 s is
  // recorded before the slider moves.
  ASSERT_TRUE(device.WaitForRecorded(allowed));

  // Dragged to 12.5 s and let go.
  QSlider* slider = window.View().PositionSlider();
  // The slider counts tenths of a second: 20 s make a maximum of about 200, and 125 stands for
  // 12.5 s. Before the length has arrived, that position could not be set.
  ASSERT_TRUE(WaitFor([&] { return slider->isEnabled() && slider->maximum() >= 200; }));
  // Down, move and up make QSlider emit the signals of a mouse drag; setting its value alone would
  // send neither the press nor the release.
  slider->setSliderDown(true);
  slider->setSliderPosition(125);
  slider->setSliderDown(false);
  allow(1);
  ASSERT_TRUE(device.WaitForRecorded(allowed));
  // Pressed only after a second from the new position has been recorded; otherwise the run that
  // proves the seek could be missing.
  QTest::mouseClick(window.View().NextButton(), Qt::LeftButton);
  allow(1);
  ASSERT_TRUE(device.WaitForRecorded(allowed));
  ASSERT_TRUE(WaitFor([&] { return window.View().TitleLabel()->text() == "second.flac"; }));

  const std::vector<MarkedRun> runs = corvana::test::MarkedRunsThroughFades(device.Recorded());
  ASSERT_GE(runs.size(), 3u) << testing::PrintToString(runs);
  // The first file from its start, through the pause without a gap...
  EXPECT_EQ(runs[0].mark, 0);
  EXPECT_EQ(runs[0].firstFrame, 0);
  // 1 s before the pause and 0.3 s around it. A gap or a repeat at the pause would end this run
  // early and leave it shorter.
  EXPECT_GE(runs[0].frames, static_cast<int64_t>(1.3 * kRate));
  // ...then from where the slider was let go, then the second from its start.
  EXPECT_EQ(runs[1].mark, 0);
  // The run may begin up to one fade after the target, but not before it. At 44.1 kHz, 12.5 s is
  // frame 551250.
  EXPECT_GE(runs[1].firstFrame, static_cast<int64_t>(12.5 * kRate));
  EXPECT_LE(runs[1].firstFrame,
            static_cast<int64_t>(12.5 * kRate) + corvana::test::kMarkedFadeFrames);
  EXPECT_EQ(runs[2].mark, 1);
  EXPECT_EQ(runs[2].firstFrame, 0);
}

TEST_F(WindowTest, AnEqualizerSliderChangesWhatIsPlayed) {
  corvana::test::RecordingDevice device;
  device.UseInThisProcess();
  const std::string song = MarkedFlac("song.flac", 1, 0);
  {
    Window window("default");
    // Switch and gain are set before the song is queued, so they hold from its first sample and
    // the whole recording can be compared byte for byte.
    window.View().Equalizer()->OnSwitch()->setChecked(true);
    window.View().Equalizer()->BandSlider(0)->setValue(60);  // +6 dB
    window.Control().ReplaceQueue({song});
    ASSERT_TRUE(WaitFor([&] {
      return window.Control().State().state == PlayState::Stopped &&
             window.Control().State().current == 0;
    }));
  }
  const std::vector<uint8_t> equalized = Decoded(song, {"--eq", "6"});
  // Guards the comparison below: if --eq changed nothing, equal bytes would not show that the
  // slider had any effect.
  EXPECT_FALSE(equalized == Decoded(song)) << "the gain makes a difference";
  EXPECT_TRUE(device.Recorded() == equalized);
}

TEST_F(WindowTest, SettingsTheFiltersCannotHoldAreShownAndNotApplied) {
  corvana::test::RecordingDevice device;
  device.UseInThisProcess();
  const std::string song = MarkedFlac("song.flac", 1, 0);
  {
    Window window("default");
    corvana::interface::EqualizerPanel& panel = *window.View().Equalizer();
    panel.CentresEdit()->setText("19000,19500,20000,250,500,1000,2000,4000,8000,16000");
    // QLineEdit does not emit editingFinished for setText, only when a user presses Return or
    // leaves the field, so the test emits it.
    Q_EMIT panel.CentresEdit()->editingFinished();
    panel.OnSwitch()->setChecked(true);
    panel.BandSlider(0)->setValue(30);
    window.Control().ReplaceQueue({song});
    ASSERT_TRUE(WaitFor([&] {
      return window.Control().State().state == PlayState::Stopped &&
             window.Control().State().current == 0;
    }));
    // The label counts bands from 1, so its band 1 is BandSlider(0), with the first centre typed
    // above, 19000 Hz.
    EXPECT_TRUE(WaitFor([&] {
      return panel.RefusalLabel()->text().startsWith("Not applied: band 1 at 19000 Hz");
    })) << panel.RefusalLabel()->text().toStdString();
  }
  // Equal to a run without --eq: the refused gain of slider value 30 has left no trace in the
  // sound.
  EXPECT_TRUE(device.Recorded() == Decoded(song));
}

TEST_F(WindowTest, FilesAndPlaylistsDroppedOnTheWindowAreQueued) {
  corvana::test::RecordingDevice device;
  device.UseInThisProcess();
  const std::string song = MarkedFlac("song.flac", 1, 0);
  fs::create_directory(folder_.Path() + "/lists");
  // The entry is relative to the playlist's own folder, so it must lead from lists/ back up to the
  // song and come out as the very path the song has when dropped directly.
  std::ofstream(folder_.Path() + "/lists/mix.m3u") << "../song.flac\n";
  Window window("default");
  window.Control().Stop();
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(song)),
                 QUrl::fromLocalFile(QString::fromStdString(folder_.Path() + "/lists/mix.m3u"))});
  // As a file manager drags them in and lets go.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  ASSERT_TRUE(QApplication::sendEvent(&window.View(), &enter));
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  ASSERT_TRUE(QApplication::sendEvent(&window.View(), &drop));
  // The player's queue is read straight after the drop, without running events; the list in the
  // window follows through a queued change, so its row count has to be waited for.
  EXPECT_EQ(window.Control().State().queue, (std::vector<std::string>{song, song}));
  ASSERT_TRUE(WaitFor([&] { return window.View().Queue()->rowCount() == 2; }));
}

TEST_F(WindowTest, TheQueueListReordersRemovesAndPlaysWhatIsDoubleClicked) {
  corvana::test::RecordingDevice device;
  device.UseInThisProcess();
  const std::string a = MarkedFlac("a.flac", 0.2, 0);
  const std::string b = MarkedFlac("b.flac", 0.2, 1);
  const std::string c = MarkedFlac("c.flac", 0.2, 2);
  Window window("default");
  window.Control().ReplaceQueue({a, b, c});
  ASSERT_TRUE(WaitFor([&] {
    return window.Control().State().state == PlayState::Stopped &&
           window.Control().State().current == 2;
  }));
  QListView* list = window.View().QueueView();
  ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 3; }));

  // c dragged to the top.
  std::unique_ptr<QMimeData> dragged(list->model()->mimeData({list->model()->index(2, 0)}));
  // Row 0 under the root means before the first row, which turns {a, b, c} into {c, a, b}.
  list->model()->dropMimeData(dragged.get(), Qt::MoveAction, 0, 0, {});
  EXPECT_EQ(window.Control().State().queue, (std::vector<std::string>{c, a, b}));

  // a selected and deleted.
  ASSERT_TRUE(
      WaitFor([&] { return list->model()->index(0, 0).data().toString().endsWith("c.flac"); }));
  list->setFocus();
  // Row 1 is a only once the list shows c on top, hence the wait above; in the old order the key
  // would delete b.
  list->setCurrentIndex(list->model()->index(1, 0));
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(window.Control().State().queue, (std::vector<std::string>{c, b}));

  // b double-clicked: it plays, and nothing after it.
  ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 2; }));
  // visualRect answers in the viewport's coordinates, so the clicks go to the viewport and not to
  // the list around it.
  const QRect row = list->visualRect(list->model()->index(1, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  // The player was already Stopped before the click, so the state alone would prove nothing; the
  // track's path tells b's end from the earlier one.
  ASSERT_TRUE(WaitFor([&] {
    return window.Control().State().state == PlayState::Stopped &&
           window.Control().State().track.path == b;
  }));
  const std::vector<MarkedRun> runs = corvana::test::MarkedRunsThroughFades(device.Recorded());
  // a, b and c from the first pass, then b once more. Moving and deleting rows must add no run.
  ASSERT_EQ(runs.size(), 4u) << testing::PrintToString(runs);
  EXPECT_EQ(runs.back().mark, 1);
  EXPECT_EQ(runs.back().firstFrame, 0);
}

// The window as the README shows it: grabbed while a tagged file plays.
// Under Xvfb (see CMakeLists.txt) it is drawn by a real X server.
TEST_F(WindowTest, ThePictureShowsWhatPlays) {
  corvana::test::PacedDevice device;
  UseDevice(device.Environment());
  corvana::test::FlacSource source;
  source.samples = corvana::test::MarkedSamples(static_cast<size_t>(200 * kRate), 0);
  source.comments = {"TITLE=Evening Chords", "ARTIST=The Corvana Ensemble", "ALBUM=Test Pressings"};
  const std::string song = corvana::test::WriteFlac(folder_.Path() + "/chords.flac", source);
  Window window(corvana::test::PacedDevice::kName);
  const std::unique_ptr<corvana::test::PacedDevice, void (*)(corvana::test::PacedDevice*)>
      letGoAtTheEnd(&device, [](corvana::test::PacedDevice* held) { held->AllowAll(); });
  window.View().Equalizer()->OnSwitch()->setChecked(true);
  window.View().Equalizer()->BandSlider(0)->setValue(60);
  window.View().Equalizer()->BandSlider(1)->setValue(30);
  window.View().Equalizer()->BandSlider(2)->setValue(-30);
  window.Control().ReplaceQueue({song, song});
  // Exactly 63.5 s of the 200 s are let through, so playback stands still inside the first song
  // while the picture is taken.
  device.Allow(static_cast<size_t>(63.5 * kBytesPerSecond));
  ASSERT_TRUE(device.WaitForRecorded(static_cast<size_t>(63.5 * kBytesPerSecond)));
  ASSERT_TRUE(WaitFor([&] {
    return window.View().windowTitle() == "Corvana — The Corvana Ensemble – Evening Chords";
  }));
  EXPECT_EQ(window.View().TitleLabel()->text(), "Evening Chords");
  const QImage picture = window.View().grab().toImage();
  ASSERT_FALSE(picture.isNull());
  EXPECT_GE(picture.width(), 400);
  const std::string path = CORVANA_BIN_DIR "/../tests/window.png";
  EXPECT_TRUE(picture.save(QString::fromStdString(path))) << path;

  // The equalizer's page, its curve measured between two blocks.
  auto* tabs = window.View().findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  tabs->setCurrentWidget(window.View().Equalizer());
  // The player is held in a write until now, and the curve needs it to get on to the next block,
  // so the device is let go before the wait.
  device.AllowAll();
  ASSERT_TRUE(WaitFor([&] { return window.View().Equalizer()->Curve()->Drawn(); }));
  const std::string equalizerPath = CORVANA_BIN_DIR "/../tests/window-equalizer.png";
  EXPECT_TRUE(window.View().grab().toImage().save(QString::fromStdString(equalizerPath)));
}

}  // namespace

// A main of its own, because widgets need a QApplication before any test runs. The platform must
// be chosen before that object is built, as Qt reads the variable then.
int main(int argc, char** argv) {
  // Where the test runs under a display, it uses it (the picture test).
  if (std::getenv("DISPLAY") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
