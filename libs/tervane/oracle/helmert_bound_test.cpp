// Every current Helmert transformation of the EPSG dataset to WGS 84
// (geocentric translations, position vector, coordinate frame, in each of
// their domains) written as a user's text carries it: a WKT2 BOUNDCRS in
// several forms (the dataset's units, arc-seconds and parts per million,
// radians, milli-arc-seconds and unity, no units at all; with and without
// identifiers on the method and parameters) and a WKT1 TOWGS84. The texts
// are written here from the dataset alone and read by the library as a
// user's program reads them:
//
// - on a datum the registry does not know, each moves a point of the
//   operation's area as IOGP's formula of the method does (computed here
//   by the note's formulas, oracle/geodesy.cpp), to 1 mm, heights included,
//   and so does the registry's operation of those values;
// - on the registry's datum, the shift names the registry's relation: the
//   text takes the roads of its source CRS's code, and names that code or
//   none.
//
// The default run takes every kStride-th operation; HELMERT_BOUND_FULL=1
// takes every one, HELMERT_BOUND_VERBOSE=1 prints every disagreement.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "geodesy.hpp"
#include "gis_wkt.hpp"
#include "support/numeric.hpp"
#include "sweep.hpp"
#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"
#include "tervane_crs/factory.hpp"
#include "tervane_db/database.hpp"

