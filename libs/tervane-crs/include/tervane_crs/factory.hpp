#pragma once
// The operation factory: which operations carry coordinates from one CRS to
// another, best first, and which registry codes fit a CRS.
//
// The CRS registry is reached only through AuthorityDatabase. The factory
// reports no errors: a registry record whose operation does not build is
// left out, and an unknown code is an empty answer.

#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_crs/area.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_crs/operation.hpp"

namespace tervane_crs {

// A box in degrees: west, south, east, north. West greater than east means
// that the box crosses the antimeridian.
struct GeoBox {
  double west = 0.0;
  double south = 0.0;
  double east = 0.0;
  double north = 0.0;

  friend bool operator==(const GeoBox&, const GeoBox&) = default;
};

// One candidate operation between two CRSs.
struct CoordinateOperation {
  std::optional<double> accuracy;  // metres; absent when unknown
  // The compiled operation with the source CRS, the target CRS and the
  // pipeline text it was compiled from.
  Transformation transformation;
  std::string name;
  // The step operations of a concatenated candidate; empty otherwise.
  std::vector<CoordinateOperation> steps;
  // Grid file names the candidate needs (a concatenated candidate's steps
  // list theirs, the candidate itself none).
  std::vector<std::string> grids;
  std::string method;
  std::optional<std::string> extent_code;  // registry extent of the operation
  // The candidate's own area of use; preferred to `extent_code` when the
  // ranking tests containment of the area of interest.
  std::optional<AreaOfUse> area;
  bool is_ballpark = false;
  // Set with `is_ballpark` where only the heights are a ballpark: a compound
  // CRS's heights carried over beside a real operation of its horizontal
  // CRS. Such a candidate ranks after the full operations and before a
  // ballpark of the horizontal coordinates (see ballpark_rank).
  bool ballpark_heights_only = false;
  // A route through a hub datum, made of two operations of the registry that
  // do not link the two CRSs themselves.
  bool via_hub = false;

