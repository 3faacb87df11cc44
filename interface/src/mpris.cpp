/*
 * Offers the player on the D-Bus session bus under the MPRIS interfaces, so that desktop media
 * controls can read and steer it. The two adaptors pass bus calls and property reads on to their
 * owner, converting microseconds to seconds and the bus's volume scale to dB. The owner connects,
 * registers the object and then a name, and at each notifier change sends the properties that
 * differ from those last told. If there is no bus or no name to be had, it stops early and
 * announces nothing.
 */
#include "mpris.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>
#include <cmath>

#include "playlist_file.h"
#include "stages/volume_stage.h"

namespace corvana::interface {
namespace {

constexpr double kMicroseconds = 1e6;

// These words are fixed by MPRIS. The last return covers a value outside the enumeration.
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
  return {"audio/flac", "audio/x-flac", "audio/ac3", "audio/x-ac3", "audio/x-mpegurl"};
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
  // No track gives an empty map, without even a track id.
  if (state.track.path.empty())
    return metadata;
  metadata["mpris:trackid"] = QVariant::fromValue(owner_.TrackId());
  // An unknown length is left out instead of being told as 0; 215.5 seconds goes out as 215500000.
  if (state.durationSeconds > 0)
    metadata["mpris:length"] =
        static_cast<qlonglong>(std::llround(state.durationSeconds * kMicroseconds));
  metadata["xesam:title"] = QString::fromStdString(state.track.title);
  // MPRIS defines the artist as a list of strings, even for a single one.
  if (!state.track.artist.empty())
    metadata["xesam:artist"] = QStringList{QString::fromStdString(state.track.artist)};
  if (!state.track.album.empty())
    metadata["xesam:album"] = QString::fromStdString(state.track.album);
  metadata["xesam:url"] = QUrl::fromLocalFile(QString::fromStdString(state.track.path)).toString();
  return metadata;
}

double MprisPlayer::Volume() const {
  // The bus's 1.0 is 100 %, on the same curve as the slider and the words.
  return player::VolumeDbToPercent(owner_.Control().State().volumeDb) / 100;
}

// MPRIS asks that a rate of 0 act as a pause; other rates change nothing.
void MprisPlayer::SetRate(double rate) {
  if (rate == 0)
    owner_.Control().Pause();
}

void MprisPlayer::SetVolume(double volume) {
  if (!std::isfinite(volume)) {
    // A property's setter has no call of its own to answer: the volume stays.
    Report("bus call refused: Volume must be a number, not " + std::to_string(volume));
    return;
  }
  // 0.5 on the bus is 50 %; a value above the player's maximum is brought down to it.
  owner_.Control().SetVolume(
      player::VolumePercentToDb(std::min(volume * 100, player::kMaxVolumePercent)));
}

qlonglong MprisPlayer::Position() const {
  return static_cast<qlonglong>(
      std::llround(owner_.Control().State().PositionNow() * kMicroseconds));
}

// The size is cast to int so that a current of -1 compares as a signed number: with one entry
// queued, 0 < 1 says there is a next.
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

// The offset is relative and may be negative: -5000000 goes back five seconds.
void MprisPlayer::Seek(qlonglong offsetMicroseconds) {
  owner_.Control().SeekBy(static_cast<double>(offsetMicroseconds) / kMicroseconds);
}

void MprisPlayer::SetPosition(const QDBusObjectPath& trackId, qlonglong positionMicroseconds) {
  // A position for another track than the one playing is stale: ignored.
  if (trackId != owner_.TrackId() || positionMicroseconds < 0)
    return;
  const PlayerState state = owner_.Control().State();
  // A position past the end is ignored, as MPRIS asks. Where the length is unknown, this check is
  // skipped.
  if (state.durationSeconds > 0 && positionMicroseconds > state.durationSeconds * kMicroseconds)
    return;
  owner_.Control().SeekTo(static_cast<double>(positionMicroseconds) / kMicroseconds);
}

// Both refusals are answered to the caller as D-Bus errors, and the queue is touched only after
// both checks have passed.
void MprisPlayer::OpenUri(const QString& uri, const QDBusMessage& message) {
  std::string notLocal;
  const std::optional<std::string> path = LocalPathOfUri(uri.toStdString(), &notLocal);
  if (!path) {
    owner_.Refuse(message,
                  QString("cannot open %1: %2").arg(uri, QString::fromStdString(notLocal)));
    return;
  }
  if (const std::optional<std::string> why = WhyUnplayable(*path)) {
    owner_.Refuse(message, QString::fromStdString("cannot play " + *path + ": " + *why));
    return;
  }
  owner_.Control().PlayNow({*path});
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
  // A name that was never connected gives a connection whose isConnected() is false, which the
  // constructor checks.
  return QDBusConnection(QString("corvana-no-bus"));
}

}  // namespace