namespace oracle {
namespace {

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 97;
#else
constexpr std::size_t kStride = 3;
#endif

constexpr double kTolerance = 0.001;  // metres
constexpr double kArcSecond = 4.84813681109536e-06;
constexpr double kDegree = 0.017453292519943295;
constexpr int kWgs84Datum = 6326;

enum class Form { Translations, PositionVector, CoordinateFrame };

std::optional<Form> form_of(int method) {
  switch (method) {
    case 9603: case 1031: case 1035: return Form::Translations;
    case 9606: case 1033: case 1037: return Form::PositionVector;
    case 9607: case 1032: case 1038: return Form::CoordinateFrame;
    default: return std::nullopt;
  }
}

constexpr int kParams[] = {8605, 8606, 8607, 8608, 8609, 8610, 8611};
constexpr const char* kParamNames[] = {"X-axis translation", "Y-axis translation", "Z-axis translation",
                                       "X-axis rotation",    "Y-axis rotation",    "Z-axis rotation",
                                       "Scale difference"};

std::string num(double v) { return support::format_f64_shortest(v); }

// One operation as the texts need it: its values in metres, radians and
// unity (a ratio), as given, and the source's figure.
struct Case {
  const Operation* op = nullptr;
  const Crs* source = nullptr;
  Form form = Form::Translations;
  std::array<double, 7> si{};
  std::array<std::optional<ParamValue>, 7> given{};
  Ellipsoid ellipsoid;
  double pm = 0.0;  // degrees east of Greenwich
  double lat = 0.0, lon = 0.0;  // degrees, on the source datum from Greenwich
};

// IOGP's formula of the method, from geographic 3D coordinates on the
// source datum to geographic 3D ones on WGS 84 (radians, metres).
Vec3 hand_formula(const Case& c, double h) {
  const Vec3 x = geographic_to_geocentric(Shape(c.ellipsoid), c.lat * kDegree, c.lon * kDegree, h);
  const Helmert p{c.si[0], c.si[1], c.si[2], c.si[3], c.si[4], c.si[5], c.si[6]};
  Vec3 y{x[0] + p.tx, x[1] + p.ty, x[2] + p.tz};
  if (c.form == Form::PositionVector) y = position_vector(p, x);
  if (c.form == Form::CoordinateFrame) y = coordinate_frame(p, x);
  return geocentric_to_geographic(Shape(6378137.0, 1.0 / 298.257223563), y);
}

std::string ellipsoid_text(const Case& c) {
  const double rf = c.ellipsoid.f == 0.0 ? 0.0 : 1.0 / c.ellipsoid.f;
  return "ELLIPSOID[\"" + c.ellipsoid.name + "\"," + num(c.ellipsoid.a) + "," +
         num(c.ellipsoid.inv_flattening.value_or(rf)) + ",LENGTHUNIT[\"metre\",1]]";
}

// The source CRS as a geographic 3D CRS (latitude, longitude, height), on
// its datum's figure and meridian, under the datum's name and code or
// under a name no registry datum has.
std::string source_wkt2(const Dataset& ds, const Case& c, bool registry_datum) {
  const Datum& d = ds.datums.at(c.source->datum);
  std::string datum = registry_datum ? "DATUM[\"" + d.name + "\"," + ellipsoid_text(c) + ",ID[\"EPSG\"," +
                                           std::to_string(c.source->datum) + "]]"
                                     : "DATUM[\"Datum of operation " + std::to_string(c.op->code) + "\"," +
                                           ellipsoid_text(c) + "]";
  const std::string deg = "ANGLEUNIT[\"degree\",0.0174532925199433]";
  return "GEOGCRS[\"" + c.source->name + "\"," + datum + ",PRIMEM[\"pm\"," + num(c.pm) + "," + deg +
         "],CS[ellipsoidal,3],AXIS[\"latitude\",north," + deg + "],AXIS[\"longitude\",east," + deg +
         "],AXIS[\"ellipsoidal height (h)\",up,LENGTHUNIT[\"metre\",1]]]";
}

// The ways a BOUNDCRS states the parameters.
enum class Units { Dataset, ArcSecondsPpm, RadiansUnity, MilliArcSecondsPpb, None };

std::string unit_element(const Dataset& ds, int unit) {
  const Unit& u = ds.units.at(unit);
  const std::string keyword = u.type == "length" ? "LENGTHUNIT" : u.type == "angle" ? "ANGLEUNIT" : "SCALEUNIT";
  return keyword + "[\"" + u.name + "\"," + num(*ds.unit_factor(unit)) + "]";
}

std::string bound_wkt2(const Dataset& ds, const Case& c, bool registry_datum, Units units, bool ids) {
  const Method& m = ds.methods.at(c.op->method);
  std::string method = "METHOD[\"" + (ids ? std::string("Helmert") : m.name) + "\"";
  if (ids) method += ",ID[\"EPSG\"," + std::to_string(c.op->method) + "]";
  method += "]";
  std::string params;
  const int count = c.form == Form::Translations ? 3 : 7;
  for (int i = 0; i < count; ++i) {
    const double si = c.si[static_cast<std::size_t>(i)];
    const bool angle = i >= 3 && i < 6, scale = i == 6;
    std::string value, unit;
    switch (units) {
      case Units::Dataset: {
        const ParamValue& g = *c.given[static_cast<std::size_t>(i)];
        value = num(*g.value);
        unit = unit_element(ds, g.unit);
        break;
      }
      case Units::ArcSecondsPpm:
        value = num(angle ? si / kArcSecond : scale ? si * 1e6 : si);
        unit = angle   ? "ANGLEUNIT[\"arc-second\",4.84813681109536E-06]"
               : scale ? "SCALEUNIT[\"parts per million\",1E-06]"
                       : "LENGTHUNIT[\"metre\",1]";
        break;
      case Units::RadiansUnity:
        value = num(si);
        unit = angle ? "ANGLEUNIT[\"radian\",1]" : scale ? "SCALEUNIT[\"unity\",1]" : "LENGTHUNIT[\"metre\",1]";
        break;
      case Units::MilliArcSecondsPpb:
        value = num(angle ? si / kArcSecond * 1000.0 : scale ? si * 1e9 : si * 1000.0);
        unit = angle   ? "ANGLEUNIT[\"milliarc-second\",4.84813681109536E-09]"
               : scale ? "SCALEUNIT[\"parts per billion\",1E-09]"
                       : "LENGTHUNIT[\"millimetre\",0.001]";
        break;
      case Units::None:
        // Metres and arc-seconds, and the scale as the factor WKT2 writes.
        value = num(angle ? si / kArcSecond : scale ? 1.0 + si : si);
        break;
    }
    params += ",PARAMETER[\"" + std::string(kParamNames[i]) + "\"," + value + (unit.empty() ? "" : "," + unit);
    if (ids) params += ",ID[\"EPSG\"," + std::to_string(kParams[i]) + "]";
    params += "]";
  }
  return "BOUNDCRS[SOURCECRS[" + source_wkt2(ds, c, registry_datum) +
         "],TARGETCRS[GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,"
         "298.257223563]],CS[ellipsoidal,3],AXIS[\"latitude\",north,ANGLEUNIT[\"degree\",0.0174532925199433]],"
         "AXIS[\"longitude\",east,ANGLEUNIT[\"degree\",0.0174532925199433]],AXIS[\"ellipsoidal height (h)\",up,"
         "LENGTHUNIT[\"metre\",1]],ID[\"EPSG\",4979]]],ABRIDGEDTRANSFORMATION[\"" +
         c.op->name + "\"," + method + params + "]]";
}

// WKT1: a geographic 2D CRS whose TOWGS84 is the position vector's seven
// numbers (a coordinate frame rotation's rotations turned).
std::string towgs84_wkt1(const Dataset& ds, const Case& c, bool registry_datum) {
  const double turn = c.form == Form::CoordinateFrame ? -1.0 : 1.0;
  std::string t = "TOWGS84[" + num(c.si[0]) + "," + num(c.si[1]) + "," + num(c.si[2]);
  if (c.form != Form::Translations) {
    for (int i = 3; i < 6; ++i) t += "," + num(turn * c.si[static_cast<std::size_t>(i)] / kArcSecond);
    t += "," + num(c.si[6] * 1e6);
  }
  t += "]";
  const double rf = c.ellipsoid.inv_flattening.value_or(c.ellipsoid.f == 0.0 ? 0.0 : 1.0 / c.ellipsoid.f);
  const std::string name =
      registry_datum ? gis::wkt1_spelling(ds.datums.at(c.source->datum).name) : "Datum_of_" + std::to_string(c.op->code);
  return "GEOGCS[\"" + c.source->name + "\",DATUM[\"" + name + "\",SPHEROID[\"" + c.ellipsoid.name + "\"," +
         num(c.ellipsoid.a) + "," + num(rf) + "]," + t + "],PRIMEM[\"pm\"," + num(c.pm) +
         "],UNIT[\"degree\",0.0174532925199433]]";
}

struct Figures {
  int operations = 0, texts = 0, compared = 0, registry_compared = 0, named_own = 0, named_none = 0;
  std::map<int, int> per_method;
  std::vector<std::string> wrong, unnamed;
};

class Check {
 public:
  explicit Check(const Dataset& ds) : ds_(ds) {
    if (auto f = tervane_db::AuthorityFactory::open()) factory_ = std::move(*f);
  }

