// The queue as a list for the window: one row per entry, the one playing
// marked. Rows are moved by dragging them and files dropped on the list
// join the queue; the model only asks PlayerControl and shows its state.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStringList>
#include <QUrl>

#include "player_control.h"

namespace corvana::interface {

class QueueModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit QueueModel(PlayerControl& control, QObject* parent = nullptr);

  // Takes the queue from the player's state again, telling the view which
  // rows were inserted, removed, moved or changed.
  void Refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  // Moves one row (count 1) through the player's queue.
  bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                const QModelIndex& destinationParent, int destinationChild) override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 Q_SIGNALS:
  // Files or playlists dropped on the list, for the window to queue as it
  // queues those dropped anywhere on it.
  void UrlsDropped(const QList<QUrl>& urls);

 private:
  void TakeQueue(const std::vector<std::string>& next);

  PlayerControl& control_;
  std::vector<std::string> queue_;
  int current_ = -1;
};

// The files a drop or a playlist names, playlists opened into their entries.
// What was left out, and why, goes to `error`, one line each.
std::vector<std::string> FilesToQueue(const QList<QUrl>& urls, std::string* error);

}  // namespace corvana::interface
