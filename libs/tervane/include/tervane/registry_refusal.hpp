#pragma once
// What a caller is told when an EPSG code gives no CRS.

#include <cstdint>

#include "tervane_core/error.hpp"

namespace tervane::crs {

// The failure of Crs::from_epsg(code) restated with its cause, as an
// invalid CRS definition: "EPSG:99999 is not a code of the registry",
// "EPSG:6326 is not the code of a CRS in the registry: it is that of the
// datum ...", or, for a CRS the registry holds but the library does not
// build, "EPSG:32600 "<name>" is not supported: " and why (the method of its
// conversion, a component of a compound CRS, or the error of the build).
// Where the registry cannot be read, `error` unchanged.
tervane_core::ProjError registry_refusal(std::uint32_t code, const tervane_core::ProjError& error);

}  // namespace tervane::crs
