#pragma once
// The optimiser's entry: rewrites a plan in place (access methods, join
// order, consumed terms, dropped sorts) without changing its variant.

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/plan.hpp"

namespace quern_core {

// Not built yet: the plan is left as planning made it, which code
// generation can run as nested full scans.
QuernResult<void> optimize_plan(Plan& plan, const Schema& schema);

}  // namespace quern_core
