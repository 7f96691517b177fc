#pragma once
// Datums: the geodetic reference frame with its ellipsoid, prime meridian
// and shift to WGS 84; vertical frames; datum ensembles.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/datum.hpp"
#include "tervane_core/ellipsoid.hpp"
#include "tervane_crs/common.hpp"

namespace tervane_crs {

using tervane_core::Ellipsoid;

// Seven Helmert numbers tx, ty, tz (metres), rx, ry, rz (arc-seconds) and
// ds (parts per million), and their kind in `form`.
using DatumShift = tervane_core::DatumShift;

// The kinds of a DatumShift under the names the CRS code uses.
namespace DatumShiftKind {
inline constexpr DatumShift::Form ThreeParameter = DatumShift::ThreeParams;
inline constexpr DatumShift::Form SevenParameter = DatumShift::SevenParams;
// The zero shift of a datum that is WGS 84 itself: three zero translations.
inline constexpr DatumShift::Form Wgs84 = DatumShift::NoShift;
}  // namespace DatumShiftKind

// The same seven numbers: translations within 1e-6 m, rotations and scale
// within 1e-9; the kinds are not compared, and NaN never matches.
bool same_shift(const DatumShift& x, const DatumShift& y) noexcept;

struct PrimeMeridian {
  std::string name;
  double longitude = 0.0;  // radians east of Greenwich

  static PrimeMeridian greenwich() { return {"Greenwich", 0.0}; }
  // A meridian of the built-in table by its exact identifier ("paris",
  // "greenwich", ...), named with that identifier; absent otherwise.
  static std::optional<PrimeMeridian> from_name(std::string_view id);

  friend bool operator==(const PrimeMeridian&, const PrimeMeridian&) = default;
};

struct EnsembleEllipsoid {
  std::string name;
  double semi_major_axis = 0.0;     // metres
  double inverse_flattening = 0.0;  // 0 for a sphere
  double semi_minor_axis = 0.0;     // metres; a for a sphere, else a - a/rf

  friend bool operator==(const EnsembleEllipsoid&, const EnsembleEllipsoid&) = default;
};

struct DatumEnsembleMember {
  std::string name;
  std::optional<Identifier> identifier;

  friend bool operator==(const DatumEnsembleMember&, const DatumEnsembleMember&) = default;
};

struct DatumEnsemble {
  std::string name;
  std::vector<DatumEnsembleMember> members;
  std::optional<EnsembleEllipsoid> ellipsoid;
  std::optional<Identifier> identifier;
  double accuracy = 0.0;  // metres; 0 when none is stated

  friend bool operator==(const DatumEnsemble&, const DatumEnsemble&) = default;
};

// A geodetic datum.
//
// `proj_ellps` and `proj_datum` are what the PROJ-string writer puts after
// "+ellps=" and "+datum="; they are normally identifiers of the built-in
// ellipsoid and datum tables, but a WKT text may leave descriptive names
// there, and the writers only use them when the tables know them.
// The shape of WGS 84 as a step tells it: its semi-major axis within 1e-8 m
// and its squared eccentricity within 1e-15.
bool has_wgs84_shape(const tervane_core::Ellipsoid& e) noexcept;

// A shift of seven zeros, which moves nothing on WGS 84's ellipsoid (NaN is
// not zero).
bool is_zero_shift(const DatumShift& s) noexcept;

struct GeodeticReferenceFrame {
  std::string name;
  Ellipsoid ellipsoid{};
  PrimeMeridian prime_meridian = PrimeMeridian::greenwich();
  std::optional<std::string> proj_ellps;
  std::optional<std::string> ellipsoid_name;  // as a WKT text states it
  std::optional<std::string> proj_datum;
  std::optional<Identifier> identifier;
  std::optional<DatumEnsemble> ensemble;
  std::optional<DatumShift> towgs84;
  // The horizontal grids that shift the datum to WGS 84, as a PROJ string's
  // "nadgrids" lists them (a name with "@" is optional): a string's own
  // list, or that of a datum of the table defined by grids. Where present
  // it takes the place of `towgs84`, which then moves no coordinate.
  std::optional<std::string> nadgrids;
  // Whether `towgs84` is the zeros the datum's name gives back (WGS 84,
  // NAD83, as the WKT readers and the registry's CRSs of those datums carry
  // them), rather than a shift the text states: such zeros are written by
  // no WKT writer, and on a datum the registry knows they are that datum's
  // own relation to WGS 84, no shift of the CRS's.
  bool shift_from_name = false;

  // Same ellipsoid and prime meridian (the difference of the semi-major
  // axes and that of the meridians' longitudes times the axis together
  // below 1 mm, es within 1e-11) and the same shift to WGS 84: the same
  // grid list, or without grids the same towgs84 (neither moves a
  // coordinate, being absent or all zeros, or translations within 1e-6 m
  // and rotations and scale within 1e-9); names, identifiers and the kinds
  // of the shifts do not count. NaN never compares equivalent.
  bool is_equivalent(const GeodeticReferenceFrame& other) const noexcept;
  // Whether `towgs84` moves coordinates: a shift not all zeros, or zeros on
  // another ellipsoid than WGS 84's, which take the coordinates onto WGS
  // 84's through geocentric ones (as a step with the same list does).
  bool towgs84_moves() const noexcept;
  // Whether the datum is one of the datum table defined by zeros to WGS 84
  // (NAD83), on that datum's ellipsoid: by its PROJ identifier, or by a name
  // that is the identifier or the datum's long name (with blanks or
  // underscores, "North American Datum 1983"). WKT states no shift for it;
  // read back by that name, the zeros return.
  bool name_implies_zero_shift() const noexcept;

  // Structural equality; the ellipsoids compare by their defining numbers.
  friend bool operator==(const GeodeticReferenceFrame& x, const GeodeticReferenceFrame& y) noexcept;
};

struct VerticalReferenceFrame {
  std::string name;
  std::optional<Identifier> identifier;
  std::optional<DatumEnsemble> ensemble;
  // The geoid grids of a PROJ string's "geoidgrids": the heights are above
  // the geoid they give, which lies that far above the ellipsoid of the
  // horizontal datum the vertical CRS is compounded with.
  std::optional<std::string> geoidgrids;

  friend bool operator==(const VerticalReferenceFrame&, const VerticalReferenceFrame&) = default;
};

}  // namespace tervane_crs
