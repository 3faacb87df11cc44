/*
 * Opens outputs for decoded PCM: a sound file encoded by libsndfile, or raw 16-bit little-endian
 * samples on standard output. OpenFileOutput checks the target, picks a container from the name
 * and the expected length, and hands the open file to a FileOutput; samples then pass from its
 * write methods through libsndfile into CheckedDescriptor, which remembers the first system error.
 * A regular file grows under a hidden name, and a device is written in place. Finish must come
 * after the last write, because the encoder's final bytes and the header are written only on
 * closing.
 */
#include "pcm_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "channel_layout.h"
#include "hidden_file.h"
#include "input_file.h"

namespace corvana::player {
namespace {

namespace fs = std::filesystem;

// WAV and AIFF count their data in 32 bits; room is left for the header.
constexpr int64_t kMaxClassicDataBytes = (int64_t{1} << 32) - 1024 * 1024;
// Estimated sizes get this margin before the classic header is trusted.
constexpr double kEstimateMargin = 1.25;

struct TagName {
  const char* name;
  int field;
};
// The order matters for the two names that share SF_STR_COMMENT: COMMENT is tried first, so
// DESCRIPTION fills that field only when no COMMENT did.
constexpr TagName kTagFields[] = {
    {"TITLE", SF_STR_TITLE},     {"ARTIST", SF_STR_ARTIST},           {"ALBUM", SF_STR_ALBUM},
    {"DATE", SF_STR_DATE},       {"TRACKNUMBER", SF_STR_TRACKNUMBER}, {"GENRE", SF_STR_GENRE},
    {"COMMENT", SF_STR_COMMENT}, {"DESCRIPTION", SF_STR_COMMENT},
};

// Only `a` is raised to upper case, so `b` must be given in capitals: "Title" matches "TITLE", but
// nothing with a letter in it matches "title". The length test comes first because std::equal
// reads as many characters of `b` as `a` has.
bool SameName(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == y;
         });
}

// The first value of each field the format holds; a format that holds none
// ignores them, which loses only what it cannot store.
void WriteTags(SNDFILE* file, const std::vector<std::string>& tags) {
  for (const TagName& field : kTagFields) {
    for (const std::string& tag : tags) {
      // Only the first '=' divides name from value, so "TITLE=a=b" stores "a=b". An entry without
      // one is skipped.
      const size_t equals = tag.find('=');
      if (equals == std::string::npos || !SameName(tag.substr(0, equals), field.name))
        continue;
      // A field that already holds a string is left alone, so a later name for the same field
      // cannot replace it.
      if (sf_get_string(file, field.field) == nullptr)
        sf_set_string(file, field.field, tag.c_str() + equals + 1);
      // Leaves the inner loop only: further entries with this name are ignored and the next field
      // is looked up.
      break;
    }
  }
}

// There is no default case, so a compiler can warn when a new Speaker lacks a mapping. Unnamed
// falls out of the switch to the invalid position.
int SndfileChannel(Speaker speaker) {
  switch (speaker) {
    case Speaker::FrontLeft:
      return SF_CHANNEL_MAP_LEFT;
    case Speaker::FrontRight:
      return SF_CHANNEL_MAP_RIGHT;
    case Speaker::FrontCenter:
      return SF_CHANNEL_MAP_CENTER;
    case Speaker::LowFrequency:
      return SF_CHANNEL_MAP_LFE;
    case Speaker::BackLeft:
      return SF_CHANNEL_MAP_REAR_LEFT;
    case Speaker::BackRight:
      return SF_CHANNEL_MAP_REAR_RIGHT;
    case Speaker::BackCenter:
      return SF_CHANNEL_MAP_REAR_CENTER;
    case Speaker::SideLeft:
      return SF_CHANNEL_MAP_SIDE_LEFT;
    case Speaker::SideRight:
      return SF_CHANNEL_MAP_SIDE_RIGHT;
    case Speaker::FrontLeftOfCenter:
      return SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER;
    case Speaker::FrontRightOfCenter:
      return SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER;
    case Speaker::TopCenter:
      return SF_CHANNEL_MAP_TOP_CENTER;
    case Speaker::TopFrontLeft:
      return SF_CHANNEL_MAP_TOP_FRONT_LEFT;
    case Speaker::TopFrontCenter:
      return SF_CHANNEL_MAP_TOP_FRONT_CENTER;
    case Speaker::TopFrontRight:
      return SF_CHANNEL_MAP_TOP_FRONT_RIGHT;
    case Speaker::TopBackLeft:
      return SF_CHANNEL_MAP_TOP_REAR_LEFT;
    case Speaker::TopBackCenter:
      return SF_CHANNEL_MAP_TOP_REAR_CENTER;
    case Speaker::TopBackRight:
      return SF_CHANNEL_MAP_TOP_REAR_RIGHT;
    case Speaker::Unnamed:
      break;
  }
  return SF_CHANNEL_MAP_INVALID;
}

