// The equalizer: a slider per band (the bands libbandtone applies marked,
// the others shown as not applied), the bands' centres, presets, and the
// response the library really applies, measured as --eq-plot measures it
// and drawn live.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "change_notifier.h"
#include "player_control.h"
#include "plot/eq_plot.h"

namespace corvana::interface {

// The measured magnitude response, or why there is none.
class EqualizerCurve : public QWidget {
  Q_OBJECT

 public:
  explicit EqualizerCurve(QWidget* parent = nullptr);
  void Show(const player::EqSettings& settings, std::vector<player::ResponsePoint> points,
            QString refusal);
  QSize sizeHint() const override { return {420, 160}; }
  // Whether a measured response is shown.
  bool Drawn() const { return !points_.empty(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  player::EqSettings settings_;
  std::vector<player::ResponsePoint> points_;
  QString refusal_;
};

class EqualizerPanel : public QWidget {
  Q_OBJECT

 public:
  EqualizerPanel(PlayerControl& control, ChangeNotifier& notifier, QWidget* parent = nullptr);

  QSlider* BandSlider(int band) const { return sliders_[static_cast<size_t>(band)]; }
  QLineEdit* CentresEdit() const { return centres_; }
  QCheckBox* OnSwitch() const { return on_; }
  QLabel* RefusalLabel() const { return refusal_; }
  EqualizerCurve* Curve() const { return curve_; }

 private:
  // The sliders, centres and switch as the player's state has them.
  void Refresh();
  // Gives the player what the controls now say.
  void Apply();
  void ApplyPreset(int index);
  void Measure();

  PlayerControl& control_;
  std::vector<QSlider*> sliders_;
  std::vector<QLabel*> centreLabels_;
  QLineEdit* centres_;
  QCheckBox* on_;
  QComboBox* presets_;
  QLabel* refusal_;
  EqualizerCurve* curve_;
  // Measuring takes a moment: it follows the last of quick changes.
  QTimer measureSoon_;
  bool refreshing_ = false;
};

}  // namespace corvana::interface
