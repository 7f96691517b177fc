#pragma once
// The CRS value: a tree of plain values with no sharing. Copying a Crs
// copies everything it holds, the source and target of a bound CRS and the
// components of a compound CRS included; moving it moves them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tervane_core/error.hpp"
#include "tervane_crs/area.hpp"
#include "tervane_crs/common.hpp"
#include "tervane_crs/conversion.hpp"
#include "tervane_crs/cs.hpp"
#include "tervane_crs/datum.hpp"

namespace tervane_crs {

using tervane_core::ProjError;
using tervane_core::ProjResult;

class Crs;

// An owned, never-shared heap value with deep copy: how a CRS holds the
// CRSs a bound CRS refers to. Only a moved-from Box is empty.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT(google-explicit-constructor)
  Box(const Box& o) : p_(std::make_unique<T>(*o)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  friend bool operator==(const Box& x, const Box& y) { return *x == *y; }

 private:
  std::unique_ptr<T> p_;
};

struct GeographicCrs {
  std::string name;
  GeodeticReferenceFrame datum;
  CoordinateSystem cs;
  std::optional<Identifier> identifier;
  std::optional<AreaOfUse> area_of_use;

  friend bool operator==(const GeographicCrs&, const GeographicCrs&) = default;
};

struct GeocentricCrs {
  std::string name;
  GeodeticReferenceFrame datum;
  CoordinateSystem cs;
  std::optional<Identifier> identifier;
  std::optional<AreaOfUse> area_of_use;

  friend bool operator==(const GeocentricCrs&, const GeocentricCrs&) = default;
};

struct ProjectedCrs {
  std::string name;
  GeographicCrs base_crs;
  Conversion conversion;
  CoordinateSystem cs;
  std::optional<Identifier> identifier;
  std::optional<AreaOfUse> area_of_use;

  friend bool operator==(const ProjectedCrs&, const ProjectedCrs&) = default;
};

struct DerivedProjectedCrs {
  std::string name;
  ProjectedCrs base_crs;
  Conversion conversion;  // the deriving conversion
  CoordinateSystem cs;
  std::optional<Identifier> identifier;
  std::optional<AreaOfUse> area_of_use;

  friend bool operator==(const DerivedProjectedCrs&, const DerivedProjectedCrs&) = default;
};

struct VerticalCrs {
  std::string name;
  VerticalReferenceFrame datum;
  CoordinateSystem cs;
  std::optional<Identifier> identifier;
  std::optional<AreaOfUse> area_of_use;

  friend bool operator==(const VerticalCrs&, const VerticalCrs&) = default;
};

struct CompoundCrs {
  std::string name;
  std::vector<Crs> components;  // the horizontal one first
  std::optional<Identifier> identifier;
  std::optional<AreaOfUse> area_of_use;

  friend bool operator==(const CompoundCrs& x, const CompoundCrs& y);
};

// A CRS with an abridged transformation to a hub CRS (normally WGS 84).
struct BoundCrs {
  std::string name;
  Box<Crs> source_crs;
  Box<Crs> target_crs;  // the hub
  std::optional<DatumShift> transformation;  // from source to target
  std::optional<Identifier> identifier;

  friend bool operator==(const BoundCrs& x, const BoundCrs& y);
};

struct TemporalCrs {
  std::string name;
  std::string datum_name;
  std::string time_origin;
  std::string time_unit;  // empty for a date-time axis stated without one
  std::optional<Identifier> identifier;
  // Seconds per time unit, when the text states a factor (a calendar unit
  // such as the year may have none).
  std::optional<double> time_unit_factor{};
  // The type of the coordinate system ("TemporalDateTime", "TemporalCount",
  // "TemporalMeasure"); empty when none is stated, or only WKT2:2015's
  // "temporal".
  std::string cs_type{};
  // The one axis: its name as written (empty when none is stated) and
  // whether it points to the past.
  std::string axis_name{};
  bool axis_past = false;