// A WAV file names its channels' speakers in the extensible header's channel
// mask, which libsndfile makes from this map. Without it a player guesses.
bool SetSpeakers(SNDFILE* file, int channels) {
  // A channel count without a known speaker order has nothing to declare, which counts as success.
  const std::span<const Speaker> speakers = StreamSpeakers(channels);
  if (speakers.empty())
    return true;
  // One int per channel, in the order the samples are interleaved. libsndfile refuses a map whose
  // byte size does not match the channel count.
  std::vector<int> map;
  for (const Speaker speaker : speakers)
    map.push_back(SndfileChannel(speaker));
  return sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                    static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
}

// Goes through IntegerBitsFor so the type's own ceiling applies: 20-bit input becomes 24-bit PCM,
// and 32-bit input becomes 24-bit where the type holds no more.
int SndfileSamples(int bits, FileType type) {
  switch (IntegerBitsFor(bits, type)) {
    case 16:
      return SF_FORMAT_PCM_16;
    case 24:
      return SF_FORMAT_PCM_24;
    default:
      return SF_FORMAT_PCM_32;
  }
}

// Joins a container and a sample coding into libsndfile's format word. `large` and `channels`
// matter for WAV only; `bits` matters only for integer samples in a lossless type.
int SndfileFormat(FileType type, bool floatSamples, int bits, bool large, int channels) {
  const FileTypeTraits& traits = TraitsOf(type);
  int container = traits.container;
  if (type == FileType::Wav) {
    // RF64 has the extensible header already; plain WAV only holds a
    // channel mask in its extensible form.
    container = large                              ? SF_FORMAT_RF64
                : StreamSpeakers(channels).empty() ? SF_FORMAT_WAV
                                                   : SF_FORMAT_WAVEX;
  }
  // A lossy type brings its own coding, so neither the float choice nor the bit depth has a say.
  if (traits.lossy)
    return container | traits.coding;
  return container | (floatSamples ? SF_FORMAT_FLOAT : SndfileSamples(bits, type));
}

// The descriptor libsndfile writes through. Every failed call is kept, with
// its errno: libsndfile does not report each of them (its FLAC encoder fails
// late, inside sf_close, which still returns success), and a failure it
// does report loses the system's reason.
class CheckedDescriptor {
 public:
  // `descriptor` stays its owner's to close.
  explicit CheckedDescriptor(int descriptor) : descriptor_(descriptor) {}
  // libsndfile keeps this object's address as its user data. A copy would record failures that
  // nobody reads.
  CheckedDescriptor(const CheckedDescriptor&) = delete;
  CheckedDescriptor& operator=(const CheckedDescriptor&) = delete;

  // The calls libsndfile makes instead of its own on a descriptor.
  static SF_VIRTUAL_IO Calls() {
    // The lambdas capture nothing, which lets them turn into the plain function pointers
    // libsndfile wants. They reach the object through the `self` pointer given to sf_open_virtual.
    SF_VIRTUAL_IO calls{};
    calls.get_filelen = [](void* self) { return Of(self)->Length(); };
    calls.seek = [](sf_count_t offset, int whence, void* self) {
      return Of(self)->Kept(::lseek(Of(self)->descriptor_, offset, whence));
    };
    calls.read = [](void* bytes, sf_count_t count, void* self) {
      return Of(self)->Read(bytes, count);
    };
    calls.write = [](const void* bytes, sf_count_t count, void* self) {
      return Of(self)->Write(bytes, count);
    };
    calls.tell = [](void* self) {
      return Of(self)->Kept(::lseek(Of(self)->descriptor_, 0, SEEK_CUR));
    };
    return calls;
  }

