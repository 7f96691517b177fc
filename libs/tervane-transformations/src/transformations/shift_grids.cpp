// The grid list of the grid-shift steps, and the inverse of a horizontal
// shift by it.
//
// The forward shift moves a point by the values of the first grid that holds
// it. Where a child grid's values differ from its parent's at the child's
// border, the shifted images of the two sides overlap or leave a gap, and a
// fixed-point iteration that follows the forward's choice of grid may bounce
// across the border, or settle on a point whose last step crossed it. Such
// an end is not returned as it is: the inverse then iterates within each grid
// that could hold the point sought, and keeps what maps back.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "grid_steps.hpp"

namespace tervane_transformations::transformations::grid_steps {

using tervane_grids::GridSet;

namespace {

constexpr int kIterations = 10;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Sampling takes longitudes this far (degrees) off a grid's west or east
// edge as on it.
constexpr double kLonTolerance = 1e-7;

bool maps_back(double miss_lon, double miss_lat) noexcept {
  return std::abs(miss_lon) <= ShiftGrids::kMapsBack && std::abs(miss_lat) <= ShiftGrids::kMapsBack;
}

// The move (degrees) that takes a longitude onto the nearest edge of a grid
// spanning [west, east], or of its copy one turn either way, as sampling
// places longitudes. 0 on the grid or its copies (with the sampling's
// tolerance); NaN for NaN.
double move_onto(double lon_deg, double west, double east) noexcept {
  double move = kInf;
  for (double turn : {0.0, -360.0, 360.0}) {
    if (lon_deg >= west + turn - kLonTolerance && lon_deg <= east + turn + kLonTolerance) return 0.0;
    const double m = lon_deg < west + turn ? west + turn - lon_deg : east + turn - lon_deg;
    if (std::abs(m) < std::abs(move)) move = m;
  }
  return std::isnan(lon_deg) ? lon_deg : move;
}

// Radians whose conversion to degrees, as sampling does it, lies within
// [south, north]; `lat_deg` is one of the two.
double radians_within(double lat_deg, double south, double north) noexcept {
  double r = lat_deg * kDegToRad;
  for (int i = 0; i < 4 && r * kRadToDeg > north; ++i) r = std::nextafter(r, -kInf);
  for (int i = 0; i < 4 && r * kRadToDeg < south; ++i) r = std::nextafter(r, kInf);
  return r;
}

// Radians whose conversion to degrees, as sampling does it, lies beyond the
// latitude `edge_deg`: north of it with `north`, else south.
double radians_beyond(double edge_deg, bool north) noexcept {
  double r = edge_deg * kDegToRad;
  for (int i = 0; i < 4 && (north ? r * kRadToDeg <= edge_deg : r * kRadToDeg >= edge_deg); ++i)
    r = std::nextafter(r, north ? kInf : -kInf);
  return r;
}

}  // namespace

// The input of an inverse, and the best point found so far for it.
struct ShiftGrids::Candidate {
  double qlon, qlat, cos_qlat;
  double lon, lat;
  double distance2;  // squared distance of the forward shift's landing from the input, on the unit sphere
  bool maps_back;
};

ShiftGrids::ShiftGrids(std::vector<GridSet> grids, gridshift::Interpolation interp, std::optional<HShiftBands> bands)
    : grids_(std::move(grids)), interp_(interp), bands_(bands) {
  if (!bands_) return;
  reach_.reserve(grids_.size());
  for (const GridSet& g : grids_) reach_.push_back(reach_of(g));
}

ShiftGrids::Reach ShiftGrids::reach_of(const GridSet& grid) const {
  Reach r{};
  if (grid.bands.empty()) return r;
  const auto& e = grid.bands.front().extent;
  r.south = e.ll_lat;
  r.north = e.ur_lat;
  r.west = e.ll_lon;
  const bool global = (e.ur_lon - e.ll_lon) + e.lon_inc >= 359.9999999;
  r.east = global ? std::min(e.ll_lon + e.lon_inc * static_cast<double>(e.column_count()), e.ll_lon + 360) : e.ur_lon;
  r.complete = true;
  for (const auto& band : grid.bands) {
    if (!(band.extent == e) || band.values.size() != e.row_count() * e.column_count()) r.complete = false;
    for (float x : band.values) r.complete = r.complete && std::isfinite(x);
  }
  double largest = 0;
  const auto scan = [&](std::size_t band, double factor) {
    if (band >= grid.bands.size()) return;
    for (float x : grid.bands[band].values)
      if (std::isfinite(x)) largest = std::max(largest, std::abs(static_cast<double>(x) * factor));
  };
  scan(bands_->lat, bands_->lat_factor);
  scan(bands_->lon, bands_->lon_factor);
  // Biquadratic interpolation may overshoot the nodes' values, by at most
  // half as much again in each direction.
  r.shift = 2 * largest * kRadToDeg;
  return r;
}

bool ShiftGrids::could_hold(const Reach& r, double lon_deg, double lat_deg) const noexcept {
  return lat_deg >= r.south - r.shift && lat_deg <= r.north + r.shift &&
         std::abs(move_onto(lon_deg, r.west, r.east)) <= r.shift;
}

bool ShiftGrids::surely_takes(std::size_t k, double lon, double lat) const noexcept {
  if (interp_ != gridshift::Interpolation::Bilinear || !reach_[k].complete) return false;
  const double lat_deg = lat * kRadToDeg, lon_deg = lon * kRadToDeg;
  // On the grid widened by `lon_margin` in longitude (narrowed where
  // negative) and by `lat_margin` in latitude, or on its copy one turn
  // either way.
  const auto within = [&](const Reach& r, double lat_margin, double lon_margin) {
    if (!(lat_deg >= r.south - lat_margin && lat_deg <= r.north + lat_margin)) return false;
    for (double turn : {0.0, 360.0, -360.0})
      if (lon_deg + turn >= r.west - lon_margin && lon_deg + turn <= r.east + lon_margin) return true;
    return false;
  };
  // Well inside grid k, so that an estimate within kStep of the point was
  // shifted by the same part of the same grid; and off every grid before it
  // as sampling tests it, which is exact in latitude.
  constexpr double kInside = 1e-9;
  if (!within(reach_[k], -kInside, -kInside)) return false;
  for (std::size_t j = 0; j < k; ++j)
    if (within(reach_[j], 0.0, 2 * kLonTolerance)) return false;
  return true;
}

bool ShiftGrids::off_grids_before(std::size_t k, double lon, double& lat) const noexcept {
  const double lon_deg = lon * kRadToDeg;
  bool moved = false;
  for (std::size_t j = 0; j < k; ++j) {
    const Reach& r = reach_[j];
    const double lat_deg = lat * kRadToDeg;
    if (!(lat_deg >= r.south && lat_deg <= r.north) || move_onto(lon_deg, r.west, r.east) != 0) continue;
    const bool north = r.north - lat_deg <= lat_deg - r.south;
    const double to = radians_beyond(north ? r.north : r.south, north);
    if (!(std::abs(to - lat) <= kStep)) return false;
    lat = to;
    moved = true;
  }
  return moved;
}

void ShiftGrids::consider(double lon, double lat, Candidate& best, Samples& v) const {
  double dlon, dlat;
  if (!forward_shift(lon, lat, v, dlon, dlat)) return;
  const double miss_lon = lon + dlon - best.qlon, miss_lat = lat + dlat - best.qlat;
  if (maps_back(miss_lon, miss_lat)) {
    best.lon = lon, best.lat = lat, best.maps_back = true;
    return;
  }
  const double east = miss_lon * best.cos_qlat;
  const double d2 = miss_lat * miss_lat + east * east;
  if (d2 < best.distance2) best.lon = lon, best.lat = lat, best.distance2 = d2;
}

bool ShiftGrids::iterate_within(std::size_t k, const Candidate& best, Samples& v, double& lon, double& lat,
                                double& on_lon, double& on_lat) const {
  const GridSet& g = grids_[k];
  const Reach& r = reach_[k];
  lon = best.qlon, lat = best.qlat;
  for (int iter = 0; iter < kIterations; ++iter) {
    // Each estimate is shifted by this grid's values at the nearest point of
    // the grid, which is also where the iteration ends when the estimates
    // keep leaving it.
    double lat_deg = lat * kRadToDeg, lon_deg = lon * kRadToDeg;
    on_lon = lon, on_lat = lat;
    if (!(lat_deg >= r.south && lat_deg <= r.north)) {
      lat_deg = std::clamp(lat_deg, r.south, r.north);
      on_lat = radians_within(lat_deg, r.south, r.north);
    }
    if (const double move = move_onto(lon_deg, r.west, r.east); move != 0) {
      lon_deg += move;
      on_lon = lon + move * kDegToRad;
    }
    if (!v.take(g, lat_deg, lon_deg, interp_)) return false;
    double dlon, dlat;
    bands_->shift(v, dlon, dlat);
    const double new_lon = best.qlon - dlon, new_lat = best.qlat - dlat;
    const bool settled = std::abs(new_lon - lon) < kStep && std::abs(new_lat - lat) < kStep;
    lon = new_lon, lat = new_lat;
    if (settled) break;
  }
  return true;
}

std::optional<InverseShift> ShiftGrids::inverse(double qlon, double qlat, Samples& v) const {
  const GridSet* used = first_sample(qlon, qlat, v);
  if (used == nullptr) return std::nullopt;
  // Each estimate is shifted by the grid the forward shift takes there: the
  // point sought may lie in another grid than its image.
  double lon = qlon, lat = qlat, before_lon = qlon, before_lat = qlat;
  bool left = false, settled = false;
  for (int iter = 0; iter < kIterations; ++iter) {
    if (iter > 0 && !(used = first_sample(lon, lat, v))) {
      left = true;
      break;
    }
    double dlon, dlat;
    bands_->shift(v, dlon, dlat);
    const double new_lon = qlon - dlon, new_lat = qlat - dlat;
    settled = std::abs(new_lon - lon) < kStep && std::abs(new_lat - lat) < kStep;
    before_lon = lon, before_lat = lat;
    lon = new_lon, lat = new_lat;
    if (settled) break;
  }
  // A settled end maps back unless a border of grids that disagree lies
  // between it and the estimate before; where no border can, that needs no
  // sample.
  if (settled && surely_takes(static_cast<std::size_t>(used - grids_.data()), lon, lat))
    return InverseShift{lon, lat, false};
  double dlon, dlat;
  if (!left && forward_shift(lon, lat, v, dlon, dlat) && maps_back(lon + dlon - qlon, lat + dlat - qlat))
    return InverseShift{lon, lat, false};

  // Left, bounced or ended across a border. Without a point that maps back,
  // the end of the iteration stands, or whichever point found lands nearer.
  Candidate best{qlon, qlat, std::cos(qlat), lon, lat, kInf, false};
  if (!left) {
    consider(lon, lat, best, v);
    // The estimate before a settled end maps back by the grid it was
    // shifted with, to within kStep: a border lies between the two.
    if (settled) consider(before_lon, before_lat, best, v);
  }
  const double qlat_deg = qlat * kRadToDeg, qlon_deg = qlon * kRadToDeg;
  for (std::size_t k = 0; k < grids_.size() && !best.maps_back; ++k) {
    if (!could_hold(reach_[k], qlon_deg, qlat_deg)) continue;
    double end_lon, end_lat, on_lon, on_lat;
    if (!iterate_within(k, best, v, end_lon, end_lat, on_lon, on_lat)) continue;
    // The end itself, or the point of the grid where it was last shifted:
    // a point found on the grid's edge may lie a rounding outside it, and
    // one found on the edge of a grid searched before it a rounding inside
    // that grid, which the forward shift then takes.
    for (auto [found_lon, found_lat] : {std::pair{end_lon, end_lat}, std::pair{on_lon, on_lat}}) {
      if (best.maps_back) break;
      consider(found_lon, found_lat, best, v);
      if (!best.maps_back && off_grids_before(k, found_lon, found_lat)) consider(found_lon, found_lat, best, v);
    }
  }
  return InverseShift{best.lon, best.lat, left && !best.maps_back};
}

}  // namespace tervane_transformations::transformations::grid_steps