  friend bool operator==(const TemporalCrs&, const TemporalCrs&) = default;
};

struct EngineeringCrs {
  std::string name;
  std::string datum_name;
  std::optional<Identifier> identifier;
  // Cartesian axes in two or three dimensions, with their directions and
  // linear units; empty stands for easting and northing in metres.
  CoordinateSystem cs{};

  friend bool operator==(const EngineeringCrs&, const EngineeringCrs&) = default;
};

// The kind of a Crs; the numbers are the positions in Crs::Variant.
enum class CrsKind : std::uint8_t {
  Geographic = 0,
  Geocentric = 1,
  Projected = 2,
  DerivedProjected = 3,
  Vertical = 4,
  Compound = 5,
  Bound = 6,
  Temporal = 7,
  Engineering = 8,
};

struct EllipsoidParams {
  std::string name;  // the datum's proj_ellps, or "unknown"
  double a = 0.0;    // semi-major axis, metres
  double rf = 0.0;   // inverse flattening; infinite for a sphere
  double b = 0.0;    // semi-minor axis, metres

  friend bool operator==(const EllipsoidParams&, const EllipsoidParams&) = default;
};

class Crs {
 public:
  using Geographic = GeographicCrs;
  using Geocentric = GeocentricCrs;
  using Projected = ProjectedCrs;
  using DerivedProjected = DerivedProjectedCrs;
  using Vertical = VerticalCrs;
  using Compound = CompoundCrs;
  using Bound = BoundCrs;
  using Temporal = TemporalCrs;
  using Engineering = EngineeringCrs;
  using Variant = std::variant<GeographicCrs, GeocentricCrs, ProjectedCrs, DerivedProjectedCrs, VerticalCrs,
                               CompoundCrs, BoundCrs, TemporalCrs, EngineeringCrs>;

  Variant value;

  // An unnamed geographic CRS with an empty datum and no axes.
  Crs() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Crs> && std::is_constructible_v<Variant, T &&>)
  Crs(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  // A compound CRS of exactly these two components, without identifier or
  // area of use.
  static Crs compound(std::string name, Crs horizontal, Crs vertical);

  CrsKind kind() const noexcept { return static_cast<CrsKind>(value.index()); }
  // The kind of the coordinates the CRS takes: its own kind, or that of its
  // innermost source for a bound CRS.
  CrsKind coordinate_kind() const noexcept;
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&value);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value);
  }

  // The CRS's own name, identifier and area of use (not those of a datum
  // or a base CRS). Bound, temporal and engineering CRSs have no area of
  // use: set_area_of_use drops the value for them.
  const std::string& name() const noexcept;
  void set_name(std::string name);
  const std::optional<Identifier>& identifier() const noexcept;
  void set_identifier(Identifier id);
  std::optional<AreaOfUse> area_of_use() const;
  void set_area_of_use(AreaOfUse area);

  // The geodetic datum behind the CRS: that of the innermost source of a
  // bound CRS, of the base of a projected or derived projected CRS; none
  // for vertical, compound, temporal and engineering CRSs.
  const GeodeticReferenceFrame* geodetic_frame() const noexcept;

  // The geodetic datum's name; see geodetic_frame.
  std::optional<std::string> datum_name() const;
  // The geodetic datum's ellipsoid; see geodetic_frame.
  std::optional<EllipsoidParams> ellipsoid_params() const;
  // An axis of the CRS's own coordinate system (of its source for a bound
  // CRS); absent for compound and temporal CRSs.
  std::optional<AxisInfo> axis_info(std::size_t index) const;
  // Whether the first coordinate is an easting: geographic CRSs by their
  // first axis (or no axes), projected CRSs always; compound CRSs by their
  // first component, bound CRSs by their source.
  bool is_easting_first() const;
  // Whether the two CRSs give the same coordinates to the same place,
  // whatever their names, identifiers and areas of use: the same kind; the
  // same axes in order, direction and unit; geodetic datums equivalent (see
  // GeodeticReferenceFrame::is_equivalent); for projected CRSs the same
  // method with every parameter within a tolerance of its unit; vertical
  // datums by code or name; compound CRSs component by component; bound
  // CRSs by source, hub and transformation, except that one whose
  // transformation leads to WGS 84 compares as its source with that
  // transformation for its datum's shift. A geographic CRS with an
  // ellipsoidal height compares as the compound CRS of its latitude and
  // longitude and of the unnamed vertical CRS of its height's unit (see
  // unnamed_vertical_crs), which is what its PROJ string reads back as.
  bool is_equivalent(const Crs& other) const;

  // The PROJ CRS string of a geographic, geocentric or projected CRS (the
  // unit of a geographic CRS's ellipsoidal height included), and of a
  // vertical or compound CRS of the kind a PROJ string makes; fails for the
  // other kinds (ProjError::Other), and for heights of a named vertical
  // datum without a geoid (ProjError::InvalidCrs): the string names no
  // vertical datum and would read back with ellipsoidal heights.
  ProjResult<std::string> to_proj_string() const;
  // A geographic, geocentric or projected CRS from a PROJ CRS string.
  static ProjResult<Crs> from_proj_string(std::string_view text);

  // WKT2:2019 for version 0, WKT2:2015 for 1, WKT1 for any other value.
  // Defined with the WKT writer.
  ProjResult<std::string> to_wkt(std::uint8_t version) const;
  // Defined with the WKT reader.
  static ProjResult<Crs> from_wkt(std::string_view text);

  friend bool operator==(const Crs&, const Crs&) = default;
};

