// Drawing through the module that links cairo, loaded on first use.
#include <dlfcn.h>

#include <corvana/layout/layout.h>
#include <array>

#include "plot/eq_plot.h"
#include "sinks/hidden_file.h"

namespace corvana::player {
namespace {

// Checks the path, loads the drawing module and has it draw into a HiddenFile, which is committed
// only once the module reports success. The folder set by UseEqPlotModuleFolder is shared state
// that each load reads, so it must be set before the first call that loads.
constexpr size_t kLongestReason = 512;

std::filesystem::path& ChosenFolder() {
  static std::filesystem::path folder;
  return folder;
}

std::filesystem::path ModulePath() {
  // An empty folder means none was chosen.
  if (!ChosenFolder().empty())
    return ChosenFolder() / kEqPlotModuleFile;
  return layout::Locate(layout::Kind::Library, kEqPlotModuleFile);
}

// The module stays loaded for the life of the process: cairo and fontconfig
// are not made to be unloaded.
EqPlotEntry LoadEntry(std::string* error) {
  const std::filesystem::path path = ModulePath();
  // RTLD_NOW makes an unresolved function fail here with a reason, not in the middle of drawing.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    *error = std::string("--eq-plot is not available: ") + ::dlerror();
    return nullptr;
  }
  auto* entry = reinterpret_cast<EqPlotEntry>(::dlsym(module, kEqPlotEntryName));
  if (entry == nullptr) {
    *error = "--eq-plot is not available: " + path.string() + " has no " + kEqPlotEntryName;
    return nullptr;
  }
  return entry;
}

}  // namespace

void UseEqPlotModuleFolder(const std::filesystem::path& folder) {
  ChosenFolder() = folder;
}

// Really loads the module, which then stays loaded.
bool EqPlotAvailable() {
  std::string error;
  return LoadEntry(&error) != nullptr;
}

bool DrawEqPlot(const EqSettings& settings, const ImpulseResponse& response,
                const std::string& path, std::string* error, bool overwrite) {
  if (!CheckEqPlotPath(path, error))
    return false;
  const EqPlotEntry draw = LoadEntry(error);
  if (draw == nullptr)
    return false;
  // Created only after the path and module have passed, so neither failure gets as far as a file.
  HiddenFile file;
  if (!HiddenFile::Create(path, overwrite, &file, error))
    return false;
  std::array<char, kLongestReason> reason{};
  if (draw(&settings, &response, path.c_str(), file.Descriptor(), reason.data(), reason.size()) ==
      0) {
    *error = reason.data();
    return false;
  }
  return file.Commit(0, error);
}

}  // namespace corvana::player
