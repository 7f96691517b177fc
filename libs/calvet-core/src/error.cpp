/*
 * Gives errors two texts: the bare message for streams, and a debug form such as Engine("boom")
 * naming the kind.
 */
#include "calvet_core/error.hpp"

#include "support/debug_text.hpp"

namespace calvet_core {

std::string CalvetError::debug() const {
  std::string out = kind_ == Engine ? "Engine(" : "Other(";
  support::append_debug_quoted(out, message_);
  out += ')';
  return out;
}

std::ostream& operator<<(std::ostream& os, const CalvetError& e) { return os << e.message(); }

}  // namespace calvet_core
