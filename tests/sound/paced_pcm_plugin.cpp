// An ALSA plug-in for the sound tests that behaves as a sound card does: it
// holds what is written in a ring buffer and plays it only as fast as the
// test lets it, so that pause, drop, rewind and the reported delay act as
// they do on real hardware. Playing is writing into a named pipe, which the
// test empties as far as it allows (PacedDevice); the pipe is kept small,
// and what it holds counts as not yet heard.
//
// With `gap` (frames), every moment the card falls silent (a pause, a drop,
// a drain, running dry) is recorded as that many frames of silence, as a
// listener hears it.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Frames played at a time: the card's own granularity.
constexpr snd_pcm_uframes_t kChunkFrames = 32;
// The smallest pipe Linux makes: one page.
constexpr int kPipeBytes = 4096;

struct PacedCard {
  snd_pcm_ioplug_t io{};
  int pipe = -1;
  int wake[2] = {-1, -1};  // written when frames were played, for poll
  snd_pcm_uframes_t gapFrames = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> ring;
  size_t frameBytes = 0;
  snd_pcm_uframes_t written = 0;  // frames given since prepare
  snd_pcm_uframes_t played = 0;
  unsigned generation = 0;  // a prepare starts a new count
  bool running = false;
  bool paused = false;
  bool gapPending = false;
  bool quit = false;
  std::thread player;

  // Called with `mutex` held: the card stops sounding.
  void FallSilent() {
    if (gapFrames > 0 && written > played)
      gapPending = true;
    changed.notify_all();
  }

  void Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake[1], &byte, 1);
  }

  void Play() {
    std::vector<uint8_t> chunk;
    std::unique_lock lock(mutex);
    // A silence due is recorded even when the card closes right after.
    while (!quit || gapPending) {
      if (gapPending) {
        gapPending = false;
        chunk.assign(gapFrames * frameBytes, 0);
        lock.unlock();
        WriteAll(chunk);
        lock.lock();
        continue;
      }
      if (!running || paused || written == played) {
        changed.wait(lock);
        continue;
      }
      const snd_pcm_uframes_t at = played % io.buffer_size;
      const snd_pcm_uframes_t frames =
          std::min({written - played, kChunkFrames, io.buffer_size - at});
      chunk.assign(ring.begin() + static_cast<std::ptrdiff_t>(at * frameBytes),
                   ring.begin() + static_cast<std::ptrdiff_t>((at + frames) * frameBytes));
      const unsigned startedIn = generation;
      lock.unlock();
      WriteAll(chunk);
      lock.lock();
      if (generation != startedIn)
        continue;
      played += frames;
      if (played == written && running && !paused)
        FallSilent();  // ran dry
      changed.notify_all();
      Wake();
    }
  }

  void WriteAll(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote = ::write(pipe, bytes.data() + done, bytes.size() - done);
      if (wrote <= 0)
        return;  // the test stopped reading
      done += static_cast<size_t>(wrote);
    }
  }
};

PacedCard* CardOf(snd_pcm_ioplug_t* io) {
  return static_cast<PacedCard*>(io->private_data);
}

int Start(snd_pcm_ioplug_t* io) {
  PacedCard* card = CardOf(io);
  std::lock_guard lock(card->mutex);
  card->running = true;
  card->changed.notify_all();
  return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
  PacedCard* card = CardOf(io);
  std::lock_guard lock(card->mutex);
  if (card->running && !card->paused)
    card->FallSilent();
  card->running = false;
  return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  PacedCard* card = CardOf(io);
  std::lock_guard lock(card->mutex);
  return static_cast<snd_pcm_sframes_t>(card->played % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  PacedCard* card = CardOf(io);
  std::lock_guard lock(card->mutex);
  const auto* from =
      static_cast<const uint8_t*>(areas[0].addr) + areas[0].first / 8 + offset * card->frameBytes;
  // A rewind moved the application's pointer back: what follows it is new.
  snd_pcm_uframes_t at = io->appl_ptr;
  for (snd_pcm_uframes_t frame = 0; frame < size; ++frame, ++at, from += card->frameBytes) {
    std::memcpy(card->ring.data() + (at % io->buffer_size) * card->frameBytes, from,
                card->frameBytes);
  }
  card->written = at;
  card->changed.notify_all();
  return static_cast<snd_pcm_sframes_t>(size);
}

int HwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
  PacedCard* card = CardOf(io);
  std::lock_guard lock(card->mutex);
  card->frameBytes = io->channels * sizeof(int16_t);
  card->ring.assign(io->buffer_size * card->frameBytes, 0);
  return 0;
}

int Prepare(snd_pcm_ioplug_t* io) {
  PacedCard* card = CardOf(io);
  std::lock_guard lock(card->mutex);
  card->written = card->played = 0;
  ++card->generation;
  card->running = card->paused = false;
  return 0;
}

