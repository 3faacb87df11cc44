/*
 * Plays or probes an audio file by telling its kind from its first bytes and driving the matching
 * plug-in: a reader session for FLAC, a codec fed with file chunks for AC-3. Both decoders push
 * their samples through callbacks into one Pipeline, which converts them, applies the equalizer if
 * asked and writes to a PcmOutput. The pipeline must be configured with a channel count and rate
 * before samples arrive, and finished only after decoding succeeded. It keeps its first error,
 * which the play functions report in preference to the decoder's result code, since a refused
 * write also stops the decoder.
 */
#include "player.h"

#include <bandtone/bandtone.h>
#include <corvana/codec_host.h>
#include <corvana/format_host.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pcm_output.h"
#include "text_utf.h"

namespace corvana::player {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr ClassId kAc3CodecClass = ClassIdLsbFirst("A52_");
constexpr ClassId kFlacReaderClass = ClassIdMsbFirst("FLAC");
constexpr int kQ30FractionBits = 30;
constexpr float kQ30Scale = 1.0f / (1 << kQ30FractionBits);  // a power of two: exact
// A read size only: packets are cut without regard to frame boundaries, and the last one may be
// shorter.
constexpr int kAc3PacketBytes = 4096;
constexpr double kProgressIntervalSeconds = 0.1;
constexpr double kTicksPerSecond = TicksPerSecond;

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string ResultText(Result result) {
  switch (result) {
    case ResultOutOfMemory:
      return "out of memory";
    case ResultInvalidData:
      return "the data cannot be decoded";
    case ResultSeekFailed:
      return "the position cannot be reached";
    default:
      return "result " + std::to_string(result);
  }
}

// The file's first bytes, for telling its kind. False when it cannot be read.
bool ReadHead(const std::string& path, std::vector<uint8_t>* head, std::string* error) {
  std::error_code status;
  if (!fs::is_regular_file(path, status)) {
    *error = status ? "cannot open " + path + ": " + status.message()
                    : (fs::exists(path) ? path + " is not a regular file"
                                        : "cannot open " + path + ": no such file");
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = Errno("cannot open " + path);
    return false;
  }
  // Sized for the full probe first, then cut to what was read, so a short file is not padded with
  // zeros that the detection would see.
  head->resize(kInputKindProbeBytes);
  file.read(reinterpret_cast<char*>(head->data()), static_cast<std::streamsize>(head->size()));
  head->resize(static_cast<size_t>(file.gcount()));
  // Reaching the end early sets only the end and fail bits, so a file shorter than the probe
  // passes; bad() is left for real read errors.
  if (file.bad()) {
    *error = Errno("cannot read " + path);
    return false;
  }
  return true;
}

// Unknown is turned into an error here, which lets callers treat whatever is not FLAC as AC-3.
bool DetectKind(const std::string& path, InputKind* kind, std::string* error) {
  std::vector<uint8_t> head;
  if (!ReadHead(path, &head, error))
    return false;
  *kind = DetectInputKind(head);
  if (*kind == InputKind::Unknown) {
    *error = path + " is neither a FLAC nor an AC-3 file";
    return false;
  }
  return true;
}

// Rounds by adding half a step before dropping 15 bits: 16384 becomes 1 and 16383 becomes 0. Full
// scale, 1 << 30, gives 32768 and is clamped to 32767. The sum is done in 64 bits because a sample
// near INT32_MAX would overflow with the half step added.
int16_t Q30ToInt16(int32_t sample) {
  constexpr int kShift = kQ30FractionBits - 15;
  const int64_t rounded = (int64_t{sample} + (int64_t{1} << (kShift - 1))) >> kShift;
  return static_cast<int16_t>(std::clamp<int64_t>(rounded, INT16_MIN, INT16_MAX));
}

// The equalizer of libbandtone, set from gains in dB. Levels are given in
// hundredths of a decibel: with levels 0 at position 0 and 200 at position
// 200, a position is its level, and a gain of 0 dB leaves the band out exactly.
class Equalizer {
 public:
  // Bands without a given gain get 0 dB and those without a frequency get the default; entries
  // past kEqBands are ignored. Values must stay within kMaxEqGainDb and kMaxEqFrequencyHz:
  // 1,000,000 Hz is stored as 100,000,000, which still fits 32 bits.
  explicit Equalizer(const EqSettings& settings) {
    for (int band = 0; band < kEqBands; ++band) {
      const double hertz = band < static_cast<int>(settings.frequenciesHz.size())
                               ? settings.frequenciesHz[band]
                               : kDefaultEqFrequenciesHz[band];
      const double gainDb =
          band < static_cast<int>(settings.gainsDb.size()) ? settings.gainsDb[band] : 0.0;
      // Stored in hundredths: 31 Hz becomes 3100, and a gain of -3.5 dB becomes -350.
      config_.freq[band] = static_cast<int32_t>(std::lround(hertz * 100));
      config_.pos[band] = static_cast<int32_t>(std::lround(gainDb * 100));
    }
    config_.minLevel = 0;
    config_.maxLevel = 200;
    eq_setCfg(&config_);
  }
  // The configuration is set in the library, not per object, so it is withdrawn here before
  // config_ goes away. A copy would withdraw it while the other object was still in use, hence the
  // deleted copy operations.
  ~Equalizer() { eq_setCfg(nullptr); }
  Equalizer(const Equalizer&) = delete;
  Equalizer& operator=(const Equalizer&) = delete;

