// An input opened once and checked on its open descriptor, so that what is
// checked is what is read: a regular file, or standard input ("-").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sources/input_kind.h"

namespace corvana::player {

inline constexpr const char* kStandardInputName = "-";

// How messages name an input: "-" is standard input.
std::string InputDisplayName(const std::string& path);

class InputFile {
 public:
  // Opens `path` (never blocking on a FIFO or device), checks the open file
  // and tells its kind from its content. For standard input the bytes read
  // to tell the kind are kept in Head() and are no longer on the descriptor.
  static bool Open(const std::string& path, InputFile* input, std::string* error);

  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Name() const { return name_; }
  InputKind Kind() const { return kind_; }
  int Descriptor() const { return descriptor_; }
  // A regular file read from its start; standard input is read as a stream.
  bool Seekable() const { return seekable_; }
  int64_t SizeBytes() const { return sizeBytes_; }  // -1 when unknown
  // The bytes already taken from a stream's descriptor; empty for files.
  const std::vector<uint8_t>& Head() const { return head_; }
  // Identity of the open file, to keep an output from replacing its input.
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }
  bool HasIdentity() const { return hasIdentity_; }

  // Everything left on the descriptor after Head(), appended to `bytes`.
  bool ReadRest(std::vector<uint8_t>* bytes, std::string* error);

 private:
  std::string name_;
  InputKind kind_ = InputKind::Unknown;
  int descriptor_ = -1;
  bool ownsDescriptor_ = false;
  bool seekable_ = false;
  int64_t sizeBytes_ = -1;
  std::vector<uint8_t> head_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool hasIdentity_ = false;
};

// Reads up to `count` bytes, retrying interrupted reads; fewer only at the
// end. -1 on an error (errno tells).
ssize_t ReadFully(int descriptor, void* bytes, size_t count);

// One read of up to `count` bytes, retrying an interrupted one: what a pipe
// has now, without waiting for more. 0 at the end, -1 on an error.
ssize_t ReadSome(int descriptor, void* bytes, size_t count);

}  // namespace corvana::player
