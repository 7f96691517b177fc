#include "quern_core/translate/optimizer.hpp"

namespace quern_core {

QuernResult<void> optimize_plan(Plan& /*plan*/, const Schema& /*schema*/) { return {}; }

}  // namespace quern_core