  // The first failure's errno, 0 when none.
  int Failure() const { return failure_; }

 private:
  static CheckedDescriptor* Of(void* self) { return static_cast<CheckedDescriptor*>(self); }

  // Passes a system call's result through and notes errno if it is negative. Wrap the call
  // directly, before anything else can change errno. Later failures do not overwrite the first,
  // which is the likelier cause.
  template <typename Number>
  Number Kept(Number result) {
    if (result < 0 && failure_ == 0)
      failure_ = errno;
    return result;
  }

  sf_count_t Length() {
    struct stat status {};
    return Kept(::fstat(descriptor_, &status)) < 0 ? -1 : static_cast<sf_count_t>(status.st_size);
  }

  sf_count_t Read(void* bytes, sf_count_t count) {
    // The caller gets a count of bytes, so a failed read is reported as 0 bytes and its reason
    // stays in failure_.
    const ssize_t got = Kept(ReadFully(descriptor_, bytes, static_cast<size_t>(count)));
    return got < 0 ? 0 : got;
  }

  sf_count_t Write(const void* bytes, sf_count_t count) {
    const auto* next = static_cast<const uint8_t*>(bytes);
    sf_count_t done = 0;
    // write may take only part of the bytes, so the rest is offered again: of 4096 bytes with 1000
    // taken, the next call starts at offset 1000 and asks for 3096. An interrupted call is
    // repeated before Kept sees it, so EINTR is not recorded as a failure.
    while (done < count) {
      const ssize_t put = ::write(descriptor_, next + done, static_cast<size_t>(count - done));
      if (put < 0 && errno == EINTR)
        continue;
      // A write that takes nothing without an error would loop forever. It ends the loop and is
      // recorded as a full device.
      if (Kept(put) <= 0) {
        if (put == 0 && failure_ == 0)
          failure_ = ENOSPC;
        break;
      }
      done += put;
    }
    return done;
  }

  int descriptor_;
  int failure_ = 0;
};

// A sound file written through libsndfile, either under a hidden name
// renamed onto the target when complete, or straight into a device.
class FileOutput final : public PcmOutput {
 public:
  // Takes over `file` and, when it is not -1, `deviceDescriptor`; both are closed here. The
  // CheckedDescriptor comes in a unique_ptr because libsndfile holds its address, which must stay
  // the same when ownership moves.
  FileOutput(HiddenFile hidden, int deviceDescriptor, std::unique_ptr<CheckedDescriptor> io,
             SNDFILE* file, std::string shownPath, bool floatSamples, int64_t maxDataBytes,
             size_t frameBytes)
      : hidden_(std::move(hidden)),
        deviceDescriptor_(deviceDescriptor),
        io_(std::move(io)),
        file_(file),
        shownPath_(std::move(shownPath)),
        floatSamples_(floatSamples),
        maxDataBytes_(maxDataBytes),
        frameBytes_(frameBytes) {}

  // An unfinished hidden file goes with hidden_.
  ~FileOutput() override {
    // sf_close may still write through io_, so it comes before the descriptor is closed and before
    // the members are destroyed.
    if (file_ != nullptr)
      sf_close(file_);
    if (deviceDescriptor_ >= 0)
      ::close(deviceDescriptor_);
  }

  bool WriteInt16(const int16_t* samples, size_t frames) override {
    return Room(frames) &&
           Check(sf_writef_short(file_, samples, static_cast<sf_count_t>(frames)), frames);
  }

  bool WriteFloat(const float* samples, size_t frames) override {
    return Room(frames) &&
           Check(sf_writef_float(file_, samples, static_cast<sf_count_t>(frames)), frames);
  }

