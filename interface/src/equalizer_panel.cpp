/*
 * Turns edits of the sliders, presets, centres and switch into one settings object for the player,
 * and draws the response measured for the settings the player holds. An edit goes through Apply to
 * the control. The notifier's Equalizer and Track changes lead to Refresh, which copies the state
 * back into the widgets and starts the timer that ends in Measure. Measure shows a refusal at once
 * or queues work between audio blocks, whose result returns to the curve through Qt's event queue.
 * While refreshing_ is set, widget signals do not reach the player.
 */
#include "equalizer_panel.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "playback/player.h"

namespace corvana::interface {
namespace {

// The sliders move in tenths of a dB.
constexpr int kSliderStepsPerDb = 10;
constexpr double kSliderRangeDb = 12;
constexpr double kDrawnRangeDb = 15;
constexpr double kLowestDrawnHertz = 20;
constexpr double kHighestDrawnHertz = 20000;
constexpr int kDrawnPoints = 240;
// The rate the response is measured at while nothing plays.
constexpr int kDefaultRate = 44100;
constexpr int kMeasureDelayMilliseconds = 120;

struct Preset {
  const char* name;
  // Listed from band 0 up; a band past the end counts as 0 dB, so the empty list of Flat zeroes
  // every slider.
  std::vector<double> gainsDb;
};

// The combo box is filled in this order, so an item's index there is also the preset's index here.
const std::vector<Preset>& Presets() {
  static const std::vector<Preset> presets = {
      {"Flat", {}},
      {"Bass boost", {6, 4, 2}},
      {"Bass cut", {-6, -4, -2}},
      {"Warm", {3, 2, 1}},
  };
  return presets;
}

// Three significant digits from 1000 up: 16000 reads 16k and 1250 reads 1.25k.
QString HertzText(double hertz) {
  return hertz >= 1000 ? QString::number(hertz / 1000, 'g', 3) + "k" : QString::number(hertz);
}

}  // namespace

EqualizerCurve::EqualizerCurve(QWidget* parent) : QWidget(parent) {
  setMinimumSize(320, 120);
}

// Takes the settings along with the points measured for them, so the band marks and the curve
// belong together even if the player has moved on since.
void EqualizerCurve::Show(const player::EqSettings& settings,
                          std::vector<player::ResponsePoint> points, QString refusal) {
  settings_ = settings;
  points_ = std::move(points);
  refusal_ = std::move(refusal);
  update();
}

void EqualizerCurve::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The margins hold the labels: 30 pixels on the left for the gains, 18 below for the
  // frequencies.
  const QRectF area = QRectF(rect()).adjusted(30, 8, -8, -18);
  painter.fillRect(rect(), palette().base());
  // Logarithmic, so each octave takes the same width: 20 Hz falls on the left edge, 20000 Hz on
  // the right and about 632 Hz in the middle. The frequency must be above zero.
  const auto x = [&](double hertz) {
    return area.left() + area.width() * std::log(hertz / kLowestDrawnHertz) /
                             std::log(kHighestDrawnHertz / kLowestDrawnHertz);
  };
  // Screen y grows downwards, hence the minus. 0 dB is the middle line and +7.5 dB lies a quarter
  // of the height above it; +20 dB is pinned to the edge like +15.
  const auto y = [&](double gainDb) {
    const double clamped = std::clamp(gainDb, -kDrawnRangeDb, kDrawnRangeDb);
    return area.center().y() - area.height() / 2 * clamped / kDrawnRangeDb;
  };
  painter.setPen(QPen(palette().mid().color(), 1));
  for (const double gain : {-12.0, -6.0, 0.0, 6.0, 12.0}) {
    painter.drawLine(QPointF(area.left(), y(gain)), QPointF(area.right(), y(gain)));
    painter.drawText(QRectF(0, y(gain) - 8, 26, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(gain));
  }
  for (const double hertz : {31.0, 125.0, 500.0, 2000.0, 8000.0}) {
    painter.drawLine(QPointF(x(hertz), area.top()), QPointF(x(hertz), area.bottom()));
    painter.drawText(QRectF(x(hertz) - 20, area.bottom() + 2, 40, 14), Qt::AlignCenter,
                     HertzText(hertz));
  }
  // A refusal wins over points: the grid stays, but neither the curve nor the band marks are
  // drawn.
  if (!refusal_.isEmpty()) {
    painter.setPen(Qt::red);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, "Not applied: " + refusal_);
    return;
  }
  // Empty until the first measurement arrives; the return also guards front() below.
  if (points_.empty())
    return;
  QPainterPath curve;
  curve.moveTo(x(points_.front().hertz), y(points_.front().gainDb));
  for (const player::ResponsePoint& point : points_)
    curve.lineTo(x(point.hertz), y(point.gainDb));
  painter.setPen(QPen(palette().highlight().color(), 2));
  painter.drawPath(curve);
  // Each band's asked gain at its centre: filled where the library applies it.
  for (size_t band = 0; band < settings_.frequenciesHz.size(); ++band) {
    const double hertz = settings_.frequenciesHz[band];
    // A centre of 0 has no logarithm, and one beyond the range would land outside the grid.
    if (hertz < kLowestDrawnHertz || hertz > kHighestDrawnHertz)
      continue;
    const double gain = band < settings_.gainsDb.size() ? settings_.gainsDb[band] : 0;
    painter.setPen(QPen(palette().text().color(), 1.5));
    painter.setBrush(band < static_cast<size_t>(player::kEqAppliedBands) ? palette().text()
                                                                         : QBrush());
    painter.drawEllipse(QPointF(x(hertz), y(gain)), 4, 4);
  }
}

