// What the drawing needs of a measured response, apart from the measuring:
// its spectrum and the picture's file type. The drawing module carries its
// own copy.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>

#include "plot/eq_plot.h"

namespace corvana::player {
namespace {

double ToDb(double magnitude) {
  return 20.0 * std::log10(magnitude);
}

}  // namespace

double MagnitudeDb(const ImpulseResponse& response, double hertz) {
  const double radiansPerSample = 2.0 * std::numbers::pi * hertz / response.sampleRate;
  // e^(-iwn) by repeated rotation: the rounding that adds up over even a
  // million samples stays far below the 16-bit steps of the response.
  const std::complex<double> step = std::polar(1.0, -radiansPerSample);
  std::complex<double> rotation = 1.0;
  std::complex<double> sum = 0.0;
  for (const double sample : response.samples) {
    sum += sample * rotation;
    rotation *= step;
  }
  return ToDb(std::abs(sum));
}

std::vector<ResponsePoint> LogSpacedResponse(const ImpulseResponse& response, double fromHertz,
                                             double toHertz, int count) {
  std::vector<ResponsePoint> points;
  const double ratio = toHertz / fromHertz;
  for (int index = 0; index < count; ++index) {
    const double hertz =
        count == 1 ? fromHertz
                   : fromHertz * std::pow(ratio, static_cast<double>(index) / (count - 1));
    points.push_back({hertz, MagnitudeDb(response, hertz)});
  }
  return points;
}

PlotFormat PlotFormatOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  if (extension == ".svg")
    return PlotFormat::kSvg;
  if (extension == ".png")
    return PlotFormat::kPng;
  return PlotFormat::kUnknown;
}

bool CheckEqPlotPath(const std::string& path, std::string* error) {
  if (PlotFormatOf(path) == PlotFormat::kUnknown) {
    *error = "the equalizer plot must be an .svg or .png file: " + path;
    return false;
  }
  return true;
}

}  // namespace corvana::player
