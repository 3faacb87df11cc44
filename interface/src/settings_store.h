// What the window remembers from one run to the next: the queue, the entry
// and position, the volume, the equalizer and the window's place. Kept by
// QSettings in $XDG_CONFIG_HOME/corvana/corvana.conf (~/.config/corvana/
// without it), written whole under another name and renamed.
#pragma once

#include <QSettings>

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

  QString Path() const { return settings_.fileName(); }

 private:
  QSettings settings_;
};

}  // namespace corvana::interface