  // The compiled transformation; everything else of the candidate is dropped.
  Transformation into_transformation() && { return std::move(transformation); }
  // A new compilation of the same pipeline between copies of the same two
  // CRSs; the candidate stays as it is.
  ProjResult<Transformation> recompiled_transformation() const;
};

// How much of a candidate is a ballpark: 0 nothing, 1 only its heights, 2
// its horizontal coordinates. Lower ranks first.
inline int ballpark_rank(const CoordinateOperation& op) noexcept {
  if (!op.is_ballpark) return 0;
  return op.ballpark_heights_only ? 1 : 2;
}

// The options of one candidate search. The defaults are those of a caller
// that states none.
struct OperationContext {
  std::optional<double> desired_accuracy;  // metres; worse candidates are dropped
  // Degrees. A candidate whose registry extent misses it is dropped, and
  // containing it ranks a candidate first among equals.
  std::optional<GeoBox> area_of_interest;
  // Append the database-free ballpark candidate even when the registry
  // gave candidates.
  bool allow_ballpark = true;
  // Carried for the caller; the search does not read them.
  bool use_intermediate_crs = true;
  bool discard_superseded = true;
  // The calling thread's network permission while the search runs. Without
  // it, registry operations whose grids are not on the local disk are left out.
  bool network_allowed = false;
  // Candidates compile their pipelines when they first run, not when they
  // are found: a caller that runs only some of them (one per point's
  // region) compiles only those. A pipeline that does not compile then
  // fails when it runs instead of being left out.
  bool defer_compilation = false;
};

// Registry records, as the database hands them over. All codes are EPSG
// codes as text.

// A 3- or 7-parameter Helmert transformation.
struct HelmertOpRecord {
  std::optional<double> accuracy;  // metres
  std::string code;
  std::string name;
  std::optional<std::string> extent_code;
  // The CRSs the transformation joins; a step of a chain that mixes kinds of
  // transformation is framed by their ellipsoids.
  std::optional<std::string> source_crs_code, target_crs_code;
  double tx = 0.0, ty = 0.0, tz = 0.0;  // metres
  // Arc-seconds, in the position-vector convention (coordinate-frame
  // operations arrive with their signs reversed).
  double rx = 0.0, ry = 0.0, rz = 0.0;
  double scale_difference = 0.0;  // parts per million
  bool seven_parameter = false;   // write the seven-parameter form
  // Rates of change per year (metres, arc-seconds in the position-vector
  // convention, parts per million) from the reference epoch (a year). A
  // record with a non-zero rate is time-dependent: its step takes the time
  // of each coordinate, and a coordinate without one is shifted at the
  // reference epoch.
  double rate_tx = 0.0, rate_ty = 0.0, rate_tz = 0.0;
  double rate_rx = 0.0, rate_ry = 0.0, rate_rz = 0.0;
  double rate_scale_difference = 0.0;
  std::optional<double> epoch;
  // The exact rotation matrix instead of the small-angle one.
  bool full_matrix = false;
  // Molodensky-Badekas: the geocentric point (metres) the rotations and
  // the scale turn about.
  std::optional<std::array<double, 3>> pivot;
};

// A grid-based transformation whose text already runs source to target.
struct GridOpRecord {
  std::optional<double> accuracy;
  std::string code;
  std::string name;
  std::vector<std::string> grids;
  std::string proj_string;  // compiled unchanged
  std::optional<std::string> extent_code;
};

// Any other single transformation.
struct OtherOpRecord {
  std::optional<double> accuracy;
  std::string code;
  std::string name;
  std::string method_name;
  std::string proj_string;  // its steps ("+step" between them); empty when not expressible
  std::vector<std::string> grids;
  std::optional<std::string> extent_code;
  std::optional<std::string> source_crs_code = std::nullopt, target_crs_code = std::nullopt;
  // A longitude rotation's offset (arc-seconds east): a chain that brings
  // its ends to Greenwich applies only what it adds to the change of prime
  // meridian.
  std::optional<double> longitude_rotation = std::nullopt;
  // A point (x, y) of the source CRS, in the coordinates the operation
  // takes, and a step there, at which the operation is checked against the
  // ballpark before it is offered (a polynomial's evaluation point).
  std::optional<std::array<double, 3>> probe = std::nullopt;
};

// A chain of registry operations applied in order.
struct ConcatOpRecord {
  std::optional<double> accuracy;  // not used: derived from the steps
  std::string code;
  std::string name;
  std::vector<std::string> step_codes;
  std::optional<std::string> extent_code;
  // The steps that run from their target to their source along the chain
  // (as their inverse), by position in step_codes; positions past its end
  // run forwards.
  std::vector<bool> reversed;
};

// A way from the source datum to the target datum through a hub CRS: the
// first Helmert transformation runs forwards, the second inverse.
struct PivotRecord {
  std::string hub;
  std::string source_helmert_code;
  std::string target_helmert_code;
  // The two legs' records, when the database hands them over with the
  // codes (the builder then looks neither up), and the part of the world
  // where both legs hold (the intersection of their extents).
  std::optional<HelmertOpRecord> source_leg;
  std::optional<HelmertOpRecord> target_leg;
  std::optional<GeoBox> area;
};

// A geodetic CRS of the registry and the kind of its coordinates: the
// geographic 2D, geographic 3D and geocentric CRSs of one datum share the
// datum's transformations.
enum class GeodeticCrsType : std::uint8_t { Geographic2D, Geographic3D, Geocentric };
struct DatumCrsRecord {
  std::string code;
  GeodeticCrsType type = GeodeticCrsType::Geographic2D;

  friend bool operator==(const DatumCrsRecord&, const DatumCrsRecord&) = default;
};

// The vertical CRSs of the registry on one vertical datum, with the datum's
// code: heights and depths in any unit, whose records each take their own.
struct VerticalCrsRecord {
  std::string code;
  bool depth = false;  // the axis points down

  friend bool operator==(const VerticalCrsRecord&, const VerticalCrsRecord&) = default;
};
// A geoid model of the registry onto a vertical datum: a grid operation from
// a geographic 3D CRS to a vertical CRS of the datum, or to a compound CRS
// whose vertical CRS is of it.
struct GeoidModelRecord {
  std::string geographic_code;  // the operation's source CRS
  std::string target_code;      // its target CRS (vertical or compound)

  friend bool operator==(const GeoidModelRecord&, const GeoidModelRecord&) = default;
};
struct VerticalDatumMembers {
  std::string datum;
  std::vector<VerticalCrsRecord> crs;
};

// Boxes with west greater than east cross the antimeridian. Whether two
// boxes share a point; whether the outer box holds the inner one; the part
// of the world two boxes share, none when they do not meet (it may cross
// the antimeridian too).
bool boxes_meet(const GeoBox& a, const GeoBox& b);
bool box_contains(const GeoBox& outer, const GeoBox& inner);
std::optional<GeoBox> intersect_boxes(const GeoBox& a, const GeoBox& b);

// Whether an operation's name marks it as offshore: it holds "- offshore"
// in any letter case.
bool names_offshore(std::string_view name);

// One proposed registry code for a CRS.
struct IdentifyCandidate {
  std::string code;
  std::string name;
  std::string authority;
  std::int32_t score = 0;  // 100, 95, 90 or 85