  bool WriteInt32(const int32_t* samples, size_t frames) override {
    return Room(frames) &&
           Check(sf_writef_int(file_, samples, static_cast<sf_count_t>(frames)), frames);
  }

  bool Finish() override {
    // Closing comes first because it flushes the encoder and completes the header. Only after it
    // does io_ know of every failed call. file_ is cleared so that the destructor does not close
    // it again, and no write may follow.
    const int closed = sf_close(file_);
    file_ = nullptr;
    int failure = io_->Failure();
    // The device is closed even after an earlier failure, whose reason is then kept. The exchange
    // to -1 keeps the destructor from closing the same number twice, when it might already belong
    // to another file.
    if (deviceDescriptor_ >= 0 && ::close(std::exchange(deviceDescriptor_, -1)) != 0 &&
        failure == 0) {
      failure = errno;
    }
    // libsndfile's own complaint counts only when no system call failed, since an errno says more.
    // Returning here skips Commit.
    if (failure == 0 && closed != 0)
      return Fail(sf_error_number(closed));
    if (!hidden_.Holds())
      return failure == 0 || Fail(std::strerror(failure));
    return hidden_.Commit(failure, &error_);
  }

  bool WantsFloat() const override { return floatSamples_; }

 private:
  bool Fail(const std::string& reason) {
    error_ = "cannot write " + shownPath_ + ": " + reason;
    return false;
  }

  // A header that counts in 32 bits must not wrap: refuse instead.
  bool Room(size_t frames) {
    // Counts before writing, so the block that would pass the limit is not written at all. The
    // count is not taken back, so later writes are refused too. With 4-byte frames the limit of
    // 4293918720 bytes allows 1073479680 frames, about 6.7 hours at 44100 Hz.
    dataBytes_ += static_cast<int64_t>(frames * frameBytes_);
    if (maxDataBytes_ == 0 || dataBytes_ <= maxDataBytes_)
      return true;
    return Fail("too long for this file type's 32-bit sizes");
  }

  bool Check(sf_count_t written, size_t frames) {
    // Asked first, even when the count looks right: libsndfile can accept all frames although a
    // write beneath it failed.
    if (io_->Failure() != 0)
      return Fail(std::strerror(io_->Failure()));
    if (written == static_cast<sf_count_t>(frames))
      return true;
    return Fail(sf_strerror(file_));
  }

  HiddenFile hidden_;     // holds nothing when a device is written
  int deviceDescriptor_;  // -1 unless a device is written
  std::unique_ptr<CheckedDescriptor> io_;
  SNDFILE* file_;
  std::string shownPath_;
  bool floatSamples_;
  int64_t maxDataBytes_;  // 0: no limit
  size_t frameBytes_;
  int64_t dataBytes_ = 0;
};

// Headerless samples for a pipe, so nothing needs seeking and no length limit applies. Only 16-bit
// samples are taken, which WantsFloat tells the caller beforehand.
class RawOutput final : public PcmOutput {
 public:
  explicit RawOutput(PcmLayout layout) : layout_(layout) {}

  bool WriteInt16(const int16_t* samples, size_t frames) override {
    // `frames` counts one sample for every channel: 512 stereo frames are 1024 samples, or 2048
    // bytes.
    const size_t count = frames * static_cast<size_t>(layout_.channels);
    if constexpr (std::endian::native == std::endian::little) {
      return Put(samples, count * sizeof(int16_t));
    }
    // On other machines the bytes are laid out low byte first. The cast to unsigned keeps the bit
    // pattern: -2 becomes 0xFFFE and goes out as FE FF.
    bytes_.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
      const auto value = static_cast<uint16_t>(samples[i]);
      bytes_[2 * i] = static_cast<uint8_t>(value);
      bytes_[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    return Put(bytes_.data(), bytes_.size());
  }

  bool WriteFloat(const float*, size_t) override {
    error_ = "raw output takes 16-bit samples only";
    return false;
  }
  bool WriteInt32(const int32_t*, size_t) override {
    error_ = "raw output takes 16-bit samples only";
    return false;
  }

  bool Finish() override {
    // fwrite may only have filled stdio's buffer, so a full disk or closed pipe can first show up
    // here.
    if (std::fflush(stdout) == 0)
      return true;
    error_ = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }

  bool WantsFloat() const override { return false; }

 private:
  bool Put(const void* bytes, size_t size) {
    if (std::fwrite(bytes, 1, size, stdout) == size)
      return true;
    error_ = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }

  PcmLayout layout_;
  std::vector<uint8_t> bytes_;
};

// Reads errno when called, so it must come before any other call that could change it.
std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The target as it stands: whether it exists, and what it is.
struct Target {
  bool exists = false;
  struct stat status {};
};

// A missing target is no error: it returns true with `exists` still false. stat follows symbolic
// links, so a link to a device is judged as the device.
bool Inspect(const std::string& path, Target* target, std::string* error) {
  if (::stat(path.c_str(), &target->status) == 0) {
    target->exists = true;
    return true;
  }
  if (errno == ENOENT)
    return true;
  *error = Errno("cannot write " + path);
  return false;
}

}  // namespace

