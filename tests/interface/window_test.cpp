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
#include <functional>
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

constexpr int kRate = corvana::test::kMarkedRate;
constexpr size_t kBytesPerSecond = kRate * corvana::test::kMarkedFrameBytes;

// Lets Qt's events run until `condition` holds; false if it does not come
// in time.
bool WaitFor(const std::function<bool()>& condition) {
  for (int round = 0; round < 1000; ++round) {
    QCoreApplication::processEvents();
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void UseDevice(const std::string& environment) {
  const auto equals = environment.find('=');
  setenv(environment.substr(0, equals).c_str(), environment.substr(equals + 1).c_str(), 1);
}

// A window over its own player, as the instance makes them.
class Window {
 public:
  explicit Window(const std::string& device)
      : control_(
            device,
            [this](corvana::interface::Change change) {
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
  ChangeNotifier notifier_;
  PlayerControl control_;
  MainWindow window_;
};

class WindowTest : public testing::Test {
 protected:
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
    const std::string raw = folder_.Path() + "/decoded.raw";
    const auto run = corvana::test::RunToFile(
        corvana::test::ProgramCommand(CORVANA_BIN_DIR "/corvana-play", arguments),
        {"CORVANA_STORAGE_CARD=" + folder_.Path()}, raw);
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    return corvana::test::ReadFileBytes(raw);
  }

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
  // taken no more than its buffer (300 ms).
  QTest::mouseClick(window.View().PlayPauseButton(), Qt::LeftButton);
  allow(0.3);
  ASSERT_TRUE(WaitFor([&] { return window.Control().State().state == PlayState::Paused; }));
  QTest::mouseClick(window.View().PlayPauseButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window.Control().State().state == PlayState::Playing; }));
  ASSERT_TRUE(device.WaitForRecorded(allowed));

  // Dragged to 12.5 s and let go.
  QSlider* slider = window.View().PositionSlider();
  ASSERT_TRUE(WaitFor([&] { return slider->isEnabled() && slider->maximum() >= 200; }));
  slider->setSliderDown(true);
  slider->setSliderPosition(125);
  slider->setSliderDown(false);
  allow(1);
  ASSERT_TRUE(device.WaitForRecorded(allowed));
  QTest::mouseClick(window.View().NextButton(), Qt::LeftButton);
  allow(1);
  ASSERT_TRUE(device.WaitForRecorded(allowed));
  ASSERT_TRUE(WaitFor([&] { return window.View().TitleLabel()->text() == "second.flac"; }));

  const std::vector<MarkedRun> runs = corvana::test::MarkedRuns(device.Recorded());
  ASSERT_GE(runs.size(), 3u) << testing::PrintToString(runs);
  // The first file from its start, through the pause without a gap...
  EXPECT_EQ(runs[0].mark, 0);
  EXPECT_EQ(runs[0].firstFrame, 0);
  EXPECT_GE(runs[0].frames, static_cast<int64_t>(1.3 * kRate));
  // ...then from where the slider was let go, then the second from its start.
  EXPECT_EQ(runs[1].mark, 0);
  EXPECT_EQ(runs[1].firstFrame, static_cast<int64_t>(12.5 * kRate));
  EXPECT_EQ(runs[2].mark, 1);
  EXPECT_EQ(runs[2].firstFrame, 0);
}

TEST_F(WindowTest, AnEqualizerSliderChangesWhatIsPlayed) {
  corvana::test::RecordingDevice device;
  device.UseInThisProcess();
  const std::string song = MarkedFlac("song.flac", 1, 0);
  {
    Window window("default");
    window.View().Equalizer()->OnSwitch()->setChecked(true);
    window.View().Equalizer()->BandSlider(0)->setValue(60);  // +6 dB
    // The curve is measured with the library the playback uses, after the
    // change has settled: done before the file starts, it leaves the
    // filters' state alone.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    ASSERT_TRUE(WaitFor([&] {
      return std::chrono::steady_clock::now() > settled &&
             window.View().Equalizer()->Curve()->Drawn();
    }));
    window.Control().ReplaceQueue({song});
    ASSERT_TRUE(WaitFor([&] {
      return window.Control().State().state == PlayState::Stopped &&
             window.Control().State().current == 0;
    }));
  }
  const std::vector<uint8_t> equalized = Decoded(song, {"--eq", "6"});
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
    Q_EMIT panel.CentresEdit()->editingFinished();
    panel.OnSwitch()->setChecked(true);
    panel.BandSlider(0)->setValue(30);
    window.Control().ReplaceQueue({song});
    ASSERT_TRUE(WaitFor([&] {
      return window.Control().State().state == PlayState::Stopped &&
             window.Control().State().current == 0;
    }));
    EXPECT_TRUE(WaitFor([&] {
      return panel.RefusalLabel()->text().startsWith("Not applied: band 1 at 19000 Hz");
    })) << panel.RefusalLabel()->text().toStdString();
  }
  EXPECT_TRUE(device.Recorded() == Decoded(song));
}

