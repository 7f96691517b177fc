#pragma once
// The printf() SQL function.
//
// The first argument is the format; each conversion consumes the next
// argument. Known conversions: %% %d %i %x %X %o %f %e %E %c %s, with no
// flags, widths or precisions. A missing or non-text format gives NULL;
// arguments left over are ignored.

#include <span>

#include "quern_core/error.hpp"
#include "quern_core/types.hpp"

namespace quern_core::vdbe {

// Formats the arguments held in `args` (each register must hold a value).
// Errors: InvalidArgument "incomplete format specifier" (a lone '%' at the
// end), InvalidArgument "not enough arguments", InvalidFormatter "this
// formatter is not supported" (any other character after '%').
QuernResult<Value> exec_printf(std::span<const Register> args);

}  // namespace quern_core::vdbe
