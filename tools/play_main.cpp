// corvana-play: decodes a FLAC or AC-3 file through the plug-ins into a WAV
// file (or raw PCM), optionally through the equalizer.
#include <corvana/layout/layout.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "player/player.h"

namespace fs = std::filesystem;
using namespace corvana::player;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kProgressBarWidth = 30;

void PrintHelp() {
  std::printf(
      "Usage: corvana-play [OPTIONS] [FILE]\n"
      "Decodes a FLAC or AC-3 file (told apart by content) through the player's\n"
      "plug-ins into a WAV file. Without FILE, plays the bundled sample.\n"
      "\n"
      "  -o, --output PATH   WAV file to write (default: FILE's base name with .wav,\n"
      "                      in the current folder); '-' writes raw signed 16-bit\n"
      "                      little-endian interleaved PCM to standard output\n"
      "      --float         write 32-bit float WAV (AC-3 keeps its full precision\n"
      "                      unless the equalizer is on, which works on 16 bits)\n"
      "      --start SECONDS start there (FLAC: the reader's seek, to the frame;\n"
      "                      AC-3: the first frame that starts at or after it)\n"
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
      "      --info          print format, duration, byte rate and tags, then stop\n"
      "      --plugins DIR   load the plug-ins from DIR (default: this program's folder)\n"
      "  -q, --quiet         no progress bar and no summary\n"
      "  -h, --help          this text\n");
}

