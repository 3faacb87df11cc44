// The drawing module: the equalizer's response drawn with cairo, a log
// frequency axis in Hz, a gain axis in dB, the measured curve, and a marker
// for each band's request. Loaded only when a picture is asked for.
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "plot/eq_plot.h"

namespace corvana::player {
namespace {

// Turns the settings and the measured impulse response into one picture written to an open
// descriptor. The exported entry checks the path and calls WritePicture, which makes an SVG or
// image surface and lets DrawPlot fill it. DrawPlot first derives the bands, the curve and an Axes
// from the input; the drawing steps that place data then share that Axes, so they agree on where a
// frequency or gain lies. Steps paint over one another, so their order matters. Cairo's output
// goes through WriteToSink, and Failed turns errors into text.
constexpr double kWidth = 960;
constexpr double kHeight = 570;
constexpr double kLeftMargin = 78;
constexpr double kRightMargin = 28;
constexpr double kTopMargin = 52;
// The bottom margin holds three rows of text. With the plot's lower edge at 480, the baselines are
// 498 for the frequency labels, 524 for the axis title and 554 for the legend, so changing one
// must leave room for the others.
constexpr double kBottomMargin = 90;
constexpr double kAxisTitleAboveBottom = 46;
constexpr double kLegendAboveBottom = 16;
constexpr double kLegendSwatch = 22;
constexpr double kLegendGap = 28;
constexpr double kCurveWidth = 2.2;

// Each point sums over the whole impulse response, so the drawing time grows with this count times
// the number of samples.
constexpr int kCurvePoints = 600;
constexpr double kLowestFrequencyShown = 20;
constexpr double kRoomBelowLowestBand = 1.5;  // a frequency ratio
// Requests and measurements beyond this are drawn at the edge.
constexpr double kDbShownAtMost = 60;
// The axis covers at least -12 to 12 dB, which keeps 0 dB in view and stops a flat response from
// shrinking the range to nothing.
constexpr double kDbShownAtLeast = 12;
// Keeps a marker at the highest or lowest gain off the frame.
constexpr double kDbRoom = 1;
constexpr double kMarkerRadius = 5.5;
constexpr double kFontSize = 13;
constexpr double kTitleFontSize = 16;
constexpr double kLabelPadding = 6;

struct Colour {
  double red, green, blue, alpha = 1.0;
};
constexpr Colour kBackground{1, 1, 1};
constexpr Colour kGrid{0.86, 0.86, 0.86};
constexpr Colour kZeroLine{0.55, 0.55, 0.55};
constexpr Colour kText{0.1, 0.1, 0.1};
constexpr Colour kCurve{0.12, 0.35, 0.75};
constexpr Colour kApplied{0.9, 0.45, 0.1};
constexpr Colour kNotApplied{0.5, 0.5, 0.5};
constexpr Colour kFloorShade{0.93, 0.93, 0.93};

// Maps hertz and decibels to picture coordinates inside the margins. Both ranges must be non-empty
// and fromHertz above zero, or the divisions and logarithms give no usable position.
struct Axes {
  double fromHertz, toHertz, fromDb, toDb, dbStep;

