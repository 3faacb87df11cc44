/*
 * Turns the program's arguments into a CommandLine and prints the help that describes them.
 * ParseCommandLine stores each option as getopt_long hands it over, then checks the combinations
 * that can be judged only when all options are known. Its result steers the caller: a negative
 * value means go on, anything else is the exit status to stop with. Help and version only set a
 * flag, and the caller does the printing. The parsing moves getopt's global position, so a second
 * call in one process would have to reset it first.
 */
#include "play_options.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plot/eq_plot.h"
#include "sources/play_range.h"
#include "stages/volume_stage.h"

namespace corvana::play {
namespace {

using player::kDefaultEqFrequenciesHz;
using player::kLongestPositionSeconds;

// Negative, so it cannot be mistaken for an exit status; callers test for 0 or more.
constexpr int kGoOn = -1;

// Gives back the status after printing, so a bad option can be refused in a single return
// statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "corvana-play: %s (see --help)\n", message.c_str());
  return kExitUsage;
}

// A position or length in seconds, 0 or more, whose sample frames fit 64
// bits at any sample rate. Returns the usage error's status, or kGoOn.
int ParseSeconds(const char* option, const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  // strtod stops at the first character it cannot use, so "10s" leaves the end on the s and is
  // refused; the empty text needs its own test, as there the end is already at the terminator.
  // Writing the range as a negated comparison also catches NaN, which a plain "below 0" would let
  // through. "inf" and overflowing input such as 1e999 fail the last test. The value has been
  // stored even when it is refused, so callers must stop on the status.
  if (*text == '\0' || *end != '\0' || !(*value >= 0) || !std::isfinite(*value))
    return Usage(std::string(option) + " takes a number of seconds, 0 or more");
  // The limit itself is still accepted. It is put into the message from the constant, so the two
  // cannot disagree.
  if (*value > kLongestPositionSeconds) {
    char longest[32];
    std::snprintf(longest, sizeof longest, "%g", kLongestPositionSeconds);
    return Usage(std::string(option) + " " + text +
                 " lies beyond any stream: its sample frames do not fit 64 bits (at most " +
                 longest + " s)");
  }
  return kGoOn;
}

}  // namespace

// The text is written by hand apart from the default frequencies, so a new or changed option has
// to be changed here as well as in ParseCommandLine.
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
      "                      .wav, .flac, .aiff (.aif), .caf, .ogg (.oga, Vorbis),\n"
      "                      .opus, .mp3; for several FILEs a folder (made if\n"
      "                      missing) that gets each FILE's base name with .wav\n"
      "                      or --type's extension (two FILEs of one base name\n"
      "                      are refused);\n"
      "                      '-' writes raw signed 16-bit little-endian\n"
      "                      interleaved PCM to standard output\n"
      "      --type TYPE     the type of the files written into -o's folder: wav,\n"
      "                      flac, aiff, caf, ogg, opus or mp3\n"
      "  -d, --device NAME   the ALSA device to play on without -o (default: default)\n"
      "  -f, --force         replace an existing output file (never an input)\n"
      "      --float         write 32-bit float samples into a WAV, AIFF or CAF\n"
      "                      file (AC-3 keeps its full precision unless the\n"
      "                      equalizer is on, which works on 16 bits)\n"
      "      --start SECONDS start there, exact to the sample\n"
      "      --end SECONDS   stop there, counted from the stream's start (past the\n"
      "                      end: to the end)\n"
      "      --duration SECONDS  play this long from the start position (above 0)\n"
      "      --eq GAINS      equalize: comma-separated gains in dB for the bands,\n"
      "                      lowest first (missing ones are 0 dB); the summary\n"
      "                      counts the samples a boost clipped\n"
      "      --eq-freqs HZ   comma-separated centre frequencies of the bands,\n"
      "                      ascending; the applied bands below 0.408 of each\n"
      "                      FILE's sample rate, where their filters stay stable\n"
      "                      (a FILE they cannot hold is refused)\n"
      "                      (default:");
  // Printed from the table itself, between the two halves of the text, so the help follows a
  // change of the defaults.
  for (double hertz : kDefaultEqFrequenciesHz)
    std::printf(" %g", hertz);
  // This text is a printf format, so a percent sign meant for the reader has to be doubled, as in
  // 50%%.
  std::printf(
      ")\n"
      "                      Note: the equalizer library applies its first three\n"
      "                      bands only; the others are designed but not applied.\n"
      "      --eq-plot PATH  draw the equalizer's response (as --eq and --eq-freqs\n"
      "                      set it) into PATH, .svg or .png, at the sample rate of\n"
      "                      the first FILE (the bundled sample's without one), then\n"
      "                      stop: nothing is played. Measured by sending an impulse\n"
      "                      through the library; builds without cairo lack it. An\n"
      "                      existing PATH is replaced only with -f\n"
      "      --volume LEVEL  after the equalizer: a percentage (0 to 150, such as 50\n"
      "                      or 50%%; 0 is silence, 100 every sample as it is) or a\n"
      "                      gain in dB (-96dB to +12dB, such as -6dB); samples it\n"
      "                      drives past full scale are held and counted\n"
      "      --info          print format, duration, byte rate and tags, then stop\n"
      "      --plugins DIR   load the plug-ins from DIR (default: where they are installed)\n"
      "  -q, --quiet         no progress bar or status line, and no summaries\n"
      "      --version       the version, then stop\n"
      "  -h, --help          this text\n"
      "\n"
      "Exit status: 0 done; 1 a FILE could not be played or written (a line says\n"
      "why); 2 bad options, or options a FILE cannot take (equalizer bands beyond\n"
      "its sample rate), or outputs that would collide; 3 a FILE was damaged, the\n"
      "rest of it played or written (a warning says how much was lost).\n");
}