  // Filters the samples in place. designedRate_ starts at 0 and Pipeline refuses rates of 0 or
  // less, so the first call always asks for a redesign; later calls do so only when the rate
  // differs from the last one.
  void Process(int sampleRate, int channels, int16_t* samples, size_t frames) {
    const bool redesign = sampleRate != designedRate_;
    designedRate_ = sampleRate;
    eq_process(sampleRate, EQ_MODE_FILTER, channels, samples, static_cast<int32_t>(frames),
               redesign);
  }

 private:
  EqCfg config_{};
  int designedRate_ = 0;
};

// Everything after the decoder: conversion, the equalizer, the output, and
// the progress shown.
class Pipeline {
 public:
  // Options and progress are kept by reference and the report by pointer, so all three must
  // outlive the pipeline. The clock starts here, so the reported time and speed include opening
  // the decoder.
  Pipeline(const PlayOptions& options, PlayReport* report, const ProgressFn& progress)
      : options_(options), report_(report), progress_(progress), started_(Clock::now()) {
    if (options.equalize)
      equalizer_ = std::make_unique<Equalizer>(options.eq);
  }

  void SetDuration(double seconds) { durationSeconds_ = seconds; }

  // The stream's layout; the output opens at the first one. A later change
  // of rate is noted and the rest written at the first rate.
  bool Configure(int channels, int sampleRate) {
    // The output has a fixed layout once open. A changed channel count would break the
    // interleaving, so it ends the play, while a changed rate is only reported.
    if (output_ != nullptr) {
      if (channels != layout_.channels)
        return Fail("the stream changes its channel count");
      if (sampleRate != layout_.sampleRate)
        report_->rateChanged = true;
      return true;
    }
    // Both values are divisors or buffer factors later on, so nothing opens until they are known
    // to be positive.
    if (channels <= 0 || sampleRate <= 0)
      return Fail("the stream gives no channels or rate");
    if (equalizer_ != nullptr && channels > EQ_MAX_CHANNELS) {
      return Fail("the equalizer takes at most " + std::to_string(EQ_MAX_CHANNELS) + " channels");
    }
    layout_ = {channels, sampleRate};
    report_->outputChannels = channels;
    report_->outputRate = sampleRate;
    std::string error;
    // Raw output is always 16-bit: floatOutput has no effect with "-", since RawOutput answers
    // false to WantsFloat.
    output_ = options_.output == "-"
                  ? OpenRawOutput(layout_)
                  : OpenWavOutput(options_.output, layout_, options_.floatOutput, &error);
    return output_ != nullptr || Fail(error);
  }

  bool WriteInt16(const int16_t* samples, size_t frames) {
    if (!Ready())
      return false;
    // The caller's buffer is const, while the equalizer works in place and the float conversion
    // reads from scratch16_, so both need a copy. Otherwise the samples go straight to the output.
    if (equalizer_ != nullptr || output_->WantsFloat()) {
      scratch16_.assign(samples, samples + frames * layout_.channels);
      return WriteScratch16(frames);
    }
    return Written(output_->WriteInt16(samples, frames), frames);
  }

