#pragma once
// The oracle: positions in EPSG CRSs and EPSG operations applied to them by
// the formulas of geodesy.hpp and projections.hpp, with the dataset's own
// parameters and units. It also says which operation the dataset offers as
// the most accurate between two CRSs at a point.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "geodesy.hpp"
#include "projections.hpp"

namespace oracle {

enum class Side { Geographic, Geocentric, Projected, Vertical, CompoundGeographic, CompoundProjected, Other };

// What the oracle makes of a CRS.
struct CrsView {
  const Crs* crs = nullptr;
  Side side = Side::Other;
  bool three_d = false;           // a third coordinate the transformer takes
  const Crs* horizontal = nullptr;  // the CRS itself, or a compound CRS's first component
  const Crs* vertical = nullptr;    // a vertical CRS, or a compound CRS's second component
  std::optional<Shape> shape;       // of the geodetic datum
  double pm = 0.0;                  // prime meridian, degrees east of Greenwich
  double angle_unit = 0.0;          // radians per unit of geographic axes
  double length_unit = 1.0;         // metres per unit of projected axes
  double vertical_unit = 1.0;       // metres per unit of the vertical axis
  bool depth = false;               // the vertical axis points down
  // Projected: whether the east-west axis points west and the north-south
  // one south (the values the CRS counts along them).
  bool x_reversed = false, y_reversed = false;
  std::string why_not;  // set when the oracle cannot place points in the CRS

  // A value of the vertical axis as a height in metres upwards, and back.
  double metres_up(double value) const { return value * vertical_unit * (depth ? -1.0 : 1.0); }
  double axis_value(double up) const { return up / vertical_unit * (depth ? -1.0 : 1.0); }
};

// A position in a CRS in the oracle's own terms: geographic (lat, lon from
// the CRS's prime meridian, radians; ellipsoidal height, m); geocentric
// (X, Y, Z, m); projected (east-west axis value, north-south axis value,
// in the axes' unit; height); vertical (-, -, height or depth in the axis
// unit); compound (the horizontal pair, then the vertical value).
// Every position also carries where it lies (degrees from Greenwich), for
// methods that need a horizontal position of a vertical one.
struct Pos {
  std::array<double, 3> v{};
  double where_lat = 0.0, where_lon = 0.0;
};

// How a formula may be varied to name the cause of a disagreement.
enum class Variant {
  Standard,
  RotationSignFlipped,  // position vector read as coordinate frame and back
  ExactRotationMatrix,  // a small-angle method run with the exact matrix
  ExactRotationMatrixOther,  // ... built in the other convention and turned
  SmallAngleMatrix,     // a full-matrix method run with the small-angle one
  // Molodensky-Badekas as a Helmert about the origin: the exact matrix
  // (other convention) on the point, the small-angle one on the pivot.
  BadekasAboutOrigin,
  // A Helmert-family operation run backwards as the exact inverse of its
  // forward formula, where the note turns the parameters' signs (which
  // inverts the small-angle matrix only to first order: decimetres for large
  // rotations). Reverse2D keeps the height of a two-dimensional result at
  // 0 on its own ellipsoid, as the forward formula takes it; Reverse3D
  // starts from height 0 on the ellipsoid it is given and lets the height
  // of the result come out as it does.
  ExactReverse3D,
  ExactReverse2D,
};

class Oracle {
 public:
  explicit Oracle(const Dataset& ds) : ds_(ds) {}
  const Dataset& dataset() const { return ds_; }

  CrsView view(int code) const;

  // The position of the point (degrees from Greenwich; height or depth
  // 100 m where the CRS has a third coordinate) in the CRS.
  std::optional<Pos> place(const CrsView& v, double lat, double lon, std::string* why) const;

  // The same point in another CRS of the same datum (geographic 2D/3D,
  // geocentric, projected), or none.
  std::optional<Pos> convert(const Pos& p, const CrsView& from, const CrsView& to) const;

  // One operation applied (forwards from its source CRS, or backwards).
  std::optional<Pos> apply(const Operation& op, bool forward, const Pos& p, Variant variant,
                           std::string* why) const;

  // The operation carried from CRS `s` to CRS `t` (each served by the
  // operation's own ends), concatenated operations step by step.
  std::optional<Pos> run(const Operation& op, bool forward, int s, int t, const Pos& p, Variant variant,
                         std::string* why) const;

  // Whether the dataset lets the operation run backwards.
  bool reversible(const Operation& op) const;
  // Whether the operation needs a file (a grid) of any of its steps.
  bool needs_files(const Operation& op) const;

  // Whether an operation's end CRS serves a CRS: the same code, or a
  // geodetic end (geographic 2D/3D, geocentric) of the datum of a geodetic
  // or projected CRS.
  bool links(int end, int crs) const;

  struct Candidate {
    const Operation* op = nullptr;
    bool forward = true;
  };
  // The dataset's operations whose ends serve s and t that hold at
  // the point and need no file, most accurate first (unknown accuracy
  // last).
  std::vector<Candidate> candidates(int s, int t, double lat, double lon) const;

  // The largest difference in metres between two positions of the CRS in
  // the coordinates it has (a 2D CRS's height is not compared), with the
  // horizontal and vertical parts apart.
  struct Difference {
    double horizontal = 0.0;
    double vertical = 0.0;
  };
  Difference difference(const CrsView& v, const Pos& a, const Pos& b) const;

  // The coordinates the transformer takes and gives for a position (easting
  // or longitude first, in the axes' units), and back.
  std::array<double, 3> to_engine(const CrsView& v, const Pos& p) const;
  Pos from_engine(const CrsView& v, const std::array<double, 3>& c, const Pos& where) const;

 private:
  double param(const Operation& op, int code) const;
  std::optional<Pos> apply_geodetic(const Operation& op, bool forward, const Pos& p, Variant variant,
                                    std::string* why) const;
  std::optional<Pos> apply_polynomial(const Operation& op, bool forward, const Pos& p, std::string* why) const;

  const Dataset& ds_;
};

}  // namespace oracle
