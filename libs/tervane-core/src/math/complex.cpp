/*
 * Prints the two fields of a complex number, each in its shortest decimal form.
 */
#include "tervane_core/math/complex.hpp"

#include "support/numeric.hpp"

namespace tervane_core {

std::string Complex::debug() const {
  std::string out = "Complex { r: ";
  support::append_f64_shortest(out, r);
  out += ", i: ";
  support::append_f64_shortest(out, i);
  out += " }";
  return out;
}

}  // namespace tervane_core
