// The queue as a list for the window: one row per entry, the one playing
// marked. Rows are moved by dragging them and files dropped on the list
// join the queue; the model only asks PlayerControl and shows its state.
#pragma once

#include <QAbstractListModel>
#include <QStringList>

#include "player_control.h"

namespace corvana::interface {

class QueueModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit QueueModel(PlayerControl& control, QObject* parent = nullptr);

  // Takes the queue from the player's state again.
  void Refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  PlayerControl& control_;
  std::vector<std::string> queue_;
  int current_ = -1;
};

// The files a drop or a playlist names, playlists opened into their entries.
// What was left out, and why, goes to `error`, one line each.
std::vector<std::string> FilesToQueue(const QList<QUrl>& urls, std::string* error);

}  // namespace corvana::interface
