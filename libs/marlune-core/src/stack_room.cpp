#include "quern_core/stack_room.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace quern_core {
namespace {

struct StackBounds {
  std::uintptr_t low = 0;  // the end the stack grows towards
  std::size_t size = 0;
  // A frame below this address has less than the reserve left: a quarter
  // of the stack, at most 1 MiB.
  std::uintptr_t floor = 0;
};

// The frame of this call; not inlined, so that it lies below the caller's.
// The frame address, not a local's: with AddressSanitizer locals may live on
// a heap-allocated fake stack, far from the thread's stack.
[[gnu::noinline]] std::uintptr_t frame_address() noexcept {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

StackBounds find_bounds() noexcept {
  StackBounds b;
#if defined(__APPLE__)
  const pthread_t self = pthread_self();
  b.size = pthread_get_stacksize_np(self);
  b.low = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(self)) - b.size;
#elif defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      b.low = reinterpret_cast<std::uintptr_t>(addr);
      b.size = size;
    }
    pthread_attr_destroy(&attr);
  }
#endif
  if (b.size == 0) {
    // Unknown: assume a small stack below the first frame seen.
    b.size = std::size_t{1} << 20;
    b.low = frame_address() - b.size;
  }
  b.floor = b.low + std::min<std::size_t>(b.size / 4, std::size_t{1} << 20);
  return b;
}

const StackBounds& bounds() noexcept {
  thread_local const StackBounds b = find_bounds();
  return b;
}

}  // namespace

// Called at every nesting level of a statement's translation: one read of
// the thread's bounds and one comparison.
QuernResult<void> check_stack_room() {
  const StackBounds& b = bounds();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // A frame outside the known bounds (an alternate stack, say) gives no
  // reading: assume room rather than refuse a statement.
  if (here > b.low && here < b.floor) return fail(QuernError::parse("statement too deeply nested"));
  return {};
}

}  // namespace quern_core
