#pragma once
// The Lambert conic of Belgium, which the registry writes as the ordinary
// two-parallel Lambert conic with its central meridian moved: the factory
// moves it, identification looks for it where it was published.

namespace tervane_db::detail {

// The turn of the Belgian cone, 29.2985 seconds, in degrees.
inline constexpr double kBelgianConeTurn = 29.2985 / 3600.0;

// The cone constant of a Lambert conic with two standard parallels
// (degrees) on an ellipsoid of squared eccentricity e2.
double lcc_cone_constant(double e2, double lat_1, double lat_2);

}  // namespace tervane_db::detail
