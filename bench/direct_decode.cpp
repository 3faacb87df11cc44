// The player's counterpart as a whole program: reads an .ac3 or .flac file
// and decodes it with liba52 or libFLAC called directly, writing interleaved
// little-endian 16-bit PCM to standard output as `corvana-play -q -o -` does,
// with the same conversions. Timing the two programs side by side compares
// everything the player adds, start-up and reads included.
//
// Usage: direct_decode FILE.ac3|FILE.flac
#include <corvana/codec.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "decoding.h"

namespace corvana::bench {
namespace {

constexpr int kAc3BlockSamples = 256;
constexpr int kAc3Channels = 2;
constexpr int kQ30FractionBits = 30;
constexpr int kOutputBits = 16;

// Q30 to 16 bits, rounded to nearest and clamped, as the player's AC-3 source.
int16_t Q30ToInt16(int32_t sample) {
  constexpr int kShift = kQ30FractionBits - (kOutputBits - 1);
  const int64_t rounded = (int64_t{sample} + (int64_t{1} << (kShift - 1))) >> kShift;
  return static_cast<int16_t>(std::clamp<int64_t>(rounded, INT16_MIN, INT16_MAX));
}

// Writes samples to standard output as little-endian bytes, through stdio's
// buffer as the player does.
class PcmWriter {
 public:
  void Write(const int16_t* samples, size_t count) {
    bytes_.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
      const auto value = static_cast<uint16_t>(samples[i]);
      bytes_[2 * i] = static_cast<uint8_t>(value);
      bytes_[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    failed_ = failed_ || std::fwrite(bytes_.data(), 1, bytes_.size(), stdout) != bytes_.size();
  }

  bool Finish() { return std::fflush(stdout) == 0 && !failed_; }

 private:
  std::vector<uint8_t> bytes_;
  bool failed_ = false;
};

// A file's bytes mapped into memory, followed by zero padding as in the host's
// buffers, for decoders that read a little past the last frame. Mapped with
// its pages filled at once rather than read into a buffer, which would cost a
// fault per page for storage the player, reading in pieces, never needs.
class MappedInput {
 public:
  ~MappedInput() {
    if (base_ != MAP_FAILED)
      ::munmap(base_, mappedBytes_);
  }

  bool Open(const std::string& path, std::string* error) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
      *error = std::string("cannot open it: ") + std::strerror(errno);
      if (descriptor >= 0)
        ::close(descriptor);
      return false;
    }
    size_ = static_cast<size_t>(status.st_size);
    mappedBytes_ = size_ + BufferPaddingBytes;
    // Zeroed pages for the whole span first, then the file over their start:
    // the padding past the file's last page stays zero.
    base_ = ::mmap(nullptr, mappedBytes_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool mapped =
        base_ != MAP_FAILED &&
        (size_ == 0 || ::mmap(base_, size_, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE,
                              descriptor, 0) != MAP_FAILED);
    if (!mapped)
      *error = std::string("cannot map it: ") + std::strerror(errno);
    ::close(descriptor);
    return mapped;
  }

  std::span<const uint8_t> Bytes() const { return {static_cast<const uint8_t*>(base_), size_}; }

 private:
  void* base_ = MAP_FAILED;
  size_t size_ = 0;
  size_t mappedBytes_ = 0;
};

// The AC-3 loop takes the stream whole, mapped.
Decoded DecodeAc3File(const std::string& path, PcmWriter* writer) {
  MappedInput input;
  std::string error;
  if (!input.Open(path, &error))
    return Decoded::Failed(error);
  int16_t pcm[kAc3BlockSamples * kAc3Channels];
  return DecodeAc3DirectlyInto(input.Bytes(), [&](const int32_t* planes) {
    const int32_t* left = planes;
    const int32_t* right = planes + kAc3BlockSamples;
    for (int i = 0; i < kAc3BlockSamples; ++i) {
      pcm[2 * i] = Q30ToInt16(left[i]);
      pcm[2 * i + 1] = Q30ToInt16(right[i]);
    }
    writer->Write(pcm, std::size(pcm));
  });
}

// libFLAC reads the file in pieces as it asks for them.
Decoded DecodeFlacFile(const std::string& path, PcmWriter* writer) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return Decoded::Failed(std::string("cannot open it: ") + std::strerror(errno));
  const ByteSource fromFile = [descriptor](uint8_t* buffer, size_t capacity) -> ptrdiff_t {
    ssize_t got = 0;
    do {
      got = ::read(descriptor, buffer, capacity);
    } while (got < 0 && errno == EINTR);
    return got;
  };
  const Decoded decoded = DecodeFlacDirectlyInto(
      fromFile,
      [writer](std::span<const int16_t> frame) { writer->Write(frame.data(), frame.size()); });
  ::close(descriptor);
  return decoded;
}

int Run(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension != ".ac3" && extension != ".flac") {
    std::fprintf(stderr, "direct_decode: %s is neither an .ac3 nor a .flac file\n", path.c_str());
    return 2;
  }
  PcmWriter writer;
  const Decoded decoded =
      extension == ".ac3" ? DecodeAc3File(path, &writer) : DecodeFlacFile(path, &writer);
  if (!decoded.ok) {
    std::fprintf(stderr, "direct_decode: %s: %s\n", path.c_str(), decoded.error.c_str());
    return 1;
  }
  if (!writer.Finish()) {
    std::fprintf(stderr, "direct_decode: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace corvana::bench

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: direct_decode FILE.ac3|FILE.flac\n");
    return 2;
  }
  return corvana::bench::Run(argv[1]);
}
