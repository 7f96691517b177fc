#pragma once
// The ellipsoid of a step, chosen from its parameters.

#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/error.hpp"
#include "tervane_engine/params.hpp"

namespace tervane_engine {

// In order of precedence: a sphere radius R; a base from ellps (or, without
// ellps, from a known datum) whose axis `a` may replace; one shape parameter
// (rf, f, es, e, b, first readable one wins); a sphere option (R_A, R_V,
// R_a, R_g, R_h, R_lat_a, R_lat_g, R_C, first present wins) that turns the
// result into a sphere; GRS80 when nothing is said. Unreadable numbers count
// as absent; every out-of-range value is ProjError::IllegalParameterValue and
// an unknown ellipsoid ProjError::UnknownEllipsoid. The result never carries
// literal_rf.
tervane_core::ProjResult<tervane_core::Ellipsoid> setup_ellipsoid(const ParamList& params);

// Whether the list says anything about the ellipsoid: one of R, a, ellps,
// datum, rf, f, es, e, b is present. Sphere options alone do not count.
bool has_ellipsoid_def(const ParamList& params) noexcept;
// Whether a key is one of those: a key that says what the ellipsoid is,
// wherever in a string it stands.
bool is_ellipsoid_key(std::string_view key) noexcept;

}  // namespace tervane_engine
