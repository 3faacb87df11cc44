#include "audio_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "channel_layout.h"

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

// A stream channel heard on a device channel, at `gain`.
struct ChannelFeed {
  size_t from;
  size_t to;
  float gain;
};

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
    case Speaker::FrontLeftOfCenter:
      return SND_CHMAP_FLC;
    case Speaker::FrontRightOfCenter:
      return SND_CHMAP_FRC;
    case Speaker::BackCenter:
      return SND_CHMAP_RC;
    case Speaker::SideLeft:
      return SND_CHMAP_SL;
    case Speaker::SideRight:
      return SND_CHMAP_SR;
    case Speaker::TopCenter:
      return SND_CHMAP_TC;
    case Speaker::TopFrontLeft:
      return SND_CHMAP_TFL;
    case Speaker::TopFrontCenter:
      return SND_CHMAP_TFC;
    case Speaker::TopFrontRight:
      return SND_CHMAP_TFR;
    case Speaker::TopBackLeft:
      return SND_CHMAP_TRL;
    case Speaker::TopBackCenter:
      return SND_CHMAP_TRC;
    case Speaker::TopBackRight:
      return SND_CHMAP_TRR;
    case Speaker::Unnamed:
      break;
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
// order, so that nothing is lost. Device channels left over stay silent.
std::vector<ChannelFeed> ChannelSources(const std::vector<unsigned>& stream,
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
    while (next < used.size() && used[next])
      ++next;
    if (next == used.size())
      break;
    source = next;
    used[next] = true;
  }
  std::vector<ChannelFeed> feeds;
  for (size_t target = 0; target < sources.size(); ++target) {
    if (sources[target] != kUnassigned)
      feeds.push_back({sources[target], target, 1});
  }
  return feeds;
}

// Half the power into each of two speakers: a phantom source between them.
constexpr float kPhantomGain = static_cast<float>(std::numbers::sqrt2 / 2);

// A device that reports no map of its own (a sound server's plug-in) takes
// ALSA's orders only, and calls the channels past them auxiliary, which a
// server drops. A stream whose speakers one of those orders lacks goes out
// in the smallest order that holds them, its other channels silent; a back
// centre, which none of them has, is heard between the two backs. Null when
// no order holds the stream's speakers.
std::optional<std::pair<int, std::vector<ChannelFeed>>> WidenedLayout(
    const std::vector<unsigned>& stream) {
  for (const int channels : {4, 5, 6, 8}) {
    const std::vector<unsigned> device = ConventionalPositions(channels);
    if (device.size() < stream.size())
      continue;
    std::vector<ChannelFeed> feeds;
    const auto slot = [&](unsigned position) {
      return static_cast<size_t>(std::find(device.begin(), device.end(), position) -
                                 device.begin());
    };
    for (size_t source = 0; source < stream.size(); ++source) {
      if (stream[source] == SND_CHMAP_RC) {
        feeds.push_back({source, slot(SND_CHMAP_RL), kPhantomGain});
        feeds.push_back({source, slot(SND_CHMAP_RR), kPhantomGain});
      } else {
        feeds.push_back({source, slot(stream[source]), 1});
      }
    }
    if (std::all_of(feeds.begin(), feeds.end(),
                    [&](const ChannelFeed& feed) { return feed.to < device.size(); }))
      return std::make_pair(channels, std::move(feeds));
  }
  return std::nullopt;
}

bool Covers(const std::vector<unsigned>& device, const std::vector<unsigned>& stream) {
  return std::all_of(stream.begin(), stream.end(), [&](unsigned position) {
    return std::find(device.begin(), device.end(), position) != device.end();
  });
}

}  // namespace

