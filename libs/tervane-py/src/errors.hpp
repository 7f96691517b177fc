#pragma once
// The module's two exception types and the conversions of native failures.

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

#include "tervane_core/error.hpp"

namespace tervane_py {

// The exception type objects, created once per process on first use.
PyObject* proj_error_type();
PyObject* crs_error_type();

// Raise tervane.ProjError / tervane.CRSError with the failure's display text.
[[noreturn]] void proj_err(const tervane_core::ProjError& e);
[[noreturn]] void proj_err(std::string_view message);
[[noreturn]] void crs_err(const tervane_core::ProjError& e);
[[noreturn]] void crs_err(std::string_view message);

}  // namespace tervane_py
