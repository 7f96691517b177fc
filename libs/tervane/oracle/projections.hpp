#pragma once
// The map projection methods of the EPSG dataset, forward only, as IOGP's
// Guidance Note 7-2 writes them (and, for the few methods the note leaves
// to an information source, the published formulas of that source).

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "geodesy.hpp"

namespace oracle {

// A parameter of the conversion in metres, radians or unity; NaN when the
// conversion lacks it.
using ParamFn = std::function<double(int parameter_code)>;

struct ProjectedPoint {
  double x = 0.0;  // the east-west value the formula gives
  double y = 0.0;  // the north-south value
  // The formula's own sense of x and y: most methods give easting and
  // northing; the south-orientated ones westing and/or southing.
  bool x_west = false;
  bool y_south = false;
};

// Latitude and longitude in radians, the longitude counted from the base
// CRS's prime meridian (as the conversion's parameters are). None, with
// `why` set, for a method this file does not cover.
std::optional<ProjectedPoint> project(int method, const ParamFn& p, const Shape& s, double lat, double lon,
                                      std::string* why);

// The methods project() covers.
const std::set<int>& covered_projection_methods();

}  // namespace oracle