  // The operation's case, or none for one the texts cannot state (a file,
  // a missing value, a source that is no geodetic CRS).
  std::optional<Case> case_of(const Operation& op) const {
    const std::optional<Form> form = form_of(op.method);
    if (!form || op.deprecated || op.type != "transformation" || op.uses_files() || op.extents.empty())
      return std::nullopt;
    const Crs* source = ds_.crs(op.source);
    const Crs* target = ds_.crs(op.target);
    if (source == nullptr || target == nullptr || ds_.geodetic_datum(*target) != &ds_.datums.at(kWgs84Datum))
      return std::nullopt;
    if (source->kind != "geographic 2d" && source->kind != "geographic 3d" && source->kind != "geocentric")
      return std::nullopt;
    const std::optional<Ellipsoid> el = ds_.ellipsoid_of(*source);
    if (!el) return std::nullopt;
    Case c{&op, source, *form, {}, {}, *el, ds_.prime_meridian_of(*source), 0, 0};
    const int count = *form == Form::Translations ? 3 : 7;
    for (int i = 0; i < count; ++i) {
      const auto p = op.params.find(kParams[i]);
      const std::optional<double> si = ds_.si(op, kParams[i]);
      if (p == op.params.end() || !p->second.value || !si) return std::nullopt;
      c.si[static_cast<std::size_t>(i)] = *si;
      c.given[static_cast<std::size_t>(i)] = p->second;
    }
    const Box& box = op.extents.front();
    c.lat = box.centre_lat();
    c.lon = box.centre_lon();
    return c;
  }

  void run(const Case& c) {
    ++f_.operations;
    ++f_.per_method[c.op->method];
    const double h = 100.0;
    const Vec3 want = hand_formula(c, h);
    const std::array<double, 3> in{c.lon - c.pm, c.lat, h};
    const std::string what = "EPSG:" + std::to_string(c.op->code) + " (" + c.op->name + ")";

    registry_operation(c, in, want, what);

    const auto wgs84 = tervane::crs::Crs::from_epsg(4979);
    ASSERT_TRUE(wgs84.has_value());
    struct Text {
      std::string label, wkt;
      bool three_d;
    };
    std::vector<Text> unknown_datum{
        {"WKT2 in the dataset's units, with ids", bound_wkt2(ds_, c, false, Units::Dataset, true), true},
        {"WKT2 in arc-seconds and ppm, by the method's name", bound_wkt2(ds_, c, false, Units::ArcSecondsPpm, false),
         true},
        {"WKT2 in radians and unity, with ids", bound_wkt2(ds_, c, false, Units::RadiansUnity, true), true},
        {"WKT2 in mas and ppb", bound_wkt2(ds_, c, false, Units::MilliArcSecondsPpb, false), true},
        {"WKT2 without units", bound_wkt2(ds_, c, false, Units::None, true), true},
        {"WKT1 TOWGS84", towgs84_wkt1(ds_, c, false), false},
    };
    for (const Text& t : unknown_datum) {
      ++f_.texts;
      const std::optional<std::array<double, 3>> got = transform(t.wkt, wgs84->value(), in, t.three_d);
      ++f_.compared;
      if (const auto miss = missed(got, want, c, t.three_d))
        f_.wrong.push_back(what + ", " + t.label + ": " + *miss + "\n    " + t.wkt);
    }

    // On the registry's datum: its code's roads, and its code or none.
    const std::vector<Text> registry_datum{
        {"WKT2 on the registry's datum", bound_wkt2(ds_, c, true, Units::Dataset, true), true},
        {"WKT1 on the registry's datum", towgs84_wkt1(ds_, c, true), false},
    };
    for (const Text& t : registry_datum) {
      ++f_.texts;
      registry_roads(c, t.label, t.wkt, in, t.three_d, what);
    }
  }

