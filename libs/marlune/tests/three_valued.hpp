#pragma once
// SQL's logic of true, false and NULL, for the models the client tests hold
// the engine's answers to.

#include <optional>

namespace quern::three_valued {

using Truth = std::optional<bool>;  // none: NULL

inline Truth and3(Truth a, Truth b) {
  if (a == false || b == false) return false;
  if (!a || !b) return std::nullopt;
  return true;
}
inline Truth or3(Truth a, Truth b) {
  if (a == true || b == true) return true;
  if (!a || !b) return std::nullopt;
  return false;
}
inline Truth not3(Truth a) { return a ? Truth(!*a) : std::nullopt; }

}  // namespace quern::three_valued
