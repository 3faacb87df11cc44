// MPRIS 2 on the session bus: the player as desktops, media keys and
// playerctl see it, as org.mpris.MediaPlayer2.corvana. A thin adaptor over
// PlayerControl: its methods are the window's commands, its properties
// the player's state, told again with PropertiesChanged when they change.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "change_notifier.h"
#include "player_control.h"

namespace corvana::interface {

inline constexpr char kMprisService[] = "org.mpris.MediaPlayer2.corvana";
inline constexpr char kMprisPath[] = "/org/mpris/MediaPlayer2";

class Mpris;

class MprisRoot : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  MprisRoot(Mpris& owner, QObject* object);
  bool CanQuit() const { return true; }
  bool CanRaise() const;
  bool HasTrackList() const { return false; }
  QString Identity() const { return "Corvana"; }
  QString DesktopEntry() const { return "corvana"; }
  QStringList SupportedUriSchemes() const { return {"file"}; }
  QStringList SupportedMimeTypes() const;

 public Q_SLOTS:
  void Raise();
  void Quit();

 private:
  Mpris& owner_;
};

class MprisPlayer : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  MprisPlayer(Mpris& owner, QObject* object);
  QString PlaybackStatus() const;
  double Rate() const { return 1.0; }
  void SetRate(double) {}
  QVariantMap Metadata() const;
  double Volume() const;
  void SetVolume(double volume);
  qlonglong Position() const;
  bool CanGoNext() const;
  bool CanGoPrevious() const;
  bool CanPlay() const;
  bool CanPause() const { return true; }
  bool CanSeek() const;
  bool CanControl() const { return true; }

 public Q_SLOTS:
  void Next();
  void Previous();
  void Pause();
  void PlayPause();
  void Stop();
  void Play();
  void Seek(qlonglong offsetMicroseconds);
  void SetPosition(const QDBusObjectPath& trackId, qlonglong positionMicroseconds);
  // Plays the file now, after the entry playing; one that cannot be played
  // is answered with an error naming why, and what plays goes on.
  void OpenUri(const QString& uri, const QDBusMessage& message);

 Q_SIGNALS:
  void Seeked(qlonglong positionMicroseconds);

 private:
  Mpris& owner_;
};

class Mpris : public QObject {
  Q_OBJECT

 public:
  // Offers the player on the session bus when there is one; without one it
  // does nothing, and says nothing.
  Mpris(PlayerControl& control, ChangeNotifier& notifier, std::function<void()> quit,
        std::function<void()> raise, bool canRaise);
  ~Mpris() override;

  PlayerControl& Control() { return control_; }
  const PlayerControl& Control() const { return control_; }
  bool CanRaise() const { return canRaise_; }
  void RaiseWindow() { raise_(); }
  void QuitPlayer() { quit_(); }
  // Answers the call `message` with an error instead of its reply.
  void Refuse(const QDBusMessage& message, const QString& why);
  // The track id of the entry playing, as Metadata gives it.
  QDBusObjectPath TrackId() const;

 private:
  // Sends PropertiesChanged for what differs from what was last told, and
  // Seeked when the position jumped.
  void TellChanges();

  PlayerControl& control_;
  std::function<void()> quit_;
  std::function<void()> raise_;
  bool canRaise_;
  QDBusConnection bus_;
  bool registered_ = false;
  QString service_;
  MprisPlayer* player_ = nullptr;
  QVariantMap told_;  // the Player properties as last told
  double toldPosition_ = 0;
  std::chrono::steady_clock::time_point toldPositionTime_{};
  bool toldPlaying_ = false;
};

}  // namespace corvana::interface
