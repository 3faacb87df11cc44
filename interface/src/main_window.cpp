/*
 * Builds the player's window and keeps it in step with the player's state. Buttons, sliders,
 * shortcuts, drops and dialogs become calls on control_, and the widgets are filled from a State()
 * snapshot when the notifier reports a change: a position change runs ShowPosition, another change
 * ShowState, which ends in ShowPosition. Those updates leave a slider alone while the user holds
 * it and block its signals while setting it, so showing the state does not come back as a command.
 * Dialogs and error boxes open without blocking and delete themselves when closed.
 */
#include "main_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "playback/commands.h"
#include "playlist_file.h"
#include "stages/volume_stage.h"

namespace corvana::interface {
namespace {

// The position slider moves in tenths of a second.
constexpr int kSliderStepsPerSecond = 10;
// Playlists are offered beside audio files because the choice goes to AddUrls, which takes both.
// Two semicolons separate the filters.
constexpr char kAudioFilter[] = "Audio (*.flac *.ac3 *.m3u *.m3u8);;All files (*)";
constexpr char kPlaylistFilter[] = "Playlists (*.m3u *.m3u8)";

// A stopped player shows the bare name even if a track is still set. Otherwise the title follows
// the artist, or stands alone where no artist is known.
QString WindowTitleFor(const PlayerState& state) {
  if (state.state == PlayState::Stopped || state.track.path.empty())
    return "Corvana";
  QString what = QString::fromStdString(state.track.title);
  if (!state.track.artist.empty())
    what = QString::fromStdString(state.track.artist) + " – " + what;
  return "Corvana — " + what;
}

// The volume slider's whole percent for a gain.
int SliderPercent(double volumeDb) {
  // Rounded, so a percent survives the way to dB and back: 36.9999 must read 37, where a plain
  // cast would give 36.
  return static_cast<int>(std::lround(player::VolumeDbToPercent(volumeDb)));
}

}  // namespace

// Keeps a reference to the control, which must therefore outlive the window. The widgets are made
// here without a parent, and the page builders below place them in layouts that take them over.
MainWindow::MainWindow(PlayerControl& control, ChangeNotifier& notifier)
    : control_(control),
      title_(new QLabel),
      detail_(new QLabel),
      format_(new QLabel),
      note_(new QLabel),
      position_(new QSlider(Qt::Horizontal)),
      elapsed_(new QLabel("0:00")),
      total_(new QLabel("0:00")),
      previous_(new QPushButton),
      playPause_(new QPushButton),
      stop_(new QPushButton),
      next_(new QPushButton),
      volume_(new QSlider(Qt::Horizontal)),
      queueView_(new QListView),
      queue_(new QueueModel(control, this)),
      equalizer_(new EqualizerPanel(control, notifier)) {
  setObjectName("Corvana");
  setAcceptDrops(true);
  auto* tabs = new QTabWidget;
  tabs->addTab(MakeQueuePage(), "Queue");
  tabs->addTab(equalizer_, "Equalizer");
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(MakeNowPlaying());
  layout->addWidget(tabs, 1);
  setCentralWidget(central);
  resize(640, 560);

  // The arrows seek from anywhere in the window, a slider with focus included.
  auto* back = new QShortcut(QKeySequence(Qt::Key_Left), this);
  connect(back, &QShortcut::activated, this,
          [this] { control_.SeekBy(-player::kSeekStepSeconds); });
  auto* forward = new QShortcut(QKeySequence(Qt::Key_Right), this);
  connect(forward, &QShortcut::activated, this,
          [this] { control_.SeekBy(player::kSeekStepSeconds); });
  auto* toggle = new QShortcut(QKeySequence(Qt::Key_Space), this);
  connect(toggle, &QShortcut::activated, this, [this] { control_.PlayPause(); });

  connect(&notifier, &ChangeNotifier::Changed, this, [this](Change change) {
    // A position change touches the time row only; any other may alter the track, queue, volume or
    // note, so everything is shown anew.
    if (change == Change::Position)
      ShowPosition();
    else
      ShowState();
  });
  // Fills the widgets now, as no change has been signalled yet.
  ShowState();
}

// Wires up and lays out the widgets the constructor made. The returned panel has no parent until
// the caller puts it in a layout.
QWidget* MainWindow::MakeNowPlaying() {
  QFont big = title_->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  title_->setFont(big);
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note_->setStyleSheet("color: #b35900");

  position_->setObjectName("position");
  // A drag seeks once, when the handle is let go.
  connect(position_, &QSlider::sliderReleased, this, [this] { SeekToSlider(); });
  // During a drag the clock shows where letting go would land: value 754 reads as the time for
  // 75.4 seconds.
  connect(position_, &QSlider::sliderMoved, this, [this](int value) {
    elapsed_->setText(QString::fromStdString(
        player::ClockText(static_cast<double>(value) / kSliderStepsPerSecond)));
  });
  // A click beside the handle jumps there.
  connect(position_, &QSlider::actionTriggered, this, [this](int action) {
    // Page Up and Page Down trigger the same actions. ShowPosition sets the length of a page to
    // kSeekStepSeconds.
    if (action == QAbstractSlider::SliderPageStepAdd ||
        action == QAbstractSlider::SliderPageStepSub) {
      SeekToSlider();
    }
  });

  const auto button = [this](QPushButton* each, QStyle::StandardPixmap icon, const char* name,
                             const QString& tip) {
    each->setIcon(style()->standardIcon(icon));
    each->setObjectName(name);
    each->setToolTip(tip);
    // A click leaves the keyboard focus where it was, and the space key keeps its one meaning,
    // play or pause.
    each->setFocusPolicy(Qt::NoFocus);
  };
  button(previous_, QStyle::SP_MediaSkipBackward, "previous", "Previous");
  button(playPause_, QStyle::SP_MediaPlay, "playPause", "Play or pause (space)");
  button(stop_, QStyle::SP_MediaStop, "stop", "Stop");
  button(next_, QStyle::SP_MediaSkipForward, "next", "Next");
  connect(previous_, &QPushButton::clicked, this, [this] { control_.Previous(); });
  connect(playPause_, &QPushButton::clicked, this, [this] { control_.PlayPause(); });
  connect(stop_, &QPushButton::clicked, this, [this] { control_.Stop(); });
  connect(next_, &QPushButton::clicked, this, [this] { control_.Next(); });

  volume_->setObjectName("volume");
  volume_->setRange(0, static_cast<int>(player::kMaxVolumePercent));
  volume_->setToolTip("Volume");
  volume_->setMaximumWidth(160);
  // Compares whole percents, so a finer gain set elsewhere, say 49.7 %, is not overwritten by the
  // 50 the slider shows for it.
  connect(volume_, &QSlider::valueChanged, this, [this](int percent) {
    if (SliderPercent(control_.State().volumeDb) != percent)
      control_.SetVolume(player::VolumePercentToDb(percent));
  });

  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(elapsed_);
  timeRow->addWidget(position_, 1);
  timeRow->addWidget(total_);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* each : {previous_, playPause_, stop_, next_})
    buttons->addWidget(each);
  buttons->addStretch(1);
  auto* volumeIcon = new QLabel;
  volumeIcon->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
  buttons->addWidget(volumeIcon);
  buttons->addWidget(volume_);

  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->addWidget(title_);
  layout->addWidget(detail_);
  layout->addWidget(format_);
  layout->addWidget(note_);
  layout->addLayout(timeRow);
  layout->addLayout(buttons);
  return panel;
}

