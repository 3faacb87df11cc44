/*
 * Makes test signals, turns them into Ogg files and back with the command-line encoders and
 * decoders, edits and measures the results, and plays files through the plug-in. Encode and
 * ReferenceDecode each work in a scratch folder that is gone when they return, so only bytes pass
 * between the steps. An OggSession owns the file's bytes and feeds them to the reader from memory
 * or, by a thread, through a pipe, while collectors gather packets and comments. Its constructor
 * sets the packet depth before attaching the input; the caller then opens and plays, and reads
 * what was collected. A tool that fails adds a test failure and yields an empty result.
 */
#include "ogg_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>

namespace corvana::test {
namespace {

namespace fs = std::filesystem;

// ReferenceDecode gives opusdec the same rate as text, so the two must agree.
constexpr int32_t kOpusRate = 48000;
// Tone and noise together peak at 8200, far below the 32,767 of a 16-bit sample, so the conversion
// in Tones cannot overflow.
constexpr double kToneAmplitude = 8000;
constexpr double kNoiseAmplitude = 200;

// A folder of its own for one tool run, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the final name over the X's, which is why it gets a string it can change. The
    // path is kept only on success and otherwise stays empty.
    std::string pattern = (fs::temp_directory_path() / "corvana-ogg-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
    EXPECT_FALSE(path_.empty()) << "cannot make a scratch folder";
  }
  ~ScratchFolder() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do. An empty path removes nothing.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs `arguments` with its output discarded; true when it exits with 0.
bool RunTool(const std::vector<std::string>& arguments) {
  // The pointers refer to the strings in `arguments`, which outlive the call, and the list must
  // end in a null pointer. The cast is there because posix_spawnp takes pointers to non-const
  // char; it does not change the text.
  std::vector<char*> argv;
  for (const std::string& word : arguments)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // Looks the tool up in PATH. A failure comes back as the return value, and then there is no
  // child to wait for.
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << arguments[0] << " (scripts/setup.sh installs it)";
    return false;
  }
  int status = 0;
  // The output file is complete only once the tool has ended, so the callers rely on this wait
  // before they read it.
  waitpid(child, &status, 0);
  // The exit code has meaning only if the child ended by itself; one killed by a signal counts as
  // failed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments[0] << " failed";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened reads as empty.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // tool opens the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Appends the lowest `bytes` bytes, least significant first: 48,000 in 4 bytes is 80 BB 00 00. At
// most 4 may be asked for, as a shift of 32 or more is undefined.
void PutLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Builds a 44-byte header followed by the samples as they are interleaved in `pcm`.
std::vector<uint8_t> Wav(const Pcm& pcm) {
  const auto dataBytes = static_cast<uint32_t>(pcm.samples.size() * sizeof(int16_t));
  const auto blockAlign = static_cast<uint32_t>(pcm.channels * 2);
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
  // The size field counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
  // data chunk's header make 36. For 4800 stereo frames that is 36 + 19,200 = 19,236.
  PutLittle(wav, 36 + dataBytes, 4);
  for (char c : std::string("WAVEfmt "))
    wav.push_back(static_cast<uint8_t>(c));
  PutLittle(wav, 16, 4);
  PutLittle(wav, 1, 2);  // PCM
  PutLittle(wav, static_cast<uint32_t>(pcm.channels), 2);
  PutLittle(wav, static_cast<uint32_t>(pcm.rate), 4);
  // Bytes per second: 48,000 Hz in stereo is 48,000 * 4 = 192,000.
  PutLittle(wav, static_cast<uint32_t>(pcm.rate) * blockAlign, 4);
  PutLittle(wav, blockAlign, 2);
  PutLittle(wav, 16, 2);
  for (char c : std::string("data"))
    wav.push_back(static_cast<uint8_t>(c));
  PutLittle(wav, dataBytes, 4);
  for (int16_t sample : pcm.samples)
    PutLittle(wav, static_cast<uint16_t>(sample), 2);
  return wav;
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  // The division drops an odd last byte, so 5 bytes give 2 samples. The bytes are taken in the
  // host's order.
  std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
  return samples;
}

// The Ogg page checksum: CRC-32 of polynomial 0x04C11DB7, unreflected, from 0.
uint32_t PageChecksum(const uint8_t* page, size_t sizeBytes) {
  uint32_t crc = 0;
  for (size_t i = 0; i < sizeBytes; ++i) {
    // Each byte enters at the top of the register because this form of the CRC takes the highest
    // bit first.
    crc ^= static_cast<uint32_t>(page[i]) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// The fixed part of a page header. The segment table follows it, so the body begins at a place
// that varies with the number of segments.
constexpr size_t kPageHeaderBytes = 27;
constexpr size_t kChecksumAt = 22;
constexpr size_t kSegmentCountAt = 26;
// Counted from the start of the "OpusHead" packet: 8 bytes of name, 1 of version, 1 of channel
// count, 2 of pre-skip and 4 of input rate come before the gain.
constexpr size_t kOpusHeadGainAt = 16;

// The segment table lists the body's length in pieces of up to 255 bytes. Two segments of 255 and
// 45 give 27 + 2 + 300 = 329. A header or table cut short makes at() throw; the body itself is not
// checked against the file's end.
size_t PageBytes(const std::vector<uint8_t>& file, size_t at) {
  const size_t segments = file.at(at + kSegmentCountAt);
  size_t body = 0;
  for (size_t i = 0; i < segments; ++i)
    body += file.at(at + kPageHeaderBytes + i);
  return kPageHeaderBytes + segments + body;
}

}  // namespace

ClassId ClassOf(Codec codec) {
  return codec == Codec::Vorbis ? VorbisClass : OpusClass;
}

const char* NameOf(Codec codec) {
  return codec == Codec::Vorbis ? "Vorbis" : "Opus";
}

int32_t DecodedRate(Codec codec, int32_t sourceRate) {
  return codec == Codec::Opus ? kOpusRate : sourceRate;
}

const char* NameOf(Input input) {
  return input == Input::Memory ? "memory" : "pipe";
}

Pcm Tones(int32_t channels, int32_t rate, size_t frames, std::vector<double> frequencies) {
  // Default tones are 190 Hz apart, 440, 630, 820 and so on, so that channels differ. A caller's
  // own list needs one frequency for each channel.
  if (frequencies.empty()) {
    for (int32_t channel = 0; channel < channels; ++channel)
      frequencies.push_back(440.0 + 190.0 * channel);
  }
  Pcm pcm{channels, rate, {}};
  pcm.samples.reserve(frames * static_cast<size_t>(channels));
  // The fixed seed gives the same noise on each run, so a result can be repeated.
  std::mt19937 noise(7);
  std::uniform_real_distribution<double> spread(-kNoiseAmplitude, kNoiseAmplitude);
  for (size_t i = 0; i < frames; ++i) {
    for (int32_t channel = 0; channel < channels; ++channel) {
      // Taken from the frame number each time and not summed up, so rounding errors do not build
      // up over a long signal.
      const double phase = 2 * std::numbers::pi * frequencies[static_cast<size_t>(channel)] *
                           static_cast<double>(i) / rate;
      pcm.samples.push_back(
          static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(phase) + spread(noise))));
    }
  }
  return pcm;
}

std::vector<uint8_t> Encode(Codec codec, const Pcm& source,
                            const std::vector<std::string>& options) {
  ScratchFolder folder;
  const fs::path wav = folder / "source.wav";
  const fs::path encoded = folder / "encoded.ogg";
  WriteFile(wav, Wav(source));
  std::vector<std::string> command;
  if (codec == Codec::Vorbis) {
    command = {"oggenc", "-Q", "-o", encoded.string()};
  } else {
    command = {"opusenc", "--quiet"};
  }
  // Options go before the file names. oggenc has already been given its output by -o, while
  // opusenc takes it as the last argument, after the input.
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(wav.string());
  if (codec == Codec::Opus)
    command.push_back(encoded.string());
  if (!RunTool(command))
    return {};
  // The result is read before `folder` is destroyed and its files with it.
  return ReadFile(encoded);
}

std::vector<int16_t> ReferenceDecode(Codec codec, const std::vector<uint8_t>& file) {
  ScratchFolder folder;
  const fs::path encoded = folder / "encoded.ogg";
  const fs::path raw = folder / "decoded.raw";
  WriteFile(encoded, file);
  // Both tools write bare 16-bit samples without a header, so the file's bytes can be taken as
  // samples directly. Dither is off for Opus because its added noise would count as error in
  // SnrDb.
  const bool decoded = codec == Codec::Vorbis
                           ? RunTool({"oggdec", "-Q", "-R", "-o", raw.string(), encoded.string()})
                           : RunTool({"opusdec", "--quiet", "--no-dither", "--rate", "48000",
                                      encoded.string(), raw.string()});
  return decoded ? AsSamples(ReadFile(raw)) : std::vector<int16_t>{};
}

std::vector<int16_t> VorbisToWavOrder(const std::vector<int16_t>& samples, int32_t channels) {
  // For each WAV position, the Vorbis channel that holds it.
  static const std::vector<std::vector<int32_t>> kOrders = {
      {}, {0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4},
  };
  // The row is chosen by channel count, and at() throws above 6. With 6 channels the row 0 2 1 5 3
  // 4 puts Vorbis channel 2, front right, second and channel 5, the LFE, fourth.
  const std::vector<int32_t>& order = kOrders.at(static_cast<size_t>(channels));
  std::vector<int16_t> reordered(samples.size());
  // Only whole frames are moved; samples of an incomplete last frame would come out as 0.
  for (size_t frame = 0; frame + static_cast<size_t>(channels) <= samples.size();
       frame += static_cast<size_t>(channels)) {
    for (int32_t channel = 0; channel < channels; ++channel)
      reordered[frame + static_cast<size_t>(channel)] =
          samples[frame + static_cast<size_t>(order[static_cast<size_t>(channel)])];
  }
  return reordered;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  double signal = 0;
  double noise = 0;
  // Only the common length is compared, so callers check the sizes themselves.
  for (size_t i = 0; i < std::min(reference.size(), decoded.size()); ++i) {
    const double expected = reference[i];
    const double difference = expected - decoded[i];
    signal += expected * expected;
    noise += difference * difference;
  }
  // Identical samples would divide by 0 and give infinity instead, which passes any minimum. An
  // error of 1 on a sample of 1000 gives 10 * log10(1,000,000) = 60 dB.
  return noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
}

double Rms(const std::vector<int16_t>& samples, int32_t channels, int32_t channel) {
  double sum = 0;
  size_t count = 0;
  // Starts at the wanted channel and steps a whole frame at a time, so the other channels do not
  // enter the mean.
  for (size_t i = static_cast<size_t>(channel); i < samples.size();
       i += static_cast<size_t>(channels), ++count)
    sum += static_cast<double>(samples[i]) * samples[i];
  return count == 0 ? 0 : std::sqrt(sum / static_cast<double>(count));
}

double LoudestFrequency(const std::vector<int16_t>& samples, int32_t channels, int32_t channel,
                        int32_t rate, const std::vector<double>& candidates) {
  double loudest = 0;
  // Starts below any possible strength, so even a silent channel returns a candidate, the first.
  // On a tie the earlier one stays.
  double strongest = -1;
  for (double frequency : candidates) {
    double re = 0;
    double im = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(channel); i < samples.size();
         i += static_cast<size_t>(channels), ++n) {
      // `n` counts frames, as time advances by the frame and not by the interleaved sample.
      const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
      re += samples[i] * std::cos(phase);
      im += samples[i] * std::sin(phase);
    }
    // Cosine and sine sums are squared and added, so the strength does not depend on where in its
    // cycle the tone starts, such as after a codec's delay.
    if (re * re + im * im > strongest) {
      strongest = re * re + im * im;
      loudest = frequency;
    }
  }
  return loudest;
}

