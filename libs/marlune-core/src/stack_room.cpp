#include "quern_core/stack_room.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace quern_core {
namespace {

// AddressSanitizer makes frames several times larger (redzones around the
// locals, its own slots), so a sanitized build needs that much more stack
// for the same nesting.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kFrameScale = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kFrameScale = 3;
#else
constexpr std::size_t kFrameScale = 1;
#endif
#else
constexpr std::size_t kFrameScale = 1;
#endif

// What check_stack_room keeps free for the walks that do not check: a copy
// of a subquery nested a thousand deep takes most of it.
constexpr std::size_t kReserve = std::size_t{1} << 20;

struct StackBounds {
  std::uintptr_t low = 0;  // the end the stack grows towards
  std::size_t size = 0;
  bool known = false;  // read from the thread, not assumed
  // A frame below this address has less than the reserve left: half the
  // stack, at most kReserve.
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
  b.known = b.size != 0;
#elif defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      b.low = reinterpret_cast<std::uintptr_t>(addr);
      b.size = size;
      b.known = size != 0;
    }
    pthread_attr_destroy(&attr);
  }
#endif
  if (b.size == 0) {
    // Unknown: assume a small stack below the first frame seen.
    b.size = std::size_t{1} << 20;
    b.low = frame_address() - b.size;
  }
  b.floor = b.low + std::min<std::size_t>(b.size / 2, kReserve);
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

std::optional<std::size_t> stack_room_left() noexcept {
  const StackBounds& b = bounds();
  if (!b.known) return std::nullopt;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here <= b.low || here > b.low + b.size) return std::nullopt;
  return here - b.low;
}

std::size_t stack_needed_for_nesting(std::uint32_t nesting) noexcept {
  // Measured on the deepest kind of nesting, a scalar subquery in a scalar
  // subquery, which plans, optimises and emits a query per level; the base
  // covers a statement without nesting and the reserve of
  // check_stack_room, which must stay free for the walks that do not check.
  constexpr std::size_t kBase = std::size_t{2} << 20;
  constexpr std::size_t kPerLevel = std::size_t{24} << 10;
  return (kBase + kPerLevel * nesting) * kFrameScale;
}

std::size_t stack_needed_for_text(std::size_t length) noexcept {
  constexpr std::size_t kBase = std::size_t{256} << 10;
  constexpr std::size_t kPerLevel = std::size_t{1} << 10;
  constexpr std::size_t kDeepest = 1000;  // the parser's limit
  return (kBase + kPerLevel * std::min(length, kDeepest)) * kFrameScale;
}

namespace detail {

bool run_with_own_stack(std::size_t size, void (*body)(void*), void* arg) noexcept {
#if defined(__linux__) || defined(__APPLE__)
  struct Start {
    void (*body)(void*);
    void* arg;
  } start{body, arg};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const std::size_t page = 1 << 16;
  bool ok = pthread_attr_setstacksize(&attr, (size + page - 1) / page * page) == 0;
  pthread_t thread;
  ok = ok && pthread_create(
                 &thread, &attr,
                 [](void* p) -> void* {
                   auto* s = static_cast<Start*>(p);
                   s->body(s->arg);
                   return nullptr;
                 },
                 &start) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  return pthread_join(thread, nullptr) == 0;
#else
  (void)size;
  (void)body;
  (void)arg;
  return false;
#endif
}

}  // namespace detail

}  // namespace quern_core
