// MP3 decoding straight through libmpg123: the plainest loop that delivers
// what the reader does, 16-bit samples at the stream's own rate and channels
// without the encoder's delay and padding, read from memory.
#include <mpg123.h>

#include <algorithm>
#include <cstring>

#include "decoding.h"

namespace corvana::bench {
namespace {

// The handle libmpg123 passes back to its two reader callbacks. The bytes are borrowed, and
// position stays between 0 and their size, so the subtraction in Read cannot wrap.
struct MemoryInput {
  std::span<const uint8_t> bytes;
  size_t position = 0;

  static mpg123_ssize_t Read(void* handle, void* destination, size_t count) {
    auto& input = *static_cast<MemoryInput*>(handle);
    const size_t taken = std::min(count, input.bytes.size() - input.position);
    std::memcpy(destination, input.bytes.data() + input.position, taken);
    input.position += taken;
    return static_cast<mpg123_ssize_t>(taken);
  }

  static off_t Seek(void* handle, off_t offset, int whence) {
    auto& input = *static_cast<MemoryInput*>(handle);
    const auto size = static_cast<off_t>(input.bytes.size());
    const off_t target = whence == SEEK_SET   ? offset
                         : whence == SEEK_CUR ? static_cast<off_t>(input.position) + offset
                                              : size + offset;
    // A target equal to the size is allowed: it is the end of the input, where the next Read
    // returns 0.
    if (target < 0 || target > size)
      return -1;
    input.position = static_cast<size_t>(target);
    return target;
  }
};

}  // namespace

Decoded DecodeMp3Directly(std::span<const uint8_t> stream, std::vector<uint8_t>* output) {
  int error = MPG123_OK;
  mpg123_handle* decoder = mpg123_new(nullptr, &error);
  if (decoder == nullptr)
    return Decoded::Failed("cannot make an MP3 decoder");
  MemoryInput input{stream};
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  // The gapless flag makes the library trim the encoder's delay and padding, which the samples
  // must lack to match the node's.
  mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  // Clears the accepted formats first, so that the loop below leaves signed 16-bit as the only
  // encoding, at each rate the library supports, in mono or stereo.
  mpg123_format_none(decoder);
  for (size_t i = 0; i < rateCount; ++i)
    mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  // The callbacks must be in place before the handle is opened. No cleanup function is needed,
  // because the input is a local object.
  mpg123_replace_reader_handle(decoder, MemoryInput::Read, MemoryInput::Seek, nullptr);
  Decoded decoded;
  int status = mpg123_open_handle(decoder, &input);
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  // Fetched before the loop because the frame count divides by the channels.
  if (status == MPG123_OK)
    status = mpg123_getformat(decoder, &rate, &channels, &encoding);
  while (status == MPG123_OK || status == MPG123_NEW_FORMAT) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    status = mpg123_decode_frame(decoder, &frame, &audio, &bytes);
    if (status == MPG123_OK && channels > 0) {
      KeepBytes(output, audio, bytes);
      // Bytes to samples per channel: 4608 bytes are 2304 values, or 1152 frames in stereo.
      decoded.frames += static_cast<int64_t>(bytes / sizeof(int16_t)) / channels;
    }
  }
  mpg123_delete(decoder);
  decoded.sampleRate = static_cast<int32_t>(rate);
  // Only the library's end-of-stream status counts as success; a failed open skips the loop and
  // ends up here too.
  decoded.ok = status == MPG123_DONE;
  if (!decoded.ok)
    decoded.error = "libmpg123 stopped decoding";
  return decoded;
}

}  // namespace corvana::bench
