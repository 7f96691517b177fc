/*
 * Words a transform failure: a fixed sentence for an out-of-area coordinate, otherwise the wrapped
 * error's message behind a prefix.
 */
#include "tervane/error.hpp"

namespace tervane {

std::string TransformError::message() const {
  if (kind_ == OutsideAreaOfUse) return "coordinate is outside the area of use";
  return "projection error: " + error_.message();
}

std::ostream& operator<<(std::ostream& os, const TransformError& e) { return os << e.message(); }

}  // namespace tervane
