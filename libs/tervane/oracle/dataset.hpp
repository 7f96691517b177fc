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
};

struct Axis {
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

struct Crs {
  int code = 0;
  std::string name;
  std::string kind;  // "geographic 2D", "geographic 3D", "geocentric", "projected", "vertical", "compound", ...
  int cs = 0;
  int datum = 0;
  int base = 0;
  int conversion = 0;
  int horizontal = 0, vertical = 0;  // compound components
  bool deprecated = false;
  std::vector<Box> extents;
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
};

struct Datum {
  std::string type;
  int ellipsoid = 0;
  int prime_meridian = 0;
};

class Dataset {
 public:
  // Reads the dataset file; throws std::runtime_error when it cannot.
  explicit Dataset(const std::string& path);

  std::map<int, Unit> units;
  std::map<int, Ellipsoid> ellipsoids;
  std::map<int, double> prime_meridians;  // Greenwich longitude, degrees
  std::map<int, Datum> datums;
  std::map<int, CoordinateSystem> coordinate_systems;
  std::map<int, Crs> crss;
  std::map<int, Operation> operations;
  std::map<int, Method> methods;
  std::map<int, std::string> parameter_names;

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