QWidget* MainWindow::MakeQueuePage() {
  queueView_->setObjectName("queue");
  // setModel gives the view its selection model, which RemoveSelected reads.
  queueView_->setModel(queue_);
  // Files dropped on the list arrive through the model; those dropped elsewhere on the window come
  // through dropEvent. Both end in AddUrls.
  connect(queue_, &QueueModel::UrlsDropped, this, &MainWindow::AddUrls);
  queueView_->setSelectionMode(QAbstractItemView::SingleSelection);
  queueView_->setDragDropMode(QAbstractItemView::DragDrop);
  // Dragging an entry within the list moves it by default instead of copying it.
  queueView_->setDefaultDropAction(Qt::MoveAction);
  queueView_->setDropIndicatorShown(true);
  // A row of the view is the entry's index in the queue, as it is for RemoveEntry.
  connect(queueView_, &QListView::doubleClicked, this,
          [this](const QModelIndex& index) { control_.PlayEntry(index.row()); });
  auto* remove = new QShortcut(QKeySequence::Delete, queueView_);
  // Limits the key to a focused list, so Delete still edits text in the equalizer's centres field.
  remove->setContext(Qt::WidgetShortcut);
  connect(remove, &QShortcut::activated, this, [this] { RemoveSelected(); });

  auto* open = new QPushButton("Open…");
  open->setObjectName("open");
  connect(open, &QPushButton::clicked, this, [this] { OpenFiles(); });
  auto* load = new QPushButton("Load playlist…");
  connect(load, &QPushButton::clicked, this, [this] { LoadPlaylist(); });
  auto* save = new QPushButton("Save playlist…");
  connect(save, &QPushButton::clicked, this, [this] { SavePlaylist(); });
  auto* row = new QHBoxLayout;
  row->addWidget(open);
  row->addWidget(load);
  row->addWidget(save);
  row->addStretch(1);

  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(queueView_, 1);
  layout->addLayout(row);
  return page;
}