TEST_F(WindowTest, FilesAndPlaylistsDroppedOnTheWindowAreQueued) {
  corvana::test::RecordingDevice device;
  device.UseInThisProcess();
  const std::string song = MarkedFlac("song.flac", 1, 0);
  fs::create_directory(folder_.Path() + "/lists");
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
  list->model()->dropMimeData(dragged.get(), Qt::MoveAction, 0, 0, {});
  EXPECT_EQ(window.Control().State().queue, (std::vector<std::string>{c, a, b}));

  // a selected and deleted.
  ASSERT_TRUE(
      WaitFor([&] { return list->model()->index(0, 0).data().toString().endsWith("c.flac"); }));
  list->setFocus();
  list->setCurrentIndex(list->model()->index(1, 0));
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(window.Control().State().queue, (std::vector<std::string>{c, b}));

  // b double-clicked: it plays, and nothing after it.
  ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == 2; }));
  const QRect row = list->visualRect(list->model()->index(1, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  ASSERT_TRUE(WaitFor([&] {
    return window.Control().State().state == PlayState::Stopped &&
           window.Control().State().track.path == b;
  }));
  const std::vector<MarkedRun> runs = corvana::test::MarkedRuns(device.Recorded());
  ASSERT_EQ(runs.size(), 4u) << testing::PrintToString(runs);
  EXPECT_EQ(runs.back().mark, 1);
  EXPECT_EQ(runs.back().firstFrame, 0);
}

// The queue list is told which rows changed, not made anew: the row the
// user selected stays selected as rows move, go and come, and as tracks
// change.
TEST_F(WindowTest, TheQueueListKeepsItsSelectionWhenRowsChange) {
  corvana::test::RecordingDevice device;
  device.UseInThisProcess();
  std::vector<std::string> files;
  for (const char* name : {"a.flac", "b.flac", "c.flac", "d.flac"})
    files.push_back(MarkedFlac(name, 0.1, static_cast<int>(files.size())));
  Window window("default");
  PlayerControl& control = window.Control();
  control.ReplaceQueue(files);
  ASSERT_TRUE(WaitFor(
      [&] { return control.State().state == PlayState::Stopped && control.State().current == 3; }));
  QListView* list = window.View().QueueView();
  QAbstractItemModel* model = list->model();
  ASSERT_TRUE(WaitFor([&] { return model->rowCount() == 4; }));
  list->setCurrentIndex(model->index(3, 0));
  const auto selectedFile = [&] {
    const QModelIndex selected = list->currentIndex();
    return selected.isValid() ? selected.data(Qt::ToolTipRole).toString().toStdString() : "";
  };
  const struct {
    const char* name;
    std::function<void()> change;
    int selectedRow;
  } cases[] = {
      {"a row moved above it", [&] { control.MoveEntry(0, 2); }, 3},
      {"a row dragged below it", [&] { model->moveRows({}, 0, 1, {}, 4); }, 2},
      {"a row removed above it", [&] { control.RemoveEntry(0); }, 1},
      {"rows added after it",
       [&] {
         control.AddToQueue({files[0], files[1]});
       },
       1},
      {"another entry played", [&] { control.PlayEntry(0); }, 1},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    each.change();
    QCoreApplication::processEvents();
    window.View().update();
    EXPECT_TRUE(WaitFor([&] { return list->currentIndex().row() == each.selectedRow; }))
        << list->currentIndex().row();
    EXPECT_EQ(selectedFile(), files[3]);
  }
}

// Queue edits around the entry playing: what plays next, and which row is
// marked as playing, follow what the user did to the queue.
TEST_F(WindowTest, QueueEditsAroundThePlayingEntryKeepWhatPlaysNext) {
  enum class Edit { RemoveNext, MoveLastToTop, PreviousEarly, PreviousLate, NextPaused };
  const struct {
    const char* name;
    Edit edit;
    double firstSeconds;     // how long entry 0 plays before the edit
    std::vector<int> heard;  // the marks heard, in order
    int currentAtEnd;        // the row marked last
  } cases[] = {
      {"the next entry removed", Edit::RemoveNext, 0.5, {0, 2}, 1},
      {"a row moved across the one playing", Edit::MoveLastToTop, 0.5, {0, 1}, 2},
      {"previous within 3 s: the one before", Edit::PreviousEarly, 1, {1, 0, 1, 2}, 2},
      {"previous after 3 s: this one again", Edit::PreviousLate, 4, {1, 1, 2}, 2},
      {"next while paused: the next one plays", Edit::NextPaused, 0.5, {0, 1, 2}, 2},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    corvana::test::PacedDevice device;
    UseDevice(device.Environment());
    const std::vector<std::string> files = {MarkedFlac("zero.flac", 6, 0),
                                            MarkedFlac("one.flac", 6, 1),
                                            MarkedFlac("two.flac", 0.5, 2)};
    Window window(corvana::test::PacedDevice::kName);
    const std::unique_ptr<corvana::test::PacedDevice, void (*)(corvana::test::PacedDevice*)>
        letGoAtTheEnd(&device, [](corvana::test::PacedDevice* held) { held->AllowAll(); });
    PlayerControl& control = window.Control();
    const bool startsAtOne = each.edit == Edit::PreviousEarly || each.edit == Edit::PreviousLate;
    // Entry 1 starts without entry 0 ever reaching the device.
    if (startsAtOne) {
      control.RestoreQueue(files, 1, 0);
      control.Play();
    } else {
      control.ReplaceQueue(files);
    }
    // As a sound card takes it, so that the position told moves with it.
    constexpr int kStepsPerSecond = 10;
    constexpr size_t kStepBytes = kBytesPerSecond / kStepsPerSecond;
    for (int step = 0; step < each.firstSeconds * kStepsPerSecond; ++step) {
      device.Allow(kStepBytes);
      ASSERT_TRUE(device.WaitForRecorded((static_cast<size_t>(step) + 1) * kStepBytes));
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kStepsPerSecond));
    }
    ASSERT_TRUE(WaitFor([&] { return control.State().current == (startsAtOne ? 1 : 0); }));
    switch (each.edit) {
      case Edit::RemoveNext:
        control.RemoveEntry(1);
        break;
      case Edit::MoveLastToTop:
        control.MoveEntry(2, 0);
        EXPECT_EQ(control.State().current, 1) << "the row playing moved down by one";
        break;
      case Edit::PreviousEarly:
      case Edit::PreviousLate:
        // What is heard, not what was written, says how far in it is.
        ASSERT_TRUE(WaitFor([&] { return control.State().PositionNow() > 0; }));
        control.Previous();
        break;
      case Edit::NextPaused:
        control.Pause();
        device.Allow(kBytesPerSecond);
        ASSERT_TRUE(WaitFor([&] { return control.State().state == PlayState::Paused; }));
        control.Next();
        break;
    }
    device.AllowAll();
    ASSERT_TRUE(WaitFor([&] {
      return control.State().state == PlayState::Stopped &&
             control.State().track.path == files[static_cast<size_t>(each.heard.back())];
    }));
    std::vector<int> heard;
    for (const MarkedRun& run : corvana::test::MarkedRuns(device.Recorded()))
      heard.push_back(run.mark);
    EXPECT_EQ(heard, each.heard);
    EXPECT_EQ(control.State().current, each.currentAtEnd);
  }
}

