/*
 * Decodes one input on the calling thread and writes it to a file or as raw PCM, with small
 * helpers for output names, number lists and channel names. Play pulls blocks from the source that
 * Open picked, cuts them to the requested range and pushes them through a FileOutputChain, which
 * equalizes and writes them. Both fill one PlayReport, and its info must be set before the first
 * block because the chain reads tags and length from it. Finish comes last, and only once
 * something was written.
 */
#include "player.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "ac3_source.h"
#include "flac_source.h"
#include "input_file.h"
#include "play_range.h"

namespace corvana::player {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kProgressIntervalSeconds = 0.1;
constexpr float kInt16FullScale = 32768.0f;

// The stages after the source: the equalizer, then the output, opened at
// the first block so that an input with no audio makes no file.
class FileOutputChain {
 public:
  FileOutputChain(const PlayOptions& options, PlayReport* report, const ProgressFn& progress,
                  int64_t startFrame)
      : options_(options),
        report_(report),
        progress_(progress),
        startFrame_(startFrame),
        started_(Clock::now()) {
    if (options.equalize)
      equalizer_ = std::make_unique<EqualizerStage>(options.eq);
  }

  bool Write(Block block) {
    if (output_ == nullptr && !OpenOutput(block))
      return false;
    // layout_ is fixed by the first block for the whole output. A later change of rate is only
    // noted in the report, while a change of channel count fails the write.
    if (block.sampleRate != layout_.sampleRate)
      report_->rateChanged = true;
    if (block.channels != layout_.channels)
      return Fail("the stream changes its channel count");
    if (equalizer_ != nullptr && !equalizer_->Process(&block)) {
      return Fail("the equalizer takes at most " + std::to_string(kEqMaxChannels) + " channels");
    }
    bool written;
    if (!output_->WantsFloat()) {
      written = output_->WriteInt16(block.samples, block.frames);
    } else if (block.precise != nullptr) {
      written = output_->WriteFloat(block.precise, block.frames);
    } else {
      // Without precise samples the 16-bit ones are scaled to -1.0 up to just under 1.0: 16384
      // becomes 0.5 and -32768 becomes -1.0. A frame holds one sample per channel, hence the
      // product.
      const size_t count = block.frames * static_cast<size_t>(block.channels);
      floats_.resize(count);
      for (size_t i = 0; i < count; ++i)
        floats_[i] = static_cast<float>(block.samples[i]) / kInt16FullScale;
      written = output_->WriteFloat(floats_.data(), block.frames);
    }
    if (!written)
      return Fail(output_->Error());
    report_->framesWritten += static_cast<int64_t>(block.frames);
    ShowProgress(/*force=*/false);
    return true;
  }

  // With no output open this returns false and leaves Error empty, so Play calls it only after a
  // successful Write.
  bool Finish() {
    if (output_ == nullptr)
      return false;
    if (!output_->Finish())
      return Fail(output_->Error());
    ShowProgress(/*force=*/true);
    return true;
  }

  const std::string& Error() const { return error_; }

 private:
  bool OpenOutput(const Block& block) {
    layout_ = {block.channels, block.sampleRate};
    report_->outputChannels = block.channels;
    report_->outputRate = block.sampleRate;
    if (options_.output == kStandardInputName) {
      output_ = OpenRawOutput(layout_);
      return true;
    }
    FileOutputOptions fileOptions;
    fileOptions.floatSamples = options_.floatOutput;
    fileOptions.overwrite = options_.overwrite;
    fileOptions.tags = report_->info.tags;
    fileOptions.inputs = options_.protectedFiles;
    const MediaInfo& info = report_->info;
    // Frames before the start position are not written and come off the length. Without a total,
    // the duration gives it: 10 s at 48000 Hz, started at frame 96000, leaves 384000.
    fileOptions.expectedFrames =
        info.totalFrames > 0
            ? info.totalFrames - startFrame_
            : SecondsToFrames(info.durationSeconds, block.sampleRate) - startFrame_;
    std::string error;
    output_ = OpenFileOutput(options_.output, layout_, fileOptions, &error);
    return output_ != nullptr || Fail(error);
  }

  // The wall time is kept up to date even when no callback is due. The speed is audio time over
  // elapsed time: 96000 frames at 48000 Hz, written in 0.5 s from a start at 10 s, report position
  // 12 and speed 4.
  void ShowProgress(bool force) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    report_->wallSeconds = elapsed;
    if (!progress_ || (!force && elapsed - lastProgress_ < kProgressIntervalSeconds))
      return;
    lastProgress_ = elapsed;
    const double done = static_cast<double>(report_->framesWritten) / layout_.sampleRate;
    progress_(options_.startSeconds + done, report_->info.durationSeconds,
              elapsed > 0 ? done / elapsed : 0);
  }

  // Keeps the first error and returns false, so that a caller can fail and return in one
  // statement.
  bool Fail(const std::string& error) {
    if (error_.empty())
      error_ = error;
    return false;
  }

