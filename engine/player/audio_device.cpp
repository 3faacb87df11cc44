#include "audio_device.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

namespace corvana::player {
namespace {

// What the device holds ahead of what is heard: enough to ride out a busy
// moment of the machine, short enough that pause and seek answer promptly.
constexpr unsigned kBufferMicroseconds = 300'000;
// Let ALSA resample when the device cannot take the stream's rate.
constexpr int kAllowResampling = 1;
// snd_pcm_recover prints nothing of its own when asked to be silent.
constexpr int kRecoverSilently = 1;

// ALSA prints its own diagnostics on standard error by default; the caller
// reports each failure in one line of its own instead, with ALSA's reason.
void IgnoreAlsaDiagnostic(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaDiagnostics() {
  static std::once_flag silenced;
  std::call_once(silenced, [] { snd_lib_error_set_handler(IgnoreAlsaDiagnostic); });
}

std::string AlsaReason(int code) {
  return snd_strerror(code);
}

}  // namespace

struct AudioDevice::Handle {
  explicit Handle(snd_pcm_t* opened) : pcm(opened) {}
  ~Handle() { snd_pcm_close(pcm); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  snd_pcm_t* const pcm;
};

std::unique_ptr<AudioDevice> AudioDevice::Open(const std::string& name, AudioFormat format,
                                               std::string* error) {
  SilenceAlsaDiagnostics();
  snd_pcm_t* pcm = nullptr;
  const int opened = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (opened < 0) {
    *error = "cannot open the sound device " + name + ": " + AlsaReason(opened);
    return nullptr;
  }
  auto handle = std::make_unique<Handle>(pcm);
  const int configured = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                                            static_cast<unsigned>(format.channels),
                                            static_cast<unsigned>(format.sampleRate),
                                            kAllowResampling, kBufferMicroseconds);
  if (configured < 0) {
    *error = "the sound device " + name + " cannot play " + std::to_string(format.channels) +
             " channels at " + std::to_string(format.sampleRate) + " Hz: " + AlsaReason(configured);
    return nullptr;
  }
  auto device = std::unique_ptr<AudioDevice>(new AudioDevice(std::move(handle), name, format));
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (snd_pcm_get_params(pcm, &bufferFrames, &periodFrames) == 0 && periodFrames > 0)
    device->periodFrames_ = static_cast<size_t>(periodFrames);
  return device;
}

AudioDevice::AudioDevice(std::unique_ptr<Handle> handle, std::string name, AudioFormat format)
    : handle_(std::move(handle)), name_(std::move(name)), format_(format) {}

AudioDevice::~AudioDevice() {
  Drop();
}

bool AudioDevice::Write(const int16_t* samples, size_t frames, std::string* error) {
  if (paused_)
    Resume();
  while (frames > 0) {
    const snd_pcm_sframes_t written =
        snd_pcm_writei(handle_->pcm, samples, static_cast<snd_pcm_uframes_t>(frames));
    if (written >= 0) {
      samples += static_cast<size_t>(written) * static_cast<size_t>(format_.channels);
      frames -= static_cast<size_t>(written);
      continue;
    }
    const int code = static_cast<int>(written);
    if (code == -EAGAIN || code == -EINTR)
      continue;
    // -EPIPE is an underrun, -ESTRPIPE a suspended device: both can go on.
    const int recovered = snd_pcm_recover(handle_->pcm, code, kRecoverSilently);
    if (recovered < 0) {
      *error = "the sound device " + name_ + " failed: " + AlsaReason(code);
      return false;
    }
    if (code == -EPIPE)
      ++underruns_;
  }
  return true;
}

bool AudioDevice::Drain(std::string* error) {
  if (paused_)
    Resume();
  const int drained = snd_pcm_drain(handle_->pcm);
  // A drain that ran into an underrun has still played everything.
  if (drained < 0 && drained != -EPIPE) {
    *error = "the sound device " + name_ + " failed: " + AlsaReason(drained);
    return false;
  }
  snd_pcm_prepare(handle_->pcm);
  return true;
}

void AudioDevice::Drop() {
  paused_ = false;
  // Dropping a device in any state leaves it stopped; preparing makes it
  // take samples again, and a device too broken for that fails the next
  // Write with its reason.
  snd_pcm_drop(handle_->pcm);
  snd_pcm_prepare(handle_->pcm);
}

void AudioDevice::Pause() {
  if (paused_)
    return;
  paused_ = true;
  if (snd_pcm_state(handle_->pcm) == SND_PCM_STATE_RUNNING) {
    // A device without a hold of its own runs dry instead; see Resume.
    snd_pcm_pause(handle_->pcm, 1);
  }
}

void AudioDevice::Resume() {
  if (!paused_)
    return;
  paused_ = false;
  switch (snd_pcm_state(handle_->pcm)) {
    case SND_PCM_STATE_PAUSED:
      snd_pcm_pause(handle_->pcm, 0);
      break;
    case SND_PCM_STATE_XRUN:
      // Ran dry during the pause: not an underrun of playing.
      snd_pcm_prepare(handle_->pcm);
      break;
    default:
      break;
  }
}

int64_t AudioDevice::DelayFrames() const {
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(handle_->pcm, &delay) < 0 || delay < 0)
    return 0;
  return delay;
}

}  // namespace corvana::player
