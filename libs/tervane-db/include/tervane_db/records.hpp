#pragma once
// Row records of the registry lookups, and the row lookups that building
// PROJ strings needs.
//
// Every record owns its fields. Values are as stored in the registry: an
// ellipsoid's axes are in the ellipsoid's own unit, a conversion parameter
// in the unit named by its unit code.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/error.hpp"

namespace tervane_db {

using tervane_core::ProjError;
using tervane_core::ProjResult;

struct EllipsoidRecord {
  std::string name;
  double semi_major_axis = 0.0;
  std::optional<double> inv_flattening;
  std::optional<double> semi_minor_axis;

  friend bool operator==(const EllipsoidRecord&, const EllipsoidRecord&) = default;
};

struct UnitRecord {
  std::string name;
  std::string type;          // "length", "angle", "scale" or "time"
  double conv_factor = 0.0;  // metres, radians or unity per unit

  friend bool operator==(const UnitRecord&, const UnitRecord&) = default;
};

struct DatumRecord {
  std::string name;
  std::string ellipsoid_code;
  std::string prime_meridian_code;

  friend bool operator==(const DatumRecord&, const DatumRecord&) = default;
};

// A prime meridian: its name and its longitude from Greenwich in degrees.
struct PrimeMeridianRecord {
  std::string name;
  double longitude = 0.0;

  friend bool operator==(const PrimeMeridianRecord&, const PrimeMeridianRecord&) = default;
};

// A geodetic datum known under a name, and the rank of that name for it:
// 0 its own name, then the dataset's aliases (see make_registry), 10 more
// for a deprecated datum.
struct NamedDatum {
  std::string code;
  int rank = 0;

  friend bool operator==(const NamedDatum&, const NamedDatum&) = default;
};

// The datum for which a name ranks first among `named`; none when the list
// is empty or the name ranks alike for two datums.
std::optional<std::string> first_ranked(const std::vector<NamedDatum>& named);

struct GeodeticCrsRow {
  std::string name;
  std::string type;  // "geographic 2D", "geographic 3D", "geocentric" or "other"
  std::string datum_code;

  friend bool operator==(const GeodeticCrsRow&, const GeodeticCrsRow&) = default;
};

struct ProjectedCrsRow {
  std::string name;
  std::string geodetic_crs_code;
  std::string conversion_code;

  friend bool operator==(const ProjectedCrsRow&, const ProjectedCrsRow&) = default;
};

struct VerticalCrsRow {
  std::string name;
  std::string datum_code;
  std::string datum_name;  // empty when it cannot be read
  std::string uom_auth_name;
  std::string uom_code;
  std::string orientation;  // empty when absent

  friend bool operator==(const VerticalCrsRow&, const VerticalCrsRow&) = default;
};

struct CompoundComponents {
  std::string name;
  std::string horiz_crs_auth_name;
  std::string horiz_crs_code;
  std::string vertical_crs_auth_name;
  std::string vertical_crs_code;

  friend bool operator==(const CompoundComponents&, const CompoundComponents&) = default;
};

struct DatumEnsembleMemberRecord {
  std::string member_auth_name;
  std::string member_code;
  std::string name;

  friend bool operator==(const DatumEnsembleMemberRecord&, const DatumEnsembleMemberRecord&) = default;
};

struct DatumEnsembleRecord {
  std::string name;
  double accuracy = 0.0;  // metres
  std::vector<DatumEnsembleMemberRecord> members;  // in sequence order
  std::string auth_name;  // the authority and code the lookup was given
  std::string code;
  std::optional<EllipsoidRecord> ellipsoid;  // present for geodetic ensembles

  friend bool operator==(const DatumEnsembleRecord&, const DatumEnsembleRecord&) = default;
};

// One parameter of a map-projection conversion.
struct ConversionParam {
  std::string name;
  double value = 0.0;
  std::string unit_code;  // empty when absent

  friend bool operator==(const ConversionParam&, const ConversionParam&) = default;
};

struct ConversionRecord {
  std::string name;
  std::string method_name;
  std::vector<ConversionParam> params;  // in parameter-slot order

