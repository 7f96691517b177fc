#pragma once
// Two points on the sphere that are to name the great circle through them
// (the central line or the new equator of an oblique map).

#include <cmath>
#include <numbers>

namespace tervane_projections::great_circle {

// Whether the points lie far enough from each other, and from each other's
// antipode, to name one great circle: the sine of the arc between them is
// above 1e-9 (6 mm on the Earth). Equal points name none, and through
// antipodal points runs every great circle of a pencil: the map would turn
// about the line through them with the last digits of their coordinates.
// Points at a pole are equal whatever their longitudes.
inline bool named_by(double phi1, double lam1, double phi2, double lam2) noexcept {
  const double c1 = std::cos(phi1), c2 = std::cos(phi2);
  const double x1 = c1 * std::cos(lam1), y1 = c1 * std::sin(lam1), z1 = std::sin(phi1);
  const double x2 = c2 * std::cos(lam2), y2 = c2 * std::sin(lam2), z2 = std::sin(phi2);
  const double cx = y1 * z2 - z1 * y2, cy = z1 * x2 - x1 * z2, cz = x1 * y2 - y1 * x2;
  return std::sqrt(cx * cx + cy * cy + cz * cz) > 1e-9;
}

// The same for two points an arc of `arc` radians apart (0 to pi): more
// than 1e-9 from each other and from each other's antipode.
inline bool arc_names_one(double arc) noexcept { return arc > 1e-9 && std::numbers::pi - arc > 1e-9; }

}  // namespace tervane_projections::great_circle
