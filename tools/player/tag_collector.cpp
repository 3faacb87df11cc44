/*
 * Keeps the first keep_ text values written to its node, as UTF-8, and only counts the later ones;
 * Set finds its collector again through record_.owner.
 */
#include "tag_collector.h"

#include <corvana/text.h>

namespace corvana::player {

TagCollector::TagCollector(size_t keep) : record_{}, keep_(keep) {
  record_.node.Set = Set;
  record_.owner = this;
}

Result TagCollector::Set(Node* node, int32_t, const void* data, uint32_t sizeBytes) {
  TagCollector* self = reinterpret_cast<Record*>(node)->owner;
  if (self->kept_.size() >= self->keep_) {
    ++self->notKept_;
    return ResultOk;
  }
  const auto* text = static_cast<const char16_t*>(data);
  size_t length = 0;
  // Null data gives capacity 0, and an odd trailing byte is dropped: 7 bytes hold 3 units.
  const size_t capacity = data == nullptr ? 0 : sizeBytes / sizeof(char16_t);
  while (length < capacity && text[length] != 0)
    ++length;
  self->kept_.push_back(host::Utf16ToUtf8(std::u16string_view(text, length)));
  return ResultOk;
}

}  // namespace corvana::player