  friend bool operator==(const ConversionRecord&, const ConversionRecord&) = default;
};

// One Helmert transformation of the registry, its parameters brought to
// metres, arc-seconds in the position-vector convention and parts per
// million.
struct HelmertOpRow {
  std::optional<double> accuracy;  // metres
  std::string code;
  std::string name;         // empty when absent
  std::string method_code;  // empty when absent
  std::optional<std::string> extent_code;
  std::optional<std::string> source_crs_code, target_crs_code;  // EPSG codes
  double tx = 0.0, ty = 0.0, tz = 0.0;
  double rx = 0.0, ry = 0.0, rz = 0.0;
  double scale_difference = 0.0;
  // A rotation or the scale difference exceeds 1e-15 in magnitude.
  bool seven_parameter = false;
  // The rates of change of a time-dependent transformation, in metres,
  // arc-seconds (position-vector convention) and parts per million per
  // year, and their reference epoch in years; all zero and no epoch for a
  // transformation that does not change with time.
  double rate_tx = 0.0, rate_ty = 0.0, rate_tz = 0.0;
  double rate_rx = 0.0, rate_ry = 0.0, rate_rz = 0.0;
  double rate_scale_difference = 0.0;
  std::optional<double> epoch;
  // Rotated with the exact matrix (the "full matrix" methods); the others
  // are defined with the small-angle one.
  bool full_matrix = false;
  // The point a Molodensky-Badekas transformation rotates and scales about
  // (geocentric, metres).
  std::optional<std::array<double, 3>> pivot;

  friend bool operator==(const HelmertOpRow&, const HelmertOpRow&) = default;
};

// One grid transformation, its grid names translated to the names under
// which grid files are searched.
struct GridTransformRecord {
  std::optional<double> accuracy;
  std::string code;
  std::string name;
  std::vector<std::string> grids;
  std::string proj_string;  // the grid shift; empty without grids
  std::optional<std::string> extent_code;

  friend bool operator==(const GridTransformRecord&, const GridTransformRecord&) = default;
};

// One transformation of the registry's "other" kind.
struct OtherOpRow {
  std::optional<double> accuracy;
  std::string code;
  std::string name;
  std::string method_code;
  std::string method_name;
  std::string proj_string;         // its steps; empty when not expressible
  std::vector<std::string> grids;  // zero or one name
  std::optional<std::string> extent_code;
  std::optional<std::string> source_crs_code, target_crs_code;  // EPSG codes
  // A longitude rotation's offset, arc-seconds east.
  std::optional<double> longitude_rotation;
  // For a polynomial: its source evaluation point in the coordinates the
  // operation takes (x, y) and a step there (the polynomial's variables
  // changed by 0.01), where it is compared with the ballpark before it is
  // offered.
  std::optional<std::array<double, 3>> probe;

  friend bool operator==(const OtherOpRow&, const OtherOpRow&) = default;
};

// One concatenated operation with the codes of its steps in step order.
struct ConcatOpRecord {
  std::optional<double> accuracy;
  std::string code;
  std::string name;
  std::vector<std::string> step_codes;
  std::optional<std::string> extent_code;
  // By position in step_codes, the steps that run in reverse along the
  // chain; empty when every step runs forwards.
  std::vector<bool> reversed;

  friend bool operator==(const ConcatOpRecord&, const ConcatOpRecord&) = default;
};

// The single-row lookups by authority and code that PROJ-string assembly
// runs. The registry database answers them from its tables; each gives
// ProjError::IllegalParameterValue for an authority or code that may not be
// written into SQL, ProjError::FileNotFoundOrInvalid when no row matches and
// ProjError::Other for any other failure.
class RegistryRows {
 public:
  virtual ~RegistryRows() = default;
  virtual ProjResult<EllipsoidRecord> get_ellipsoid(std::string_view authority, std::string_view code) const = 0;
  virtual ProjResult<UnitRecord> get_unit(std::string_view authority, std::string_view code) const = 0;
  virtual ProjResult<DatumRecord> get_datum(std::string_view authority, std::string_view code) const = 0;
  // Only datums off the Greenwich meridian (EPSG 8901) ask for theirs; a
  // source without prime meridians knows none.
  virtual ProjResult<PrimeMeridianRecord> get_prime_meridian(std::string_view authority, std::string_view code) const {
    (void)authority;
    (void)code;
    return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  }
};

}  // namespace tervane_db
