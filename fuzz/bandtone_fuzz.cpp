// The equalizer on arbitrary configurations and blocks: a sequence of calls,
// each with its own configuration record (any frequencies, positions and
// levels), sample rate (0 included), mode, channel count, redesign flag and
// block. The library must stay within the block it is given.
//
// Input: repeated [EqCfg: 88 bytes] [rate: int32] [mode: int8] [channels: int8]
// [frames: uint8] [redesign: uint8] [samples...].
#include <bandtone/bandtone.h>

#include <cstdlib>
#include <vector>

#include "fuzz_input.h"

namespace {

constexpr int kMaxCalls = 8;
constexpr int kGuardSamples = 8;
constexpr int16_t kGuard = 0x5A5A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The timing log goes nowhere: a storage card that is not there.
  static const bool noLog = setenv("CORVANA_STORAGE_CARD", "/nonexistent/corvana-fuzz", 1) == 0;
  (void)noLog;

  corvana::fuzz::FuzzInput input(data, size);
  EqCfg configs[kMaxCalls];
  for (int call = 0; call < kMaxCalls && !input.Empty(); ++call) {
    EqCfg& config = configs[call];
    config = input.Take<EqCfg>();
    const auto rate = input.Take<int32_t>();
    const auto mode = input.Take<int8_t>();
    const auto channels = input.Take<int8_t>();
    const auto frames = input.Take<uint8_t>();
    const auto redesign = input.Take<uint8_t>();
    const int channelCount = channels > 0 ? channels : 1;
    // Guards on both sides of the block show a write outside it.
    std::vector<int16_t> block(frames * channelCount + 2 * kGuardSamples, kGuard);
    for (size_t i = kGuardSamples; i < block.size() - kGuardSamples; ++i) {
      block[i] = input.Take<int16_t>();
    }
    eq_setCfg(&config);
    if (redesign % 4 == 3)
      eq_init(static_cast<float>(rate));
    eq_process(rate, mode % 3, channels, block.data() + kGuardSamples, frames, redesign & 1);
    for (int i = 0; i < kGuardSamples; ++i) {
      if (block[i] != kGuard || block[block.size() - 1 - i] != kGuard)
        std::abort();
    }
  }
  eq_setCfg(nullptr);
  return 0;
}