  // Held by reference, like progress_, so both must outlive the chain.
  const PlayOptions& options_;
  PlayReport* report_;
  const ProgressFn& progress_;
  int64_t startFrame_;
  Clock::time_point started_;
  // Below zero so that the first block reports at once: 0.02 s elapsed minus -1 is well over the
  // interval.
  double lastProgress_ = -1;
  PcmLayout layout_;
  std::unique_ptr<EqualizerStage> equalizer_;
  std::unique_ptr<PcmOutput> output_;
  std::vector<float> floats_;
  std::string error_;
};

}  // namespace

// Either both plugins load or no player is returned; the error is left to Load.
std::unique_ptr<Player> Player::Create(const std::string& pluginFolder, std::string* error) {
  auto player = std::unique_ptr<Player>(new Player);
  for (const char* file : {"srd.plg", "flac.plg"}) {
    auto plugin = host::PluginFile::Load((fs::path(pluginFolder) / file).string(), error);
    if (plugin == nullptr)
      return nullptr;
    player->plugins_.push_back(std::move(plugin));
  }
  return player;
}

std::unique_ptr<Source> Player::Open(const std::string& path, std::string* error) {
  InputFile input;
  if (!InputFile::Open(path, &input, error))
    return nullptr;
  return input.Kind() == InputKind::Flac ? OpenFlacSource(std::move(input), error)
                                         : OpenAc3Source(std::move(input), error);
}

bool Player::Probe(const std::string& path, MediaInfo* info, std::string* error) {
  auto source = Open(path, error);
  if (source == nullptr)
    return false;
  *info = source->Info();
  return true;
}

bool Player::Play(const PlayOptions& options, const ProgressFn& progress, PlayReport* report,
                  std::string* error) {
  *report = {};
  // A file target is checked before the input is opened, so a refused one costs no decoding. Raw
  // output has no file to check.
  if (options.output != kStandardInputName) {
    FileOutputOptions check;
    check.floatSamples = options.floatOutput;
    check.overwrite = options.overwrite;
    check.inputs = options.protectedFiles;
    if (!CheckFileTarget(options.output, check, error))
      return false;
  }
  auto source = Open(options.input, error);
  if (source == nullptr)
    return false;
  report->info = source->Info();
  const auto [startFrame, endFrame] = FramesToPlay(
      options.startSeconds, options.endSeconds, options.durationSeconds, report->info.sampleRate);
  if (startFrame > 0) {
    std::string reason;
    if (!source->Seek(startFrame, &reason)) {
      *error = "cannot start " + InputDisplayName(options.input) + " at " +
               std::to_string(options.startSeconds) + " s: " + reason;
      return false;
    }
  }
  // Precise samples are asked for only when the output takes floats and no equalizer stands in
  // between.
  source->KeepPrecision(options.floatOutput && !options.equalize);

  FileOutputChain chain(options, report, progress, startFrame);
  bool wroteAny = false;
  for (;;) {
    Block block;
    const ReadStatus status = source->Read(&block);
    if (status == ReadStatus::End)
      break;
    // Before anything is written a decoding failure fails the play; afterwards it becomes the
    // report's damage and the output is still finished.
    if (status == ReadStatus::Failed) {
      if (!wroteAny) {
        *error = InputDisplayName(options.input) + ": " + source->Error();
        return false;
      }
      report->damage = source->Error();
      break;
    }
    if (block.firstFrame >= endFrame)
      break;
    // The last block is cut at the end frame: with the end at 48000, a block of 1536 frames from
    // 47616 keeps 384.
    const int64_t room = endFrame - block.firstFrame;
    if (static_cast<int64_t>(block.frames) > room) {
      block.frames = static_cast<size_t>(room);
    }
    if (!chain.Write(block)) {
      *error = chain.Error();
      return false;
    }
    wroteAny = true;
  }
  report->lost = source->Lost();
  // Nothing was passed to the chain, so no output has been opened either.
  if (!wroteAny) {
    *error = InputDisplayName(options.input) + " holds no decodable audio" +
             (startFrame > 0 ? " from the start position" : "");
    return false;
  }
  if (!chain.Finish()) {
    *error = chain.Error();
    return false;
  }
  return true;
}

// Only the last extension is replaced: "in/a.b.flac" with folder "out" gives "out/a.b.wav".
std::string OutputPathInFolder(const std::string& input, const std::string& folder) {
  const std::string name = input == kStandardInputName
                               ? std::string("standard-input.wav")
                               : fs::path(input).filename().replace_extension(".wav").string();
  return (fs::path(folder) / name).string();
}

// Accepts 1 to kEqBands numbers. On false, values may still hold the items read before the bad
// one.
bool ParseNumberList(const std::string& text, std::vector<double>* values) {
  values->clear();
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(item.c_str(), &end);
    // An empty item, as in "1,,2", needs its own test because strtod would stop at its terminator
    // and give 0. The others refuse trailing text such as "3dB", out-of-range numbers, and the
    // "inf" and "nan" that strtod accepts.
    if (item.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
      return false;
    values->push_back(value);
  }
  return !values->empty() && values->size() <= kEqBands;
}

bool ParseEqGains(const std::string& text, std::vector<double>* gainsDb) {
  return ParseNumberList(text, gainsDb) &&
         std::all_of(gainsDb->begin(), gainsDb->end(),
                     [](double gain) { return std::fabs(gain) <= kMaxEqGainDb; });
}

std::string ChannelLayoutName(int channels) {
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