// The vertical CRS of a PROJ string's vertical unit or geoid grids: heights
// (or depths) of no named datum in the unit, above the geoid of the grids
// when there are any, else above the ellipsoid of the horizontal CRS it is
// compounded with.
VerticalCrs unnamed_vertical_crs(UnitOfMeasure unit, bool depth, std::optional<std::string> geoidgrids);

// The PROJ string of a CRS's coordinates, as Crs::to_proj_string writes it
// but with a named vertical datum written as the unnamed one: two CRSs
// that write the same take the same coordinates in the same way.
ProjResult<std::string> coordinates_proj_string(const Crs& crs);

// The transformation of a bound CRS as a shift to WGS 84: present when the
// bound CRS has a transformation and its hub lies on WGS 84.
std::optional<DatumShift> wgs84_shift_of(const BoundCrs& bound);

// The plane axes a conversion gives its coordinates in, as the letters of
// cartesian_cs_2d_oriented: those of its axis option, "en" without one.
std::string conversion_axis_letters(const Conversion& conversion);
// The coordinate system of a projected CRS whose source states no axes
// beyond their unit: easting and northing in the unit of `en`, turned as the
// conversion's axis option turns the coordinates.
CoordinateSystem cs_following_axis_option(const Conversion& conversion, CoordinateSystem en);

// The datum of a geographic, geocentric or projected CRS itself, to be
// changed (not through a bound CRS, unlike Crs::geodetic_frame); nullptr
// for the other kinds.
GeodeticReferenceFrame* own_geodetic_frame(Crs& crs) noexcept;

// The PROJ-string pieces of a geodetic datum, each one text that may hold
// more than one token; used by Crs::to_proj_string.
// "+datum=..." or "+ellps=...", else "+a=... +rf=..." or "+a=... +b=...".
std::string ellipsoid_proj_tokens(const GeodeticReferenceFrame& frame);
// "+towgs84=..." or empty.
std::string datum_shift_tokens(const GeodeticReferenceFrame& frame);
// "+nadgrids=..." for grids the datum identifier does not imply, or empty.
std::string nadgrids_tokens(const GeodeticReferenceFrame& frame);
// "+pm=..." or empty.
std::string pm_tokens(const GeodeticReferenceFrame& frame);

}  // namespace tervane_crs