EqualizerPanel::EqualizerPanel(PlayerControl& control, ChangeNotifier& notifier, QWidget* parent)
    : QWidget(parent),
      control_(control),
      centres_(new QLineEdit),
      on_(new QCheckBox("Equalizer on")),
      presets_(new QComboBox),
      refusal_(new QLabel),
      curve_(new EqualizerCurve) {
  auto* bands = new QGridLayout;
  for (int band = 0; band < player::kEqBands; ++band) {
    // An unapplied band differs in its marks only: its slider still works, and Apply sends its
    // gain with the others.
    const bool applied = band < player::kEqAppliedBands;
    auto* slider = new QSlider(Qt::Vertical);
    slider->setObjectName(QString("band%1").arg(band + 1));
    // From -120 to 120, one step being 0.1 dB and one page 1 dB.
    slider->setRange(static_cast<int>(-kSliderRangeDb * kSliderStepsPerDb),
                     static_cast<int>(kSliderRangeDb * kSliderStepsPerDb));
    slider->setPageStep(kSliderStepsPerDb);
    slider->setToolTip(applied ? "Applied" : "Designed, not applied by the library");
    auto* centre = new QLabel;
    centre->setAlignment(Qt::AlignCenter);
    auto* mark = new QLabel(applied ? "●" : "○");
    mark->setAlignment(Qt::AlignCenter);
    mark->setToolTip(slider->toolTip());
    if (!applied)
      slider->setStyleSheet("QSlider { opacity: 0.5; }");
    bands->addWidget(mark, 0, band);
    bands->addWidget(slider, 1, band, Qt::AlignHCenter);
    bands->addWidget(centre, 2, band);
    sliders_.push_back(slider);
    centreLabels_.push_back(centre);
    connect(slider, &QSlider::valueChanged, this, [this] { Apply(); });
  }
  for (const Preset& preset : Presets())
    presets_->addItem(preset.name);
  // activated comes from the user's choice only, and also when the same item is chosen again, so a
  // preset can be restored after the sliders were moved.
  connect(presets_, &QComboBox::activated, this, [this](int index) { ApplyPreset(index); });
  connect(on_, &QCheckBox::toggled, this, [this] { Apply(); });
  centres_->setToolTip("The bands' centres in Hz, lowest first");
  connect(centres_, &QLineEdit::editingFinished, this, [this] { Apply(); });
  refusal_->setStyleSheet("color: red");
  refusal_->setWordWrap(true);

  auto* top = new QHBoxLayout;
  top->addWidget(on_);
  top->addWidget(new QLabel("Preset:"));
  top->addWidget(presets_);
  top->addWidget(new QLabel("Centres:"));
  top->addWidget(centres_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(new QLabel("● applied   ○ not applied by the library"));
  layout->addLayout(bands);
  layout->addWidget(refusal_);
  layout->addWidget(curve_, 1);

  measureSoon_.setSingleShot(true);
  measureSoon_.setInterval(kMeasureDelayMilliseconds);
  connect(&measureSoon_, &QTimer::timeout, this, [this] { Measure(); });
  // A new track can bring another sample rate, and the response is measured at that rate.
  connect(&notifier, &ChangeNotifier::Changed, this, [this](Change change) {
    if (change == Change::Equalizer || change == Change::Track)
      Refresh();
  });
  Refresh();
}

void EqualizerPanel::Refresh() {
  const PlayerState state = control_.State();
  // setValue and setChecked emit at once, and each would run Apply while the later widgets still
  // hold old values.
  refreshing_ = true;
  for (int band = 0; band < player::kEqBands; ++band) {
    const auto index = static_cast<size_t>(band);
    const double gain = index < state.equalizer.gainsDb.size() ? state.equalizer.gainsDb[index] : 0;
    // Rounded to the slider's grid: 1.26 dB sets step 13, which Apply would read back as 1.3 dB.
    sliders_[index]->setValue(static_cast<int>(std::lround(gain * kSliderStepsPerDb)));
    const double centre =
        index < state.equalizer.frequenciesHz.size() ? state.equalizer.frequenciesHz[index] : 0;
    centreLabels_[index]->setText(HertzText(centre));
  }
  QStringList centres;
  for (const double hertz : state.equalizer.frequenciesHz)
    centres << QString::number(hertz);
  // Text still being typed is kept; a refresh from elsewhere would overwrite it.
  if (!centres_->hasFocus())
    centres_->setText(centres.join(","));
  on_->setChecked(state.equalizerOn);
  refreshing_ = false;
  refusal_->setText(state.equalizerRefusal.empty()
                        ? QString()
                        : "Not applied: " + QString::fromStdString(state.equalizerRefusal));
  // Starting a running timer restarts it, so a slider being dragged is measured once it has rested
  // for 120 ms.
  measureSoon_.start();
}

void EqualizerPanel::Apply() {
  if (refreshing_)
    return;
  // Starts from the player's own settings, so the fields not replaced below keep their values.
  player::EqSettings settings = control_.State().equalizer;
  settings.gainsDb.clear();
  for (const QSlider* slider : sliders_)
    settings.gainsDb.push_back(static_cast<double>(slider->value()) / kSliderStepsPerDb);
  std::vector<double> centres;
  // The centres are taken only if the text parses and names exactly one per band. Otherwise the
  // old centres stay, and the new gains are still sent.
  if (player::ParseNumberList(centres_->text().toStdString(), &centres) &&
      centres.size() == static_cast<size_t>(player::kEqBands)) {
    settings.frequenciesHz = centres;
  }
  control_.SetEqualizer(settings, on_->isChecked());
}

void EqualizerPanel::ApplyPreset(int index) {
  const Preset& preset = Presets()[static_cast<size_t>(index)];
  // Holds back the Apply of each slider, so the preset reaches the player as one change through
  // the call at the end.
  refreshing_ = true;
  for (int band = 0; band < player::kEqBands; ++band) {
    const auto at = static_cast<size_t>(band);
    const double gain = at < preset.gainsDb.size() ? preset.gainsDb[at] : 0;
    sliders_[at]->setValue(static_cast<int>(std::lround(gain * kSliderStepsPerDb)));
  }
  on_->setChecked(true);
  refreshing_ = false;
  Apply();
}

void EqualizerPanel::Measure() {
  const PlayerState state = control_.State();
  const int rate = state.info.sampleRate > 0 ? state.info.sampleRate : kDefaultRate;
  // Settings refused for this rate are not measured; passing no points also clears the old curve.
  if (const auto refusal = EqualizerRefusal(state.equalizer, rate)) {
    curve_->Show(state.equalizer, {}, QString::fromStdString(*refusal));
    return;
  }
  // The library keeps one configuration per process: the playback thread
  // measures between blocks, and the curve is drawn here when it is done.
  control_.RunBetweenBlocks(
      [curve = QPointer<EqualizerCurve>(curve_), settings = state.equalizer, rate] {
        // This thread must not touch widgets, so it works on copies of the settings and the rate.
        player::ImpulseResponse response;
        std::string error;
        std::vector<player::ResponsePoint> points;
        // On failure the points stay empty and the error travels on as the curve's refusal text.
        if (player::MeasureEqualizer(settings, rate, &response, &error)) {
          // Nothing exists above half the sample rate: at 32000 Hz the curve ends at 16000, at
          // 44100 Hz it reaches the full 20000.
          points = player::LogSpacedResponse(
              response, kLowestDrawnHertz, std::min(kHighestDrawnHertz, rate / 2.0), kDrawnPoints);
        }
        // The curve may be gone by now: it is looked at on Qt's thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [curve, settings, points = std::move(points), error] {
              if (curve != nullptr)
                curve->Show(settings, points, QString::fromStdString(error));
            },
            Qt::QueuedConnection);
      });
}

}  // namespace corvana::interface
