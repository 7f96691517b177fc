// Longitude-latitude boxes of areas of use, compared and intersected (a box
// with west greater than east crosses the antimeridian), and the names that
// mark an operation as offshore.

#include <algorithm>
#include <string_view>

#include "support/ascii.hpp"

#include "tervane_crs/factory.hpp"

namespace tervane_crs {

namespace {

// A longitude range as one or two closed intervals of [-180, 180].
struct LonIntervals {
  double lo[2];
  double hi[2];
  int count;
};

LonIntervals split(double west, double east) {
  if (west > east) return {{west, -180.0}, {180.0, east}, 2};
  return {{west, 0.0}, {east, 0.0}, 1};
}

}  // namespace

bool boxes_meet(const GeoBox& a, const GeoBox& b) {
  if (!(a.north >= b.south && a.south <= b.north)) return false;
  const LonIntervals ia = split(a.west, a.east);
  const LonIntervals ib = split(b.west, b.east);
  for (int i = 0; i < ia.count; ++i)
    for (int j = 0; j < ib.count; ++j)
      if (ia.lo[i] <= ib.hi[j] && ib.lo[j] <= ia.hi[i]) return true;
  return false;
}

bool box_contains(const GeoBox& outer, const GeoBox& inner) {
  if (!(outer.south <= inner.south && outer.north >= inner.north)) return false;
  const LonIntervals in = split(inner.west, inner.east);
  const LonIntervals out = split(outer.west, outer.east);
  for (int i = 0; i < in.count; ++i) {
    bool inside = false;
    for (int j = 0; j < out.count && !inside; ++j) inside = out.lo[j] <= in.lo[i] && out.hi[j] >= in.hi[i];
    if (!inside) return false;
  }
  return true;
}

std::optional<GeoBox> intersect_boxes(const GeoBox& a, const GeoBox& b) {
  const double south = std::max(a.south, b.south), north = std::min(a.north, b.north);
  if (!(south <= north)) return std::nullopt;
  const LonIntervals ia = split(a.west, a.east);
  const LonIntervals ib = split(b.west, b.east);
  double lo[4], hi[4];
  int n = 0;
  for (int i = 0; i < ia.count; ++i)
    for (int j = 0; j < ib.count; ++j) {
      const double l = std::max(ia.lo[i], ib.lo[j]), h = std::min(ia.hi[i], ib.hi[j]);
      if (l <= h) {
        lo[n] = l;
        hi[n] = h;
        ++n;
      }
    }
  if (n == 0) return std::nullopt;
  if (n == 1) return GeoBox{lo[0], south, hi[0], north};
  // Two pieces: the one ending at 180 and the one starting at -180 are one
  // range across the antimeridian; otherwise (two crossing boxes overlapping
  // on both sides) the range that spans them both.
  double west = lo[0], east = hi[0];
  for (int i = 0; i < n; ++i) {
    if (hi[i] == 180.0) west = lo[i];
    if (lo[i] == -180.0) east = hi[i];
  }
  return GeoBox{west, south, east, north};
}

bool names_offshore(std::string_view name) {
  constexpr std::string_view kMark = "- offshore";
  for (std::size_t i = 0; i + kMark.size() <= name.size(); ++i)
    if (support::ascii_iequals(name.substr(i, kMark.size()), kMark)) return true;
  return false;
}

}  // namespace tervane_crs