std::vector<size_t> PageOffsets(const std::vector<uint8_t>& file) {
  std::vector<size_t> offsets;
  // Each offset follows from the length of the page before, with no search for the next page, so
  // the file has to be a plain run of pages. A step is at least 27 bytes, so the walk ends.
  for (size_t at = 0; at + kPageHeaderBytes <= file.size(); at += PageBytes(file, at)) {
    EXPECT_EQ(std::memcmp(file.data() + at, "OggS", 4), 0) << "no page at " << at;
    offsets.push_back(at);
  }
  return offsets;
}

std::vector<uint8_t> WithOutputGain(const std::vector<uint8_t>& file, int16_t gainQ8) {
  std::vector<uint8_t> edited = file;
  // The identification header is the first packet of the first page. With one segment its body
  // starts at 28, which puts the gain at 44.
  const size_t body = kPageHeaderBytes + edited.at(kSegmentCountAt);
  EXPECT_EQ(std::memcmp(edited.data() + body, "OpusHead", 8), 0);
  // The gain is stored low byte first: -1541 is 0xF9FB, written as FB F9.
  edited.at(body + kOpusHeadGainAt) = static_cast<uint8_t>(gainQ8);
  edited.at(body + kOpusHeadGainAt + 1) = static_cast<uint8_t>(static_cast<uint16_t>(gainQ8) >> 8);
  // The checksum is defined over the page with its own field set to 0, so the field is cleared
  // after the gain is changed and before the sum is taken. With the old sum left in place, readers
  // would reject the page.
  std::fill_n(edited.begin() + kChecksumAt, 4, 0);
  const uint32_t checksum = PageChecksum(edited.data(), PageBytes(edited, 0));
  for (size_t i = 0; i < 4; ++i)
    edited[kChecksumAt + i] = static_cast<uint8_t>(checksum >> (8 * i));
  return edited;
}

