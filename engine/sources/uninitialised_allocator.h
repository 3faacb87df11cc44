// An allocator whose containers leave new elements uninitialised when they
// grow: for a buffer that a read overwrites at once, where zero-filling what
// is about to be overwritten would cost a pass over it for nothing.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace corvana::player {

template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  UninitialisedAllocator() = default;
  template <typename U>
  explicit UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

  // Default-initialisation instead of value-initialisation: nothing for the
  // trivial types this is meant for.
  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* at, Arguments&&... arguments) {
    ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
  }
};

}  // namespace corvana::player
