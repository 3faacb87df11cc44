/*
 * Shows the player's queue as a Qt list and turns drags and drops into changes of it. The model
 * keeps its own copy of the queue and of the current row, and views are answered from that copy
 * alone. Refresh compares the copy with the control's state and announces the difference. A
 * dragged row goes from mimeData through dropMimeData and moveRows to the control, and comes back
 * through Refresh. Dropped files are only passed on by a signal, while FilesToQueue turns such
 * URLs into paths.
 */
#include "queue_model.h"

#include <QFileInfo>
#include <QFont>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "playlist_file.h"

namespace corvana::interface {
namespace {

// A row dragged within the list: its number.
constexpr char kRowMimeType[] = "application/x-corvana-queue-row";

}  // namespace

// Keeps the order of the URLs, with a playlist's entries put where the playlist stood. A URL that
// fails does not stop the others: its reason goes into `error`, one per line, which ends up empty
// when there were none. Playlists named inside a playlist are not opened.
std::vector<std::string> FilesToQueue(const QList<QUrl>& urls, std::string* error) {
  std::vector<std::string> files;
  std::vector<std::string> problems;
  for (const QUrl& url : urls) {
    // Fully encoded, because LocalPathOfUri undoes the escapes: a '%' in a file name has to arrive
    // there as "%25".
    const std::string uri = url.toString(QUrl::FullyEncoded).toStdString();
    std::string why;
    const std::optional<std::string> path = LocalPathOfUri(uri, &why);
    if (!path) {
      problems.push_back(uri + " left out: " + why);
      continue;
    }
    if (!IsPlaylistName(*path)) {
      files.push_back(*path);
      continue;
    }
    std::vector<std::string> entries;
    std::vector<std::string> refusals;
    std::string failure;
    if (!LoadPlaylist(*path, &entries, &refusals, &failure))
      problems.push_back(failure);
    problems.insert(problems.end(), refusals.begin(), refusals.end());
    files.insert(files.end(), entries.begin(), entries.end());
  }
  error->clear();
  for (const std::string& problem : problems)
    *error += (error->empty() ? "" : "\n") + problem;
  return files;
}

QueueModel::QueueModel(PlayerControl& control, QObject* parent)
    : QAbstractListModel(parent), control_(control) {
  Refresh();
}

// The queue is taken before the current row, so the row numbers announced below fit the new list.
void QueueModel::Refresh() {
  const PlayerState state = control_.State();
  if (state.queue != queue_)
    TakeQueue(state.queue);
  if (state.current != current_) {
    // current_ changes before the signal, since a view may ask data() for the row at once. Both
    // the row that loses the mark and the one that gains it are redrawn; -1 and a row that no
    // longer exists are passed over.
    const int before = std::exchange(current_, state.current);
    for (const int row : {before, current_}) {
      if (row >= 0 && row < rowCount())
        Q_EMIT dataChanged(index(row), index(row));
    }
  }
}

// Tells the view exactly what changed between the rows shown and `next`, so
// that it keeps its selection and scroll: the rows that differ lie between
// a common start and a common end.
void QueueModel::TakeQueue(const std::vector<std::string>& next) {
  const size_t shortest = std::min(queue_.size(), next.size());
  size_t start = 0;
  while (start < shortest && queue_[start] == next[start])
    ++start;
  size_t end = 0;
  // The common end may not reach into the common start. From [a, a] to [a, a, a] the start is 2,
  // which leaves 0 for the end, so one row is inserted at 2.
  while (end < shortest - start && queue_[queue_.size() - 1 - end] == next[next.size() - 1 - end])
    ++end;
  // From [a, b, c, d] to [a, x, d] the start is 1 and the end is 1, so two old rows, 1 and 2,
  // stand against one new row.
  const auto first = static_cast<int>(start);
  const auto before = static_cast<int>(queue_.size() - start - end);
  const auto after = static_cast<int>(next.size() - start - end);
  const auto middle = [&](const std::vector<std::string>& rows, size_t from, size_t count) {
    return std::vector<std::string>(rows.begin() + static_cast<long>(start + from),
                                    rows.begin() + static_cast<long>(start + from + count));
  };
  // Both counts cannot be 0 here, because Refresh calls this only when the lists differ.
  if (before == 0) {
    // Qt takes the last row inclusively: two rows added at 3 are announced as 3 to 4. The copy has
    // to change between the begin and end calls, as views still count the old rows at the first
    // and the new ones at the second.
    beginInsertRows({}, first, first + after - 1);
    queue_ = next;
    endInsertRows();
  } else if (after == 0) {
    beginRemoveRows({}, first, first + before - 1);
    queue_ = next;
    endRemoveRows();
  } else if (before == after && before > 1 &&
             middle(queue_, 1, static_cast<size_t>(before) - 1) ==
                 middle(next, 0, static_cast<size_t>(before) - 1)) {
    // The first of the rows that differ went to their end.
    beginMoveRows({}, first, first, {}, first + before);
    queue_ = next;
    endMoveRows();
  } else if (before == after && before > 1 &&
             middle(queue_, 0, static_cast<size_t>(before) - 1) ==
                 middle(next, 1, static_cast<size_t>(before) - 1)) {
    // The last of them went to their start.
    beginMoveRows({}, first + before - 1, first + before - 1, {}, first);
    queue_ = next;
    endMoveRows();
  } else if (before == after) {
    // The number of rows stays the same, so it is enough to have them redrawn and no row numbers
    // shift.
    queue_ = next;
    Q_EMIT dataChanged(index(first), index(first + before - 1));
  } else {
    // Some rows were replaced by a different number of others. A reset makes the view forget its
    // selection, so it is the last resort.
    beginResetModel();
    queue_ = next;
    endResetModel();
  }
}

int QueueModel::rowCount(const QModelIndex& parent) const {
  // A list has rows only at its root; an entry has no children.
  return parent.isValid() ? 0 : static_cast<int>(queue_.size());
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(queue_.size()))
    return {};
  const QString path = QString::fromStdString(queue_[static_cast<size_t>(index.row())]);
  switch (role) {
    case Qt::DisplayRole:
      return (index.row() == current_ ? QStringLiteral("▶ ") : QStringLiteral("   ")) +
             QFileInfo(path).fileName();
    case Qt::ToolTipRole:
      return path;
    case Qt::FontRole: {
      QFont font;
      font.setBold(index.row() == current_);
      return font;
    }
    default:
      return {};
  }
}

