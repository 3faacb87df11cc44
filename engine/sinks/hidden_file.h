// A file written under a hidden name beside its target and renamed onto it
// only when complete, so that a failed or interrupted run leaves nothing
// that looks done. For outputs other than sound files (the equalizer's
// picture); sound files follow the same rules in pcm_output.
#pragma once

#include <string>

namespace corvana::player {

class HiddenFile {
 public:
  // Refuses, with a one-line reason naming `target`, a target that exists
  // without `overwrite`, or is no regular file (a pipe would hang the
  // writer; a folder or device is not replaced); otherwise creates the
  // hidden file beside the target (a link's target, the link staying), and
  // marks it for removal should a signal end the process.
  static bool Create(const std::string& target, bool overwrite, HiddenFile* file,
                     std::string* error);

  // Creates the hidden file beside `target` (a link's target, the link
  // staying) without looking at what the target is: for a caller that
  // checked it by rules of its own.
  static bool CreateBeside(const std::string& target, HiddenFile* file, std::string* error);

  HiddenFile() = default;
  ~HiddenFile();  // removes the hidden file unless committed
  HiddenFile(HiddenFile&& other) noexcept;
  HiddenFile& operator=(HiddenFile&& other) noexcept;
  HiddenFile(const HiddenFile&) = delete;
  HiddenFile& operator=(const HiddenFile&) = delete;

  int Descriptor() const { return descriptor_; }
  // Whether a hidden file waits for Commit.
  bool Holds() const { return !temporaryPath_.empty(); }

  // Closes the file and renames it onto the target. False with a one-line
  // reason (`failure`, an errno from writing, when not 0), the hidden file
  // removed.
  bool Commit(int failure, std::string* error);

 private:
  void Discard();

  std::string target_;  // where the file goes, links followed
  std::string shown_;   // the target as given, for messages
  std::string temporaryPath_;
  int descriptor_ = -1;
  int tempSlot_ = -1;
};

}  // namespace corvana::player