// Rounds up to a depth that files store, then applies the type's ceiling: 20 gives 24, and 32
// gives 24 where mostIntegerBits is 24. The 16-bit result is not capped.
int IntegerBitsFor(int bits, FileType type) {
  if (bits <= 16)
    return 16;
  return std::min(bits <= 24 ? 24 : 32, TraitsOf(type).mostIntegerBits);
}

FileType FileTypeFor(const std::string& path) {
  return FileTypeByExtension(path).value_or(FileType::Wav);
}

// The name decides the type. A device node without an extension, such as /dev/null, is the
// exception and gets WAV.
bool ChooseFileType(const std::string& path, bool floatSamples, FileType* type,
                    std::string* error) {
  const std::optional<FileType> named = FileTypeByExtension(path);
  struct stat status {};
  const bool device =
      ::stat(path.c_str(), &status) == 0 && (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode));
  // An unknown extension is refused even on a device; only a name with no extension at all falls
  // back to WAV.
  if (!named && !(device && fs::path(path).extension().empty())) {
    *error = "cannot write " + path + ": its name tells no sound file type written here (" +
             FileTypeWords() + ")";
    return false;
  }
  *type = named.value_or(FileType::Wav);
  if (floatSamples && !TraitsOf(*type).holdsFloat) {
    *error = "cannot write " + path + ": " + TraitsOf(*type).name +
             " output holds no float samples (--float needs WAV, AIFF or CAF)";
    return false;
  }
  return true;
}

// Makes the checks that need nothing opened or created, so it can run before any decoding.
// OpenFileOutput repeats it, as the target may have changed in between.
bool CheckFileTarget(const std::string& path, const FileOutputOptions& options,
                     std::string* error) {
  FileType type;
  if (!ChooseFileType(path, options.floatSamples, &type, error))
    return false;
  Target target;
  if (!Inspect(path, &target, error))
    return false;
  if (!target.exists)
    return true;
  // Compares device and inode rather than paths, so hard links, symbolic links and other spellings
  // of an input are caught. It comes before the overwrite test, so -f cannot destroy an input.
  for (const FileIdentity& input : options.inputs) {
    if (input.device == target.status.st_dev && input.inode == target.status.st_ino) {
      *error = "cannot write " + path + ": it is an input of this run";
      return false;
    }
  }
  if (S_ISFIFO(target.status.st_mode) || S_ISSOCK(target.status.st_mode)) {
    *error = "cannot write " + path + ": a " + TraitsOf(type).name +
             " file cannot go into a pipe (-o - writes raw PCM)";
    return false;
  }
  // Only a regular file needs permission to be replaced; a character or block device passes.
  if (S_ISREG(target.status.st_mode) && !options.overwrite) {
    *error = "cannot write " + path + ": the file exists (-f replaces it)";
    return false;
  }
  if (S_ISDIR(target.status.st_mode)) {
    *error = "cannot write " + path + ": it is a folder";
    return false;
  }
  return true;
}

