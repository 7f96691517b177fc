#pragma once
// The room left on the calling thread's stack. Translation recurses along
// the nesting of a statement (subqueries, FROM subqueries, compound arms,
// expressions); the phases that do check the room on the way down, so that
// a statement nested deeper than the stack allows fails with an error
// instead of overflowing the stack. A statement is compiled on a stack that
// has room for its nesting (`with_stack_room`), so that what one thread
// compiles every thread compiles, whatever the size of its own stack.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "quern_core/error.hpp"

namespace quern_core {

// Fails with "statement too deeply nested" when less than a reserve (half
// the stack, at most 1 MiB) is left between the caller's frame
// and the end of this thread's stack.
QuernResult<void> check_stack_room();

// The bytes of stack left below the caller's frame on this thread, the
// reserve of check_stack_room included; nothing when the bounds of this
// thread's stack are unknown.
std::optional<std::size_t> stack_room_left() noexcept;

// The stack that translating a statement of the given nesting depth (as the
// parser measures it) needs, the reserve of check_stack_room included.
std::size_t stack_needed_for_nesting(std::uint32_t nesting) noexcept;

// The stack that parsing a text of `length` bytes needs: the parser keeps
// its own stack, but the tree it builds (or drops, on an error) is released
// by recursion along its nesting, which cannot be deeper than the text is
// long.
std::size_t stack_needed_for_text(std::size_t length) noexcept;

namespace detail {
// Runs `body(arg)` on a thread of its own whose stack is `size` bytes and
// waits for it. False, without running it, when no such thread can be had.
bool run_with_own_stack(std::size_t size, void (*body)(void*), void* arg) noexcept;
}  // namespace detail

// Runs `fn` where at least `need` bytes of stack are left: in place when
// this thread has them (or when its bounds are unknown), otherwise on a
// thread with a stack of that size, which the caller waits for. An
// exception of `fn` reaches the caller either way.
template <class F>
std::invoke_result_t<F&> with_stack_room(std::size_t need, F&& fn) {
  using R = std::invoke_result_t<F&>;
  const std::optional<std::size_t> left = stack_room_left();
  if (!left || *left >= need) return fn();
  struct Call {
    F& fn;
    std::optional<R> result;
    std::exception_ptr error;
  } call{fn, std::nullopt, nullptr};
  const bool ran = detail::run_with_own_stack(
      need,
      [](void* p) {
        auto& c = *static_cast<Call*>(p);
        try {
          c.result.emplace(c.fn());
        } catch (...) {
          c.error = std::current_exception();
        }
      },
      &call);
  // Without a thread the checks on the way down still stop the statement
  // before the stack ends.
  if (!ran) return fn();
  if (call.error) std::rethrow_exception(call.error);
  return std::move(*call.result);
}

}  // namespace quern_core
