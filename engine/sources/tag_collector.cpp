#include "sources/tag_collector.h"

#include <corvana/text.h>

#include <algorithm>

namespace corvana::player {
namespace {

constexpr size_t kUnitsLeftAtACut = 2;

}  // namespace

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
  const size_t capacity = data == nullptr ? 0 : sizeBytes / sizeof(char16_t);
  // The text ends at its first zero unit, or with the bytes handed over.
  const char16_t* end = std::find(text, text + capacity, u'\0');
  // The reader keeps a unit for the zero, and cuts before a character that
  // takes two units when only one is left.
  const auto length = static_cast<size_t>(end - text);
  if (capacity > 0 && length + kUnitsLeftAtACut >= capacity)
    ++self->shortened_;
  self->kept_.push_back(host::Utf16ToUtf8(std::u16string_view(text, end)));
  return ResultOk;
}

}  // namespace corvana::player