std::unique_ptr<PcmOutput> OpenFileOutput(const std::string& path, PcmLayout layout,
                                          const FileOutputOptions& options, std::string* error) {
  if (!CheckFileTarget(path, options, error))
    return nullptr;
  Target target;
  if (!Inspect(path, &target, error))
    return nullptr;
  FileType type;
  if (!ChooseFileType(path, options.floatSamples, &type, error))
    return nullptr;
  // Bits are rounded up to whole bytes after clamping: 8 gives 2 bytes, 20 gives 3 and 32 gives 4.
  const int sampleBytes =
      options.floatSamples ? 4 : (std::clamp(options.bitsPerSample, 16, 32) + 7) / 8;
  const size_t frameBytes = static_cast<size_t>(layout.channels) * static_cast<size_t>(sampleBytes);
  const double expectedBytes =
      static_cast<double>(options.expectedFrames) * static_cast<double>(frameBytes);
  // An unknown length counts as large, since a 32-bit header could not be enlarged later. With
  // 4-byte frames and the margin, anything above 858783744 expected frames is large too.
  const bool large = options.expectedFrames <= 0 ||
                     expectedBytes * kEstimateMargin > static_cast<double>(kMaxClassicDataBytes);

  HiddenFile hidden;
  int deviceDescriptor = -1;
  if (target.exists && !S_ISREG(target.status.st_mode)) {
    // A device is written in place: replacing it would replace the node.
    deviceDescriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (deviceDescriptor < 0) {
      *error = Errno("cannot write " + path);
      return nullptr;
    }
    // Tried before libsndfile starts, so a device that cannot seek is refused with a clear reason.
    if (::lseek(deviceDescriptor, 0, SEEK_CUR) < 0) {
      ::close(deviceDescriptor);
      *error = "cannot write " + path + ": it cannot seek, and the file's header comes last";
      return nullptr;
    }
  } else if (!HiddenFile::CreateBeside(path, &hidden, error)) {
    // Beside the target, so the final rename is atomic and a failed run
    // leaves nothing that looks done.
    return nullptr;
  }
  SF_INFO info{};
  info.channels = layout.channels;
  info.samplerate = layout.sampleRate;
  // Only WAV has a larger variant to switch to here. Other types with 32-bit sizes rely on the
  // limit set below.
  const bool rf64 = type == FileType::Wav && large;
  info.format =
      SndfileFormat(type, options.floatSamples, options.bitsPerSample, rf64, layout.channels);
  auto io = std::make_unique<CheckedDescriptor>(deviceDescriptor >= 0 ? deviceDescriptor
                                                                      : hidden.Descriptor());
  SF_VIRTUAL_IO calls = CheckedDescriptor::Calls();
  SNDFILE* file = sf_open_virtual(&calls, SFM_WRITE, &info, io.get());
  // No FileOutput owns the device descriptor yet, so it is closed by hand. A hidden file is still
  // held by `hidden`.
  if (file == nullptr) {
    *error = "cannot write " + path + ": " +
             (io->Failure() != 0 ? std::strerror(io->Failure()) : sf_strerror(nullptr));
    if (deviceDescriptor >= 0)
      ::close(deviceDescriptor);
    return nullptr;
  }
  if (rf64) {
    // Stays a plain WAV file when it ends up small enough for one.
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  // Tags and the speaker map are set before the first sample, while the header can still take
  // them.
  WriteTags(file, options.tags);
  const bool limited = TraitsOf(type).sizesIn32Bits && !rf64;
  // From here `output` owns the file, the descriptor and the hidden file, so an early return
  // closes them. The raw `file` pointer stays usable while `output` lives.
  auto output = std::make_unique<FileOutput>(std::move(hidden), deviceDescriptor, std::move(io),
                                             file, path, options.floatSamples,
                                             limited ? kMaxClassicDataBytes : 0, frameBytes);
  if (type == FileType::Wav && !SetSpeakers(file, layout.channels)) {
    // The output, unfinished, takes its hidden file with it.
    *error = "cannot write " + path + ": " + sf_strerror(file);
    return nullptr;
  }
  return output;
}

std::unique_ptr<PcmOutput> OpenRawOutput(PcmLayout layout) {
  return std::make_unique<RawOutput>(layout);
}

}  // namespace corvana::player