std::vector<int16_t> Slice(const std::vector<int16_t>& samples, int32_t channels, size_t first,
                           size_t count) {
  const auto perFrame = static_cast<size_t>(channels);
  // `first` and `count` are frames, and both ends are held to the samples there are. From 10
  // stereo samples, 3 frames from frame 4 give the range 8 to 10, a single frame.
  const size_t begin = std::min(samples.size(), first * perFrame);
  const size_t end = std::min(samples.size(), (first + count) * perFrame);
  return {samples.begin() + static_cast<std::ptrdiff_t>(begin),
          samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

OggSession::OggSession(Codec codec, std::vector<uint8_t> file, Input input, int32_t packetBits)
    : bytes_(std::move(file)) {
  // Loaded by the first session and shared by all later ones, so it stays loaded until the program
  // ends.
  static const std::unique_ptr<host::PluginFile> plugin = [] {
    std::string error;
    auto loaded = host::PluginFile::Load(CORVANA_BIN_DIR "/ogg.plg", &error);
    EXPECT_NE(loaded, nullptr) << error;
    return loaded;
  }();
  std::string error;
  session_ = host::FormatSession::Create(ClassOf(codec), &error);
  if (session_ == nullptr) {
    ADD_FAILURE() << error;
    return;
  }
  Node* node = &session_->Reader()->Base;
  // The depth has to be set here, ahead of the caller's Open, because an open reader refuses to
  // change it.
  EXPECT_EQ(node->Set(node, FormatPropertyPacketBits, &packetBits, sizeof packetBits), ResultOk);
  if (input == Input::Memory) {
    session_->AttachMemory(bytes_, /*sizeKnown=*/true);
  } else {
    // A reader that stops early must not end the test by the writer's signal.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(pipe(pipeEnds_), 0);
    // A pipe holds only a limited amount, so writing a larger file from this thread before
    // anything reads would block for good. The thread reads bytes_, which must therefore stay
    // unchanged until it is joined.
    writer_ = std::thread([this] {
      for (size_t done = 0; done < bytes_.size();) {
        // A write may take less than it was offered: if 65,536 of 100,000 bytes go in, the next
        // round offers the remaining 34,464. Once the read end is closed it fails, and the loop
        // ends.
        const ssize_t put = write(pipeEnds_[1], bytes_.data() + done, bytes_.size() - done);
        if (put <= 0)
          break;
        done += static_cast<size_t>(put);
      }
      // The reader sees the end of the input only when the write end is closed; without this it
      // would wait for more.
      close(pipeEnds_[1]);
    });
    session_->AttachStream(pipeEnds_[0], {});
  }
  session_->SetCommentTarget(comments_.AsNode(), 7);
  session_->Connect(collector_.Receiver());
}

OggSession::~OggSession() {
  // The order matters. The session goes first, so that nothing reads the pipe any more; closing
  // the read end then makes a blocked write fail; only after that is the thread sure to finish and
  // can be joined.
  session_.reset();
  if (pipeEnds_[0] >= 0)
    close(pipeEnds_[0]);
  if (writer_.joinable())
    writer_.join();
}

// Joins the packets in the order received, reading them as 16-bit samples; a session opened with
// 32 bits needs DeliveredDeep.
std::vector<int16_t> OggSession::Delivered() const {
  std::vector<int16_t> samples;
  for (const host::PacketCollector::Received& packet : collector_.Packets()) {
    const std::vector<int16_t> part = AsSamples(packet.bytes);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  return samples;
}

std::vector<int32_t> OggSession::DeliveredDeep() const {
  std::vector<int32_t> samples;
  for (const host::PacketCollector::Received& packet : collector_.Packets()) {
    const size_t at = samples.size();
    // The space is made in whole samples while the copy takes all bytes, so it relies on packets
    // that hold a multiple of 4 bytes.
    samples.resize(at + packet.bytes.size() / sizeof(int32_t));
    std::memcpy(samples.data() + at, packet.bytes.data(), packet.bytes.size());
  }
  return samples;
}

std::vector<std::string> OggSession::Comments() const {
  std::vector<std::string> texts;
  for (const host::CommentCollector::Entry& entry : comments_.Entries()) {
    // Each UTF-16 unit outside ASCII becomes one '?', which is enough for comparing with ASCII
    // texts. A character stored as two units gives two.
    std::string text;
    for (char16_t unit : entry.text)
      text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    texts.push_back(text);
  }
  return texts;
}

}  // namespace corvana::test
