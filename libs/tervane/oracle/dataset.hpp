#pragma once
// The EPSG dataset as the oracle reads it: the rows of the IOGP tables that
// the formulas need, read once through the SQL engine's public client and
// kept in plain maps. Nothing here comes from the registry image or from
// the coordinate libraries: the oracle's view of the dataset must not share
// a reading error with the engine's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oracle {

struct Unit {
  std::string name;
  std::string type;  // "length", "angle", "scale", "time"
  int target = 0;
  std::optional<double> b, c;
};

struct Ellipsoid {
  double a = 0.0;  // metres
  double f = 0.0;  // 0 for a sphere
  std::string name;
  std::optional<double> inv_flattening;  // as the dataset gives it; none for ellipsoids given by a and b
};

struct PrimeMeridian {
  std::string name;
  double longitude = 0.0;  // as the dataset gives it, in `unit`
  int unit = 0;
};

struct Axis {
  std::string name;         // "Easting", "Geodetic latitude", ...
  std::string orientation;  // as the dataset spells it, lower case
  std::string abbreviation;
  int unit = 0;
};

struct CoordinateSystem {
  std::string type;  // "ellipsoidal", "Cartesian", "vertical", ...
  std::vector<Axis> axes;
};

struct Box {
  double south = 0.0, west = 0.0, north = 0.0, east = 0.0;
  // Boxes whose west bound lies east of their east bound cross the
  // antimeridian.
  bool contains(double lon, double lat) const;
  // The middle of the box, antimeridian-crossing boxes included, with the
  // longitude in [-180, 180].
  double centre_lon() const;
  double centre_lat() const { return (south + north) / 2.0; }
};

// One use of a CRS: its scope, and the name and bounding box of its extent.
struct Usage {
  std::string scope, area;
  Box box;
};

struct Crs {
  int code = 0;
  std::string name;
  // Lower case: "geographic 2d", "geographic 3d", "geocentric", "projected", "vertical", "compound", ...
  std::string kind;
  int cs = 0;
  int datum = 0;
  int base = 0;
  int conversion = 0;
  int horizontal = 0, vertical = 0;  // compound components
  bool deprecated = false;
  std::vector<Box> extents;
  std::vector<Usage> usages;  // with the extents that have a bounding box
};

struct ParamValue {
  std::optional<double> value;
  int unit = 0;
  std::string file;
};

struct Operation {
  int code = 0;
  std::string name;
  std::string type;  // "transformation", "conversion", "concatenated operation", ...
  int source = 0, target = 0;
  int method = 0;
  std::optional<double> accuracy;
  bool deprecated = false;
  // The units of the coordinate differences of polynomial methods.
  int source_diff_unit = 0, target_diff_unit = 0;
  std::map<int, ParamValue> params;  // by parameter code
  std::vector<Box> extents;
  std::vector<int> steps;  // concatenated operations: the single operations in order
  bool uses_files() const;
};

struct Method {
  std::string name;
  bool reversible = false;
  std::string example;
  std::vector<int> parameters;  // parameter codes in the method's order
};

// A name the dataset gives an object besides its current one. A renamed
// object keeps its earlier name as an alias (the change log, epsg_change,
// tells of the rename in words), often with remarks such as "Name used in
// EPSG until 2021-02.".
struct Alias {
  std::string name;
  int naming_system = 0;  // 7300 alternative spelling, 7301 EPSG alias, 7302 EPSG abbreviation, ...
  std::string remarks;
};

struct Datum {
  std::string name;
  std::string type;  // "geodetic", "ensemble", "vertical", ...
  int ellipsoid = 0;
  int prime_meridian = 0;
  bool deprecated = false;
  std::vector<Alias> aliases;  // in the dataset's order
  // Datum ensembles: their member datums in order and their accuracy (metres).
  std::vector<int> members;
  std::optional<double> ensemble_accuracy;
};

class Dataset {
 public:
  // Reads the dataset file; throws std::runtime_error when it cannot.
  explicit Dataset(const std::string& path);

  std::map<int, Unit> units;
  std::map<int, Ellipsoid> ellipsoids;
  std::map<int, double> prime_meridians;  // Greenwich longitude, degrees
  std::map<int, PrimeMeridian> prime_meridian_definitions;  // names, longitudes as given
  std::map<int, Datum> datums;
  std::map<int, CoordinateSystem> coordinate_systems;
  std::map<int, Crs> crss;
  std::map<int, Operation> operations;
  std::map<int, Method> methods;
  std::map<int, std::string> parameter_names;
  // The codes of the operations whose source or target is the CRS, by CRS.
  std::map<int, std::vector<int>> operations_by_crs;

  const Crs* crs(int code) const;
  const Operation* operation(int code) const;

  // A parameter value in the SI unit of its kind: metres, radians, unity
  // (a ratio, not ppm), or the unit itself for values without a factor
  // (sexagesimal units are decoded to radians). None when the operation
  // lacks the parameter or its unit cannot be converted.
  std::optional<double> si(const Operation& op, int parameter) const;
  // A value given in `unit` converted to metres / radians / unity.
  std::optional<double> to_si(double value, int unit) const;
  // Metres or radians per unit of an axis; none for units without a factor.
  std::optional<double> unit_factor(int unit) const;

  // The geodetic datum of a geographic, geocentric or projected CRS (through
  // its base CRS), and its ellipsoid and prime meridian.
  const Datum* geodetic_datum(const Crs& crs) const;
  std::optional<Ellipsoid> ellipsoid_of(const Crs& crs) const;
  double prime_meridian_of(const Crs& crs) const;  // degrees east of Greenwich
};

// A value of the sexagesimal unit DDD.MMSSsss decoded from the decimal
// digits of the stored number, to degrees.
double sexagesimal_dms_to_degrees(double value);

}  // namespace oracle