  const Figures& figures() const { return f_; }

 private:
  std::optional<std::array<double, 3>> transform(const std::string& wkt, const tervane_crs::Crs& target,
                                                 const std::array<double, 3>& in, bool three_d) const {
    auto crs = tervane::crs::Crs::from_wkt(wkt);
    if (!crs) return std::nullopt;
    auto t = tervane::Transformer::create(crs->value(), target);
    if (!t) return std::nullopt;
    t->options.source_xy_order = t->options.target_xy_order = true;
    if (three_d) {
      auto r = t->transform_3d(in[0], in[1], in[2]);
      if (!r) return std::nullopt;
      return std::array<double, 3>{(*r)[0], (*r)[1], (*r)[2]};
    }
    auto r = t->transform(in[0], in[1]);
    if (!r) return std::nullopt;
    return std::array<double, 3>{(*r)[0], (*r)[1], 0.0};
  }

  // How far a result (longitude, latitude in degrees, height) lies from
  // the formula's, when more than the tolerance.
  std::optional<std::string> missed(const std::optional<std::array<double, 3>>& got, const Vec3& want_at_h,
                                    const Case& c, bool three_d) const {
    if (!got) return "refused or failed";
    const Vec3 want = three_d ? want_at_h : hand_formula(c, 0.0);
    const double north = (got->at(1) * kDegree - want[0]) * 6378137.0;
    const double east = (got->at(0) * kDegree - want[1]) * 6378137.0 * std::cos(want[0]);
    const double up = three_d ? got->at(2) - want[2] : 0.0;
    const double d = std::max({std::fabs(north), std::fabs(east), std::fabs(up)});
    if (d <= kTolerance) return std::nullopt;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.4f m off the formula (east %.4f, north %.4f, up %.4f)", d, east, north, up);
    return std::string(buf);
  }

  // The registry's operation of the same values, between the registry's
  // source CRS and EPSG:4979, run at the point: the formula's result too.
  void registry_operation(const Case& c, const std::array<double, 3>& in, const Vec3& want, const std::string& what) {
    if (!factory_) return;
    const auto source = tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(c.source->code));
    const auto hub = tervane::crs::Crs::from_epsg(4979);
    if (!source || !hub) return;
    tervane_crs::OperationContext ctx;
    ctx.allow_ballpark = false;
    const auto ops =
        tervane_crs::CoordinateOperationFactory::create_operations(source->value(), hub->value(), ctx, factory_.get());
    for (const tervane_crs::CoordinateOperation& op : ops) {
      if (op.name != c.op->name) continue;
      ++f_.registry_compared;
      const bool geocentric = c.source->kind == "geocentric";
      const bool three_d = c.source->kind != "geographic 2d";
      tervane_core::Xyzt p{in[0] * kDegree, in[1] * kDegree, three_d ? in[2] : 0.0, 0.0};
      if (geocentric) {
        const Vec3 x = geographic_to_geocentric(Shape(c.ellipsoid), c.lat * kDegree, c.lon * kDegree, in[2]);
        p = {x[0], x[1], x[2], 0.0};
      }
      const auto r = op.transformation.transform(p);
      std::optional<std::array<double, 3>> got;
      if (r) got = std::array<double, 3>{(*r)[0] / kDegree, (*r)[1] / kDegree, (*r)[2]};
      if (const auto miss = missed(got, want, c, three_d))
        f_.wrong.push_back(what + ", the registry's operation: " + *miss);
      return;
    }
    f_.wrong.push_back(what + ": the registry offers no operation of that name from EPSG:" +
                       std::to_string(c.source->code) + " to EPSG:4979");
  }

