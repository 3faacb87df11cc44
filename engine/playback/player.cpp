/*
 * Turns a path into a source by finding the input's kind, loading the plug-in of that format if it
 * is not yet loaded, and calling the format's opener. Play connects such a source to a sink
 * through a Pipeline and steps it until it ends or fails, then copies the pipeline's record out to
 * the caller.
 */
#include "playback/player.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <optional>

#include "sinks/file_sinks.h"
#include "sources/formats.h"
#include "sources/input_file.h"
#include "sources/play_range.h"

namespace corvana::player {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kProgressIntervalSeconds = 0.1;

}  // namespace

// Loads nothing yet, so a wrong folder first shows as an error when an input is opened.
std::unique_ptr<Player> Player::Create(const std::string& pluginFolder, std::string*) {
  return std::unique_ptr<Player>(new Player(pluginFolder));
}

bool Player::LoadPlugin(const char* pluginFile, std::string* error) {
  // Only successful loads are listed, so a plug-in that failed to load is tried again at the next
  // open.
  for (const auto& [file, plugin] : plugins_) {
    if (file == pluginFile)
      return true;
  }
  auto plugin = host::PluginFile::Load((fs::path(pluginFolder_) / pluginFile).string(), error);
  if (plugin == nullptr)
    return false;
  plugins_.emplace_back(pluginFile, std::move(plugin));
  return true;
}

std::unique_ptr<Source> Player::Open(const std::string& path, std::string* error,
                                     const SourceOptions& options) {
  InputFile input;
  if (!InputFile::Open(path, &input, error))
    return nullptr;
  const InputFormat* format = FormatOf(input.Kind());
  if (!LoadPlugin(format->pluginFile, error))
    return nullptr;
  return format->open(std::move(input), options, error);
}

bool Player::Probe(const std::string& path, MediaInfo* info, std::string* error) {
  auto source = Open(path, error);
  if (source == nullptr)
    return false;
  *info = source->Info();
  return true;
}

bool Player::Play(const PlayOptions& options, const ProgressFn& progress, PlayedFile* file) {
  *file = {};
  file->path = options.input;
  const bool raw = options.output == kStandardInputName;
  FileOutputOptions fileOptions;
  fileOptions.floatSamples = options.floatOutput;
  fileOptions.overwrite = options.overwrite;
  fileOptions.inputs = options.protectedFiles;
  // Checked before the input is opened, so a refused target costs no plug-in load.
  if (!raw && !CheckFileTarget(options.output, fileOptions, &file->error))
    return false;
  SourceOptions sourceOptions;
  // Deeper samples reach only a file, and only past no stage that works on 16 bits.
  sourceOptions.keepPrecision = !raw && !options.equalize;
  sourceOptions.fixedLayout = true;
  auto source = Open(options.input, &file->error, sourceOptions);
  if (source == nullptr)
    return false;
  std::optional<EqualizerStage> equalizer;
  if (options.equalize)
    equalizer.emplace(options.eq);
  VolumeStage volume(options.volumeDb);
  // The pipeline keeps plain pointers to the stages and the sink, so they are declared before it
  // and destroyed after it. At 0 dB the volume stage is left out altogether.
  const Stages stages{equalizer ? &*equalizer : nullptr, options.volumeDb != 0 ? &volume : nullptr};
  auto sink = raw ? MakeRawSink() : MakeFileSink(options.output, fileOptions);
  Pipeline pipeline(options.input, std::move(source), &stages, sink.get());
  const int sampleRate = pipeline.Info().sampleRate;
  const FrameRange range =
      FramesToPlay(options.startSeconds, options.endSeconds, options.durationSeconds, sampleRate);
  // When this fails the loop is skipped and step stays Failed; the reason still reaches the caller
  // with the copy of File() below.
  bool done = pipeline.Start(range, SecondsText(options.startSeconds));
  const Clock::time_point started = Clock::now();
  // Below zero by more than the interval, so the first block written reports at once.
  double lastProgress = -1;
  Pipeline::StepResult step = Pipeline::StepResult::Failed;
  while (done) {
    step = pipeline.Step();
    if (step != Pipeline::StepResult::Wrote)
      break;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (progress && elapsed - lastProgress >= kProgressIntervalSeconds) {
      lastProgress = elapsed;
      // Position counts from the stream's start, speed from the frames written: started at 60 s,
      // with 10 s of audio written in 2 s, this reports 70 s at speed 5.
      const double position = static_cast<double>(pipeline.WrittenEndFrame()) / sampleRate;
      const double written =
          static_cast<double>(pipeline.File().framesWritten) / std::max(sampleRate, 1);
      progress(position, pipeline.Info().durationSeconds, elapsed > 0 ? written / elapsed : 0);
    }
  }
  *file = pipeline.File();
  return done && step == Pipeline::StepResult::Ended;
}

std::string ChannelLayoutName(int channels) {
  // Goes by the count alone: any six channels read "5.1", whatever their speakers.
  switch (channels) {
    case 1:
      return "mono";
    case 2:
      return "stereo";
    case 6:
      return "5.1";
    default:
      return std::to_string(channels) + " channels";
  }
}

}  // namespace corvana::player