std::string Clock(double seconds) {
  const long whole = std::lround(std::floor(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

void ShowProgress(double position, double duration, double speed) {
  std::string bar;
  if (duration > 0) {
    const int filled =
        static_cast<int>(std::min(1.0, position / duration) * kProgressBarWidth + 0.5);
    bar.append(1, '[').append(filled, '#').append(kProgressBarWidth - filled, '.').append("] ");
  }
  std::fprintf(stderr, "\r%s%s / %s  %.1fx ", bar.c_str(), Clock(position).c_str(),
               duration > 0 ? Clock(duration).c_str() : "?", speed);
}

void PrintInfo(const std::string& path, const MediaInfo& info) {
  std::printf("%s\n  format:    %s, %d Hz, %d channel%s\n", path.c_str(), InputKindName(info.kind),
              info.sampleRate, info.channels, info.channels == 1 ? "" : "s");
  if (info.durationSeconds > 0) {
    std::printf("  duration:  %s (%.3f s)\n", Clock(info.durationSeconds).c_str(),
                info.durationSeconds);
  } else {
    std::printf("  duration:  unknown\n");
  }
  std::printf("  byte rate: %lld bytes/s (%.1f kbit/s)\n",
              static_cast<long long>(info.bytesPerSecond),
              static_cast<double>(info.bytesPerSecond) * 8 / 1000.0);
  if (info.kind == InputKind::Flac) {
    std::printf("  tags:%s\n", info.tags.empty() ? "      none" : "");
    for (const std::string& tag : info.tags)
      std::printf("    %s\n", tag.c_str());
  }
}

std::string JoinNumbers(const std::vector<double>& values) {
  std::string text;
  for (double value : values) {
    char item[32];
    std::snprintf(item, sizeof item, "%s%g", text.empty() ? "" : ",", value);
    text += item;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  enum { kFloat = 256, kStart, kEnd, kDuration, kEq, kEqFreqs, kInfo, kPlugins };
  const option longOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"float", no_argument, nullptr, kFloat},
      {"start", required_argument, nullptr, kStart},
      {"end", required_argument, nullptr, kEnd},
      {"duration", required_argument, nullptr, kDuration},
      {"force", no_argument, nullptr, 'f'},
      {"eq", required_argument, nullptr, kEq},
      {"eq-freqs", required_argument, nullptr, kEqFreqs},
      {"info", no_argument, nullptr, kInfo},
      {"plugins", required_argument, nullptr, kPlugins},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  PlayOptions options;
  std::string pluginFolder;
  bool infoOnly = false;
  bool quiet = false;
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "corvana-play: %s (see --help)\n", message.c_str());
    return kExitUsage;
  };
  auto parseSeconds = [](const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return *text != '\0' && *end == '\0' && *value >= 0 && std::isfinite(*value);
  };
  for (int option; (option = getopt_long(argc, argv, "o:fqh", longOptions, nullptr)) != -1;) {
    switch (option) {
      case 'o':
        options.output = optarg;
        break;
      case kFloat:
        options.floatOutput = true;
        break;
      case 'f':
        options.overwrite = true;
        break;
      case kStart:
        if (!parseSeconds(optarg, &options.startSeconds))
          return usage("--start takes a number of seconds, 0 or more");
        break;
      case kEnd:
        if (!parseSeconds(optarg, &options.endSeconds))
          return usage("--end takes a number of seconds, 0 or more");
        break;
      case kDuration:
        if (!parseSeconds(optarg, &options.durationSeconds))
          return usage("--duration takes a number of seconds, 0 or more");
        break;
      case kEq:
        options.equalize = true;
        if (!ParseNumberList(optarg, &options.eq.gainsDb) ||
            !std::all_of(options.eq.gainsDb.begin(), options.eq.gainsDb.end(),
                         [](double gain) { return std::fabs(gain) <= kMaxEqGainDb; })) {
          return usage("--eq takes up to 10 comma-separated gains in dB, from -100 to 100");
        }
        break;
      case kEqFreqs:
        if (!ParseNumberList(optarg, &options.eq.frequenciesHz) ||
            !std::all_of(options.eq.frequenciesHz.begin(), options.eq.frequenciesHz.end(),
                         [](double hertz) { return hertz > 0 && hertz <= kMaxEqFrequencyHz; })) {
          return usage("--eq-freqs takes up to 10 comma-separated frequencies in Hz, up to 1e6");
        }
        break;
      case kInfo:
        infoOnly = true;
        break;
      case kPlugins:
        pluginFolder = optarg;
        break;
      case 'q':
        quiet = true;
        break;
      case 'h':
        PrintHelp();
        return 0;
      default:
        return kExitUsage;
    }
  }
  if (argc - optind > 1)
    return usage("one FILE at most");
  const std::string folder =
      corvana::layout::Locate(corvana::layout::Kind::Library, "srd.plg").parent_path().string();
  options.input =
      optind < argc ? argv[optind]
                    : corvana::layout::Locate(corvana::layout::Kind::Data, "sample.flac").string();
  if (options.output.empty())
    options.output = DefaultOutputPath(options.input);
  if (options.floatOutput && options.output == "-")
    return usage("--float needs a WAV output");

  std::string error;
  auto player = Player::Create(pluginFolder.empty() ? folder : pluginFolder, &error);
  if (player == nullptr) {
    std::fprintf(stderr, "corvana-play: %s\n", error.c_str());
    return kExitFailure;
  }
  if (infoOnly) {
    MediaInfo info;
    if (!player->Probe(options.input, &info, &error)) {
      std::fprintf(stderr, "corvana-play: %s\n", error.c_str());
      return kExitFailure;
    }
    PrintInfo(options.input, info);
    return 0;
  }

  const bool showProgress = !quiet && isatty(STDERR_FILENO);
  PlayReport report;
  const bool played = player->Play(options, showProgress ? ProgressFn(ShowProgress) : ProgressFn(),
                                   &report, &error);
  if (showProgress)
    std::fputc('\n', stderr);
  if (!played) {
    std::fprintf(stderr, "corvana-play: %s\n", error.c_str());
    return kExitFailure;
  }
  if (report.rateChanged) {
    std::fprintf(stderr,
                 "corvana-play: warning: the stream changes its sample rate; "
                 "all of it was written at %d Hz\n",
                 report.outputRate);
  }
  if (!quiet) {
    // The summary goes where it cannot mix with raw PCM on standard output.
    FILE* summary = options.output == "-" ? stderr : stdout;
    const double seconds = static_cast<double>(report.framesWritten) / report.outputRate;
    std::fprintf(summary, "%s (%s, %d Hz, %d ch) -> %s: %.2f s of audio in %.2f s (%.0fx)%s%s\n",
                 options.input.c_str(), InputKindName(report.info.kind), report.outputRate,
                 report.outputChannels,
                 options.output == "-" ? "standard output" : options.output.c_str(), seconds,
                 report.wallSeconds, report.wallSeconds > 0 ? seconds / report.wallSeconds : 0,
                 options.equalize ? ", equalizer " : "",
                 options.equalize ? (JoinNumbers(options.eq.gainsDb) + " dB").c_str() : "");
  }
  return 0;
}
