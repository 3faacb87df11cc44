// Takes typed values off the front of a fuzz input, giving zeros once it is
// used up, so that every input, however short, is a valid run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace corvana::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(data, size) {}

  template <typename T>
  T Take() {
    T value{};
    const size_t count = std::min(sizeof(T), rest_.size());
    std::memcpy(&value, rest_.data(), count);
    rest_ = rest_.subspan(count);
    return value;
  }

  // Up to `count` bytes.
  std::span<const uint8_t> TakeBytes(size_t count) {
    const auto taken = rest_.first(std::min(count, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }

  std::span<const uint8_t> Rest() const { return rest_; }
  bool Empty() const { return rest_.empty(); }

 private:
  std::span<const uint8_t> rest_;
};

}  // namespace corvana::fuzz
