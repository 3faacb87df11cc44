#include "queue_model.h"

#include <QFileInfo>
#include <QFont>
#include <QMimeData>
#include <QUrl>

#include "playlist_file.h"

namespace corvana::interface {
namespace {

// A row dragged within the list: its number.
constexpr char kRowMimeType[] = "application/x-corvana-queue-row";

bool IsPlaylist(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  return suffix == "m3u" || suffix == "m3u8";
}

}  // namespace

std::vector<std::string> FilesToQueue(const QList<QUrl>& urls, std::string* error) {
  std::vector<std::string> files;
  std::vector<std::string> problems;
  for (const QUrl& url : urls) {
    const std::string uri = url.toString(QUrl::FullyEncoded).toStdString();
    std::string why;
    const std::optional<std::string> path = LocalPathOfUri(uri, &why);
    if (!path) {
      problems.push_back(uri + " left out: " + why);
      continue;
    }
    if (!IsPlaylist(QString::fromStdString(*path))) {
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

void QueueModel::Refresh() {
  const PlayerState state = control_.State();
  if (state.queue == queue_ && state.current == current_)
    return;
  beginResetModel();
  queue_ = state.queue;
  current_ = state.current;
  endResetModel();
}

int QueueModel::rowCount(const QModelIndex& parent) const {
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
  data->setData(kRowMimeType, QByteArray::number(indexes.front().row()));
  return data;
}

bool QueueModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                              const QModelIndex& parent) {
  (void)column;
  if (action == Qt::IgnoreAction)
    return true;
  const int size = static_cast<int>(queue_.size());
  int target = row >= 0 ? row : parent.isValid() ? parent.row() : size;
  if (data->hasFormat(kRowMimeType)) {
    bool read = false;
    const int from = data->data(kRowMimeType).toInt(&read);
    if (!read)
      return false;
    // Dropped below itself, the row lands one higher once it is taken out.
    if (target > from)
      --target;
    control_.MoveEntry(from, std::min(target, size - 1));
    // The move is done: the view must not remove the dragged row.
    return false;
  }
  if (data->hasUrls()) {
    std::string error;
    std::vector<std::string> files = FilesToQueue(data->urls(), &error);
    if (files.empty())
      return false;
    control_.AddToQueue(std::move(files));
    return true;
  }
  return false;
}

}  // namespace corvana::interface
