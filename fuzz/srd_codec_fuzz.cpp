// The AC-3 codec node as the host drives it, on arbitrary bytes: the input is
// a small script, then the stream. The script's steps repeat until the stream
// is used up; each feeds a packet of the size it gives, or resyncs, or
// changes the input format in between. Every block is drained.
//
// Input: [step count n (0..16)] [n step bytes] [stream bytes...]
// Step byte: the low 2 bits choose what comes before the step's packet: 1
// stamps the packet with a time, 2 resyncs, 3 tells the codec a new input
// format (with an odd byte >> 2, a non-audio one: the codec drops everything,
// and the next such step makes the input audio again). The packet that
// follows is (byte >> 2) * 64 + 1 bytes of the stream. No steps: 1-byte packets.
#include <corvana/codec_host.h>
#include <corvana/host.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_host.h"
#include "fuzz_input.h"

namespace {

using namespace corvana;

class DiscardingConsumer : public host::CodecConsumer {
 public:
  Result FormatChanged(int32_t, const PacketFormat& format) override {
    // A published format is always stereo at a rate the stream may use.
    if (format.ChannelCount != 2 || format.SampleRate <= 0)
      std::abort();
    return ResultOk;
  }
  Result Receive(const PacketFormat&, const Packet& block) override {
    // Touch every sample, so a block pointing at freed memory shows.
    const auto* left = static_cast<const volatile int32_t*>(block.Planes[0]);
    const auto* right = static_cast<const volatile int32_t*>(block.Planes[1]);
    for (int32_t i = 0; i < block.PlaneSize / 4; ++i)
      sum_ += left[i] ^ right[i];
    return ResultOk;
  }

 private:
  int64_t sum_ = 0;
};

PacketFormat Audio(bool audio) {
  PacketFormat format{};
  format.Kind = audio ? KindAudio : 0;
  return format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto plugin = fuzz::LoadPluginOrAbort("srd.plg");
  (void)plugin;

  fuzz::FuzzInput input(data, size);
  const size_t stepCount = input.Take<uint8_t>() % 17;
  const auto steps = input.TakeBytes(stepCount);
  auto driver = host::CodecDriver::Create(ClassIdLsbFirst("A52_"));
  if (driver == nullptr)
    std::abort();
  DiscardingConsumer consumer;
  driver->Connect(&consumer);
  driver->SetInputFormat(Audio(true));
  bool audio = true;
  Tick time = 0;
  for (size_t step = 0; !input.Empty(); ++step) {
    const uint8_t code = steps.empty() ? 0 : steps[step % steps.size()];
    switch (code & 3) {
      case 1:
        time += 512;
        break;
      case 2:
        driver->Resync();
        break;
      case 3:
        audio = !audio || (code >> 2) % 2 == 0;
        driver->SetInputFormat(Audio(audio));
        break;
    }
    driver->Feed(input.TakeBytes((code >> 2) * 64u + 1), (code & 3) == 1 ? time : TickNone);
  }
  driver->Drain();
  return 0;
}