  // Planar Q30 samples, one plane per channel, as the AC-3 codec delivers.
  bool WriteQ30Planar(const int32_t* const* planes, size_t frames) {
    // Checked first because the lines below use output_ and the channel count, which exist only
    // after Configure. The caller must supply at least that many planes.
    if (!Ready())
      return false;
    const size_t channels = static_cast<size_t>(layout_.channels);
    if (output_->WantsFloat() && equalizer_ == nullptr) {
      // Without the equalizer the float output keeps the codec's precision.
      scratchFloat_.resize(frames * channels);
      // Interleaves the planes: with two channels, frame 3 of channel 1 lands at index 3 * 2 + 1 =
      // 7.
      for (size_t frame = 0; frame < frames; ++frame) {
        for (size_t channel = 0; channel < channels; ++channel) {
          scratchFloat_[frame * channels + channel] =
              static_cast<float>(planes[channel][frame]) * kQ30Scale;
        }
      }
      return Written(output_->WriteFloat(scratchFloat_.data(), frames), frames);
    }
    // The equalizer takes 16-bit samples, so with it on even a float WAV goes through this
    // rounding and is widened again in WriteScratch16.
    scratch16_.resize(frames * channels);
    for (size_t frame = 0; frame < frames; ++frame) {
      for (size_t channel = 0; channel < channels; ++channel) {
        scratch16_[frame * channels + channel] = Q30ToInt16(planes[channel][frame]);
      }
    }
    return WriteScratch16(frames);
  }

  // Call once, after the last write. After an earlier error Ready refuses, so the output is never
  // completed and a WAV's temporary file is removed when output_ is destroyed.
  bool Finish() {
    if (!Ready())
      return false;
    if (!output_->Finish())
      return Fail(output_->Error());
    ShowProgress(/*force=*/true);
    return true;
  }

  const std::string& Error() const { return error_; }
  int SampleRate() const { return layout_.sampleRate; }

 private:
  // Gate for writing and finishing: once an error is recorded they all fail without touching the
  // output again.
  bool Ready() {
    if (!error_.empty())
      return false;
    return output_ != nullptr || Fail("the stream gave no format before its samples");
  }

  // Expects scratch16_ to hold exactly `frames` interleaved frames, since the float conversion
  // runs over its whole size.
  bool WriteScratch16(size_t frames) {
    if (equalizer_ != nullptr) {
      equalizer_->Process(layout_.sampleRate, layout_.channels, scratch16_.data(), frames);
    }
    if (!output_->WantsFloat())
      return Written(output_->WriteInt16(scratch16_.data(), frames), frames);
    scratchFloat_.resize(scratch16_.size());
    for (size_t i = 0; i < scratch16_.size(); ++i) {
      // Dividing by a power of two is exact for 16-bit values: -32768 becomes -1.0 and 16384
      // becomes 0.5.
      scratchFloat_[i] = static_cast<float>(scratch16_[i]) / 32768.0f;
    }
    return Written(output_->WriteFloat(scratchFloat_.data(), frames), frames);
  }

  // Frames are counted only after the output took them, so framesWritten and the position derived
  // from it never run ahead of the output.
  bool Written(bool ok, size_t frames) {
    if (!ok)
      return Fail(output_->Error());
    report_->framesWritten += static_cast<int64_t>(frames);
    ShowProgress(/*force=*/false);
    return true;
  }

  void ShowProgress(bool force) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    // Updated before the early return, so the report has its time even when no progress function
    // is given.
    report_->wallSeconds = elapsed;
    if (!progress_ || (!force && elapsed - lastProgress_ < kProgressIntervalSeconds))
      return;
    lastProgress_ = elapsed;
    // Example: a start at 60 s with 441,000 frames written at 44,100 Hz gives position 70. The
    // speed counts only the 10 s played, so after 2 s of wall time it is 5.
    const double position =
        options_.startSeconds + static_cast<double>(report_->framesWritten) / layout_.sampleRate;
    const double done = position - options_.startSeconds;
    progress_(position, durationSeconds_, elapsed > 0 ? done / elapsed : 0);
  }