struct AudioDevice::Handle {
  explicit Handle(snd_pcm_t* opened) : pcm(opened) {}
  ~Handle() { snd_pcm_close(pcm); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  snd_pcm_t* const pcm;
  size_t deviceChannels = 0;
  // Empty while the stream goes to the device as it is.
  std::vector<ChannelFeed> feeds;
  std::vector<int16_t> placed;
  std::vector<float> mixed;
};

std::unique_ptr<AudioDevice::Handle> AudioDevice::OpenHandle(const std::string& name, int channels,
                                                             int sampleRate, std::string* error) {
  snd_pcm_t* pcm = nullptr;
  const int opened = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (opened < 0) {
    *error = "cannot open the sound device " + name + ": " + AlsaReason(opened);
    return nullptr;
  }
  auto handle = std::make_unique<Handle>(pcm);
  handle->deviceChannels = static_cast<size_t>(channels);
  const int configured = snd_pcm_set_params(
      pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(channels),
      static_cast<unsigned>(sampleRate), kAllowResampling, kBufferMicroseconds);
  if (configured < 0) {
    *error = "the sound device " + name + " cannot play " + std::to_string(channels) +
             " channels at " + std::to_string(sampleRate) + " Hz: " + AlsaReason(configured);
    return nullptr;
  }
  return handle;
}

std::unique_ptr<AudioDevice> AudioDevice::Open(const std::string& name, AudioFormat format,
                                               std::string* error) {
  SilenceAlsaDiagnostics();
  auto handle = OpenHandle(name, format.channels, format.sampleRate, error);
  if (handle == nullptr)
    return nullptr;
  if (format.channels > 2 || format.channelMask != 0) {
    std::vector<unsigned> stream;
    for (const Speaker speaker : ChannelSpeakers(format.channels, format.channelMask))
      stream.push_back(AlsaPosition(speaker));
    // snd_pcm_chmap_t is a channel count followed by that many positions.
    std::vector<unsigned> request{static_cast<unsigned>(format.channels)};
    request.insert(request.end(), stream.begin(), stream.end());
    if (snd_pcm_set_chmap(handle->pcm, reinterpret_cast<const snd_pcm_chmap_t*>(request.data())) !=
        0) {
      std::vector<unsigned> device = ReportedPositions(handle->pcm, format.channels);
      const bool reportsMap = !device.empty();
      if (!reportsMap)
        device = ConventionalPositions(format.channels);
      const auto widened = !reportsMap && format.channels > 2 && !Covers(device, stream)
                               ? WidenedLayout(stream)
                               : std::nullopt;
      if (widened) {
        handle = OpenHandle(name, widened->first, format.sampleRate, error);
        if (handle == nullptr)
          return nullptr;
        handle->feeds = widened->second;
      } else if (!device.empty() && device != stream) {
        handle->feeds = ChannelSources(stream, device);
      }
    }
  }
  snd_pcm_t* const pcm = handle->pcm;
  auto device = std::unique_ptr<AudioDevice>(new AudioDevice(std::move(handle), name, format));
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (snd_pcm_get_params(pcm, &bufferFrames, &periodFrames) == 0 && periodFrames > 0) {
    device->periodFrames_ = static_cast<size_t>(periodFrames);
    device->bufferFrames_ = static_cast<size_t>(bufferFrames);
  }
  return device;
}

AudioDevice::AudioDevice(std::unique_ptr<Handle> handle, std::string name, AudioFormat format)
    : handle_(std::move(handle)), name_(std::move(name)), format_(format) {}

AudioDevice::~AudioDevice() {
  Drop();
}

bool AudioDevice::Write(const int16_t* samples, size_t frames, std::string* error) {
  const std::vector<ChannelFeed>& feeds = handle_->feeds;
  if (feeds.empty())
    return WriteInDeviceOrder(samples, frames, error);
  const auto streamChannels = static_cast<size_t>(format_.channels);
  const size_t deviceChannels = handle_->deviceChannels;
  const size_t most = std::min(frames, kReorderFrames);
  handle_->placed.resize(most * deviceChannels);
  handle_->mixed.resize(deviceChannels);
  while (frames > 0) {
    const size_t piece = std::min(frames, kReorderFrames);
    int16_t* target = handle_->placed.data();
    for (size_t frame = 0; frame < piece;
         ++frame, samples += streamChannels, target += deviceChannels) {
      std::fill(handle_->mixed.begin(), handle_->mixed.end(), 0.0f);
      for (const ChannelFeed& feed : feeds)
        handle_->mixed[feed.to] += static_cast<float>(samples[feed.from]) * feed.gain;
      for (size_t channel = 0; channel < deviceChannels; ++channel) {
        target[channel] = static_cast<int16_t>(
            std::clamp(std::nearbyint(handle_->mixed[channel]), -32768.0f, 32767.0f));
      }
    }
    if (!WriteInDeviceOrder(handle_->placed.data(), piece, error))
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
      samples += static_cast<size_t>(written) * handle_->deviceChannels;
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
  // Dropping a device in any state leaves it stopped; preparing makes it
  // take samples again, and a device too broken for that fails the next
  // Write with its reason.
  snd_pcm_drop(handle_->pcm);
  snd_pcm_prepare(handle_->pcm);
}

int64_t AudioDevice::Rewind(int64_t frames) {
  const snd_pcm_sframes_t rewindable = snd_pcm_rewindable(handle_->pcm);
  if (frames <= 0 || rewindable <= 0)
    return 0;
  const int64_t heldBefore = DelayFrames();
  const snd_pcm_sframes_t rewound = snd_pcm_rewind(
      handle_->pcm, static_cast<snd_pcm_uframes_t>(std::min<int64_t>(frames, rewindable)));
  if (rewound <= 0)
    return 0;
  // A plug-in that has passed the frames on already (a sound server's)
  // moves its pointer back all the same, but what it holds does not shrink:
  // it goes forward again, and nothing is taken back.
  if (heldBefore - DelayFrames() < rewound / 2) {
    snd_pcm_forward(handle_->pcm, static_cast<snd_pcm_uframes_t>(rewound));
    return 0;
  }
  return rewound;
}

int64_t AudioDevice::DelayFrames() const {
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(handle_->pcm, &delay) < 0 || delay < 0)
    return 0;
  return delay;
}

}  // namespace corvana::player
