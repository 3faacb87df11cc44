#include "sinks/audio_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "sources/channel_layout.h"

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

// Frames reordered at a time for a device whose channels come in another order.
constexpr size_t kReorderFrames = 4096;

unsigned AlsaPosition(Speaker speaker) {
  switch (speaker) {
    case Speaker::FrontLeft:
      return SND_CHMAP_FL;
    case Speaker::FrontRight:
      return SND_CHMAP_FR;
    case Speaker::FrontCenter:
      return SND_CHMAP_FC;
    case Speaker::LowFrequency:
      return SND_CHMAP_LFE;
    case Speaker::BackLeft:
      return SND_CHMAP_RL;
    case Speaker::BackRight:
      return SND_CHMAP_RR;
    case Speaker::BackCenter:
      return SND_CHMAP_RC;
    case Speaker::SideLeft:
      return SND_CHMAP_SL;
    case Speaker::SideRight:
      return SND_CHMAP_SR;
  }
  return SND_CHMAP_UNKNOWN;
}

// The order of ALSA's own surround devices (surround40, 50, 51, 71). A
// device that reports no map, such as a sound server's plug-in, places the
// channels this way; ALSA has no such order for three or seven channels.
std::vector<unsigned> ConventionalPositions(int channels) {
  switch (channels) {
    case 4:
      return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR};
    case 5:
      return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_FC};
    case 6:
      return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE};
    case 8:
      return {SND_CHMAP_FL, SND_CHMAP_FR,  SND_CHMAP_RL, SND_CHMAP_RR,
              SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_SL, SND_CHMAP_SR};
    default:
      return {};
  }
}

// The positions the device reports for its channels now; empty when it
// reports none, or a map of another channel count.
std::vector<unsigned> ReportedPositions(snd_pcm_t* pcm, int channels) {
  snd_pcm_chmap_t* const map = snd_pcm_get_chmap(pcm);
  if (map == nullptr)
    return {};
  std::vector<unsigned> positions;
  if (map->channels == static_cast<unsigned>(channels)) {
    for (unsigned channel = 0; channel < map->channels; ++channel)
      positions.push_back(map->pos[channel] & SND_CHMAP_POSITION_MASK);
  }
  std::free(map);
  return positions;
}

// For each device channel, the stream channel that feeds it: the one of the
// same position; channels whose position the other side lacks pair up in
// order, so that nothing is lost.
std::vector<size_t> ChannelSources(const std::vector<unsigned>& stream,
                                   const std::vector<unsigned>& device) {
  constexpr size_t kUnassigned = std::numeric_limits<size_t>::max();
  std::vector<size_t> sources(device.size(), kUnassigned);
  std::vector<bool> used(stream.size(), false);
  for (size_t target = 0; target < device.size(); ++target) {
    for (size_t source = 0; source < stream.size(); ++source) {
      if (!used[source] && stream[source] == device[target]) {
        sources[target] = source;
        used[source] = true;
        break;
      }
    }
  }
  size_t next = 0;
  for (size_t& source : sources) {
    if (source != kUnassigned)
      continue;
    while (used[next])
      ++next;
    source = next;
    used[next] = true;
  }
  return sources;
}

// Asks the device to place the stream's channels where their speakers are.
// A device that keeps a map of its own gets the samples reordered to it:
// the returned sources (see ChannelSources), empty when the samples go as
// they are.
std::vector<size_t> PlaceChannels(snd_pcm_t* pcm, int channels) {
  const std::span<const Speaker> speakers = StreamSpeakers(channels);
  if (speakers.empty())
    return {};
  std::vector<unsigned> stream;
  for (const Speaker speaker : speakers)
    stream.push_back(AlsaPosition(speaker));
  // snd_pcm_chmap_t is a channel count followed by that many positions.
  std::vector<unsigned> request{static_cast<unsigned>(channels)};
  request.insert(request.end(), stream.begin(), stream.end());
  if (snd_pcm_set_chmap(pcm, reinterpret_cast<const snd_pcm_chmap_t*>(request.data())) == 0)
    return {};
  std::vector<unsigned> device = ReportedPositions(pcm, channels);
  if (device.empty())
    device = ConventionalPositions(channels);
  if (device.empty() || device == stream)
    return {};
  return ChannelSources(stream, device);
}

}  // namespace

struct AudioDevice::Handle {
  explicit Handle(snd_pcm_t* opened) : pcm(opened) {}
  ~Handle() { snd_pcm_close(pcm); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  snd_pcm_t* const pcm;
  // Empty while the stream's order is the device's.
  std::vector<size_t> channelSources;
  std::vector<int16_t> reordered;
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
  handle->channelSources = PlaceChannels(pcm, format.channels);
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
  const std::vector<size_t>& sources = handle_->channelSources;
  if (sources.empty())
    return WriteInDeviceOrder(samples, frames, error);
  const size_t channels = sources.size();
  handle_->reordered.resize(std::min(frames, kReorderFrames) * channels);
  while (frames > 0) {
    const size_t piece = std::min(frames, kReorderFrames);
    int16_t* target = handle_->reordered.data();
    for (size_t frame = 0; frame < piece; ++frame, samples += channels, target += channels) {
      for (size_t channel = 0; channel < channels; ++channel)
        target[channel] = samples[sources[channel]];
    }
    if (!WriteInDeviceOrder(handle_->reordered.data(), piece, error))
      return false;
    frames -= piece;
  }
  return true;
}

bool AudioDevice::WriteInDeviceOrder(const int16_t* samples, size_t frames, std::string* error) {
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