// Reads one snapshot for all its labels, so they agree with each other; ShowPosition at the end
// takes its own.
void MainWindow::ShowState() {
  const PlayerState state = control_.State();
  // The path decides whether there is a track, since a title alone could be empty.
  const bool hasTrack = !state.track.path.empty();
  title_->setText(hasTrack ? QString::fromStdString(state.track.title) : "Nothing plays");
  QStringList detail;
  if (!state.track.artist.empty())
    detail << QString::fromStdString(state.track.artist);
  if (!state.track.album.empty())
    detail << QString::fromStdString(state.track.album);
  detail_->setText(detail.join(" — "));
  format_->setText(hasTrack ? QString::fromStdString(FormatLine(state.info)) : QString());
  note_->setText(QString::fromStdString(state.note));
  // A hidden label takes no room in the layout.
  note_->setVisible(!state.note.empty());
  const bool playing = state.state == PlayState::Playing;
  playPause_->setIcon(
      style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  playPause_->setText(playing ? "Pause" : "Play");
  setWindowTitle(WindowTitleFor(state));
  // Setting the value during a drag would pull the handle from under the pointer.
  if (!volume_->isSliderDown()) {
    // Without the blocker, valueChanged would run the volume handler for a value that came from
    // the player.
    const QSignalBlocker quiet(volume_);
    volume_->setValue(SliderPercent(state.volumeDb));
  }
  queue_->Refresh();
  ShowPosition();
}

void MainWindow::ShowPosition() {
  const PlayerState state = control_.State();
  // Nothing can be sought while stopped or while the length is unknown, which is told as 0.
  position_->setEnabled(state.state != PlayState::Stopped && state.durationSeconds > 0);
  total_->setText(QString::fromStdString(player::ClockText(state.durationSeconds)));
  // During a drag the range and handle stay as they are, and the elapsed label belongs to the
  // sliderMoved handler.
  if (position_->isSliderDown())
    return;
  const QSignalBlocker quiet(position_);
  // The range comes before the value, because setValue clamps to it. A track of 215.37 seconds
  // gives 0 to 2153.
  position_->setRange(0, static_cast<int>(state.durationSeconds * kSliderStepsPerSecond));
  position_->setPageStep(static_cast<int>(player::kSeekStepSeconds * kSliderStepsPerSecond));
  const double now = state.PositionNow();
  position_->setValue(static_cast<int>(now * kSliderStepsPerSecond));
  elapsed_->setText(QString::fromStdString(player::ClockText(now)));
}

void MainWindow::SeekToSlider() {
  control_.SeekTo(static_cast<double>(position_->sliderPosition()) / kSliderStepsPerSecond);
}

void MainWindow::AddUrls(const QList<QUrl>& urls) {
  std::string error;
  std::vector<std::string> files = FilesToQueue(urls, &error);
  // An error does not end the call: the files that were found are still queued.
  if (!error.empty())
    ShowError(QString::fromStdString(error));
  if (!files.empty())
    control_.AddToQueue(std::move(files));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers no dropEvent for a drag that was not accepted here.
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  AddUrls(event->mimeData()->urls());
  event->acceptProposedAction();
}

void MainWindow::OpenFiles() {
  // open() returns at once, so the dialog must outlive this function; it lives on the heap and
  // goes away when closed. The choice arrives later through the signal.
  auto* dialog = new QFileDialog(this, "Open", QString(), kAudioFilter);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  connect(dialog, &QFileDialog::urlsSelected, this,
          [this](const QList<QUrl>& urls) { AddUrls(urls); });
  if (dialogHost_)
    dialogHost_(dialog);
  dialog->open();
}

void MainWindow::LoadPlaylist() {
  auto* dialog = new QFileDialog(this, "Load playlist", QString(), kPlaylistFilter);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    std::vector<std::string> entries;
    std::vector<std::string> refusals;
    std::string error;
    // The namespace is needed, as the plain name would find this class's own LoadPlaylist. A
    // failed load leaves the queue as it was.
    if (!interface::LoadPlaylist(path.toStdString(), &entries, &refusals, &error)) {
      ShowError(QString::fromStdString(error));
      return;
    }
    // Refused entries are gathered into one message, and the entries that were read still replace
    // the queue.
    if (!refusals.empty()) {
      QStringList lines;
      for (const std::string& refusal : refusals)
        lines << QString::fromStdString(refusal);
      ShowError(lines.join('\n'));
    }
    control_.ReplaceQueue(std::move(entries));
  });
  if (dialogHost_)
    dialogHost_(dialog);
  dialog->open();
}

void MainWindow::SavePlaylist() {
  auto* dialog = new QFileDialog(this, "Save playlist", QString(), kPlaylistFilter);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without a suffix gets this one: "mix" is saved as "mix.m3u8".
  dialog->setDefaultSuffix("m3u8");
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    std::string error;
    // The queue is read when the file is chosen, so changes made while the dialog was open are
    // saved too.
    if (!interface::SavePlaylist(path.toStdString(), control_.State().queue, &error))
      ShowError(QString::fromStdString(error));
  });
  if (dialogHost_)
    dialogHost_(dialog);
  dialog->open();
}

void MainWindow::RemoveSelected() {
  const QModelIndexList selected = queueView_->selectionModel()->selectedIndexes();
  // The view allows one selected row at most, so the first is the only one; with none, nothing
  // happens.
  if (!selected.isEmpty())
    control_.RemoveEntry(selected.front().row());
}

// Returns while the box is still open, so callers carry on behind it.
void MainWindow::ShowError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, "Corvana", text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (dialogHost_)
    dialogHost_(box);
  box->open();
}

}  // namespace corvana::interface
