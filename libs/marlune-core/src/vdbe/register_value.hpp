#pragma once
// The value a register holds, for function bodies that read argument
// registers. An aggregate state or record where a value belongs is a fault
// of the generated program.

#include "quern_core/error.hpp"
#include "quern_core/types.hpp"

namespace quern_core::vdbe {

inline const Value& register_value(const Register& r) {
  if (const Value* v = std::get_if<Value>(&r.content)) return *v;
  throw InternalFault("register does not hold a value");
}

}  // namespace quern_core::vdbe
