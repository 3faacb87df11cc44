/*
 * Carries the volume, equalizer, queue and window geometry between a QSettings file and the
 * running player. The constructor settles whether the file can be used and moves an unreadable one
 * aside; the outcome, kept in mayWrite_, then decides whether Value reads the file and whether
 * Save touches it. Restore checks the numbers before PlayerControl gets them, and Save writes the
 * same keys back from a PlayerState.
 */
#include "settings_store.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVariantList>
#include <QWidget>
#include <cmath>
#include <string>

#include "stages/volume_stage.h"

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

// A value that is no number reads as NaN, which every check refuses.
std::vector<double> FromList(const QVariant& value) {
  std::vector<double> values;
  for (const QVariant& each : value.toList()) {
    bool isNumber = false;
    const double number = each.toDouble(&isNumber);
    values.push_back(isNumber ? number : std::nan(""));
  }
  return values;
}

// "6,0,-3.5" with every digit a double holds, for the parsers that check a
// typed list.
std::string NumberListText(const std::vector<double>& values) {
  std::string text;
  for (const double value : values) {
    if (!text.empty())
      text += ',';
    // Seventeen significant digits bring back the same double: 0.1 is written as
    // 0.10000000000000001. QString::number uses a point whatever the locale, so a comma can only
    // part two numbers.
    text += QString::number(value, 'g', 17).toStdString();
  }
  return text;
}

}  // namespace

SettingsStore::SettingsStore() : settings_(OpenSettings()) {
  // A file that does not exist yet is a normal first start and no problem; one that exists must
  // also be readable, which is asked apart from the status.
  if (settings_->status() == QSettings::NoError &&
      (!QFileInfo::exists(Path()) || QFileInfo(Path()).isReadable()))
    return;
  const QString path = Path();
  const QString aside = path + ".bad";
  // QFile::rename refuses to replace an existing file, so an older .bad must go first.
  QFile::remove(aside);
  if (QFile::rename(path, aside)) {
    problem_ = "The saved settings in " + path + " could not be read; they were kept as " + aside +
               " and the defaults are used.";
    Report("cannot read the settings in " + path.toStdString() + "; kept as " +
           aside.toStdString());
    // Opened afresh, since the first object was made from the file just moved away.
    settings_ = OpenSettings();
  } else {
    problem_ = "The saved settings in " + path +
               " could not be read; the defaults are used and nothing is saved over them.";
    Report("cannot read the settings in " + path.toStdString() +
           " nor move them aside; nothing is saved over them");
    mayWrite_ = false;
  }
}

// Each value read back is checked as a typed one would be: what a damaged or
// hand-edited file holds must not reach the player unseen.
void SettingsStore::Restore(PlayerControl& control, bool queueToo) {
  const auto refused = [this](const char* what) {
    Report("settings in " + Path().toStdString() + ": " + what + " refused, the default kept");
  };
  const QVariant volume = Value("volume/db", 0.0);
  bool volumeIsNumber = false;
  const double volumeDb = volume.toDouble(&volumeIsNumber);
  if (volumeIsNumber && volumeDb >= player::kMinVolumeDb && volumeDb <= player::kMaxVolumeDb)
    control.SetVolume(volumeDb);
  else
    refused("volume/db");
  player::EqSettings equalizer;
  const QVariant gainsValue = Value("equalizer/gainsDb");
  const QVariant centresValue = Value("equalizer/centresHz");
  const std::vector<double> gains = FromList(gainsValue);
  const std::vector<double> centres = FromList(centresValue);
  std::string ignored;
  // An empty list, as when nothing was saved, is taken without asking the parser.
  if (gains.empty() || player::ParseEqGains(NumberListText(gains), &equalizer.gainsDb, &ignored))
    equalizer.gainsDb = gains;
  else
    refused("equalizer/gainsDb");
  // The count is checked before the parser runs. A missing key leaves the default centres without
  // a report, while a saved list of the wrong length is reported.
  if (centres.size() == static_cast<size_t>(player::kEqBands) &&
      player::ParseEqFrequencies(NumberListText(centres), &equalizer.frequenciesHz, &ignored))
    equalizer.frequenciesHz = centres;
  else if (centresValue.isValid())
    refused("equalizer/centresHz");
  control.SetEqualizer(equalizer, Value("equalizer/on", false).toBool());
  std::vector<std::string> queue;
  if (queueToo) {
    for (const QString& path : Value("queue/entries").toStringList())
      queue.push_back(path.toStdString());
  }
  const PlayerState state = control.State();
  Report("settings from " + Path().toStdString() + ": " + std::to_string(queue.size()) +
         " queued, volume " + player::VolumeText(state.volumeDb) + ", equalizer " +
         (state.equalizerOn ? GainsText(state.equalizer.gainsDb) + " dB" : "off"));
  // Without entries the saved index and position mean nothing, so they are read only when there is
  // a queue to restore.
  if (!queue.empty()) {
    control.RestoreQueue(std::move(queue), Value("queue/current", -1).toInt(),
                         Value("queue/positionSeconds", 0.0).toDouble());
  }
}

QVariant SettingsStore::Value(const QString& key, const QVariant& byDefault) const {
  // What could be read of a file that is not trusted counts for nothing.
  return mayWrite_ ? settings_->value(key, byDefault) : byDefault;
}

// With nothing saved the byte array is empty, and restoreGeometry then leaves the window as it is.
void SettingsStore::RestoreGeometry(QWidget& window) {
  window.restoreGeometry(Value("window/geometry").toByteArray());
}

void SettingsStore::Save(const PlayerState& state, const QWidget& window) {
  if (!mayWrite_)
    return;
  QStringList queue;
  for (const std::string& path : state.queue)
    queue << QString::fromStdString(path);
  // An empty list would be written as an invalid value.
  if (queue.isEmpty())
    settings_->remove("queue/entries");
  else
    settings_->setValue("queue/entries", queue);
  settings_->setValue("queue/current", state.current);
  settings_->setValue("queue/positionSeconds", state.PositionNow());
  settings_->setValue("volume/db", state.volumeDb);
  settings_->setValue("equalizer/on", state.equalizerOn);
  settings_->setValue("equalizer/gainsDb", ToList(state.equalizer.gainsDb));
  settings_->setValue("equalizer/centresHz", ToList(state.equalizer.frequenciesHz));
  settings_->setValue("window/geometry", window.saveGeometry());
  // sync writes now and updates the status, so a failed write shows in the check below.
  settings_->sync();
  if (settings_->status() != QSettings::NoError)
    Report("cannot save the settings in " + Path().toStdString());
}

}  // namespace corvana::interface
