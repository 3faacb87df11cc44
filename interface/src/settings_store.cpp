#include "settings_store.h"

#include <QFile>
#include <QFileInfo>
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

std::unique_ptr<QSettings> OpenSettings() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "corvana",
                                     "corvana");
}

std::vector<double> FromList(const QVariant& value) {
  std::vector<double> values;
  for (const QVariant& each : value.toList())
    values.push_back(each.toDouble());
  return values;
}

}  // namespace

SettingsStore::SettingsStore() : settings_(OpenSettings()) {
  if (settings_->status() == QSettings::NoError &&
      (!QFileInfo::exists(Path()) || QFileInfo(Path()).isReadable()))
    return;
  const QString path = Path();
  const QString aside = path + ".bad";
  QFile::remove(aside);
  if (QFile::rename(path, aside)) {
    problem_ = "The saved settings in " + path + " could not be read; they were kept as " + aside +
               " and the defaults are used.";
    Report("cannot read the settings in " + path.toStdString() + "; kept as " +
           aside.toStdString());
    settings_ = OpenSettings();
  } else {
    problem_ = "The saved settings in " + path +
               " could not be read; the defaults are used and nothing is saved over them.";
    Report("cannot read the settings in " + path.toStdString() +
           " nor move them aside; nothing is saved over them");
    mayWrite_ = false;
  }
}

void SettingsStore::Restore(PlayerControl& control, bool queueToo) {
  control.SetVolume(Value("volume/db", 0.0).toDouble());
  player::EqSettings equalizer;
  const std::vector<double> gains = FromList(Value("equalizer/gainsDb"));
  const std::vector<double> centres = FromList(Value("equalizer/centresHz"));
  equalizer.gainsDb = gains;
  if (centres.size() == static_cast<size_t>(player::kEqBands))
    equalizer.frequenciesHz = centres;
  control.SetEqualizer(equalizer, Value("equalizer/on", false).toBool());
  std::vector<std::string> queue;
  if (queueToo) {
    for (const QString& path : Value("queue/entries").toStringList())
      queue.push_back(path.toStdString());
  }
  const PlayerState state = control.State();
  Report("settings from " + Path().toStdString() + ": " + std::to_string(queue.size()) +
         " queued, volume " + std::to_string(static_cast<int>(std::lround(state.volumeDb))) +
         " dB, equalizer " +
         (state.equalizerOn ? GainsText(state.equalizer.gainsDb) + " dB" : "off"));
  if (!queue.empty()) {
    control.RestoreQueue(std::move(queue), Value("queue/current", -1).toInt(),
                         Value("queue/positionSeconds", 0.0).toDouble());
  }
}

QVariant SettingsStore::Value(const QString& key, const QVariant& byDefault) const {
  // What could be read of a file that is not trusted counts for nothing.
  return mayWrite_ ? settings_->value(key, byDefault) : byDefault;
}

void SettingsStore::RestoreGeometry(QWidget& window) {
  window.restoreGeometry(Value("window/geometry").toByteArray());
}

void SettingsStore::Save(const PlayerState& state, const QWidget& window) {
  if (!mayWrite_)
    return;
  QStringList queue;
  for (const std::string& path : state.queue)
    queue << QString::fromStdString(path);
  settings_->setValue("queue/entries", queue);
  settings_->setValue("queue/current", state.current);
  settings_->setValue("queue/positionSeconds", state.PositionNow());
  settings_->setValue("volume/db", state.volumeDb);
  settings_->setValue("equalizer/on", state.equalizerOn);
  settings_->setValue("equalizer/gainsDb", ToList(state.equalizer.gainsDb));
  settings_->setValue("equalizer/centresHz", ToList(state.equalizer.frequenciesHz));
  settings_->setValue("window/geometry", window.saveGeometry());
  settings_->sync();
  if (settings_->status() != QSettings::NoError)
    Report("cannot save the settings in " + Path().toStdString());
}

}  // namespace corvana::interface