  // Keeps the first error, because later failures are usually its consequences. Returning false
  // lets callers write `return Fail(...)`.
  bool Fail(const std::string& error) {
    if (error_.empty())
      error_ = error;
    return false;
  }

  const PlayOptions& options_;
  PlayReport* report_;
  const ProgressFn& progress_;
  Clock::time_point started_;
  // Below zero by more than the interval, so the first write reports progress at once.
  double lastProgress_ = -1;
  double durationSeconds_ = 0;
  PcmLayout layout_;
  std::unique_ptr<PcmOutput> output_;
  std::unique_ptr<Equalizer> equalizer_;
  std::vector<int16_t> scratch16_;
  std::vector<float> scratchFloat_;
  std::string error_;
};

// ---- FLAC, through the format reader ----

struct FlacReceiver {
  PacketReceiver receiver;  // first: the host hands back this address
  Pipeline* pipeline;
  int channels;

  // The cast back from the receiver's address is valid only while receiver stays the first member
  // of this standard-layout struct.
  static Result Receive(PacketReceiver* self, const Stream*, const Packet* packet) {
    auto* me = reinterpret_cast<FlacReceiver*>(self);
    // PlaneSize is in bytes and plane 0 holds all channels interleaved as 16-bit samples: 4608
    // bytes of stereo are 4608 / (2 * 2) = 1152 frames.
    const size_t frames = static_cast<size_t>(packet->PlaneSize) / (2 * me->channels);
    const bool ok =
        me->pipeline->WriteInt16(static_cast<const int16_t*>(packet->Planes[0]), frames);
    // A refusal other than "not taken" ends the reader's play with this code.
    return ok ? ResultOk : ResultInvalidData;
  }
};

std::unique_ptr<host::FormatSession> OpenFlac(const std::string& path, Node* commentTarget,
                                              std::string* error) {
  auto session = host::FormatSession::Create(kFlacReaderClass, error);
  if (session == nullptr)
    return nullptr;
  if (!session->AttachFile(path, error))
    return nullptr;
  // Set before Open, because Probe reads the collected comments right after this function returns
  // and never plays the session.
  if (commentTarget != nullptr)
    session->SetCommentTarget(commentTarget, 0);
  const Result opened = session->Open();
  if (opened != ResultOk) {
    *error = "cannot open " + path + " as FLAC: " + ResultText(opened);
    return nullptr;
  }
  const Stream* stream = session->PlayedStream();
  // Callers rely on this check: DescribeFlac uses the stream without testing for null, and the
  // receiver divides by the channel count.
  if (stream == nullptr || stream->Format.ChannelCount <= 0 || stream->Format.SampleRate <= 0) {
    *error = path + " holds no audio stream";
    return nullptr;
  }
  return session;
}

// Needs a session that OpenFlac returned. The reader's duration is in ticks and is converted to
// seconds here.
void DescribeFlac(const host::FormatSession& session, MediaInfo* info) {
  const Stream* stream = session.PlayedStream();
  info->kind = InputKind::Flac;
  info->channels = stream->Format.ChannelCount;
  info->sampleRate = stream->Format.SampleRate;
  info->bytesPerSecond = stream->Format.BytesPerSecond;
  info->durationSeconds = static_cast<double>(session.Reader()->Duration) / kTicksPerSecond;
}