// Fills the line as it goes, so after a usage error it holds whatever came before the bad option
// and should not be used. An option such as -o given twice keeps its last value.
int ParseCommandLine(int argc, char** argv, CommandLine* line) {
  enum {
    // Starts above any character code, so the options without a short form cannot clash with the
    // letters of those that have one.
    kFloat = 256,
    kStart,
    kEnd,
    kDuration,
    kEq,
    kEqFreqs,
    kEqPlot,
    kVolume,
    kType,
    kInfo,
    kPlugins,
    kVersion
  };
  // With a null third field getopt_long returns the fourth, so --output and -o arrive at the same
  // case. The row of zeros ends the table and must stay last.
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
      {"type", required_argument, nullptr, kType},
      {"info", no_argument, nullptr, kInfo},
      {"plugins", required_argument, nullptr, kPlugins},
      {"quiet", no_argument, nullptr, 'q'},
      {"version", no_argument, nullptr, kVersion},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  player::PlayOptions& play = line->play;
  // A colon after a letter means that the option takes an argument, which optarg then points to.
  // Letters here and rows in the table above have to be kept in step by hand.
  for (int option; (option = getopt_long(argc, argv, "o:d:fqh", longOptions, nullptr)) != -1;) {
    switch (option) {
      case 'o':
        // Empty is how the command line says "not given": the device.
        if (*optarg == '\0')
          return Usage("-o takes a path, or - for standard output");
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
        if (const int status = ParseSeconds("--start", optarg, &play.startSeconds); status != kGoOn)
          return status;
        break;
      case kEnd:
        // Not compared with the start yet, since --start may still follow; that check waits until
        // the loop is over.
        if (const int status = ParseSeconds("--end", optarg, &play.endSeconds); status != kGoOn)
          return status;
        break;
      case kDuration:
        if (const int status = ParseSeconds("--duration", optarg, &play.durationSeconds);
            status != kGoOn)
          return status;
        // ParseSeconds lets 0 through, which is right for a position but leaves nothing to play as
        // a length.
        if (play.durationSeconds == 0)
          return Usage("--duration must be above 0");
        break;
      case kEq: {
        // Only --eq switches the equalizer on. The frequencies from --eq-freqs are stored without
        // it, and are used by --eq-plot either way.
        play.equalize = true;
        std::string error;
        if (!player::ParseEqGains(optarg, &play.eq.gainsDb, &error))
          return Usage("--eq takes up to 10 comma-separated gains in dB: " + error);
        break;
      }
      case kEqFreqs: {
        std::string error;
        if (!player::ParseEqFrequencies(optarg, &play.eq.frequenciesHz, &error)) {
          return Usage("--eq-freqs takes up to 10 comma-separated frequencies in Hz: " + error);
        }
        break;
      }
      case kType: {
        // An unknown word gives an empty result, and the message then lists the accepted words
        // from the same module that looks them up.
        const auto type = player::FileTypeByWord(optarg);
        if (!type) {
          return Usage(std::string("--type takes one of ") + player::FileTypeWords() + ", not '" +
                       optarg + "'");
        }
        line->outputType = type;
        break;
      }
      case kEqPlot: {
        std::string error;
        // Only checks the path, so a bad one is refused before any plug-in is loaded; the drawing
        // is written much later.
        if (!player::CheckEqPlotPath(optarg, &error))
          return Usage(error);
        line->eqPlot = optarg;
        break;
      }
      case kVolume: {
        std::string error;
        // The level is stored in dB whichever form was typed. The parser's error text finishes the
        // sentence begun here, so it has to read on from "takes".
        if (!player::ParseVolume(optarg, &play.volumeDb, &error))
          return Usage("--volume takes " + error);
        break;
      }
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
        // Returns at once, so what follows is not looked at: "--version --bogus" ends with 0,
        // while "--bogus --version" is a usage error. The same holds for help.
        line->showVersion = true;
        return kExitClean;
      case 'h':
        line->showHelp = true;
        return kExitClean;
      // getopt_long has already printed its own message about the unknown option or the lacking
      // argument, so only the status is left to give.
      default:
        return kExitUsage;
    }
  }
  // When the loop ends, optind is the index of the first argument that is no option. With no files
  // the list is empty, and main puts the bundled sample in.
  line->inputs.assign(argv + optind, argv + argc);
  // An empty output means the sound device and "-" means raw 16-bit samples, so neither can carry
  // floats. Whether a named file can is judged later, when its type is known.
  if (play.floatOutput && (line->output == "-" || line->output.empty()))
    return Usage("--float needs a file output");
  // ParseSeconds refuses negative numbers, so an end below 0 means that --end was not given. An
  // equal end is refused too: --start 10 --end 10 would play nothing.
  if (play.endSeconds >= 0 && play.endSeconds <= play.startSeconds)
    return Usage("--end must come after --start");
  // A single named file passes here even with --type; the caller compares the two once it knows
  // whether the path is a folder.
  if (line->outputType && (line->output.empty() || line->output == "-"))
    return Usage("--type needs -o naming a file or folder");
  // The first "-" would use up the stream and leave nothing for a second, so "- a.flac -" is
  // refused while one "-" among files is fine.
  if (std::count(line->inputs.begin(), line->inputs.end(), "-") > 1)
    return Usage("standard input can be read once");
  return kGoOn;
}

}  // namespace corvana::play
