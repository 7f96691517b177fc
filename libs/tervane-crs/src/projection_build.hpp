#pragma once
// A CRS's projection built once when the CRS is read, as the step the CRS
// is compiled to would build it: a CRS keeps its parameters as written, and
// one that no step takes (an integer parameter given a fraction, a geometry
// that leaves no map) would otherwise be refused only when the CRS is first
// used, and then without naming the parameter.

#include <optional>
#include <string>
#include <vector>

#include "tervane_core/error.hpp"
#include "tervane_crs/conversion.hpp"
#include "tervane_crs/datum.hpp"

namespace tervane_crs::detail {

// Builds the projection of the conversion's PROJ method and raw parameters
// on the frame's ellipsoid, from the step text a CRS of them is compiled
// to; the step's error when it cannot be built. A method that is no
// projection here is left as it is.
tervane_core::ProjResult<void> build_projection_once(const Conversion& conversion,
                                                     const GeodeticReferenceFrame& frame);

// The keys of the conversion's raw parameters that a step compiled from it
// would not read: neither its projection (built on the frame's ellipsoid as
// `build_projection_once` builds it) nor the step around the projection
// (origin, offsets, scale, units, axes, wrapping). Each is given as the
// conversion writes it, once. Empty for a method that is no projection,
// and for one that does not build unless `failed_too`: then the keys it
// had not read when it failed.
std::vector<std::string> keys_left_unread(const Conversion& conversion, const GeodeticReferenceFrame& frame,
                                          bool failed_too = false);

// The conversion without the raw parameters that `keys_left_unread` names:
// what a step compiled from it applies, which a text that states it can
// state whole. A conversion that an EPSG method expresses is returned as it
// is.
Conversion without_unread_keys(const Conversion& conversion, const GeodeticReferenceFrame& frame);

// Whether a step built on the frame's ellipsoid sees exactly this one.
bool steps_see_the_ellipsoid(const GeodeticReferenceFrame& frame, const tervane_core::Ellipsoid& ellipsoid);
// Whether a step built on the frame's ellipsoid sees a sphere.
bool steps_see_a_sphere(const GeodeticReferenceFrame& frame);

// A region of longitudes and latitudes, in degrees; `west` may exceed
// `east` for one across the antimeridian.
struct LonLatBox {
  double west = 0.0, south = 0.0, east = 0.0, north = 0.0;
};

// How far apart, in metres, the projections of two conversions (each built
// on its frame's ellipsoid, in metres and with east and north axes, as
// `build_projection_once` builds it) put the same point at worst: over a
// grid of points of the box, edges included, or without a box of the
// region 10 degrees around the first one's origin (in whole degrees). None when either does
// not build or no point projects with both. `own_meridians`: each projection
// takes the point's longitude from its frame's prime meridian (else both
// from the same one, which the frames' comparison answers for).
std::optional<double> largest_projection_gap(const Conversion& a, const GeodeticReferenceFrame& frame_a,
                                             const Conversion& b, const GeodeticReferenceFrame& frame_b,
                                             const std::optional<LonLatBox>& box, bool own_meridians = false);

// UTM is defined on an ellipsoid, and its step refuses a sphere: on a frame
// the steps see as a sphere, a UTM conversion becomes the Transverse
// Mercator of its zone, which they build. Whether it was changed.
bool utm_as_tmerc_on_sphere(Conversion& conversion, const GeodeticReferenceFrame& frame);

}  // namespace tervane_crs::detail
