/*
 * Implements two sinks for decoded PCM: a WAV file written through libsndfile under a temporary
 * name, and raw samples on standard output. A sink takes interleaved frames in the layout given
 * when it was opened, and is complete only once Finish succeeds. For a WAV, Finish closes the file
 * and then renames it onto the target; destruction without that success removes the temporary.
 * Failed writes and finishes return false and leave the reason in error_.
 */
#include "pcm_output.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace corvana::player {
namespace {

namespace fs = std::filesystem;

class WavOutput final : public PcmOutput {
 public:
  WavOutput(SNDFILE* file, std::string temporaryPath, std::string targetPath, bool floatSamples)
      : file_(file),
        temporaryPath_(std::move(temporaryPath)),
        targetPath_(std::move(targetPath)),
        floatSamples_(floatSamples) {}

  // Cleans up after a play that stopped early. When Finish itself failed, file_ is already null
  // and only the unlink remains.
  ~WavOutput() override {
    if (file_ != nullptr)
      sf_close(file_);
    if (!finished_)
      ::unlink(temporaryPath_.c_str());
  }

  bool WriteInt16(const int16_t* samples, size_t frames) override {
    return Check(sf_writef_short(file_, samples, static_cast<sf_count_t>(frames)), frames);
  }

  bool WriteFloat(const float* samples, size_t frames) override {
    return Check(sf_writef_float(file_, samples, static_cast<sf_count_t>(frames)), frames);
  }

  bool Finish() override {
    // The close must precede the rename: libsndfile brings the WAV header up to date at close, and
    // a failure here leaves the target untouched.
    const int closed = sf_close(file_);
    // Cleared even after a failed close, so that the destructor does not close the handle a second
    // time.
    file_ = nullptr;
    if (closed != 0) {
      error_ = "cannot write " + targetPath_ + ": " + sf_error_number(closed);
      return false;
    }
    if (std::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
      error_ = "cannot write " + targetPath_ + ": " + std::strerror(errno);
      return false;
    }
    finished_ = true;
    return true;
  }

  bool WantsFloat() const override { return floatSamples_; }

 private:
  // libsndfile returns the number of frames it wrote, so a short write, such as 1000 of 1024,
  // counts as a failure.
  bool Check(sf_count_t written, size_t frames) {
    if (written == static_cast<sf_count_t>(frames))
      return true;
    error_ = "cannot write " + targetPath_ + ": " + sf_strerror(file_);
    return false;
  }

  SNDFILE* file_;
  std::string temporaryPath_;
  std::string targetPath_;
  bool floatSamples_;
  bool finished_ = false;
};

class RawOutput final : public PcmOutput {
 public:
  explicit RawOutput(PcmLayout layout) : layout_(layout) {}

  bool WriteInt16(const int16_t* samples, size_t frames) override {
    const size_t count = frames * static_cast<size_t>(layout_.channels);
    if constexpr (std::endian::native == std::endian::little) {
      return Put(samples, count * sizeof(int16_t));
    }
    // On a big-endian host the bytes are put low byte first: 0x1234 goes out as 0x34, 0x12.
    std::vector<uint8_t> bytes(count * 2);
    for (size_t i = 0; i < count; ++i) {
      const auto value = static_cast<uint16_t>(samples[i]);
      bytes[2 * i] = static_cast<uint8_t>(value);
      bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    return Put(bytes.data(), bytes.size());
  }

  bool WriteFloat(const float*, size_t) override {
    error_ = "raw output takes 16-bit samples only";
    return false;
  }

  bool Finish() override {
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
};

}  // namespace

std::unique_ptr<PcmOutput> OpenWavOutput(const std::string& path, PcmLayout layout,
                                         bool floatSamples, std::string* error) {
  // The file is written under a temporary name in the target's own folder, so
  // the final rename is atomic and a failed run leaves nothing that looks done.
  const fs::path target(path);
  // A bare name has an empty parent path: "song.wav" gives the pattern "./.song.wav.XXXXXX".
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string hiddenName = ".";
  hiddenName += target.filename().string();
  hiddenName += ".XXXXXX";
  std::string pattern = (folder / hiddenName).string();
  // mkstemp fills in the X characters in place, so from here on pattern holds the real temporary
  // name.
  const int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // mkstemp makes the file private; the finished file gets the usual rights.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor, 0666 & ~mask);
  SF_INFO info{};
  info.channels = layout.channels;
  info.samplerate = layout.sampleRate;
  info.format = SF_FORMAT_WAV | (floatSamples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  // SF_TRUE hands the descriptor to libsndfile, so the sf_close in WavOutput closes it as well.
  SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) {
    *error = "cannot write " + path + ": " + sf_strerror(nullptr);
    ::close(descriptor);
    ::unlink(pattern.c_str());
    return nullptr;
  }
  return std::make_unique<WavOutput>(file, pattern, path, floatSamples);
}

std::unique_ptr<PcmOutput> OpenRawOutput(PcmLayout layout) {
  return std::make_unique<RawOutput>(layout);
}

}  // namespace corvana::player