// The output opens before the seek and the decoding, so a target that cannot be created fails
// early. If a later step fails, the unfinished pipeline discards the temporary file.
bool PlayFlac(const PlayOptions& options, Pipeline& pipeline, PlayReport* report,
              std::string* error) {
  auto session = OpenFlac(options.input, nullptr, error);
  if (session == nullptr)
    return false;
  DescribeFlac(*session, &report->info);
  pipeline.SetDuration(report->info.durationSeconds);
  if (!pipeline.Configure(report->info.channels, report->info.sampleRate)) {
    *error = pipeline.Error();
    return false;
  }
  if (options.startSeconds > 0) {
    // Positions past INT32_MAX ticks are refused before the cast to Tick and reported like a
    // failed seek.
    const double ticks = std::round(options.startSeconds * kTicksPerSecond);
    const Result sought =
        ticks > INT32_MAX ? ResultSeekFailed : session->Seek(static_cast<Tick>(ticks), -1);
    if (sought != ResultOk) {
      *error = "cannot start " + options.input + " at " + std::to_string(options.startSeconds) +
               " s: " + ResultText(sought);
      return false;
    }
  }
  FlacReceiver receiver{{FlacReceiver::Receive}, &pipeline, report->info.channels};
  session->Connect(&receiver.receiver);
  const Result played = session->Play();
  // Checked before the reader's result: a full disk makes Receive return ResultInvalidData, and
  // the file would otherwise be called damaged.
  if (!pipeline.Error().empty()) {
    *error = pipeline.Error();
    return false;
  }
  // Only the end of the stream counts as success here; even ResultOk is treated as an early stop.
  if (played != ResultEndOfStream) {
    *error = options.input + " is damaged: decoding stopped (" + ResultText(played) + ")";
    return false;
  }
  return true;
}

// ---- AC-3, through the codec ----

uintmax_t FileBytes(const std::string& path) {
  // The error_code overload does not throw. A failure gives 0, which makes the duration come out
  // as 0, meaning unknown.
  std::error_code status;
  const uintmax_t bytes = fs::file_size(path, status);
  return status ? 0 : bytes;
}

void DescribeAc3(const CodecNode& codec, uintmax_t fileBytes, MediaInfo* info) {
  info->kind = InputKind::Ac3;
  info->channels = codec.InputFormat.ChannelCount;
  info->sampleRate = codec.InputFormat.SampleRate;
  info->bytesPerSecond = codec.InputFormat.BytesPerSecond;
  // An estimate that assumes a constant bit rate and counts every byte of the file: 4,800,000
  // bytes at 48,000 bytes per second give 100 s.
  info->durationSeconds =
      info->bytesPerSecond > 0 ? static_cast<double>(fileBytes) / info->bytesPerSecond : 0;
}

// Takes the codec's blocks into the pipeline (or only notes the format, with
// no pipeline). The codec publishes what a frame header says in its input
// format before it announces the output format, so the duration is known by
// then.
class Ac3Consumer : public host::CodecConsumer {
 public:
  // Neither pointer is owned. The codec must be there by the time FormatChanged runs, which reads
  // its input format; a null pipeline means probing.
  Ac3Consumer(Pipeline* pipeline, const CodecNode* codec, uintmax_t fileBytes)
      : pipeline_(pipeline), codec_(codec), fileBytes_(fileBytes) {}

  Result FormatChanged(int32_t, const PacketFormat& format) override {
    // The first header describes the file; a later change of rate does not.
    if (!formatSeen_)
      DescribeAc3(*codec_, fileBytes_, &info_);
    formatSeen_ = true;
    if (pipeline_ == nullptr)
      return ResultOk;
    pipeline_->SetDuration(info_.durationSeconds);
    // The codec only learns that the format was refused; the reason stays in the pipeline, where
    // PlayAc3 looks for it.
    return pipeline_->Configure(format.ChannelCount, format.SampleRate) ? ResultOk
                                                                        : ResultInvalidData;
  }

  Result Receive(const PacketFormat& format, const Packet& block) override {
    // Counted before the pipeline sees the block, so zero means that nothing was decoded, not that
    // nothing was written.
    ++blocks_;
    if (pipeline_ == nullptr)
      return ResultOk;
    // The bound keeps the loop inside the fixed plane array. Planes beyond the channel count stay
    // null.
    const int channels = std::min(format.ChannelCount, static_cast<int>(PacketMaxPlanes));
    const int32_t* planes[PacketMaxPlanes] = {};
    for (int channel = 0; channel < channels; ++channel) {
      planes[channel] = static_cast<const int32_t*>(block.Planes[channel]);
    }
    // Each plane carries one channel of 32-bit samples, so unlike the FLAC path the size is not
    // divided by the channel count.
    const size_t frames = static_cast<size_t>(block.PlaneSize) / sizeof(int32_t);
    return pipeline_->WriteQ30Planar(planes, frames) ? ResultOk : ResultInvalidData;
  }

