// The host's growable byte buffer.
//
// Invariant kept by every operation: all storage from Filled to the end of the
// allocation (Capacity + BufferPaddingBytes) is zero. A decoder that reads past
// the last valid byte therefore reads zeros, never memory outside the buffer.
#include <corvana/codec.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

size_t AllocationBytes(int32_t capacity) {
  return static_cast<size_t>(capacity) + BufferPaddingBytes;
}

// The smallest capacity of at least `neededBytes`, reached from `capacity` in
// whole steps; 0 when it would not fit a 32-bit size.
int32_t GrownCapacity(int32_t capacity, int64_t neededBytes, int32_t growStepBytes) {
  const int64_t step = growStepBytes > 0 ? growStepBytes : 1;
  const int64_t steps = (neededBytes - capacity + step - 1) / step;
  const int64_t grown = capacity + steps * step;
  const int64_t largest = INT32_MAX - int64_t{BufferPaddingBytes};
  if (grown <= largest)
    return static_cast<int32_t>(grown);
  return neededBytes <= largest ? static_cast<int32_t>(largest) : 0;
}

}  // namespace

extern "C" {

void BufferClear(Buffer* buffer) {
  std::free(buffer->Bytes);
  *buffer = Buffer{};
}

void BufferPack(Buffer* buffer, int32_t keepBeforeCursor) {
  if (buffer->Bytes == nullptr)
    return;
  const int32_t cursor = buffer->Cursor < buffer->Filled ? buffer->Cursor : buffer->Filled;
  const int32_t keep =
      keepBeforeCursor < 0 ? 0 : (keepBeforeCursor < cursor ? keepBeforeCursor : cursor);
  const int32_t dropped = cursor - keep;
  if (dropped <= 0)
    return;
  const int32_t kept = buffer->Filled - dropped;
  std::memmove(buffer->Bytes, buffer->Bytes + dropped, static_cast<size_t>(kept));
  std::memset(buffer->Bytes + kept, 0, static_cast<size_t>(dropped));
  buffer->Filled = kept;
  buffer->Cursor = cursor - dropped;
}

Result BufferWrite(Buffer* buffer, const void* data, int32_t length, int32_t growStepBytes) {
  if (length < 0 || (length > 0 && data == nullptr))
    return ResultInvalidData;
  if (length == 0)
    return ResultOk;
  const int64_t neededBytes = int64_t{buffer->Filled} + length;
  if (buffer->Bytes == nullptr || neededBytes > buffer->Capacity) {
    const int32_t capacity = GrownCapacity(buffer->Capacity, neededBytes, growStepBytes);
    if (capacity == 0)
      return ResultOutOfMemory;
    auto* bytes = static_cast<uint8_t*>(std::realloc(buffer->Bytes, AllocationBytes(capacity)));
    if (bytes == nullptr)
      return ResultOutOfMemory;
    const size_t zeroFrom = buffer->Bytes == nullptr ? 0 : AllocationBytes(buffer->Capacity);
    std::memset(bytes + zeroFrom, 0, AllocationBytes(capacity) - zeroFrom);
    buffer->Bytes = bytes;
    buffer->Capacity = capacity;
  }
  std::memcpy(buffer->Bytes + buffer->Filled, data, static_cast<size_t>(length));
  buffer->Filled += length;
  return ResultOk;
}

}  // extern "C"
