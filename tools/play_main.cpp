// corvana-play: plays FLAC and AC-3 files through the plug-ins on the sound
// device, or decodes them into sound files or raw PCM, optionally through the
// equalizer; or describes them (--info), or draws the equalizer's response
// (--eq-plot).
#include <corvana/layout/layout.h>
#include <corvana/version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "play_device.h"
#include "play_options.h"
#include "play_report.h"
#include "playback/player.h"
#include "plot/eq_plot.h"
#include "sources/tag_collector.h"

namespace fs = std::filesystem;
using namespace corvana::player;
using namespace corvana::play;

namespace {

constexpr int kProgressBarWidth = 30;

// The carriage return redraws the line in place and no newline is written, so WriteOne has to end
// the line once playing is over. Without a known duration the bar is left out and the total shows
// as a question mark.
void ShowProgress(double position, double duration, double speed) {
  std::string bar;
  if (duration > 0) {
    // Adding 0.5 before the cast rounds to the nearest cell: 45 s of 60 s is 22.5, which becomes
    // 23 marks and 7 dots. The cap at 1.0 matters when the position passes the duration: without
    // it the count of dots would go negative and turn into a huge size in append.
    const int filled =
        static_cast<int>(std::min(1.0, position / duration) * kProgressBarWidth + 0.5);
    bar.append(1, '[').append(filled, '#').append(kProgressBarWidth - filled, '.').append("] ");
  }
  std::fprintf(stderr, "\r%s%s / %s  %.1fx ", bar.c_str(), ClockText(position).c_str(),
               duration > 0 ? ClockText(duration).c_str() : "?", speed);
}

void PrintInfo(const std::string& path, const MediaInfo& info) {
  std::printf("%s\n  format:    %s, %d Hz, %d channel%s\n", InputDisplayName(path).c_str(),
              InputKindName(info.kind), info.sampleRate, info.channels,
              info.channels == 1 ? "" : "s");
  // The order of the tests decides the line: a 24-bit FLAC stops here, a 16-bit one goes to the
  // next branch, and only other kinds reach the last.
  if (info.kind == InputKind::Flac && info.bitsPerSample > 16) {
    std::printf(
        "  samples:   %d-bit, written with all %d bits to sound files; 16-bit to the "
        "device, raw output and through the equalizer\n",
        info.bitsPerSample, info.bitsPerSample);
  } else if (info.kind == InputKind::Flac) {
    std::printf("  samples:   %d-bit, delivered as 16-bit\n", info.bitsPerSample);
  } else {
    std::printf("  samples:   coded, delivered as 16-bit (full precision with --float)\n");
  }
  // Only the AC-3 source mixes its channels down; FLAC keeps all of them.
  if (info.kind == InputKind::Ac3 && info.channels > 2)
    std::printf("  channels:  %s, downmixed to stereo\n", ChannelLayoutName(info.channels).c_str());
  if (info.durationSeconds > 0) {
    std::printf("  duration:  %s (%.3f s)\n", ClockText(info.durationSeconds).c_str(),
                info.durationSeconds);
  } else {
    std::printf("  duration:  unknown\n");
  }
  // 176400 bytes/s prints as 1411.2 kbit/s; the cast comes before the division so that the
  // fraction is kept.
  std::printf("  byte rate: %lld bytes/s (%.1f kbit/s)\n",
              static_cast<long long>(info.bytesPerSecond),
              static_cast<double>(info.bytesPerSecond) * 8 / 1000.0);
  if (info.kind == InputKind::Flac) {
    // With no tags the word "none" completes this line; otherwise it is a heading and each tag
    // gets a line of its own.
    std::printf("  tags:%s\n", info.tags.empty() ? "      none" : "");
    for (const std::string& tag : info.tags)
      std::printf("    %s\n", tag.c_str());
    if (info.tagsNotKept > 0)
      std::printf("    \u2026 and %lld more tags\n", static_cast<long long>(info.tagsNotKept));
    if (info.tagsShortened > 0)
      std::printf("  note:      %s to %d characters\n", kTagsShortenedNote, kLongestTagCharacters);
  }
}

// Plays one input into one output and gives its exit status. What happened comes back in the
// PlayedFile that Play fills, and ReportFile turns that into the summary and the status.
int WriteOne(Player& player, const PlayOptions& options, bool quiet) {
  const bool showProgress = !quiet && isatty(STDERR_FILENO);
  PlayedFile file;
  // An empty function stands for no progress, chosen when quiet or when standard error is no
  // terminal, so a log file does not fill with redrawn lines.
  player.Play(options, showProgress ? ProgressFn(ShowProgress) : ProgressFn(), &file);
  if (showProgress)
    std::fputc('\n', stderr);
  // The summary goes where it cannot mix with raw PCM on standard output.
  return ReportFile(file, quiet, options.output == kStandardInputName ? stderr : stdout);
}

// The inputs' identities, so that no output replaces one of them.
std::vector<FileIdentity> InputIdentities(const std::vector<std::string>& inputs) {
  std::vector<FileIdentity> identities;
  for (const std::string& input : inputs) {
    struct stat status {};
    // Device and inode numbers name a file whatever path leads to it, so a link or another
    // spelling of an input is recognised too. Standard input has no path, but its descriptor gives
    // the identity of a file redirected into it. An input that cannot be examined is left out.
    const int found = input == kStandardInputName ? ::fstat(STDIN_FILENO, &status)
                                                  : ::stat(input.c_str(), &status);
    if (found == 0)
      identities.push_back({status.st_dev, status.st_ino});
  }
  return identities;
}

// Where an input goes when -o names a folder: its base name with the
// type's extension.
std::string OutputPathInFolder(const std::string& input, const std::string& folder, FileType type) {
  const fs::path name = input == kStandardInputName ? fs::path("standard-input") : fs::path(input);
  // Only the last extension is replaced: with .wav and the folder out, music/a.b.flac becomes
  // out/a.b.wav. The input's own folders are dropped, which is why two inputs can meet in one
  // name.
  return (fs::path(folder) / name.filename().replace_extension(TraitsOf(type).extension)).string();
}

// Empty paths are the sign of failure, and only then does main read the status. Since the status
// starts as a usage error, returning an empty value is enough to refuse bad options.
struct Outputs {
  std::vector<std::string> paths;  // one per input; empty when -o cannot serve them
  int status = kExitUsage;         // the exit status when it cannot
};

// The one file -o names, for one input.
Outputs OutputFile(const CommandLine& line) {
  // Tested first, because this name has no extension to choose a file type from.
  if (line.output == kStandardInputName)
    return {{line.output}};
  FileType type;
  std::string error;
  if (!ChooseFileType(line.output, line.play.floatOutput, &type, &error)) {
    std::fprintf(stderr, "corvana-play: %s\n", error.c_str());
    return {};
  }
  // The name alone decides the type of a single file, so --type can only agree with it: --type
  // flac with x.wav is refused.
  if (line.outputType && *line.outputType != type) {
    std::fprintf(stderr, "corvana-play: --type %s does not match the name %s (see --help)\n",
                 TraitsOf(*line.outputType).word, line.output.c_str());
    return {};
  }
  return {{line.output}};
}

// A file in the folder -o names for each input, checked before anything is
// written: two inputs that would go to one name (a/x.flac and b/x.flac, or
// x.flac and x.ac3) refuse the run, since numbering them would hide which
// file came from which input. The folder is made when missing.
Outputs OutputsInFolder(const CommandLine& line) {
  const FileType type = line.outputType.value_or(FileType::Wav);
  // Names in a folder are built from the type and never pass through ChooseFileType, so the float
  // check is made here.
  if (line.play.floatOutput && !TraitsOf(type).holdsFloat) {
    std::fprintf(stderr, "corvana-play: --float needs WAV, AIFF or CAF, not %s (see --help)\n",
                 TraitsOf(type).name);
    return {};
  }
  Outputs outputs;
  std::map<std::string, std::string> inputByOutput;
  for (const std::string& input : line.inputs) {
    const std::string output = OutputPathInFolder(input, line.output, type);
    // When the name is already taken, emplace leaves the old entry alone, so the message can name
    // the earlier input beside this one. Giving the same input twice collides as well.
    const auto [taken, added] = inputByOutput.emplace(output, input);
    if (!added) {
      std::fprintf(
          stderr, "corvana-play: %s and %s would both be written to %s; nothing was written\n",
          InputDisplayName(taken->second).c_str(), InputDisplayName(input).c_str(), output.c_str());
      // A fresh value, not the one being filled: that may already hold paths, which main would
      // take for success.
      return {};
    }
    outputs.paths.push_back(output);
  }
  std::error_code failure;
  // Comes after the collision check, so a run refused there leaves no new folder behind. Only the
  // last part of the path is made; its parent must exist.
  if (!fs::is_directory(line.output, failure) && !fs::create_directory(line.output, failure)) {
    std::fprintf(stderr, "corvana-play: cannot make the folder %s: %s\n", line.output.c_str(),
                 failure ? failure.message().c_str() : "a file has that name");
    // The paths are complete by now and must be cleared to signal the failure. The options
    // themselves were acceptable, so the status is a failure and not a usage error.
    outputs.paths.clear();
    outputs.status = kExitFailure;
  }
  return outputs;
}

// Where each input goes with -o.
Outputs OutputsFor(const CommandLine& line) {
  std::error_code status;
  // The overload with an error code gives false for a path that does not exist instead of
  // throwing.
  const bool folder = line.output != kStandardInputName && fs::is_directory(line.output, status);
  // A single input goes into a folder only when that folder exists already; otherwise the path is
  // taken as a file name. Several inputs may have the folder made.
  if (line.inputs.size() == 1 && !folder)
    return OutputFile(line);
  // A name with a sound file's extension means a file, not a folder to make.
  if (line.output == kStandardInputName || (!folder && FileTypeByExtension(line.output))) {
    std::fprintf(stderr, "corvana-play: several files need -o to name a folder (see --help)\n");
    return {};
  }
  return OutputsInFolder(line);
}

// An input that cannot be probed does not stop the others; the worst status is what remains at the
// end.
int PrintInfoOfEach(Player& player, const std::vector<std::string>& inputs) {
  int worst = kExitClean;
  for (const std::string& input : inputs) {
    MediaInfo info;
    std::string error;
    if (!player.Probe(input, &info, &error)) {
      std::fprintf(stderr, "corvana-play: %s\n", error.c_str());
      worst = WorseExitStatus(worst, kExitFailure);
      continue;
    }
    PrintInfo(input, info);
  }
  return worst;
}

int DrawEqPlot(Player& player, const CommandLine& line) {
  std::string error;
  bool refused = false;
  // Needs at least one input, which main ensures by adding the sample. A rate of 0 means that
  // nothing was drawn, and the refused flag then tells bad options from other failures.
  const int rate = WriteEqPlotAtRateOf(player, line.inputs.front(), line.play.eq, line.eqPlot,
                                       line.play.overwrite, &error, &refused);
  if (rate == 0) {
    std::fprintf(stderr, "corvana-play: %s\n", error.c_str());
    return refused ? kExitUsage : kExitFailure;
  }
  std::printf("equalizer response at %d Hz drawn into %s\n", rate, line.eqPlot.c_str());
  return kExitClean;
}

// Needs outputs to run parallel to the inputs, one path for each index.
int WriteEach(Player& player, const CommandLine& line, const std::vector<std::string>& outputs) {
  PlayOptions options = line.play;
  // Gathered over all inputs before the first write, so that an early output cannot replace an
  // input whose turn is still to come.
  options.protectedFiles = InputIdentities(line.inputs);
  int worst = kExitClean;
  for (size_t i = 0; i < line.inputs.size(); ++i) {
    options.input = line.inputs[i];
    options.output = outputs[i];
    worst = WorseExitStatus(worst, WriteOne(player, options, line.quiet));
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  // Zero or more ends the program with that status, be it help, version or a usage error; a
  // negative value means go on.
  if (const int status = ParseCommandLine(argc, argv, &line); status >= 0) {
    if (line.showHelp)
      PrintHelp();
    if (line.showVersion)
      std::printf("corvana-play %s\n", corvana::kVersionText);
    return status;
  }
  // Done before anything counts the inputs or takes the first one, so the code below can rely on
  // the list not being empty.
  if (line.inputs.empty()) {
    line.inputs.push_back(
        corvana::layout::Locate(corvana::layout::Kind::Data, "sample.flac").string());
  }
  if (line.play.equalize && GainsBeyondAppliedBands(line.play.eq)) {
    std::fprintf(stderr,
                 "corvana-play: note: the equalizer applies only its %d lowest bands; "
                 "gains for bands %d to %d have no effect\n",
                 kEqAppliedBands, kEqAppliedBands + 1, kEqBands);
  }
  const bool playOnDevice = line.output.empty();
  Outputs outputs;
  // Settled before the plug-ins load, so an unusable -o is refused early. With --info or --eq-plot
  // this is skipped, and no folder is made for a run that writes no sound.
  if (!playOnDevice && !line.infoOnly && line.eqPlot.empty()) {
    outputs = OutputsFor(line);
    if (outputs.paths.empty())
      return outputs.status;
  }

  // Locate is asked for one plug-in file, and the folder holding it serves for all of them.
  const std::string pluginFolder =
      line.pluginFolder.empty() ? corvana::layout::Locate(corvana::layout::Kind::Library, "srd.plg")
                                      .parent_path()
                                      .string()
                                : line.pluginFolder;
  std::string error;
  auto player = Player::Create(pluginFolder, &error);
  if (player == nullptr) {
    std::fprintf(stderr, "corvana-play: %s\n", error.c_str());
    return kExitFailure;
  }
  // The order sets which wins when several are given: --info before --eq-plot, and both before
  // playing or writing.
  if (line.infoOnly)
    return PrintInfoOfEach(*player, line.inputs);
  if (!line.eqPlot.empty())
    return DrawEqPlot(*player, line);
  if (playOnDevice)
    return PlayOnDevice(*player, line.inputs, line.play, {line.device, line.quiet});
  return WriteEach(*player, line, outputs.paths);
}
