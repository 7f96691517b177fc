#pragma once
// The zones of UTM: which numbers are zones, and the zone a UTM projection
// given no zone takes from its central meridian, so that a description of
// the projection can name the zone it runs in.

#include <cstdint>

namespace tervane_projections {

// Whether a number is a UTM zone: an integer from 1 to 60. Any other would
// put a projection at a central meridian no zone has.
constexpr bool is_utm_zone(std::int64_t zone) noexcept { return zone >= 1 && zone <= 60; }

// The UTM zone, 1 to 60, of a central meridian in radians: the longitude
// wrapped into one turn about Greenwich, the zones counted eastwards from
// 180° W, a value beyond either end taken as the zone at that end.
std::int64_t utm_zone_of_longitude(double lon) noexcept;

}  // namespace tervane_projections
