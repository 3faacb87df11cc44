// The floor for AC-3 decoding: the plainest whole program a user could write
// on liba52, with a sample conversion of its own (shared with nothing in the
// project), so that timing the player beside it shows everything the player,
// its codec node and its conversions add to the library's own work.
//
// It reads the file in pieces, decodes every frame to stereo and writes
// interleaved 16-bit little-endian PCM to standard output, the same bytes as
// `corvana-play -q -o - FILE` for a clean stream: each sample scaled by 2^30,
// rounded to nearest (ties to even) and saturated to 32 bits, then rounded to
// 16 bits (halves upward) and saturated.
//
// Usage: ac3_floor FILE.ac3
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
// liba52's header uses the fixed-width types without including their header.
#include <a52dec/a52.h>
}

namespace {

static_assert(std::endian::native == std::endian::little, "PCM is written as it lies in memory");

constexpr size_t kReadBytes = 64 * 1024;
constexpr size_t kLargestFrameBytes = 3840;
constexpr size_t kPaddingBytes = 64;  // liba52 reads a few bytes past a frame
constexpr size_t kHeaderBytes = 7;
constexpr int kBlocks = 6;
constexpr int kBlockSamples = 256;

#if defined(__SSE2__)
__m128i SixteenBitSteps(__m128 samples) {
  const __m128 scaled = _mm_mul_ps(samples, _mm_set1_ps(0x1p30f));
  // cvtps2dq gives 0x80000000 for what does not fit; the mask flips it for
  // values at or above 2^31.
  const __m128i overflow = _mm_castps_si128(_mm_cmpge_ps(scaled, _mm_set1_ps(0x1p31f)));
  const __m128i q30 = _mm_xor_si128(_mm_cvtps_epi32(scaled), overflow);
  return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(q30, 14), _mm_set1_epi32(1)), 1);
}

void ToPcm(const float* left, const float* right, int16_t* pcm) {
  for (int i = 0; i < kBlockSamples; i += 4) {
    const __m128i l = SixteenBitSteps(_mm_loadu_ps(left + i));
    const __m128i r = SixteenBitSteps(_mm_loadu_ps(right + i));
    const __m128i pairs = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + 2 * i), pairs);
  }
}
#else
int16_t ToSample(float sample) {
  const float scaled = sample * 0x1p30f;
  int64_t q30 = INT32_MIN;  // also for NaN
  if (scaled >= 0x1p31f)
    q30 = INT32_MAX;
  else if (scaled > -0x1p31f)
    q30 = std::lrintf(scaled);
  const int64_t rounded = (q30 + (1 << 14)) >> 15;
  return static_cast<int16_t>(rounded > INT16_MAX   ? INT16_MAX
                              : rounded < INT16_MIN ? INT16_MIN
                                                    : rounded);
}

void ToPcm(const float* left, const float* right, int16_t* pcm) {
  for (int i = 0; i < kBlockSamples; ++i) {
    pcm[2 * i] = ToSample(left[i]);
    pcm[2 * i + 1] = ToSample(right[i]);
  }
}
#endif

int Decode(const char* path) {
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    std::fprintf(stderr, "ac3_floor: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  a52_state_t* decoder = a52_init(0);
  if (decoder == nullptr) {
    std::fprintf(stderr, "ac3_floor: a52_init failed\n");
    ::close(descriptor);
    return 1;
  }
  const float* samples = a52_samples(decoder);
  std::vector<uint8_t> bytes(kReadBytes + kLargestFrameBytes + kPaddingBytes);
  std::vector<int16_t> pcm(size_t{kBlocks} * kBlockSamples * 2);
  size_t begin = 0;
  size_t end = 0;
  bool ended = false;
  bool failed = false;
  for (;;) {
    if (end - begin < kLargestFrameBytes && !ended) {
      std::memmove(bytes.data(), bytes.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      const ssize_t got = ::read(descriptor, bytes.data() + end, kReadBytes);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0) {
        std::fprintf(stderr, "ac3_floor: cannot read %s: %s\n", path, std::strerror(errno));
        failed = true;
        break;
      }
      end += static_cast<size_t>(got);
      ended = got == 0;
      std::memset(bytes.data() + end, 0, kPaddingBytes);
    }
    if (end - begin < kHeaderBytes)
      break;
    uint8_t* frame = bytes.data() + begin;
    int flags = 0;
    int sampleRate = 0;
    int bitRate = 0;
    const auto frameBytes = static_cast<size_t>(a52_syncinfo(frame, &flags, &sampleRate, &bitRate));
    if (frameBytes == 0) {
      ++begin;
      continue;
    }
    if (end - begin < frameBytes) {
      if (ended)
        break;
      continue;
    }
    flags = A52_STEREO;
    float level = 1.0f;
    if (a52_frame(decoder, frame, &flags, &level, 0.0f) != 0) {
      ++begin;
      continue;
    }
    begin += frameBytes;
    int blocks = 0;
    for (; blocks < kBlocks && a52_block(decoder) == 0; ++blocks)
      ToPcm(samples, samples + kBlockSamples, pcm.data() + size_t{2} * kBlockSamples * blocks);
    const size_t count = size_t{2} * kBlockSamples * blocks;
    if (std::fwrite(pcm.data(), sizeof(int16_t), count, stdout) != count) {
      failed = true;
      break;
    }
  }
  a52_free(decoder);
  ::close(descriptor);
  if (std::fflush(stdout) != 0 || failed) {
    if (!failed)
      std::fprintf(stderr, "ac3_floor: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ac3_floor FILE.ac3\n");
    return 2;
  }
  return Decode(argv[1]);
}
