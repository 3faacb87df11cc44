#include "play_options.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "player/eq_plot.h"
#include "player/volume_stage.h"

namespace corvana::play {
namespace {

using player::kDefaultEqFrequenciesHz;
using player::kMaxEqFrequencyHz;
using player::ParseNumberList;

constexpr int kGoOn = -1;

int Usage(const std::string& message) {
  std::fprintf(stderr, "corvana-play: %s (see --help)\n", message.c_str());
  return kExitUsage;
}

bool ParseSeconds(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return *text != '\0' && *end == '\0' && *value >= 0 && std::isfinite(*value);
}

}  // namespace

void PrintHelp() {
  std::printf(
      "Usage: corvana-play [OPTIONS] [FILE...]\n"
      "Plays FLAC and AC-3 files (told apart by content) through the player's\n"
      "plug-ins on the sound device, or decodes them into sound files with -o.\n"
      "Without FILE, plays the bundled sample; '-' reads standard input. While\n"
      "it plays on a terminal, space pauses and resumes, left and right seek\n"
      "10 s, q stops.\n"
      "\n"
      "  -o, --output PATH   write PATH instead of playing, its type by extension:\n"
      "                      .flac, .aiff, otherwise WAV; for several FILEs a\n"
      "                      folder that gets each FILE's base name with .wav;\n"
      "                      '-' writes raw signed 16-bit little-endian\n"
      "                      interleaved PCM to standard output\n"
      "  -d, --device NAME   the ALSA device to play on without -o (default: default)\n"
      "  -f, --force         replace an existing output file (never an input)\n"
      "      --float         write 32-bit float samples into the -o file (AC-3 keeps\n"
      "                      its full precision unless the equalizer is on, which\n"
      "                      works on 16 bits)\n"
      "      --start SECONDS start there, exact to the sample\n"
      "      --end SECONDS   stop there, counted from the stream's start\n"
      "      --duration SECONDS  play this long from the start position\n"
      "      --eq GAINS      equalize: comma-separated gains in dB for the bands,\n"
      "                      lowest first (missing ones are 0 dB)\n"
      "      --eq-freqs HZ   comma-separated centre frequencies of the bands\n"
      "                      (default:");
  for (double hertz : kDefaultEqFrequenciesHz)
    std::printf(" %g", hertz);
  std::printf(
      ")\n"
      "                      Note: the equalizer library applies its first three\n"
      "                      bands only; the others are designed but not applied.\n"
      "      --eq-plot PATH  draw the equalizer's response (as --eq and --eq-freqs\n"
      "                      set it) into PATH, .svg or .png, at the sample rate of\n"
      "                      the first FILE (the bundled sample's without one), then\n"
      "                      stop: nothing is played. Measured by sending an impulse\n"
      "                      through the library; builds without cairo lack it\n"
      "      --volume GAIN   after the equalizer: a gain in dB (-96 to 24, such as\n"
      "                      -6) or a percentage of full amplitude (such as 50%%);\n"
      "                      samples it drives past full scale are held and counted\n"
      "      --info          print format, duration, byte rate and tags, then stop\n"
      "      --plugins DIR   load the plug-ins from DIR (default: where they are installed)\n"
      "  -q, --quiet         no progress bar or status line, and no summaries\n"
      "      --version       the version, then stop\n"
      "  -h, --help          this text\n"
      "\n"
      "Exit status: 0 done; 1 a FILE could not be played or written (a line says\n"
      "why); 2 bad options; 3 a FILE was damaged, the rest of it played or written\n"
      "(a warning says how much was lost).\n");
}

int ParseCommandLine(int argc, char** argv, CommandLine* line) {
  enum {
    kFloat = 256,
    kStart,
    kEnd,
    kDuration,
    kEq,
    kEqFreqs,
    kEqPlot,
    kVolume,
    kInfo,
    kPlugins,
    kVersion
  };
  const option longOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"device", required_argument, nullptr, 'd'},
      {"force", no_argument, nullptr, 'f'},
      {"float", no_argument, nullptr, kFloat},
      {"start", required_argument, nullptr, kStart},
      {"end", required_argument, nullptr, kEnd},
      {"duration", required_argument, nullptr, kDuration},
      {"eq", required_argument, nullptr, kEq},
      {"eq-freqs", required_argument, nullptr, kEqFreqs},
      {"eq-plot", required_argument, nullptr, kEqPlot},
      {"volume", required_argument, nullptr, kVolume},
      {"info", no_argument, nullptr, kInfo},
      {"plugins", required_argument, nullptr, kPlugins},
      {"quiet", no_argument, nullptr, 'q'},
      {"version", no_argument, nullptr, kVersion},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  player::PlayOptions& play = line->play;
  for (int option; (option = getopt_long(argc, argv, "o:d:fqh", longOptions, nullptr)) != -1;) {
    switch (option) {
      case 'o':
        line->output = optarg;
        break;
      case 'd':
        line->device = optarg;
        break;
      case 'f':
        play.overwrite = true;
        break;
      case kFloat:
        play.floatOutput = true;
        break;
      case kStart:
        if (!ParseSeconds(optarg, &play.startSeconds))
          return Usage("--start takes a number of seconds, 0 or more");
        break;
      case kEnd:
        if (!ParseSeconds(optarg, &play.endSeconds))
          return Usage("--end takes a number of seconds, 0 or more");
        break;
      case kDuration:
        if (!ParseSeconds(optarg, &play.durationSeconds))
          return Usage("--duration takes a number of seconds, 0 or more");
        break;
      case kEq:
        play.equalize = true;
        if (!player::ParseEqGains(optarg, &play.eq.gainsDb)) {
          return Usage("--eq takes up to 10 comma-separated gains in dB, from -100 to 100");
        }
        break;
      case kEqFreqs:
        if (!ParseNumberList(optarg, &play.eq.frequenciesHz) ||
            !std::all_of(play.eq.frequenciesHz.begin(), play.eq.frequenciesHz.end(),
                         [](double hertz) { return hertz > 0 && hertz <= kMaxEqFrequencyHz; })) {
          return Usage("--eq-freqs takes up to 10 comma-separated frequencies in Hz, up to 1e6");
        }
        break;
      case kEqPlot: {
        std::string error;
        if (!player::CheckEqPlotPath(optarg, &error))
          return Usage(error);
        line->eqPlot = optarg;
        break;
      }
      case kVolume:
        if (!player::ParseVolume(optarg, &play.volumeDb))
          return Usage(
              "--volume takes a gain in dB (-96 to 24) or a percentage, such as -6 or 50%");
        break;
      case kInfo:
        line->infoOnly = true;
        break;
      case kPlugins:
        line->pluginFolder = optarg;
        break;
      case 'q':
        line->quiet = true;
        break;
      case kVersion:
        line->showVersion = true;
        return kExitClean;
      case 'h':
        line->showHelp = true;
        return kExitClean;
      default:
        return kExitUsage;
    }
  }
  line->inputs.assign(argv + optind, argv + argc);
  if (play.floatOutput && (line->output == "-" || line->output.empty()))
    return Usage("--float needs a file output");
  if (play.endSeconds >= 0 && play.endSeconds <= play.startSeconds)
    return Usage("--end must come after --start");
  if (std::count(line->inputs.begin(), line->inputs.end(), "-") > 1)
    return Usage("standard input can be read once");
  return kGoOn;
}

}  // namespace corvana::play