  // A text on the registry's datum: the roads of its source code, to
  // EPSG:4979 and back, to 1 mm; and its code or no code.
  void registry_roads(const Case& c, const std::string& label, const std::string& wkt, const std::array<double, 3>& in,
                      bool three_d, const std::string& what) {
    auto crs = tervane::crs::Crs::from_wkt(wkt);
    if (!crs) {
      f_.wrong.push_back(what + ", " + label + ": refused: " + crs.error().message());
      return;
    }
    const auto hub = tervane::crs::Crs::from_epsg(4979);
    const std::optional<std::uint32_t> named = tervane::crs::best_epsg_code(tervane::crs::identify(crs->value()), 70);
    if (named && static_cast<int>(*named) == c.source->code) ++f_.named_own;
    if (!named) {
      ++f_.named_none;
      f_.unnamed.push_back(what + ", " + label);
    }
    // The code it names, else its source's code where that is geographic:
    // the text's roads are that CRS's (horizontally, where one of them has
    // no height).
    const int reference = named ? static_cast<int>(*named) : c.source->kind != "geocentric" ? c.source->code : 0;
    const Crs* reference_crs = ds_.crs(reference);
    if (reference_crs == nullptr || reference_crs->kind == "geocentric") return;
    three_d = three_d && reference_crs->kind == "geographic 3d";
    const auto code_crs = tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(reference));
    if (!code_crs || !hub) return;
    const std::optional<std::array<double, 3>> got = transform(wkt, hub->value(), in, three_d);
    auto t = tervane::Transformer::create(code_crs->value(), hub->value());
    if (!t) return;
    t->options.source_xy_order = t->options.target_xy_order = true;
    std::optional<std::array<double, 3>> want;
    if (three_d) {
      if (auto r = t->transform_3d(in[0], in[1], in[2])) want = std::array<double, 3>{(*r)[0], (*r)[1], (*r)[2]};
    } else if (auto r = t->transform(in[0], in[1])) {
      want = std::array<double, 3>{(*r)[0], (*r)[1], 0.0};
    }
    if (!want) return;
    ++f_.compared;
    const double d = got ? std::max({std::fabs(got->at(0) - want->at(0)) * kDegree * 6378137.0,
                                     std::fabs(got->at(1) - want->at(1)) * kDegree * 6378137.0,
                                     std::fabs(got->at(2) - want->at(2))})
                         : INFINITY;
    if (d > kTolerance) {
      char buf[96];
      std::snprintf(buf, sizeof buf, ": %.4f m off the road of EPSG:%d", d, reference);
      f_.wrong.push_back(what + ", " + label + buf + "\n    " + wkt);
    }
  }

  const Dataset& ds_;
  std::unique_ptr<tervane_db::AuthorityFactory> factory_;
  Figures f_;
};

TEST(HelmertBound, EveryHelmertToWgs84AsATextMovesPointsByItsFormula) {
  const Dataset& ds = epsg_dataset();
  const bool full = std::getenv("HELMERT_BOUND_FULL") != nullptr;
  Check check(ds);
  std::vector<Case> cases;
  for (const auto& [code, op] : ds.operations)
    if (std::optional<Case> c = check.case_of(op)) cases.push_back(*c);
  const std::size_t step = full ? 1 : kStride;
  for (std::size_t i = 0; i < cases.size(); i += step) check.run(cases[i]);
  const Figures& f = check.figures();
  std::printf("%d of %zu Helmert transformations to WGS 84, %d texts; %d results compared with the formula or the "
              "code's road, %d registry operations with the formula; on the registry's datum %d texts name their "
              "code, %d none; %zu disagree\n",
              f.operations, cases.size(), f.texts, f.compared, f.registry_compared, f.named_own, f.named_none,
              f.wrong.size());
  for (const auto& [method, n] : f.per_method) std::printf("  method %d: %d\n", method, n);
  const bool verbose = std::getenv("HELMERT_BOUND_VERBOSE") != nullptr;
  for (std::size_t i = 0; i < f.wrong.size() && (verbose || i < 20); ++i) std::printf("  %s\n", f.wrong[i].c_str());
  if (verbose)
    for (const std::string& u : f.unnamed) std::printf("  naming no code: %s\n", u.c_str());
  EXPECT_TRUE(f.wrong.empty());
  // The dataset holds hundreds of them, and each one taken is checked.
  EXPECT_GT(cases.size(), 500u);
  EXPECT_EQ(static_cast<std::size_t>(f.operations), (cases.size() + step - 1) / step);
}

}  // namespace
}  // namespace oracle
