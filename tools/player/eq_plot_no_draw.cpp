// A build without cairo measures the equalizer's response but cannot draw it.
#include "eq_plot.h"

namespace corvana::player {

bool EqPlotAvailable() {
  return false;
}

bool DrawEqPlot(const EqSettings&, const ImpulseResponse&, const std::string&, std::string* error) {
  *error = "--eq-plot is not available in this build (it was built without cairo)";
  return false;
}

}  // namespace corvana::player
