// Packet format helpers shared by codecs and format readers.
#include <corvana/packet.h>

#include <cstring>

extern "C" {

// Clears packet formats and fills in block size and byte rate where they are still 0. Bits round
// up to whole bytes: 20-bit stereo gives 3 per sample and 6 per block, or 3 when planar.
void PacketFormatClear(PacketFormat* format) {
  std::memset(format, 0, sizeof *format);
}

void PacketFormatDefault(PacketFormat* format) {
  if (format->Kind != KindAudio || format->SampleBits <= 0)
    return;
  const int32_t bytesPerSample = (format->SampleBits + 7) / 8;
  const int32_t channelsPerBlock = (format->PcmFlags & PcmPlanar) ? 1 : format->ChannelCount;
  if (format->BlockAlign == 0)
    format->BlockAlign = bytesPerSample * channelsPerBlock;
  if (format->BytesPerSecond == 0 && format->Encoding == EncodingPcm) {
    // Computed in 64 bits so that a rate above INT32_MAX can be capped.
    const int64_t rate = int64_t{format->SampleRate} * format->ChannelCount * bytesPerSample;
    format->BytesPerSecond = rate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rate);
  }
}

}  // extern "C"
