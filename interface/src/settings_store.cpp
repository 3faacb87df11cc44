#include "settings_store.h"

#include <QStringList>
#include <QVariantList>
#include <QWidget>
#include <cmath>

namespace corvana::interface {
namespace {

QVariantList ToList(const std::vector<double>& values) {
  QVariantList list;
  for (const double value : values)
    list << value;
  return list;
}

std::vector<double> FromList(const QVariant& value) {
  std::vector<double> values;
  for (const QVariant& each : value.toList())
    values.push_back(each.toDouble());
  return values;
}

}  // namespace

SettingsStore::SettingsStore()
    : settings_(QSettings::NativeFormat, QSettings::UserScope, "corvana", "corvana") {}

void SettingsStore::Restore(PlayerControl& control, bool queueToo) {
  control.SetVolume(settings_.value("volume/db", 0.0).toDouble());
  player::EqSettings equalizer;
  const std::vector<double> gains = FromList(settings_.value("equalizer/gainsDb"));
  const std::vector<double> centres = FromList(settings_.value("equalizer/centresHz"));
  equalizer.gainsDb = gains;
  if (centres.size() == static_cast<size_t>(player::kEqBands))
    equalizer.frequenciesHz = centres;
  control.SetEqualizer(equalizer, settings_.value("equalizer/on", false).toBool());
  std::vector<std::string> queue;
  if (queueToo) {
    for (const QString& path : settings_.value("queue/entries").toStringList())
      queue.push_back(path.toStdString());
  }
  const PlayerState state = control.State();
  Report("settings from " + Path().toStdString() + ": " + std::to_string(queue.size()) +
         " queued, volume " + std::to_string(static_cast<int>(std::lround(state.volumeDb))) +
         " dB, equalizer " +
         (state.equalizerOn ? GainsText(state.equalizer.gainsDb) + " dB" : "off"));
  if (!queue.empty()) {
    control.RestoreQueue(std::move(queue), settings_.value("queue/current", -1).toInt(),
                         settings_.value("queue/positionSeconds", 0.0).toDouble());
  }
}

void SettingsStore::RestoreGeometry(QWidget& window) {
  window.restoreGeometry(settings_.value("window/geometry").toByteArray());
}

void SettingsStore::Save(const PlayerState& state, const QWidget& window) {
  QStringList queue;
  for (const std::string& path : state.queue)
    queue << QString::fromStdString(path);
  settings_.setValue("queue/entries", queue);
  settings_.setValue("queue/current", state.current);
  settings_.setValue("queue/positionSeconds", state.PositionNow());
  settings_.setValue("volume/db", state.volumeDb);
  settings_.setValue("equalizer/on", state.equalizerOn);
  settings_.setValue("equalizer/gainsDb", ToList(state.equalizer.gainsDb));
  settings_.setValue("equalizer/centresHz", ToList(state.equalizer.frequenciesHz));
  settings_.setValue("window/geometry", window.saveGeometry());
  settings_.sync();
  if (settings_.status() != QSettings::NoError)
    Report("cannot save the settings in " + Path().toStdString());
}

}  // namespace corvana::interface
