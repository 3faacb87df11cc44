// A host node that takes the tag texts a reader hands over, as UTF-8, up to
// a bound: a file may hold millions of tags, and only a few are ever shown.
#pragma once

#include <corvana/node.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvana::player {

// The reader hands each tag over in a buffer of this many UTF-16 units, the
// terminating zero among them: a longer tag comes cut to fit.
inline constexpr int kLongestTagCharacters = 255;

class TagCollector {
 public:
  explicit TagCollector(size_t keep);
  TagCollector(const TagCollector&) = delete;
  TagCollector& operator=(const TagCollector&) = delete;

  Node* AsNode() { return &record_.node; }
  // "NAME=value", in the order handed over, at most `keep` of them.
  const std::vector<std::string>& Kept() const { return kept_; }
  int64_t NotKept() const { return notKept_; }
  // Kept texts that fill the reader's whole buffer: the reader cut them
  // there, or (rarely) they were exactly that long.
  int64_t Shortened() const { return shortened_; }

 private:
  struct Record {
    Node node;  // first, so the node's address is the record's
    TagCollector* owner;
  };
  static Result Set(Node* node, int32_t pin, const void* data, uint32_t sizeBytes);

  Record record_;
  size_t keep_;
  std::vector<std::string> kept_;
  int64_t notKept_ = 0;
  int64_t shortened_ = 0;
};

}  // namespace corvana::player