  bool FormatSeen() const { return formatSeen_; }
  int64_t Blocks() const { return blocks_; }
  // As the first frame header described the stream.
  const MediaInfo& Info() const { return info_; }

 private:
  Pipeline* pipeline_;
  const CodecNode* codec_;
  uintmax_t fileBytes_;
  MediaInfo info_;
  bool formatSeen_ = false;
  int64_t blocks_ = 0;
};

// Only the kind is given; channels and rate are later read from the codec's own input format, once
// it has seen a frame header.
PacketFormat AudioInput() {
  PacketFormat format{};
  format.Kind = KindAudio;
  return format;
}

// The byte offset of the first frame that starts at or after `seconds`,
// walking the frames' headers; junk between frames is passed over.
std::streamoff Ac3StartOffset(std::ifstream& file, double seconds) {
  std::streamoff offset = 0;
  double frameStart = 0;
  uint8_t header[6];
  file.seekg(0);
  // Each pass reads six bytes at offset and steps one byte over junk or one whole frame over a
  // valid header. Junk adds no time. At 48,000 Hz a frame lasts 1536 / 48000 = 0.032 s, so a start
  // at 1 s stops at the frame beginning at 1.024 s.
  while (file.read(reinterpret_cast<char*>(header), sizeof header)) {
    const Ac3FrameHeader frame = ParseAc3FrameHeader(header);
    if (frame.frameBytes == 0) {
      ++offset;
    } else {
      if (frameStart >= seconds)
        break;
      frameStart += static_cast<double>(kAc3SamplesPerFrame) / frame.sampleRate;
      offset += static_cast<std::streamoff>(frame.frameBytes);
    }
    // The header read moved the file on by six bytes, so the position is set again from offset on
    // each pass.
    file.seekg(offset);
  }
  // A read that hit the end leaves the fail bit set, and seekg would do nothing until it is
  // cleared. The file is left at the offset, which is what FeedAc3 continues from.
  file.clear();
  file.seekg(offset);
  return offset;
}

bool FeedAc3(std::ifstream& file, host::CodecDriver& driver, const Ac3Consumer& consumer,
             bool stopAtFormat, std::string* error) {
  std::vector<uint8_t> packet(kAc3PacketBytes);
  // The format is checked between packets, so a probe may feed some data beyond the first header
  // but does not read the whole file.
  while (!(stopAtFormat && consumer.FormatSeen())) {
    file.read(reinterpret_cast<char*>(packet.data()), kAc3PacketBytes);
    const auto got = static_cast<size_t>(file.gcount());
    // A short last read still delivers its bytes and is fed; the loop ends on the next read, which
    // yields none.
    if (got == 0)
      break;
    const Result fed = driver.Feed(std::span(packet.data(), got));
    if (fed != ResultOk) {
      *error = "decoding stopped: " + ResultText(fed);
      return false;
    }
  }
  if (file.bad()) {
    *error = Errno("read error");
    return false;
  }
  return true;
}

// On success the file stands at its start and the driver has a codec. The null check on Codec()
// matters because callers pass that pointer to Ac3Consumer.
bool OpenAc3(const std::string& path, std::ifstream* file,
             std::unique_ptr<host::CodecDriver>* driver, std::string* error) {
  file->open(path, std::ios::binary);
  if (!*file) {
    *error = Errno("cannot open " + path);
    return false;
  }
  *driver = host::CodecDriver::Create(kAc3CodecClass, error);
  if (*driver == nullptr)
    return false;
  if ((*driver)->SetInputFormat(AudioInput()) != ResultOk || (*driver)->Codec() == nullptr) {
    *error = "the AC-3 decoder cannot start";
    return false;
  }
  return true;
}

