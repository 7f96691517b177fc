#pragma once
// The Python class CRS and the resolution of CRS arguments.

#include <Python.h>
#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "tervane/crs.hpp"

namespace tervane_py {

struct PyCrs {
  tervane::crs::Crs crs;
  // The registry's candidates for the CRS, found at the first question
  // (the CRS never changes); read and written with the interpreter lock.
  mutable std::optional<std::vector<tervane_crs::IdentifyCandidate>> identified = std::nullopt;
};

void register_crs(nanobind::module_& m);

// A CRS from any supported argument (a CRS, an EPSG integer, a text), which
// is parameter `param` of `sig`; on failure tervane.CRSError (or the error of
// the caller's own __index__) is set and nothing is returned.
std::optional<tervane_crs::Crs> resolve_crs(PyObject* arg, const Signature& sig, int param);

// The short text by which a CRS describes itself: "EPSG:n", its name, its
// PROJ string, or "unknown".
std::string describe_crs(const tervane::crs::Crs& crs);

// A new Python CRS holding the value.
nanobind::object make_crs(tervane_crs::Crs value);

}  // namespace tervane_py