// A path in the queue twice is two entries: the second plays as itself.
TEST_F(WindowTest, APathQueuedTwiceIsTwoEntries) {
  corvana::test::RecordingDevice device;
  device.UseInThisProcess();
  const std::string a = MarkedFlac("a.flac", 0.2, 0);
  const std::string b = MarkedFlac("b.flac", 0.2, 1);
  Window window("default");
  window.Control().ReplaceQueue({a, b, a});
  ASSERT_TRUE(WaitFor([&] {
    return window.Control().State().state == PlayState::Stopped &&
           window.Control().State().current == 2;
  }));
  std::vector<int> heard;
  for (const MarkedRun& run : corvana::test::MarkedRuns(device.Recorded()))
    heard.push_back(run.mark);
  EXPECT_EQ(heard, (std::vector<int>{0, 1, 0}));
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
  device.AllowAll();
  ASSERT_TRUE(WaitFor([&] { return window.View().Equalizer()->Curve()->Drawn(); }));
  const std::string equalizerPath = CORVANA_BIN_DIR "/../tests/window-equalizer.png";
  EXPECT_TRUE(window.View().grab().toImage().save(QString::fromStdString(equalizerPath)));
}

}  // namespace

int main(int argc, char** argv) {
  // Where the test runs under a display, it uses it (the picture test).
  if (std::getenv("DISPLAY") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
