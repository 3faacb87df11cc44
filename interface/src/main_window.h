// The player's window: what plays, where it stands, the buttons, the
// volume, the queue and the equalizer. A view of PlayerControl that only
// asks it for things; it redraws when the ChangeNotifier says so.
#pragma once

#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <functional>

#include "change_notifier.h"
#include "equalizer_panel.h"
#include "player_control.h"
#include "queue_model.h"

class QDialog;

namespace corvana::interface {

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(PlayerControl& control, ChangeNotifier& notifier);

  // Called with each dialog the window opens, before it shows.
  void SetDialogHost(std::function<void(QDialog*)> host) { dialogHost_ = std::move(host); }

  // The parts the tests reach.
  QPushButton* PlayPauseButton() const { return playPause_; }
  QPushButton* StopButton() const { return stop_; }
  QPushButton* NextButton() const { return next_; }
  QPushButton* PreviousButton() const { return previous_; }
  QSlider* PositionSlider() const { return position_; }
  QSlider* VolumeSlider() const { return volume_; }
  QListView* QueueView() const { return queueView_; }
  QueueModel* Queue() const { return queue_; }
  EqualizerPanel* Equalizer() const { return equalizer_; }
  QLabel* TitleLabel() const { return title_; }
  QLabel* FormatLabel() const { return format_; }

  // Adds the files and playlists `urls` name to the queue, as a drop does.
  void AddUrls(const QList<QUrl>& urls);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* MakeNowPlaying();
  QWidget* MakeQueuePage();
  void ShowState();
  void ShowPosition();
  void SeekToSlider();
  void OpenFiles();
  void LoadPlaylist();
  void SavePlaylist();
  void RemoveSelected();
  void ShowError(const QString& text);

  PlayerControl& control_;
  std::function<void(QDialog*)> dialogHost_;
  QLabel* title_;
  QLabel* detail_;
  QLabel* format_;
  QLabel* note_;
  QSlider* position_;
  QLabel* elapsed_;
  QLabel* total_;
  QPushButton* previous_;
  QPushButton* playPause_;
  QPushButton* stop_;
  QPushButton* next_;
  QSlider* volume_;
  QListView* queueView_;
  QueueModel* queue_;
  EqualizerPanel* equalizer_;
};

}  // namespace corvana::interface
