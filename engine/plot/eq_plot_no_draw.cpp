// A build without cairo measures the equalizer's response but cannot draw it.
#include "plot/eq_plot.h"

namespace corvana::player {

// There is no drawing module to find.
void UseEqPlotModuleFolder(const std::filesystem::path&) {}

bool EqPlotAvailable() {
  return false;
}

bool DrawEqPlot(const EqSettings&, const ImpulseResponse&, const std::string& path,
                std::string* error, bool) {
  if (!CheckEqPlotPath(path, error))
    return false;
  *error = "--eq-plot is not available in this build (it was built without cairo)";
  return false;
}

}  // namespace corvana::player
