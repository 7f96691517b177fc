#pragma once
// The room left on the calling thread's stack. Translation recurses along
// the nesting of a statement (subqueries, FROM subqueries, compound arms);
// the phases that do check the room on the way down, so that a statement
// nested deeper than the thread's stack allows fails with an error instead
// of overflowing the stack.

#include "quern_core/error.hpp"

namespace quern_core {

// Fails with "statement too deeply nested" when less than a reserve (a
// quarter of the stack, at most 1 MiB) is left between the caller's frame
// and the end of this thread's stack.
QuernResult<void> check_stack_room();

}  // namespace quern_core
