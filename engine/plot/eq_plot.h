// The equalizer's picture: the magnitude response libbandtone actually
// applies, measured by sending an impulse through it, drawn beside the gain
// asked of each band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "playback/player.h"
#include "stages/equalizer_stage.h"

namespace corvana::player {

// Filters a mono block in place, starting from silence.
using MonoFilter = std::function<void(std::span<int16_t> samples)>;

struct ImpulseResponse {
  int sampleRate = 0;
  // The 16-bit height of the impulse sent: the highest power of two at which
  // no output sample reached the ends of the 16-bit range.
  int amplitude = 0;
  // The response to an impulse of height 1, without trailing zeros.
  std::vector<double> samples;
  // How far below the impulse's level the output's 16-bit steps blur the
  // spectrum, in dB.
  double floorDb = 0;
  // Whether the response died away within the frames measured.
  bool complete = false;
};

// Sends an impulse through `filter` and keeps up to `frames` frames of its
// response. The filter's output is truncated to 16 bits, which alone would
// bias every quiet stretch of the response toward zero; so each round sends
// the impulse on top of a pseudo-random dither and the dither alone, and
// takes the difference, in which those truncations no longer add up.
// False with a reason when even an impulse of height 1 overflows the 16-bit
// range.
bool MeasureImpulseResponse(const MonoFilter& filter, int sampleRate, size_t frames,
                            ImpulseResponse* response, std::string* error);

// The response of libbandtone with `settings` at `sampleRate`, long enough
// for the lowest band's ring to die away.
bool MeasureEqualizer(const EqSettings& settings, int sampleRate, ImpulseResponse* response,
                      std::string* error);

// The response's magnitude at `hertz`, in dB: its discrete-time Fourier
// transform evaluated there.
double MagnitudeDb(const ImpulseResponse& response, double hertz);

// One point of the drawn curve.
struct ResponsePoint {
  double hertz;
  double gainDb;
};

// The magnitude at `count` frequencies spaced evenly on a log scale from
// `fromHertz` to `toHertz`, both included.
std::vector<ResponsePoint> LogSpacedResponse(const ImpulseResponse& response, double fromHertz,
                                             double toHertz, int count);

// The drawing is a module of its own, loaded on first use, so that only
// --eq-plot pays for loading cairo and its libraries. It is found as the
// plug-ins are (see corvana/layout/layout.h), unless UseEqPlotModuleFolder
// names its folder first: for programs outside the build's program folder.
inline constexpr const char* kEqPlotModuleFile = "eq_plot.so";
void UseEqPlotModuleFolder(const std::filesystem::path& folder);

// False in a build without the drawing library, or when its module cannot be
// loaded: DrawEqPlot then only says so.
bool EqPlotAvailable();

enum class PlotFormat { kSvg, kPng, kUnknown };

// The picture's format by the extension of `path`, in any case.
PlotFormat PlotFormatOf(const std::string& path);

// True when `path` names a picture DrawEqPlot can write: an extension of
// .svg or .png, in any case. Otherwise false with a one-line reason.
bool CheckEqPlotPath(const std::string& path, std::string* error);

// Draws the measured response beside the bands' requested gains into `path`,
// an SVG or PNG file by its extension (.svg or .png, any case), as sound
// files are written: an existing file is replaced only with `overwrite`, a
// pipe or folder never, and the picture goes under a hidden name first,
// renamed onto `path` when complete. False with a one-line reason naming
// the path; nothing is left at the path then.
bool DrawEqPlot(const EqSettings& settings, const ImpulseResponse& response,
                const std::string& path, std::string* error, bool overwrite = false);

// The drawing module's entry point, by this name: draws into the open file
// `descriptor` in the format `path`'s extension names, with the reason of a
// failure (naming `path`) copied into `error`, `errorSize` bytes with the
// terminating zero. Returns 1 when the picture is written, else 0.
inline constexpr const char* kEqPlotEntryName = "corvana_eq_plot_draw";
using EqPlotEntry = int (*)(const EqSettings* settings, const ImpulseResponse* response,
                            const char* path, int descriptor, char* error, size_t errorSize);

// Measures and draws.
bool WriteEqPlot(const EqSettings& settings, int sampleRate, const std::string& path,
                 bool overwrite, std::string* error);

// What --eq-plot does: measures and draws at the sample rate `player` finds
// in `input`. Returns that rate, or 0 with a one-line reason; `refused` then
// tells whether it was the settings, which the filters cannot hold at that
// rate (a usage error).
int WriteEqPlotAtRateOf(Player& player, const std::string& input, const EqSettings& settings,
                        const std::string& path, bool overwrite, std::string* error, bool* refused);

}  // namespace corvana::player