// Marking the reply as delayed keeps QtDBus from sending its own empty success reply when the
// called slot returns; the error is then the only answer.
void Mpris::Refuse(const QDBusMessage& message, const QString& why) {
  message.setDelayedReply(true);
  bus_.send(message.createErrorReply(QDBusError::InvalidArgs, why));
}

Mpris::Mpris(PlayerControl& control, ChangeNotifier& notifier, std::function<void()> quit,
             std::function<void()> raise, bool canRaise)
    : control_(control),
      quit_(std::move(quit)),
      raise_(std::move(raise)),
      canRaise_(canRaise),
      bus_(SessionBus()) {
  if (!bus_.isConnected())
    return;
  // Both adaptors become children of this object, which deletes them, and registerObject exports
  // their interfaces along with it.
  new MprisRoot(*this, this);
  player_ = new MprisPlayer(*this, this);
  // The object comes before the name, so a client that sees the name appear already finds
  // something to call.
  if (!bus_.registerObject(kMprisPath, this))
    return;
  // Another player of this name (another user's session on the same bus,
  // say) leaves this one a name of its own, as MPRIS provides.
  service_ = kMprisService;
  if (!bus_.registerService(service_)) {
    // The process id tells instances apart: process 4242 adds ".instance4242" to the name.
    service_ = QString("%1.instance%2").arg(kMprisService).arg(getpid());
    if (!bus_.registerService(service_)) {
      bus_.unregisterObject(kMprisPath);
      return;
    }
  }
  registered_ = true;
  connect(&notifier, &ChangeNotifier::Changed, this, [this] { TellChanges(); });
  // Nothing has been told yet, so this first call announces every property.
  TellChanges();
}

// Undoes a completed registration only, giving up the name before the object behind it.
Mpris::~Mpris() {
  if (!registered_)
    return;
  bus_.unregisterService(service_);
  bus_.unregisterObject(kMprisPath);
}

QDBusObjectPath Mpris::TrackId() const {
  const PlayerState state = control_.State();
  // A negative current becomes a huge number here, but the test for >= 0 comes first. With no
  // valid entry, the path MPRIS reserves for "no track" is returned.
  const auto current = static_cast<std::size_t>(state.current);
  return QDBusObjectPath(state.current >= 0 && current < state.entryIds.size()
                             ? QString("/org/corvana/track/%1").arg(state.entryIds[current])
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
    // A key not told before yields an invalid QVariant, which differs from any real value and so
    // counts as changed.
    if (told_.value(each.key()) != each.value())
      changed[each.key()] = each.value();
  }
  told_ = now;
  if (!changed.isEmpty()) {
    QDBusMessage signal = QDBusMessage::createSignal(kMprisPath, "org.freedesktop.DBus.Properties",
                                                     "PropertiesChanged");
    // The last argument lists properties whose new value is not sent along; it is empty because
    // the values are.
    signal << QString("org.mpris.MediaPlayer2.Player") << changed << QStringList();
    bus_.send(signal);
  }
  // Position is not told as a change; a seek is, with Seeked.
  const PlayerState state = control_.State();
  // Compares a running count, so several seeks since the last call give one Seeked with the
  // present position.
  if (state.seeks != toldSeeks_ && state.state != PlayState::Stopped)
    Q_EMIT player_->Seeked(player_->Position());
  // Taken over even while stopped, so a seek counted then is not announced later.
  toldSeeks_ = state.seeks;
}

}  // namespace corvana::interface
