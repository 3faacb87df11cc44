#include "mpris.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>
#include <cmath>

#include "player/formats.h"
#include "playlist_file.h"

namespace corvana::interface {
namespace {

constexpr double kMicroseconds = 1e6;
// A position this far from where playing on would have brought it was a seek.
constexpr double kSeekSeconds = 1;

QString StatusName(PlayState state) {
  switch (state) {
    case PlayState::Playing:
      return "Playing";
    case PlayState::Paused:
      return "Paused";
    case PlayState::Stopped:
      return "Stopped";
  }
  return "Stopped";
}

}  // namespace

MprisRoot::MprisRoot(Mpris& owner, QObject* object) : QDBusAbstractAdaptor(object), owner_(owner) {}

bool MprisRoot::CanRaise() const {
  return owner_.CanRaise();
}

QStringList MprisRoot::SupportedMimeTypes() const {
  QStringList types;
  for (const std::string& type : player::FormatMimeTypes())
    types << QString::fromStdString(type);
  return types << kPlaylistMimeType;
}

void MprisRoot::Raise() {
  owner_.RaiseWindow();
}

void MprisRoot::Quit() {
  owner_.QuitPlayer();
}

MprisPlayer::MprisPlayer(Mpris& owner, QObject* object)
    : QDBusAbstractAdaptor(object), owner_(owner) {}

QString MprisPlayer::PlaybackStatus() const {
  return StatusName(owner_.Control().State().state);
}

QVariantMap MprisPlayer::Metadata() const {
  const PlayerState state = owner_.Control().State();
  QVariantMap metadata;
  if (state.track.path.empty())
    return metadata;
  metadata["mpris:trackid"] = QVariant::fromValue(owner_.TrackId());
  if (state.durationSeconds > 0)
    metadata["mpris:length"] =
        static_cast<qlonglong>(std::llround(state.durationSeconds * kMicroseconds));
  metadata["xesam:title"] = QString::fromStdString(state.track.title);
  if (!state.track.artist.empty())
    metadata["xesam:artist"] = QStringList{QString::fromStdString(state.track.artist)};
  if (!state.track.album.empty())
    metadata["xesam:album"] = QString::fromStdString(state.track.album);
  metadata["xesam:url"] = QUrl::fromLocalFile(QString::fromStdString(state.track.path)).toString();
  return metadata;
}

double MprisPlayer::Volume() const {
  const double volumeDb = owner_.Control().State().volumeDb;
  return volumeDb <= kMinVolumeDb ? 0 : std::min(1.0, std::pow(10.0, volumeDb / 20));
}

void MprisPlayer::SetVolume(double volume) {
  owner_.Control().SetVolume(
      volume <= 0 ? kMinVolumeDb : std::max(kMinVolumeDb, 20 * std::log10(std::min(volume, 1.0))));
}

qlonglong MprisPlayer::Position() const {
  return static_cast<qlonglong>(
      std::llround(owner_.Control().State().PositionNow() * kMicroseconds));
}

bool MprisPlayer::CanGoNext() const {
  const PlayerState state = owner_.Control().State();
  return state.current + 1 < static_cast<int>(state.queue.size());
}

bool MprisPlayer::CanGoPrevious() const {
  return owner_.Control().State().current >= 0;
}

bool MprisPlayer::CanPlay() const {
  return !owner_.Control().State().queue.empty();
}

bool MprisPlayer::CanSeek() const {
  const PlayerState state = owner_.Control().State();
  return state.state != PlayState::Stopped && state.durationSeconds > 0;
}

void MprisPlayer::Next() {
  owner_.Control().Next();
}
void MprisPlayer::Previous() {
  owner_.Control().Previous();
}
void MprisPlayer::Pause() {
  owner_.Control().Pause();
}
void MprisPlayer::PlayPause() {
  owner_.Control().PlayPause();
}
void MprisPlayer::Stop() {
  owner_.Control().Stop();
}
void MprisPlayer::Play() {
  owner_.Control().Play();
}

void MprisPlayer::Seek(qlonglong offsetMicroseconds) {
  owner_.Control().SeekBy(static_cast<double>(offsetMicroseconds) / kMicroseconds);
}

void MprisPlayer::SetPosition(const QDBusObjectPath& trackId, qlonglong positionMicroseconds) {
  // A position for another track than the one playing is stale: ignored.
  if (trackId != owner_.TrackId() || positionMicroseconds < 0)
    return;
  const PlayerState state = owner_.Control().State();
  if (state.durationSeconds > 0 && positionMicroseconds > state.durationSeconds * kMicroseconds)
    return;
  owner_.Control().SeekTo(static_cast<double>(positionMicroseconds) / kMicroseconds);
}

void MprisPlayer::OpenUri(const QString& uri) {
  const QUrl url(uri);
  if (!url.isLocalFile())
    return;
  owner_.Control().ReplaceQueue({url.toLocalFile().toStdString()});
}

namespace {

// The session bus where one is named, or where the session's runtime folder
// holds it; not connected otherwise. Left to find one itself, libdbus would
// start a bus of its own for an X display (dbus-launch), which a player must
// not do, and which fails where the display is gone.
QDBusConnection SessionBus() {
  if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
    return QDBusConnection::sessionBus();
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString socket = runtime + "/bus";
  if (!runtime.isEmpty() && QFileInfo::exists(socket))
    return QDBusConnection::connectToBus("unix:path=" + socket, "corvana-session");
  return QDBusConnection(QString("corvana-no-bus"));
}

}  // namespace

Mpris::Mpris(PlayerControl& control, ChangeNotifier& notifier, std::function<void()> quit,
             std::function<void()> raise, bool canRaise)
    : control_(control),
      quit_(std::move(quit)),
      raise_(std::move(raise)),
      canRaise_(canRaise),
      bus_(SessionBus()) {
  if (!bus_.isConnected())
    return;
  new MprisRoot(*this, this);
  player_ = new MprisPlayer(*this, this);
  if (!bus_.registerObject(kMprisPath, this))
    return;
  // Another player of this name (another user's session on the same bus,
  // say) leaves this one a name of its own, as MPRIS provides.
  service_ = kMprisService;
  if (!bus_.registerService(service_)) {
    service_ = QString("%1.instance%2").arg(kMprisService).arg(getpid());
    if (!bus_.registerService(service_)) {
      bus_.unregisterObject(kMprisPath);
      return;
    }
  }
  registered_ = true;
  connect(&notifier, &ChangeNotifier::Changed, this, [this] { TellChanges(); });
  TellChanges();
}

Mpris::~Mpris() {
  if (!registered_)
    return;
  bus_.unregisterService(service_);
  bus_.unregisterObject(kMprisPath);
}

QDBusObjectPath Mpris::TrackId() const {
  const PlayerState state = control_.State();
  return QDBusObjectPath(state.current >= 0 ? QString("/org/corvana/track/%1").arg(state.current)
                                            : QString("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
}

void Mpris::TellChanges() {
  QVariantMap now;
  now["PlaybackStatus"] = player_->PlaybackStatus();
  now["Metadata"] = player_->Metadata();
  now["Volume"] = player_->Volume();
  now["CanGoNext"] = player_->CanGoNext();
  now["CanGoPrevious"] = player_->CanGoPrevious();
  now["CanPlay"] = player_->CanPlay();
  now["CanSeek"] = player_->CanSeek();
  QVariantMap changed;
  for (auto each = now.constBegin(); each != now.constEnd(); ++each) {
    if (told_.value(each.key()) != each.value())
      changed[each.key()] = each.value();
  }
  told_ = now;
  if (!changed.isEmpty()) {
    QDBusMessage signal = QDBusMessage::createSignal(kMprisPath, "org.freedesktop.DBus.Properties",
                                                     "PropertiesChanged");
    signal << QString("org.mpris.MediaPlayer2.Player") << changed << QStringList();
    bus_.send(signal);
  }
  // Position is not told as a change; a jump is, with Seeked.
  const PlayerState state = control_.State();
  const auto nowTime = std::chrono::steady_clock::now();
  const double expected =
      toldPosition_ +
      (toldPlaying_ ? std::chrono::duration<double>(nowTime - toldPositionTime_).count() : 0);
  const double position = state.PositionNow();
  if (state.state != PlayState::Stopped && std::fabs(position - expected) > kSeekSeconds &&
      !changed.contains("Metadata")) {
    Q_EMIT player_->Seeked(static_cast<qlonglong>(std::llround(position * kMicroseconds)));
  }
  toldPosition_ = position;
  toldPositionTime_ = nowTime;
  toldPlaying_ = state.state == PlayState::Playing;
}

}  // namespace corvana::interface