  friend bool operator==(const IdentifyCandidate&, const IdentifyCandidate&) = default;
};

// A registry CRS that may be the one being identified: its EPSG code and
// the CRS as the registry builds it.
struct RegistryCrsCandidate {
  std::string code;
  Crs crs;
};

// The factory's view of the CRS registry. No operation reports an error: an
// unknown code or a failed lookup is an empty list or an absent value.
class AuthorityDatabase {
 public:
  virtual ~AuthorityDatabase() = default;

  // Helmert transformations from the first CRS to the second.
  virtual std::vector<HelmertOpRecord> helmert_operations(std::string_view source_code,
                                                          std::string_view target_code) const = 0;
  // Grid transformations from the first CRS to the second.
  virtual std::vector<GridOpRecord> grid_operations(std::string_view source_code,
                                                    std::string_view target_code) const = 0;
  // Concatenated operations from the first CRS to the second.
  virtual std::vector<ConcatOpRecord> concat_operations(std::string_view source_code,
                                                        std::string_view target_code) const = 0;
  // Other transformations from the first CRS to the second.
  virtual std::vector<OtherOpRecord> other_operations(std::string_view source_code,
                                                      std::string_view target_code) const = 0;
  virtual std::optional<OtherOpRecord> other_op_by_code(std::string_view code) const = 0;
  // Reads ahead what the four lookups above will answer between any code
  // of `a` and any code of `b`, both ways, so that they then find it kept.
  // A database that keeps no answers does nothing.
  virtual void read_ahead_between(std::span<const std::string> a, std::span<const std::string> b) const {
    (void)a;
    (void)b;
  }
  // Ways between two datums through a hub CRS: one for each pair of legs
  // that hold somewhere together.
  virtual std::vector<PivotRecord> datum_hub_candidates(std::string_view source_datum_code,
                                                        std::string_view target_datum_code) const = 0;
  // The code of a CRS's geodetic datum.
  virtual std::optional<std::string> crs_datum_code(std::string_view crs_code) const = 0;
  // The current geodetic CRSs of a datum, with their kinds, in the
  // registry's order. A database that does not say knows none, and the
  // search then keeps to the two CRSs' own codes.
  virtual std::vector<DatumCrsRecord> datum_crs_records(std::string_view datum_code) const {
    (void)datum_code;
    return {};
  }
  // The current vertical CRSs on the vertical datum of a vertical CRS (the
  // CRS among them), in the registry's order, and the datum's code. A
  // database that does not say knows none, and the search then keeps to
  // the CRS's own code.
  virtual std::optional<VerticalDatumMembers> vertical_datum_members(std::string_view vertical_crs_code) const {
    (void)vertical_crs_code;
    return std::nullopt;
  }
  // An extent's bounding box in degrees.
  virtual std::optional<GeoBox> extent_bbox(std::string_view extent_code) const = 0;
  // The box of the area of use that the registry CRS with this code (a
  // geodetic or projected CRS) carries when the registry builds it; none
  // for another code, and for a database that does not say.
  virtual std::optional<GeoBox> crs_area_bbox(std::string_view crs_code) const {
    (void)crs_code;
    return std::nullopt;
  }
  virtual std::optional<HelmertOpRecord> helmert_op_by_code(std::string_view code) const = 0;
  virtual std::optional<GridOpRecord> grid_op_by_code(std::string_view code) const = 0;
  virtual std::optional<ConcatOpRecord> concat_op_by_code(std::string_view code) const = 0;
  // A conversion that a chain of vertical operations passes through (a
  // height-depth reversal, a change of vertical unit), as a record whose
  // text runs on heights in metres; none for any other conversion, and for
  // a database that does not say.
  virtual std::optional<OtherOpRecord> vertical_conversion_by_code(std::string_view code) const {
    (void)code;
    return std::nullopt;
  }
  // The registry CRS with this code, as the registry builds it; none for a
  // code that is no CRS. A database without CRSs knows none.
  virtual std::optional<Crs> crs_by_code(std::string_view code) const {
    (void)code;
    return std::nullopt;
  }
  // The same, shared with the database's own copy where it keeps one.
  virtual std::shared_ptr<const Crs> shared_crs_by_code(std::string_view code) const {
    std::optional<Crs> crs = crs_by_code(code);
    return crs ? std::make_shared<const Crs>(std::move(*crs)) : nullptr;
  }
  // The registry CRSs that may be `crs` (a geographic, geocentric or
  // projected CRS), found by narrowing rather than by building every CRS:
  // those of its kind on its registry datum (see registry_datum) and, for a
  // projected CRS, with its method, parameter values and first axis. The
  // caller compares each in full. None when the registry does not know the
  // datum; a database without this search knows none.
  virtual std::vector<RegistryCrsCandidate> identification_candidates(const Crs& crs) const {
    (void)crs;
    return {};
  }
  // The code of the registry's geodetic datum that a datum is, on that
  // datum's ellipsoid: the one its EPSG identifier (or its ensemble's)
  // names, else the datum of the registry CRS `crs_code` whose datum it is
  // (a CRS written about another meridian included), else, on the datum's
  // prime meridian too, the one its name is a name of (the registry's
  // name, an alias or a former name of the datum, also as WKT1 writers
  // spell it, see tervane_core::datum_name_key, and after a "D_"), else
  // the one of a PROJ datum identifier. None for a datum shifted by grids,
  // for one whose name the registry gives other datums only than the one
  // its identifier names, for a name that two datums of its figure share
  // alike, and for a database without this lookup.
  virtual std::optional<std::string> registry_datum(const GeodeticReferenceFrame& frame,
                                                    std::optional<std::string_view> crs_code) const {
    (void)frame;
    (void)crs_code;
    return std::nullopt;
  }
  // The code of the registry's vertical datum that a vertical datum is: the
  // one its EPSG identifier names, else the one its name is a name of (as
  // registry_datum reads names). None for a datum with a geoid grid of its
  // own, for one whose name the registry gives other vertical datums only
  // than the one its identifier names, for a name that two datums share
  // alike, and for a database without this lookup.
  virtual std::optional<std::string> registry_vertical_datum(const VerticalReferenceFrame& frame) const {
    (void)frame;
    return std::nullopt;
  }
  // The current vertical CRSs on a vertical datum of the registry, in its
  // order; none for a database that does not say.
  virtual std::vector<VerticalCrsRecord> vertical_datum_crs(std::string_view datum_code) const {
    (void)datum_code;
    return {};
  }
  // The registry's geoid models onto a vertical datum (see GeoidModelRecord),
  // one row per pair of CRSs, in code order; none for a database that does
  // not say.
  virtual std::vector<GeoidModelRecord> geoid_models(std::string_view vertical_datum_code) const {
    (void)vertical_datum_code;
    return {};
  }
  // The codes of the registry's current compound CRSs made of exactly these
  // two components (a horizontal and a vertical CRS code), in code order;
  // none for a database that does not say.
  virtual std::vector<std::string> compound_crs_of(std::string_view horizontal_code,
                                                   std::string_view vertical_code) const {
    (void)horizontal_code;
    (void)vertical_code;
    return {};
  }
};

struct CoordinateOperationFactory {
  // The candidate operations from `source` to `target`, best first:
  //  - one identity candidate when both CRSs write the same PROJ string
  //    (and the registry does not tell their datums apart);
  //  - for a compound side, the candidates between the horizontal
  //    components, wrapped to carry the height through;
  //  - between a CRS that states its own shift to WGS 84 (see
  //    states_own_wgs84_shift) and a registry CRS of horizontal
  //    coordinates, that shift followed by each candidate between the
  //    registry's WGS 84 (EPSG:4979) and the registry CRS, in that
  //    candidate's order and with its area and accuracy: the road through
  //    WGS 84, chosen point by point as between two registry CRSs;
  //  - the plain conversion between a geographic or projected CRS and a
  //    geocentric one;
  //  - otherwise the registry's operations between the two EPSG codes and
  //    the ways through a hub datum, filtered by accuracy and area of
  //    interest and ranked: non-ballpark first, known accuracy ascending,
  //    then containment of the area of interest, keeping the registry's
  //    order among equals;
  //  - the ballpark candidate last, when nothing else was found or the
  //    context allows it.
  // The list may be empty. The calling thread's network permission is set
  // from the context for the duration of the call and restored afterwards.
  static std::vector<CoordinateOperation> create_operations(const Crs& source, const Crs& target,
                                                            const OperationContext& context,
                                                            const AuthorityDatabase* database);
};

// Whether a CRS states how it relates to WGS 84: a towgs84 list (zeros
// included, a datum of the datum table that has one, a bound CRS's
// transformation to WGS 84 or WKT1's TOWGS84), or grids to WGS 84 of which
// one is required or found on the local disk (a grid datum's optional
// grids, all absent, state nothing). A compound CRS states what its
// horizontal CRS does. Such a CRS is not the registry's, whatever EPSG
// codes it carries (its own, its base's): the search asks the registry
// nothing for it. Only the zeros that a WGS 84 or NAD83 datum's name gives
// back (the WKT readers add them) state nothing on a CRS with such a code.
bool states_own_wgs84_shift(const Crs& crs);
// For such a CRS, the pipeline from its horizontal coordinates (those of
// its steps: a geographic CRS's in radians about its own prime meridian)
// to longitude and latitude on WGS 84 in radians by that shift: where the
// registry's operations from WGS 84 take the point. None for other CRSs.
std::optional<std::string> wgs84_position_pipeline(const Crs& crs);

// Registry codes in the registry's order: numbers by value, before other
// codes.
bool registry_code_before(std::string_view a, std::string_view b);

// Registry codes that fit `crs`, highest score first, at most five: the
// registry CRSs whose every road the CRS takes. A registry CRS fits when
// the CRS, in the registry's terms (see in_registry_terms), is on its
// registry datum without a shift of its own and is the same CRS in full:
// the same kind, ellipsoid and prime meridian, projection method and
// parameters, axes and units (heights included), component by component
// for a compound CRS. A datum the registry does not know, a shift of the
// CRS's own and grids never fit. The CRS's own EPSG identifier (that of a
// bound CRS's source when the bound CRS has none) scores 100, with the
// registry's datum code for it at 95, when its registry CRS fits; otherwise
// the registry CRSs that fit score 90 for the first in the registry's
// order, 85 for the others. A compound CRS is looked for among the
// registry's compound CRSs of the registry CRSs its two components are
// (each found as above). A CRS that matches nothing gets no candidate.
std::vector<IdentifyCandidate> identify_crs(const Crs& crs, const AuthorityDatabase& database);

// The CRS as its coordinates make it, without any shift to WGS 84: a bound
// CRS's innermost source, its datums without towgs84 or grids. None for a
// bound CRS whose transformation leads elsewhere than WGS 84.
std::optional<Crs> without_wgs84_shift(const Crs& crs);

// The CRS in the registry's terms: the geodetic datum of the CRS (of its
// horizontal CRS, of a bound CRS's source) carries the identifier of the
// registry's datum that AuthorityDatabase::registry_datum finds for it
// with the CRS's own EPSG code, or none when the registry knows no such
// datum; one the registry does not know that states zeros to WGS 84 on
// WGS 84's ellipsoid and meridian is WGS 84's. An EPSG code of the CRS (of
// its base) counts only on that code's datum and is dropped otherwise. The
// zeros a registry datum's name gives back (shift_from_name) are dropped:
// they are the datum's own relation to WGS 84. A shift the CRS states
// stays. A vertical CRS without an EPSG code (a compound CRS's too) on a
// vertical datum the registry knows (registry_vertical_datum) carries that
// datum's identifier and the code of the registry's vertical CRS on it with
// its axis, when there is one. None when nothing changes.
std::optional<Crs> in_registry_terms(const Crs& crs, const AuthorityDatabase& db);

// Whether a shift to WGS 84 of a datum (`frame`) is the registry's datum
// `datum` related to WGS 84 as the registry relates it: zeros on WGS 84's
// ellipsoid, which move nothing; zeros for WGS 84 itself; the numbers of
// one of the registry's Helmert transformations between a CRS of the datum
// and one of WGS 84 (one from WGS 84 taken backwards, with its signs
// reversed).
bool is_registry_relation(const DatumShift& shift, const GeodeticReferenceFrame& frame, std::string_view datum,
                          const AuthorityDatabase& db);

// A compound CRS of geographic coordinates and the unnamed vertical CRS of
// heights up, as a PROJ string's vertical unit makes it, as the geographic
// CRS of those ellipsoidal heights (the CRS it is equivalent to): the
// registry holds such CRSs as geographic 3D ones. None for other CRSs.
std::optional<Crs> heights_together(const Crs& crs);

// The EPSG code of the registry datum that a CRS in the registry's terms
// (see in_registry_terms) is on: its horizontal geodetic datum's
// identifier; none for a datum the registry does not know.
std::optional<std::string> registry_datum_of(const Crs& crs);

// Whether two CRSs are the same CRS apart from their shifts to WGS 84 (and
// names and identifiers): the CRSs that bound CRSs carry compared with
// Crs::is_equivalent once every datum's shift is taken away. None is the
// same as a bound CRS whose transformation leads elsewhere than WGS 84.
bool same_definition(const Crs& a, const Crs& b);

}  // namespace tervane_crs