  // Equal frequency ratios take equal widths. With an axis from 20 to 24000 Hz, 1000 Hz has the
  // share ln 50 / ln 1200, about 0.55, and lands near x = 549. Nothing is clamped here, so callers
  // leave out frequencies beyond the axis.
  double X(double hertz) const {
    const double share = std::log(hertz / fromHertz) / std::log(toHertz / fromHertz);
    return kLeftMargin + share * (kWidth - kLeftMargin - kRightMargin);
  }
  // The share is subtracted because cairo's y grows downwards. Clamping puts gains beyond the axis
  // on its edge, infinities included, but a NaN passes through and has to be replaced beforehand.
  double Y(double db) const {
    const double share = (std::clamp(db, fromDb, toDb) - fromDb) / (toDb - fromDb);
    return kHeight - kBottomMargin - share * (kHeight - kTopMargin - kBottomMargin);
  }
};

struct Band {
  double hertz;
  double requestedDb;
  bool applied;
};

using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

void SetColour(cairo_t* cr, const Colour& colour) {
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

enum class Anchor { kLeft, kCentre, kRight };

// Returns where the text ends on the right.
double Text(cairo_t* cr, const std::string& text, double x, double baselineY, Anchor anchor) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  const double width = extents.x_advance;
  const double left = anchor == Anchor::kLeft     ? x
                      : anchor == Anchor::kCentre ? x - width / 2
                                                  : x - width;
  cairo_move_to(cr, left, baselineY);
  cairo_show_text(cr, text.c_str());
  return left + width;
}

// %g drops trailing zeros: 20 gives "20", 2000 gives "2k" and 1250 gives "1.25k".
std::string HertzLabel(double hertz) {
  char text[32];
  if (hertz >= 1000)
    std::snprintf(text, sizeof text, "%gk", hertz / 1000);
  else
    std::snprintf(text, sizeof text, "%g", hertz);
  return text;
}

// Yields kEqBands entries in band order whatever the settings hold: a missing frequency takes the
// band's default, a missing gain counts as 0 dB, and surplus values are ignored. DrawBands relies
// on this order for its numbers.
std::vector<Band> BandsOf(const EqSettings& settings) {
  std::vector<Band> bands;
  for (int band = 0; band < kEqBands; ++band) {
    const double hertz = band < static_cast<int>(settings.frequenciesHz.size())
                             ? settings.frequenciesHz[band]
                             : kDefaultEqFrequenciesHz[band];
    const double gain =
        band < static_cast<int>(settings.gainsDb.size()) ? settings.gainsDb[band] : 0;
    bands.push_back({hertz, gain, band < kEqAppliedBands});
  }
  return bands;
}

// 20 Hz, or lower to show a band below it with some room to its left.
double LowestHertzShown(const std::vector<Band>& bands, double highestHertz) {
  // A band at 31 Hz would need only 20.7 Hz, so 20 stays; one at 24 Hz moves the start down to 16
  // Hz.
  double lowest = kLowestFrequencyShown;
  for (const Band& band : bands) {
    if (band.hertz < highestHertz)
      lowest = std::min(lowest, band.hertz / kRoomBelowLowestBand);
  }
  return lowest;
}

// Takes the frequency range from the ends of the curve, which must not be empty, and widens the
// gain range to take in the visible requests and the measured points.
Axes ChooseAxes(const std::vector<Band>& bands, const ImpulseResponse& response,
                const std::vector<ResponsePoint>& curve) {
  Axes axes{};
  axes.fromHertz = curve.front().hertz;
  axes.toHertz = curve.back().hertz;
  double lowest = -kDbShownAtLeast, highest = kDbShownAtLeast;
  for (const Band& band : bands) {
    if (band.hertz >= axes.fromHertz && band.hertz <= axes.toHertz) {
      lowest = std::min(lowest, band.requestedDb);
      highest = std::max(highest, band.requestedDb);
    }
  }
  for (const ResponsePoint& point : curve) {
    // Points at or below the measurement floor don't stretch the axis, so a deep notch can't
    // squeeze the rest of the curve. Minus infinity, the level of a zero magnitude, is left out as
    // well.
    if (std::isfinite(point.gainDb) && point.gainDb > response.floorDb) {
      lowest = std::min(lowest, point.gainDb);
      highest = std::max(highest, point.gainDb);
    }
  }
  lowest = std::max(lowest, -kDbShownAtMost);
  highest = std::min(highest, kDbShownAtMost);
  const double span = highest - lowest;
  // A wider span gets a coarser step, which limits the number of grid lines and labels.
  axes.dbStep = span <= 36 ? 3 : span <= 72 ? 6 : 12;
  // Both ends are rounded outwards to multiples of the step, so 0 dB falls on a grid line. For
  // requests from -40 to 12 dB the span is 52 and the step 6: -41 rounds down to -42, and 13
  // rounds up to 18.
  axes.fromDb = std::floor((lowest - kDbRoom) / axes.dbStep) * axes.dbStep;
  axes.toDb = std::ceil((highest + kDbRoom) / axes.dbStep) * axes.dbStep;
  return axes;
}

void DrawGrid(cairo_t* cr, const Axes& axes) {
  cairo_set_line_width(cr, 1);
  cairo_set_font_size(cr, kFontSize);
  const double plotLeft = kLeftMargin, plotRight = kWidth - kRightMargin;
  const double plotTop = kTopMargin, plotBottom = kHeight - kBottomMargin;
  // Frequencies: a line at every multiple of a power of ten, labels at 1, 2 and 5.
  for (double decade = std::pow(10.0, std::floor(std::log10(axes.fromHertz)));
       decade <= axes.toHertz; decade *= 10) {
    for (int multiple = 1; multiple <= 9; ++multiple) {
      const double hertz = decade * multiple;
      if (hertz < axes.fromHertz || hertz > axes.toHertz)
        continue;
      const double x = axes.X(hertz);
      SetColour(cr, kGrid);
      Line(cr, x, plotTop, x, plotBottom);
      if (multiple == 1 || multiple == 2 || multiple == 5) {
        SetColour(cr, kText);
        Text(cr, HertzLabel(hertz), x, plotBottom + 18, Anchor::kCentre);
      }
    }
  }
  // Steps and ends are whole numbers, so the sum reaches exactly 0 and the comparisons with 0
  // below hold. The small allowance keeps the top line from being lost to rounding.
  for (double db = axes.fromDb; db <= axes.toDb + 1e-9; db += axes.dbStep) {
    const double y = axes.Y(db);
    SetColour(cr, db == 0 ? kZeroLine : kGrid);
    Line(cr, plotLeft, y, plotRight, y);
    SetColour(cr, kText);
    char label[16];
    std::snprintf(label, sizeof label, "%+g", db);
    Text(cr, db == 0 ? "0" : label, plotLeft - 8, y + kFontSize / 3, Anchor::kRight);
  }
  SetColour(cr, kText);
  cairo_rectangle(cr, plotLeft, plotTop, plotRight - plotLeft, plotBottom - plotTop);
  cairo_stroke(cr);
  Text(cr, "frequency (Hz)", (plotLeft + plotRight) / 2, kHeight - kAxisTitleAboveBottom,
       Anchor::kCentre);
  // The title is drawn around a moved origin, turned a quarter so that it reads upwards. Restoring
  // is essential: everything drawn later counts on the unturned coordinates.
  cairo_save(cr);
  cairo_move_to(cr, 0, 0);
  cairo_translate(cr, 24, (plotTop + plotBottom) / 2);
  cairo_rotate(cr, -std::numbers::pi / 2);
  Text(cr, "gain (dB)", 0, 0, Anchor::kCentre);
  cairo_restore(cr);
}

// Shades the gains too low for the measurement to tell apart. Nothing is drawn when the floor lies
// at or under the axis, as with a floor of -90 dB and an axis from -15.
void DrawFloorShade(cairo_t* cr, const Axes& axes, double floorDb) {
  if (floorDb <= axes.fromDb)
    return;
  const double top = axes.Y(floorDb), bottom = axes.Y(axes.fromDb);
  SetColour(cr, kFloorShade);
  cairo_rectangle(cr, kLeftMargin, top, kWidth - kLeftMargin - kRightMargin, bottom - top);
  cairo_fill(cr);
}

// Over the grid, under the curve.
void DrawFloorLabel(cairo_t* cr, const Axes& axes, double floorDb) {
  if (floorDb <= axes.fromDb)
    return;
  static const std::string kLabel = "below the 16-bit measurement floor";
  cairo_set_font_size(cr, kFontSize - 2);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, kLabel.c_str(), &extents);
  const double right = kWidth - kRightMargin - 2 * kLabelPadding;
  const double baseline = axes.Y(axes.fromDb) - kLabelPadding;
  // A patch in the shade's own colour hides the grid lines behind the words.
  SetColour(cr, kFloorShade);
  cairo_rectangle(cr, right - extents.x_advance - kLabelPadding, baseline - kFontSize,
                  extents.x_advance + 2 * kLabelPadding, kFontSize + kLabelPadding);
  cairo_fill(cr);
  SetColour(cr, kNotApplied);
  Text(cr, kLabel, right, baseline, Anchor::kRight);
}

void DrawCurve(cairo_t* cr, const Axes& axes, const std::vector<ResponsePoint>& curve) {
  SetColour(cr, kCurve);
  cairo_set_line_width(cr, kCurveWidth);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  bool first = true;
  for (const ResponsePoint& point : curve) {
    // Y can't clamp a NaN, so such a point is drawn at the bottom of the axis and the path stays
    // unbroken.
    const double db = std::isnan(point.gainDb) ? axes.fromDb : point.gainDb;
    if (first)
      cairo_move_to(cr, axes.X(point.hertz), axes.Y(db));
    else
      cairo_line_to(cr, axes.X(point.hertz), axes.Y(db));
    first = false;
  }
  cairo_stroke(cr);
}

void Marker(cairo_t* cr, double x, double y, bool applied) {
  // Text leaves a current point behind, and cairo_arc would join it to the circle with a line; a
  // new sub-path prevents that.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, kMarkerRadius, 0, 2 * std::numbers::pi);
  if (applied) {
    SetColour(cr, kApplied);
    // Preserving the path lets the stroke below outline the same circle.
    cairo_fill_preserve(cr);
    SetColour(cr, kText);
  } else {
    SetColour(cr, kBackground);
    cairo_fill_preserve(cr);
    SetColour(cr, kNotApplied);
  }
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

void DrawBands(cairo_t* cr, const Axes& axes, const std::vector<Band>& bands) {
  cairo_set_font_size(cr, kFontSize - 2);
  for (size_t index = 0; index < bands.size(); ++index) {
    const Band& band = bands[index];
    // X doesn't clamp, so a band above half the sample rate would land outside the frame. It is
    // skipped, and the others keep their numbers because these come from the index.
    if (band.hertz < axes.fromHertz || band.hertz > axes.toHertz)
      continue;
    const double x = axes.X(band.hertz), y = axes.Y(band.requestedDb);
    Marker(cr, x, y, band.applied);
    SetColour(cr, band.applied ? kText : kNotApplied);
    Text(cr, std::to_string(index + 1), x, y - kMarkerRadius - 4, Anchor::kCentre);
  }
}

// One row under the frequency axis.
void DrawLegend(cairo_t* cr) {
  cairo_set_font_size(cr, kFontSize - 1);
  const double baseline = kHeight - kLegendAboveBottom;
  const double markerY = baseline - kFontSize / 3;
  double x = kLeftMargin;
  SetColour(cr, kCurve);
  cairo_set_line_width(cr, kCurveWidth);
  Line(cr, x, markerY, x + kLegendSwatch, markerY);
  SetColour(cr, kText);
  x = Text(cr, "measured (an impulse through eq_process)", x + kLegendSwatch + kLegendGap / 2,
           baseline, Anchor::kLeft);
  x += kLegendGap;
  Marker(cr, x + kMarkerRadius, markerY, true);
  SetColour(cr, kText);
  x = Text(cr, "asked of bands 1\u20133 (applied)", x + 2 * kMarkerRadius + kLegendGap / 2,
           baseline, Anchor::kLeft);
  x += kLegendGap;
  Marker(cr, x + kMarkerRadius, markerY, false);
  SetColour(cr, kText);
  Text(cr, "asked of bands 4\u201310 (not applied)", x + 2 * kMarkerRadius + kLegendGap / 2,
       baseline, Anchor::kLeft);
}

void DrawPlot(cairo_t* cr, const EqSettings& settings, const ImpulseResponse& response) {
  const std::vector<Band> bands = BandsOf(settings);
  // Dividing by 2.0 keeps the half of an odd rate: 11025 gives 5512.5.
  const double nyquist = response.sampleRate / 2.0;
  const std::vector<ResponsePoint> curve =
      LogSpacedResponse(response, LowestHertzShown(bands, nyquist), nyquist, kCurvePoints);
  const Axes axes = ChooseAxes(bands, response, curve);

  SetColour(cr, kBackground);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  // The shade comes before the grid so that the grid lines stay visible on it; the curve and then
  // the markers go on top.
  DrawFloorShade(cr, axes, response.floorDb);
  DrawGrid(cr, axes);
  DrawFloorLabel(cr, axes, response.floorDb);
  DrawCurve(cr, axes, curve);
  DrawBands(cr, axes, bands);
  DrawLegend(cr);
  SetColour(cr, kText);
  cairo_set_font_size(cr, kTitleFontSize);
  char title[96];
  std::snprintf(title, sizeof title, "Equalizer response at %d Hz", response.sampleRate);
  Text(cr, title, kWidth / 2, kTopMargin - 18, Anchor::kCentre);
}

// Where cairo's bytes go: the open file, with the system's reason for the
// first write that failed.
struct Sink {
  int descriptor;
  int failure = 0;
};

// A write may take fewer bytes than offered, so the loop continues with the rest, and it retries
// when a signal interrupts.
cairo_status_t WriteToSink(void* closure, const unsigned char* bytes, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  while (length > 0) {
    const ssize_t put = ::write(sink->descriptor, bytes, length);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0) {
      // A write of zero bytes sets no errno; reporting a full disk ends a loop that would
      // otherwise never advance.
      sink->failure = put < 0 ? errno : ENOSPC;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    bytes += put;
    length -= static_cast<unsigned int>(put);
  }
  return CAIRO_STATUS_SUCCESS;
}

// Prefers the system's reason over cairo's, which says only that writing failed. The error text is
// left untouched on success.
bool Failed(cairo_status_t status, const Sink& sink, const std::string& path, std::string* error) {
  if (status == CAIRO_STATUS_SUCCESS && sink.failure == 0)
    return false;
  *error = "cannot write the equalizer plot " + path + ": " +
           (sink.failure != 0 ? std::strerror(sink.failure) : cairo_status_to_string(status));
  return true;
}

bool WritePicture(const EqSettings& settings, const ImpulseResponse& response,
                  const std::string& path, int descriptor, std::string* error) {
  const bool svg = PlotFormatOf(path) == PlotFormat::kSvg;
  // Declared before the surface and so destroyed after it: an SVG surface may still write to the
  // sink while it is being destroyed, even on an early return.
  Sink sink{descriptor};
  SurfacePtr surface(svg ? cairo_svg_surface_create_for_stream(WriteToSink, &sink, kWidth, kHeight)
                         : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth),
                                                      static_cast<int>(kHeight)),
                     cairo_surface_destroy);
  if (Failed(cairo_surface_status(surface.get()), sink, path, error))
    return false;
  {
    CairoPtr cr(cairo_create(surface.get()), cairo_destroy);
    DrawPlot(cr.get(), settings, response);
    // Cairo keeps the first error in the context and ignores later drawing, so one check covers
    // the whole picture.
    if (Failed(cairo_status(cr.get()), sink, path, error))
      return false;
  }
  if (!svg && Failed(cairo_surface_write_to_png_stream(surface.get(), WriteToSink, &sink), sink,
                     path, error)) {
    return false;
  }
  // An SVG may be written out only here, so the status has to be checked again afterwards.
  cairo_surface_finish(surface.get());
  return !Failed(cairo_surface_status(surface.get()), sink, path, error);
}

}  // namespace

}  // namespace corvana::player

// Returns 1 on success and 0 on failure, with the reason in the caller's buffer. The descriptor
// stays the caller's to close.
extern "C" __attribute__((visibility("default"))) int corvana_eq_plot_draw(
    const corvana::player::EqSettings* settings, const corvana::player::ImpulseResponse* response,
    const char* path, int descriptor, char* error, size_t errorSize) {
  using namespace corvana::player;
  std::string reason;
  // The path check must come first, since WritePicture treats whatever isn't SVG as PNG.
  const bool written = CheckEqPlotPath(path, &reason) &&
                       WritePicture(*settings, *response, path, descriptor, &reason);
  // cairo and fontconfig keep their font caches for the life of the process;
  // a program draws one picture, so they go once the last surface is gone.
  cairo_debug_reset_static_data();
  // Follows cairo's reset because cairo's cached fonts hold fontconfig objects.
  FcFini();
  // A reason too long for the buffer is cut but still terminated.
  if (!written && errorSize > 0)
    std::snprintf(error, errorSize, "%s", reason.c_str());
  return written ? 1 : 0;
}

// The loader checks the entry's type against this declaration.
static_assert(std::is_same_v<decltype(&corvana_eq_plot_draw), corvana::player::EqPlotEntry>);
