/*
 * Passes blocks on to a PcmOutput, one sink for a sound file and one for raw 16-bit samples. Both
 * open their output in the first Prepare, so Write and Finish need one that succeeded. A later
 * Prepare accepts a new sample rate and notes it, but refuses a new channel count. The file sink
 * settles its sample form at the first block and converts later blocks that come without it.
 */
#include "sinks/file_sinks.h"

#include <vector>

#include "sources/play_range.h"

namespace corvana::player {
namespace {

// Full scale is 2 to the 15th or 31st, so -32768 becomes -1.0 and 32767 about 0.99997.
constexpr float kInt16FullScale = 32768.0f;
constexpr float kInt32FullScale = 2147483648.0f;
constexpr int kSampleBits = 16;

class FileSink final : public Sink {
 public:
  FileSink(std::string path, FileOutputOptions options)
      : path_(std::move(path)), options_(std::move(options)) {}

  bool Prepare(const Block& block, PlayedFile* file, std::string* error) override {
    if (output_ != nullptr) {
      if (block.channels != layout_.channels) {
        *error = "the stream changes its channel count";
        return false;
      }
      // Written on at the first rate: the file has one.
      file->rateChanged = true;
      return true;
    }
    layout_ = {block.channels, block.sampleRate};
    // Settled once for the whole file: if the first block has no deep samples, later ones are
    // written from `samples` even when they carry them.
    deep_ = block.deep != nullptr && !options_.floatSamples;
    options_.bitsPerSample = deep_ ? file->info.deliveredBits : kSampleBits;
    options_.tags = file->info.tags;
    const int64_t total = file->info.totalFrames > 0
                              ? file->info.totalFrames
                              : SecondsToFrames(file->info.durationSeconds, block.sampleRate);
    // A start inside the input takes off what comes before it: 480000 frames begun at 48000 leave
    // 432000.
    options_.expectedFrames = total - block.firstFrame;
    output_ = OpenFileOutput(path_, layout_, options_, error);
    if (output_ == nullptr)
      return false;
    file->destination = path_;
    file->outputChannels = layout_.channels;
    file->outputRate = layout_.sampleRate;
    // The type may hold fewer bits than were asked for: 32 bits in a FLAC file are told as 24.
    file->outputBits =
        options_.floatSamples ? 32 : IntegerBitsFor(options_.bitsPerSample, FileTypeFor(path_));
    return true;
  }

  bool Write(const Block& block, std::string* error) override {
    const size_t count = block.frames * static_cast<size_t>(block.channels);
    bool written;
    if (options_.floatSamples) {
      written = output_->WriteFloat(FloatsOf(block, count), block.frames);
    } else if (deep_) {
      written = output_->WriteInt32(DeepOf(block, count), block.frames);
    } else {
      written = output_->WriteInt16(block.samples, block.frames);
    }
    if (!written)
      *error = output_->Error();
    return written;
  }

  bool Finish(std::string* error) override {
    if (output_->Finish())
      return true;
    *error = output_->Error();
    return false;
  }

 private:
  const float* FloatsOf(const Block& block, size_t count) {
    // The finest form present wins: precise floats, then deep integers, then the 16-bit samples.
    if (block.precise != nullptr)
      return block.precise;
    // The buffer is reused, so the returned pointer holds only until the next conversion.
    floats_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      floats_[i] = block.deep != nullptr ? static_cast<float>(block.deep[i]) / kInt32FullScale
                                         : static_cast<float>(block.samples[i]) / kInt16FullScale;
    }
    return floats_.data();
  }

  // A block that came without its deeper samples (silence put in for lost
  // frames before the first packet, say) is widened.
  const int32_t* DeepOf(const Block& block, size_t count) {
    if (block.deep != nullptr)
      return block.deep;
    wide_.resize(count);
    // Each sample moves to the top 16 bits, shifted as unsigned to keep negative values well
    // defined: -1 becomes 0xFFFF0000, which is -65536.
    for (size_t i = 0; i < count; ++i)
      wide_[i] = static_cast<int32_t>(static_cast<uint32_t>(block.samples[i]) << kSampleBits);
    return wide_.data();
  }

  std::string path_;
  FileOutputOptions options_;
  PcmLayout layout_;
  bool deep_ = false;
  std::unique_ptr<PcmOutput> output_;
  std::vector<float> floats_;
  std::vector<int32_t> wide_;
};

class RawSink final : public Sink {
 public:
  bool Prepare(const Block& block, PlayedFile* file, std::string* error) override {
    if (output_ == nullptr) {
      output_ = OpenRawOutput({block.channels, block.sampleRate});
      file->destination = "standard output";
      file->outputChannels = block.channels;
      file->outputRate = block.sampleRate;
      return true;
    }
    // Compared with what the first call stored in `file`, so later calls must bring the same
    // PlayedFile.
    if (block.channels != file->outputChannels) {
      *error = "the stream changes its channel count";
      return false;
    }
    // Raw samples carry no rate: they go on as they come.
    file->rateChanged = true;
    return true;
  }

  bool Write(const Block& block, std::string* error) override {
    if (output_->WriteInt16(block.samples, block.frames))
      return true;
    *error = output_->Error();
    return false;
  }

  bool Finish(std::string* error) override {
    if (output_->Finish())
      return true;
    *error = output_->Error();
    return false;
  }

 private:
  std::unique_ptr<PcmOutput> output_;
};

}  // namespace

std::unique_ptr<Sink> MakeFileSink(std::string path, FileOutputOptions options) {
  return std::make_unique<FileSink>(std::move(path), std::move(options));
}

std::unique_ptr<Sink> MakeRawSink() {
  return std::make_unique<RawSink>();
}

}  // namespace corvana::player
