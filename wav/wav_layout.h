// How a WAV (RIFF or RF64 WAVE) or AIFF/AIFC file lays out its samples, read
// from the chunks before the sample data.
#pragma once

#include <corvana/format.h>

#include <cstdint>

namespace corvana::wav {

enum class Container { Wave, Aiff };

enum class SampleCoding : int32_t { Integer, Float };

struct Layout {
  SampleCoding coding = SampleCoding::Integer;
  int32_t bigEndian = 0;      // samples stored most significant byte first
  int32_t unsignedBytes = 0;  // 8-bit WAV samples are offset by 128
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t sampleBytes = 0;   // one sample of one channel as stored: 1 to 4, or 8 (double)
  int32_t storedBits = 0;    // significant bits of a sample, the rest zero below them
  uint32_t channelMask = 0;  // WAVE speaker bits of an extensible header; 0 when none
  int64_t dataBytes = -1;    // bytes of sample data the file states; -1 to the input's end
  int64_t dataStart = 0;     // input offset of the first sample
};

enum class LayoutStatus { Ok, NotSupported, Invalid, ReadFailed };

// Reads the chunks from the input's start up to the first sample, leaving the
// reader there. `input` may be a stream: chunks are passed by reading them.
LayoutStatus ReadLayout(InputReader& input, Container container, Layout* layout);

}  // namespace corvana::wav
