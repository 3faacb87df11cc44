// The sound device: ALSA playback of interleaved 16-bit samples. The only
// code of the project that calls ALSA. One device is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvana::player {

// The device every program plays on unless told otherwise.
inline constexpr char kDefaultAudioDevice[] = "default";

struct AudioFormat {
  int channels = 0;
  int sampleRate = 0;
  // The speakers as a WAVE channel mask; 0: those the channel count fixes
  // (channel_layout.h).
  uint32_t channelMask = 0;

  bool operator==(const AudioFormat&) const = default;
};

class AudioDevice {
 public:
  // Opens the ALSA device `name` for blocking playback of 16-bit interleaved
  // samples in `format`, with a buffer of a few hundred milliseconds; a
  // device that cannot take the format as it is gets ALSA's conversion.
  // Channels reach their speakers (channel_layout.h): the device is given
  // that channel map, or, when it keeps its own, the samples are reordered to
  // it. A device that reports none (a sound server's plug-in) takes ALSA's
  // usual surround orders, so a layout none of them holds as it is goes out
  // in a wider one that holds it. Null
  // with ALSA's own reason in `error` (one line) when that cannot be done.
  static std::unique_ptr<AudioDevice> Open(const std::string& name, AudioFormat format,
                                           std::string* error);

  // Stops at once, dropping what is buffered, and closes the device.
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Queues `frames` frames, waiting while the buffer is full. An underrun is
  // recovered and counted, never an error. False with a reason when the
  // device fails otherwise.
  bool Write(const int16_t* samples, size_t frames, std::string* error);

  // Waits until everything written has been played, then makes the device
  // ready for more.
  bool Drain(std::string* error);

  // Discards what is buffered and not yet played; ready for more at once.
  void Drop();

  // Frames the device takes in one period: a write of at most this many
  // returns within a period.
  size_t PeriodFrames() const { return periodFrames_; }
  // Frames written but not yet heard.
  int64_t DelayFrames() const;
  // Frames the device holds at most.
  size_t BufferFrames() const { return bufferFrames_; }
  // Takes back up to `frames` of the frames written last and not yet heard,
  // leaving those about to be heard; the next Write goes where they were.
  // Returns the frames taken back: 0 on a device that cannot (a sound
  // server's plug-in has passed them on).
  int64_t Rewind(int64_t frames);

  const AudioFormat& Format() const { return format_; }
  const std::string& Name() const { return name_; }
  int64_t Underruns() const { return underruns_; }

 private:
  struct Handle;
  // The device `name` opened and set up for `channels` channels; null with
  // the reason in `error`.
  static std::unique_ptr<Handle> OpenHandle(const std::string& name, int channels, int sampleRate,
                                            std::string* error);
  AudioDevice(std::unique_ptr<Handle> handle, std::string name, AudioFormat format);
  bool WriteInDeviceOrder(const int16_t* samples, size_t frames, std::string* error);

  std::unique_ptr<Handle> handle_;
  std::string name_;
  AudioFormat format_;
  int64_t underruns_ = 0;
  size_t periodFrames_ = 4096;  // until the device tells
  size_t bufferFrames_ = 0;
};

}  // namespace corvana::player
