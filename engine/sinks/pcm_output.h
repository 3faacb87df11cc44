// Where decoded PCM goes: a sound file (its type by the name's extension,
// see file_types.h; a regular file is written beside its target and renamed into
// place only when complete) or raw 16-bit little-endian PCM on standard
// output.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sinks/file_types.h"

namespace corvana::player {

class PcmOutput {
 public:
  virtual ~PcmOutput() = default;
  // Interleaved frames of the layout's channels. False on a write error,
  // which `Error()` then describes.
  virtual bool WriteInt16(const int16_t* samples, size_t frames) = 0;
  virtual bool WriteFloat(const float* samples, size_t frames) = 0;
  // Samples whose stored bits fill the top of 32, for deeper integer files.
  virtual bool WriteInt32(const int32_t* samples, size_t frames) = 0;
  // Completes the output. Until this succeeds the target holds nothing new;
  // an output destroyed without it leaves no file behind.
  virtual bool Finish() = 0;
  virtual bool WantsFloat() const = 0;
  const std::string& Error() const { return error_; }

 protected:
  std::string error_;
};

struct PcmLayout {
  int channels = 0;
  int sampleRate = 0;
};

// The type a file at `path` is written as, once ChooseFileType took it.
FileType FileTypeFor(const std::string& path);

// The bits of the integer samples that hold every one of `bits` in a file of
// `type`: 16, 24 or 32, as far as the type holds them (FLAC at most 24, by
// libsndfile's encoder; a lossy type keeps no integer depth: 16).
int IntegerBitsFor(int bits, FileType type);

// A file the output must never replace.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

struct FileOutputOptions {
  bool floatSamples = false;         // 32-bit float instead of integers (WAV and AIFF)
  int bitsPerSample = 16;            // of the integers: 16, or up to 32 to keep a deeper source
  bool overwrite = false;            // an existing regular file may be replaced
  int64_t expectedFrames = 0;        // what the output will about hold; 0 when unknown
  std::vector<std::string> tags;     // "NAME=value": those the format holds are written
  std::vector<FileIdentity> inputs;  // never written, even with `overwrite`
};

// The type `path` is written as: by its extension, WAV for a device without
// one (such as /dev/null). False with a one-line reason when the name tells
// no type this player writes, or the type cannot hold float samples and
// `floatSamples` asks for them.
bool ChooseFileType(const std::string& path, bool floatSamples, FileType* type, std::string* error);

// Whether `path` may be written with `options`, checked before anything is
// decoded. False with a one-line reason.
bool CheckFileTarget(const std::string& path, const FileOutputOptions& options, std::string* error);

// The file at `path`. A new or regular file is written under a temporary
// name and renamed into place by Finish; a device that can seek (such as
// /dev/null) is written directly; a pipe is refused (these formats write
// their header last). Null with a one-line reason in `error`.
std::unique_ptr<PcmOutput> OpenFileOutput(const std::string& path, PcmLayout layout,
                                          const FileOutputOptions& options, std::string* error);

// Raw signed 16-bit little-endian interleaved PCM on standard output.
std::unique_ptr<PcmOutput> OpenRawOutput(PcmLayout layout);

}  // namespace corvana::player
