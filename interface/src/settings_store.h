// What the window remembers from one run to the next: the queue, the entry
// and position, the volume, the equalizer and the window's place. Kept by
// QSettings in $XDG_CONFIG_HOME/corvana/corvana.conf (~/.config/corvana/
// without it), written whole under another name and renamed. A file there
// that cannot be read is kept aside as corvana.conf.bad, never written over.
#pragma once

#include <QSettings>
#include <memory>

#include "player_control.h"

class QWidget;

namespace corvana::interface {

class SettingsStore {
 public:
  SettingsStore();

  // Gives the player what was saved; the queue too when `queueToo` (a
  // start that names files plays those instead).
  void Restore(PlayerControl& control, bool queueToo);
  void RestoreGeometry(QWidget& window);
  void Save(const PlayerState& state, const QWidget& window);

  QString Path() const { return settings_->fileName(); }
  // Why the saved settings could not be used and where they were kept, for
  // the window to say once; empty when they were read.
  const QString& Problem() const { return problem_; }

 private:
  QVariant Value(const QString& key, const QVariant& byDefault = {}) const;

  std::unique_ptr<QSettings> settings_;
  QString problem_;
  // False when an unreadable file could not be moved aside: writing would
  // lose it.
  bool mayWrite_ = true;
};

}  // namespace corvana::interface
