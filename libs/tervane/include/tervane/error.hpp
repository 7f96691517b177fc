#pragma once
// The error of transforming one point between two CRSs.

#include <ostream>
#include <string>

#include "tervane_core/error.hpp"

namespace tervane {

class TransformError {
 public:
  enum Kind { OutsideAreaOfUse, Projection };

  static TransformError outside_area_of_use() { return TransformError(OutsideAreaOfUse, tervane_core::ProjError::Other); }
  static TransformError projection(tervane_core::ProjError e) { return TransformError(Projection, std::move(e)); }

  Kind kind() const noexcept { return kind_; }
  // The carried error of a Projection failure.
  const tervane_core::ProjError& proj_error() const noexcept { return error_; }

  // "coordinate is outside the area of use" or "projection error: {}".
  std::string message() const;

 private:
  TransformError(Kind kind, tervane_core::ProjError e) : kind_(kind), error_(std::move(e)) {}
  Kind kind_;
  tervane_core::ProjError error_;
};

std::ostream& operator<<(std::ostream& os, const TransformError& e);

}  // namespace tervane