// The pipeline is not configured here: Ac3Consumer does it when the codec announces its format, so
// the output file appears only once a frame header was understood.
bool PlayAc3(const PlayOptions& options, Pipeline& pipeline, PlayReport* report,
             std::string* error) {
  std::ifstream file;
  std::unique_ptr<host::CodecDriver> driver;
  if (!OpenAc3(options.input, &file, &driver, error))
    return false;
  Ac3Consumer consumer(&pipeline, driver->Codec(), FileBytes(options.input));
  driver->Connect(&consumer);
  if (options.startSeconds > 0)
    Ac3StartOffset(file, options.startSeconds);
  const bool fed = FeedAc3(file, *driver, consumer, /*stopAtFormat=*/false, error);
  if (!pipeline.Error().empty()) {
    *error = pipeline.Error();
    return false;
  }
  if (!fed) {
    *error = options.input + ": " + *error;
    return false;
  }
  // Detection needs only sync words and headers, so a file can pass it and still decode to
  // nothing. A start past the end also lands here, which the longer message tells.
  if (consumer.Blocks() == 0) {
    *error = options.input + " holds no AC-3 frame that decodes" +
             (options.startSeconds > 0 ? " from the start position" : "");
    return false;
  }
  report->info = consumer.Info();
  return true;
}

}  // namespace

std::unique_ptr<Player> Player::Create(const std::string& pluginFolder, std::string* error) {
  auto player = std::unique_ptr<Player>(new Player);
  // If the second plug-in fails to load, the first is released along with the discarded player.
  for (const char* file : {"srd.plg", "flac.plg"}) {
    auto plugin = host::PluginFile::Load((fs::path(pluginFolder) / file).string(), error);
    if (plugin == nullptr)
      return nullptr;
    player->plugins_.push_back(std::move(plugin));
  }
  return player;
}

bool Player::Probe(const std::string& path, MediaInfo* info, std::string* error) {
  InputKind kind;
  if (!DetectKind(path, &kind, error))
    return false;
  if (kind == InputKind::Flac) {
    // Declared before the session so that it is destroyed after it, as the session was given its
    // node.
    host::CommentCollector comments;
    auto session = OpenFlac(path, comments.AsNode(), error);
    if (session == nullptr)
      return false;
    DescribeFlac(*session, info);
    // Tags are appended to what info already holds, so callers should pass a fresh MediaInfo.
    for (const auto& entry : comments.Entries())
      info->tags.push_back(Utf16ToUtf8(entry.text));
    return true;
  }
  std::ifstream file;
  std::unique_ptr<host::CodecDriver> driver;
  if (!OpenAc3(path, &file, &driver, error))
    return false;
  // Without a pipeline the consumer only notes the format, so probing creates no output.
  Ac3Consumer consumer(nullptr, driver->Codec(), FileBytes(path));
  driver->Connect(&consumer);
  if (!FeedAc3(file, *driver, consumer, /*stopAtFormat=*/true, error))
    return false;
  if (!consumer.FormatSeen()) {
    *error = path + " holds no AC-3 frame header";
    return false;
  }
  *info = consumer.Info();
  return true;
}

bool Player::Play(const PlayOptions& options, const ProgressFn& progress, PlayReport* report,
                  std::string* error) {
  *report = {};
  InputKind kind;
  if (!DetectKind(options.input, &kind, error))
    return false;
  // Built only after the kind is known, so an unrecognised file never opens an output. On each
  // failed return below it is destroyed unfinished, which removes a WAV's temporary file.
  Pipeline pipeline(options, report, progress);
  const bool played = kind == InputKind::Flac ? PlayFlac(options, pipeline, report, error)
                                              : PlayAc3(options, pipeline, report, error);
  if (!played)
    return false;
  if (!pipeline.Finish()) {
    *error = pipeline.Error();
    return false;
  }
  return true;
}

std::string DefaultOutputPath(const std::string& input) {
  // Only the last extension is replaced: "music/a.b.flac" gives "a.b.wav".
  return fs::path(input).filename().replace_extension(".wav").string();
}

bool ParseNumberList(const std::string& text, std::vector<double>* values) {
  values->clear();
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    char* end = nullptr;
    // strtod sets errno on a range error but never resets it, so an old value would reject a good
    // number.
    errno = 0;
    const double value = std::strtod(item.c_str(), &end);
    // Rejects the empty item in "6,,3", trailing text as in "6dB", values out of range, and "inf"
    // or "nan", which strtod accepts. On failure values may already hold the items before the bad
    // one.
    if (item.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
      return false;
    values->push_back(value);
  }
  // Empty text never enters the loop and fails here, as does a list with more than kEqBands items.
  return !values->empty() && values->size() <= kEqBands;
}

}  // namespace corvana::player
