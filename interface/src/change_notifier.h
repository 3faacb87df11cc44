// Tells the views on Qt's thread that playback changed.
#pragma once

#include <QObject>

#include "player_control.h"

namespace corvana::interface {

class ChangeNotifier : public QObject {
  Q_OBJECT

 Q_SIGNALS:
  void Changed(corvana::interface::Change change);
};

}  // namespace corvana::interface
