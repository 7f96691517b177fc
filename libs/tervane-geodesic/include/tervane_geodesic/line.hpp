#pragma once
// One geodesic, from a start point and azimuth, along which positions are
// computed at given distances or arc lengths.

#include "tervane_geodesic/geodesic.hpp"
#include "tervane_geodesic/series.hpp"

namespace tervane_geodesic {

// Everything `gen_position` computes; outputs the line was not prepared for
// are 0, and all are NaN when a position is asked by distance on a line
// without caps::kDistanceIn.
struct Position {
  double a12;
  double lat2;
  double lon2;
  double azi2;
  double s12;
  double m12;
  double M12;
  double M21;
  double S12;
};

// Mode bits of `gen_position`.
inline constexpr unsigned kArcMode = 0x1;  // the value is an arc length in degrees

class GeodesicLine {
 public:
  // `caps` as for Geodesic::line; latitude, azimuth and unrolled longitudes
  // are always added.
  GeodesicLine(const Geodesic& g, double lat1, double lon1, double azi1, unsigned caps) noexcept;

  // Position at distance s12 (mode without kArcMode) or arc length a12 in
  // degrees (kArcMode). With caps::kLongUnroll in `mode` the longitude
  // counts whole turns (lon2 - lon1 is the signed longitude travelled);
  // otherwise it is reduced to [-180, 180].
  Position gen_position(unsigned mode, double s12_a12) const noexcept;

  // Position at distance s12, longitude reduced.
  Position position(double s12) const noexcept { return gen_position(0, s12); }

  double lat1() const noexcept { return lat1_; }
  double lon1() const noexcept { return lon1_; }
  double azi1() const noexcept { return azi1_; }
  unsigned caps() const noexcept { return caps_; }

 private:
  static constexpr int kN = series::kOrder;

  double lat1_;
  double lon1_;
  double azi1_;
  double a_;
  double f_;
  double b_;
  double c2_;
  double f1_;
  double salp0_;
  double calp0_;
  double k2_;
  double salp1_;
  double calp1_;
  double ssig1_;
  double csig1_;
  double dn1_;
  double stau1_ = 0;
  double ctau1_ = 0;
  double somg1_;
  double comg1_;
  double a1m1_ = 0;
  double a2m1_ = 0;
  double a3c_ = 0;
  double b11_ = 0;
  double b21_ = 0;
  double b31_ = 0;
  double a4_ = 0;
  double b41_ = 0;
  double c1a_[kN + 1] = {};
  double c1pa_[kN + 1] = {};
  double c2a_[kN + 1] = {};
  double c3a_[kN] = {};
  double c4a_[kN] = {};
  unsigned caps_;
};

}  // namespace tervane_geodesic
