#pragma once
// The Python class CRS and the resolution of CRS arguments.

#include <Python.h>
#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "tervane/crs.hpp"

namespace tervane_py {

struct PyCrs {
  tervane::crs::Crs crs;
  // The code of the registry CRS this CRS was made as (CRS("EPSG:n"),
  // from_epsg, a copy of such a CRS): the CRS is that code's.
  std::optional<std::uint32_t> registry_code = std::nullopt;
  // The registry's candidates for the CRS, found at the first question
  // (the CRS never changes); read and written with the interpreter lock.
  mutable std::optional<std::vector<tervane_crs::IdentifyCandidate>> identified = std::nullopt;
  // The CRS as its roads make it (tervane::crs::road_form), found at the
  // first comparison; read and written with the interpreter lock.
  mutable std::optional<tervane::crs::RoadForm> road_form = std::nullopt;
};

void register_crs(nanobind::module_& m);

// A CRS from any supported argument (a CRS, an EPSG integer, a text), which
// is parameter `param` of `sig`; on failure tervane.CRSError (or the error of
// the caller's own __index__) is set and nothing is returned.
// `registry_code`, when given, receives the code of a CRS made as a
// registry CRS (an EPSG code, or a CRS object made so).
std::optional<tervane_crs::Crs> resolve_crs(PyObject* arg, const Signature& sig, int param,
                                            std::optional<std::uint32_t>* registry_code = nullptr);

// The short text by which a CRS describes itself: "EPSG:n", its name, its
// PROJ string, or "unknown".
std::string describe_crs(const tervane::crs::Crs& crs);

// A new Python CRS holding the value.
nanobind::object make_crs(tervane_crs::Crs value, std::optional<std::uint32_t> registry_code = std::nullopt);

}  // namespace tervane_py