int Drain(snd_pcm_ioplug_t* io) {
  PacedCard* card = CardOf(io);
  std::unique_lock lock(card->mutex);
  if (!card->running && card->written > card->played) {
    card->running = true;
    card->changed.notify_all();
  }
  card->changed.wait(lock, [card] { return card->played >= card->written || card->quit; });
  // Played out: silent until the card plays again.
  if (card->gapFrames > 0)
    card->gapPending = true;
  card->changed.notify_all();
  return 0;
}

int Pause(snd_pcm_ioplug_t* io, int enable) {
  PacedCard* card = CardOf(io);
  std::lock_guard lock(card->mutex);
  if (enable != 0 && !card->paused)
    card->FallSilent();
  card->paused = enable != 0;
  card->changed.notify_all();
  return 0;
}

int Delay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay) {
  PacedCard* card = CardOf(io);
  int inPipe = 0;
  ioctl(card->pipe, FIONREAD, &inPipe);
  std::lock_guard lock(card->mutex);
  const snd_pcm_uframes_t pending = io->appl_ptr > card->played ? io->appl_ptr - card->played : 0;
  *delay = static_cast<snd_pcm_sframes_t>(pending + static_cast<size_t>(inPipe) /
                                                        std::max<size_t>(card->frameBytes, 1));
  return 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
  PacedCard* card = CardOf(io);
  char bytes[256];
  while (::read(card->wake[0], bytes, sizeof bytes) > 0) {
  }
  std::lock_guard lock(card->mutex);
  const snd_pcm_uframes_t held = io->appl_ptr - card->played;
  *revents = held < io->buffer_size ? POLLOUT : 0;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  PacedCard* card = CardOf(io);
  {
    std::lock_guard lock(card->mutex);
    card->quit = true;
    card->changed.notify_all();
  }
  card->player.join();
  ::close(card->pipe);
  ::close(card->wake[0]);
  ::close(card->wake[1]);
  delete card;
  return 0;
}

snd_pcm_ioplug_callback_t Callbacks() {
  snd_pcm_ioplug_callback_t callbacks{};
  callbacks.start = Start;
  callbacks.stop = Stop;
  callbacks.pointer = Pointer;
  callbacks.transfer = Transfer;
  callbacks.close = Close;
  callbacks.hw_params = HwParams;
  callbacks.prepare = Prepare;
  callbacks.drain = Drain;
  callbacks.pause = Pause;
  callbacks.poll_revents = PollRevents;
  callbacks.delay = Delay;
  return callbacks;
}

const snd_pcm_ioplug_callback_t kCallbacks = Callbacks();

int Constrain(snd_pcm_ioplug_t* io) {
  static const unsigned kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned kFormats[] = {SND_PCM_FORMAT_S16_LE};
  int result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, kAccess);
  if (result >= 0)
    result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats);
  if (result >= 0)
    result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8);
  if (result >= 0)
    result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
  if (result >= 0)
    result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 1 << 20);
  if (result >= 0)
    result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  if (result >= 0)
    result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 1024, 8 << 20);
  return result;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(corvana_paced) {
  (void)root;
  std::string path;
  long gap = 0;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* entry = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(entry, &id) < 0)
      continue;
    const std::string key = id;
    if (key == "comment" || key == "type" || key == "hint")
      continue;
    const char* text = nullptr;
    if (key == "file" && snd_config_get_string(entry, &text) >= 0) {
      path = text;
      continue;
    }
    if (key == "gap" && snd_config_get_integer(entry, &gap) >= 0)
      continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (path.empty() || stream != SND_PCM_STREAM_PLAYBACK)
    return -EINVAL;
  auto* card = new PacedCard;
  card->gapFrames = static_cast<snd_pcm_uframes_t>(std::max(gap, 0L));
  card->pipe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (card->pipe < 0 || ::pipe2(card->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int code = -errno;
    if (card->pipe >= 0)
      ::close(card->pipe);
    delete card;
    return code;
  }
  fcntl(card->pipe, F_SETPIPE_SZ, kPipeBytes);
  card->io.version = SND_PCM_IOPLUG_VERSION;
  card->io.name = "Corvana paced test card";
  card->io.callback = &kCallbacks;
  card->io.private_data = card;
  card->io.poll_fd = card->wake[0];
  card->io.poll_events = POLLIN;
  card->player = std::thread(&PacedCard::Play, card);
  int result = snd_pcm_ioplug_create(&card->io, name, stream, mode);
  if (result < 0) {
    Close(&card->io);
    return result;
  }
  result = Constrain(&card->io);
  if (result < 0) {
    snd_pcm_ioplug_delete(&card->io);
    return result;
  }
  *pcmp = card->io.pcm;
  return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(corvana_paced);
}