Qt::ItemFlags QueueModel::flags(const QModelIndex& index) const {
  // The root takes drops as well, so files can be let go on the empty space below the rows or on
  // an empty queue. Only an entry can be dragged.
  const Qt::ItemFlags base = QAbstractListModel::flags(index) | Qt::ItemIsDropEnabled;
  return index.isValid() ? base | Qt::ItemIsDragEnabled : base;
}

Qt::DropActions QueueModel::supportedDropActions() const {
  return Qt::MoveAction | Qt::CopyAction;
}

QStringList QueueModel::mimeTypes() const {
  return {kRowMimeType, "text/uri-list"};
}

QMimeData* QueueModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty())
    return nullptr;
  auto* data = new QMimeData;
  // Only the first index travels, as a decimal number that dropMimeData reads back. The caller
  // owns the returned object.
  data->setData(kRowMimeType, QByteArray::number(indexes.front().row()));
  return data;
}

bool QueueModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                          const QModelIndex& destinationParent, int destinationChild) {
  const int size = rowCount();
  if (sourceParent.isValid() || destinationParent.isValid() || count != 1 || sourceRow < 0 ||
      sourceRow >= size || destinationChild < 0 || destinationChild > size)
    return false;
  // Qt names the row the moved one goes before; taken out first, it lands
  // one higher when that lies below it.
  const int to = destinationChild > sourceRow ? destinationChild - 1 : destinationChild;
  // Moving row 1 before row 4 gives 3, and moving row 3 before row 1 gives 1. Row 2 dropped before
  // 2 or before 3 stays where it is, and nothing is sent to the control.
  if (to == sourceRow)
    return false;
  // No begin or end call is made here: Refresh finds the move in the control's new state and
  // announces it, and a second announcement would upset the view's row numbers.
  control_.MoveEntry(sourceRow, to);
  Refresh();
  return true;
}

bool QueueModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                              const QModelIndex& parent) {
  (void)column;
  if (action == Qt::IgnoreAction)
    return true;
  const int size = static_cast<int>(queue_.size());
  // Between two rows Qt gives `row`; on an entry it gives -1 and the entry as parent, so the drop
  // goes before that entry; on empty space it means the end.
  int target = row >= 0 ? row : parent.isValid() ? parent.row() : size;
  if (data->hasFormat(kRowMimeType)) {
    bool read = false;
    const int from = data->data(kRowMimeType).toInt(&read);
    if (!read)
      return false;
    // The number comes from the dragged data, and moveRows refuses one outside the queue.
    moveRows({}, from, 1, {}, std::min(target, size));
    // The move is done: the view must not remove the dragged row.
    return false;
  }
  if (data->hasUrls()) {
    Q_EMIT UrlsDropped(data->urls());
    return true;
  }
  return false;
}

}  // namespace corvana::interface
