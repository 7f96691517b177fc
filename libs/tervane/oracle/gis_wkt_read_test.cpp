// Every current geographic 2D and projected EPSG CRS whose method has a WKT1
// name, in the WKT1 that GIS tools write for it (gis_wkt.cpp, written from
// the dataset alone), read by the library: each text is read as its code or
// refused with a reason, never read as another CRS.
//
// - A projected text is its code when the conversion from its base
//   geographic CRS (same datum on both sides, so no datum shift enters)
//   gives EPSG:code's coordinates, in the CRS's axes and units, to 1 mm at
//   points of the code's area, from the same Greenwich positions; its prime
//   meridian is the dataset's (to 1 mm at the equator).
// - A geographic text has the dataset's ellipsoid and prime meridian, and
//   its axes' directions, order and unit (the order only where the text
//   states AXIS elements; a text without them states none).
// - A text that cannot say what its code is, is counted apart: one that
//   states no axes where EPSG:code's differ from its method's own, or that
//   of a method WKT1 has no name for, written under the name of another
//   (the spherical forms of Lambert's azimuthal and cylindrical equal-area
//   projections, of the equidistant cylindrical and the Mercator, whose
//   formulas differ from the ellipsoid's; a north-orientated Krovak without
//   AXIS elements, which are what tell it from the south-orientated one).
// - Texts whose PARAMETER names are misspelt, or that carry a PARAMETER no
//   method has, are refused naming that parameter.
//
// By default each code is read in a few of the forms (GIS tools' form with
// everything, one other combination of options in turn, the desktop GIS's
// form, and the prime meridian in the GEOGCS unit where that is not the
// degree); TERVANE_GIS_WKT_ALL=1 reads every form of every code. Under the
// sanitizers a sample of the codes is read. TERVANE_GIS_WKT_VERBOSE=1 prints
// every refusal and every failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gis_wkt.hpp"
#include "sweep.hpp"
#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"

namespace oracle::gis {
namespace {

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 17;
#else
constexpr std::size_t kStride = 1;
#endif

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kEarth = 6378137.0;  // metres per radian at the equator, near enough for a tolerance
constexpr double kMetre = 1e-3;       // the tolerance

const Dataset& dataset() { return epsg_dataset(); }

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && *v != '0';
}

struct Form {
  Wkt1Options options;
  std::string label;
};

// The desktop GIS's two forms, then the 16 of the GIS tools' options.
std::vector<Form> all_forms() {
  std::vector<Form> out;
  for (const bool degrees : {true, false}) {
    Wkt1Options o;
    o.style = Style::Esri;
    o.meridian_in_degrees = degrees;
    out.push_back({o, std::string("esri") + (degrees ? "" : " meridian-in-unit")});
  }
  for (int bits = 0; bits < 16; ++bits) {
    Wkt1Options o;
    o.authority = (bits & 1) == 0;
    o.towgs84 = (bits & 2) == 0;
    o.axis = (bits & 4) == 0;
    o.meridian_in_degrees = (bits & 8) == 0;
    std::string label = "ogc";
    if (!o.authority) label += " no-authority";
    if (!o.towgs84) label += " no-towgs84";
    if (!o.axis) label += " no-axis";
    if (!o.meridian_in_degrees) label += " meridian-in-unit";
    out.push_back({o, label});
  }
  return out;
}

// A refusal's message with its names and numbers left out, so that
// refusals of one reason count together.
std::string reason_of(const std::string& message) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '"') {
      quoted = !quoted;
      if (quoted) out += "\"…\"";
      continue;
    }
    if (quoted) continue;
    if ((c >= '0' && c <= '9') || ((c == '-' || c == '.') && i + 1 < message.size() && message[i + 1] >= '0' &&
                                   message[i + 1] <= '9')) {
      if (out.empty() || out.back() != '#') out += '#';
      continue;
    }
    out += c;
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Points of the CRS's area: its centre and four points halfway to its
// edges, longitudes east of Greenwich in degrees.
std::vector<std::pair<double, double>> points_of(const Crs& c) {
  std::vector<std::pair<double, double>> out;
  if (c.extents.empty()) return out;
  const Box& b = c.extents.front();
  const double width = b.west <= b.east ? b.east - b.west : b.east - b.west + 360.0;
  const double height = b.north - b.south;
  const double lon = b.centre_lon(), lat = b.centre_lat();
  for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {-0.25, -0.25}, {0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}}) {
    double x = lon + dx * width;
    if (x > 180.0) x -= 360.0;
    if (x < -180.0) x += 360.0;
    out.emplace_back(x, lat + dy * height);
  }
  return out;
}

double wrapped(double degrees) {
  while (degrees > 180.0) degrees -= 360.0;
  while (degrees < -180.0) degrees += 360.0;
  return degrees;
}

// The conversion of a projected CRS from its base geographic CRS, taking a
// Greenwich position and giving the CRS's coordinates in its axes' order,
// in metres.
class Conversion {
 public:
  static std::optional<Conversion> of(const tervane_crs::Crs& crs, std::string* error) {
    const auto* p = crs.get_if<tervane_crs::ProjectedCrs>();
    if (p == nullptr) {
      *error = "not a projected CRS";
      return std::nullopt;
    }
    auto t = tervane::Transformer::create(tervane_crs::Crs(p->base_crs), crs);
    if (!t) {
      *error = "no conversion: " + t.error().message();
      return std::nullopt;
    }
    Conversion c{std::move(*t)};
    c.meridian_ = p->base_crs.datum.prime_meridian.longitude / kDeg;
    c.angle_ = p->base_crs.cs.axes.empty() ? kDeg : p->base_crs.cs.axes.front().unit.factor;
    for (std::size_t i = 0; i < 2 && i < p->cs.axes.size(); ++i) c.metres_[i] = p->cs.axes[i].unit.factor;
    return c;
  }

  std::optional<std::array<double, 2>> at(double lon, double lat) const {
    const double x = wrapped(lon - meridian_) * kDeg / angle_, y = lat * kDeg / angle_;
    const auto r = t_.transform(x, y);
    if (!r || !std::isfinite((*r)[0]) || !std::isfinite((*r)[1])) return std::nullopt;
    return std::array<double, 2>{(*r)[0] * metres_[0], (*r)[1] * metres_[1]};
  }

 private:
  explicit Conversion(tervane::Transformer t) : t_(std::move(t)) {}
  tervane::Transformer t_;
  double meridian_ = 0.0, angle_ = kDeg;
  std::array<double, 2> metres_{1.0, 1.0};
};

// What is wrong with the prime meridian read, or nothing.
std::optional<std::string> meridian_fault(const tervane_crs::GeodeticReferenceFrame& frame, const Crs& c) {
  const double want = dataset().prime_meridian_of(c);
  const double got = frame.prime_meridian.longitude / kDeg;
  if (std::fabs(got - want) * kDeg * kEarth <= kMetre) return std::nullopt;
  char buf[160];
  std::snprintf(buf, sizeof buf, "prime meridian %.10g degrees, the dataset's %.10g", got, want);
  return std::string(buf);
}

// What is wrong with a geographic CRS read, or nothing.
std::optional<std::string> geographic_fault(const tervane_crs::GeographicCrs& g, const Crs& c, bool axes_stated) {
  const Dataset& ds = dataset();
  if (auto m = meridian_fault(g.datum, c)) return m;
  const auto e = ds.ellipsoid_of(c);
  if (!e) return "no ellipsoid in the dataset";
  if (std::fabs(g.datum.ellipsoid.a - e->a) > kMetre || std::fabs(g.datum.ellipsoid.f - e->f) * e->a > kMetre)
    return "ellipsoid other than the dataset's";
  const auto cs = ds.coordinate_systems.find(c.cs);
  if (cs == ds.coordinate_systems.end() || cs->second.axes.size() != g.cs.axes.size())
    return "a number of axes other than the dataset's";
  for (std::size_t i = 0; i < g.cs.axes.size(); ++i) {
    const Axis& want = cs->second.axes[i];
    const auto factor = ds.unit_factor(want.unit);
    if (!factor) return "an axis unit without a factor in the dataset";
    const auto& axis = g.cs.axes[i];
    // An angle read in another unit moves a point by the difference at 180 degrees.
    if (std::fabs(axis.unit.factor / *factor - 1.0) * std::numbers::pi * kEarth > kMetre)
      return "axis unit " + axis.unit.name + " where the dataset has " + ds.units.at(want.unit).name;
    const std::string direction = lower(std::string(tervane_crs::to_string(axis.direction)));
    if (axes_stated && want.orientation.rfind(direction, 0) != 0)
      return "axis " + std::to_string(i + 1) + " points " + direction + ", the dataset's " + want.orientation;
  }
  return std::nullopt;
}

struct Tally {
  int texts = 0, read = 0, unsaid = 0, refused = 0, failed = 0;
  std::map<std::string, int> reasons;
  std::vector<std::string> failures;
};

// The library's EPSG:code, and its conversion for projected codes; built
// once per code.
struct Registry {
  std::optional<tervane::crs::Crs> crs;
  std::optional<Conversion> conversion;
  std::string error;
};

Registry registry_of(int code, bool projected) {
  Registry r;
  auto crs = tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(code));
  if (!crs) {
    r.error = crs.error().message();
    return r;
  }
  if (projected) {
    r.conversion = Conversion::of(crs->value(), &r.error);
    if (!r.conversion) return r;
  }
  r.crs.emplace(std::move(*crs));
  return r;
}

// Whether the CRS's plane axes are those its conversion computes (easting
// and northing, or the turned axes an orientated method gives): a text
// without AXIS elements can state no others.
bool axes_of_its_method(const tervane_crs::ProjectedCrs& p) {
  const auto letters = tervane_crs::plane_axis_letters(p.cs);
  return !letters || *letters == tervane_crs::conversion_axis_letters(p.conversion);
}

// Reads one text and counts what became of it.
void read_one(const Text& text, const Form& form, const Crs& c, const Registry& reg, Tally& tally) {
  ++tally.texts;
  const auto fail = [&](const std::string& what) {
    ++tally.failed;
    tally.failures.push_back(std::to_string(c.code) + " [" + form.label + "]: " + what + "\n    " + text.wkt);
  };
  const auto read = tervane::crs::Crs::from_wkt(text.wkt);
  if (!read) {
    ++tally.refused;
    ++tally.reasons[reason_of(read.error().message())];
    if (env_flag("TERVANE_GIS_WKT_VERBOSE"))
      std::printf("%d [%s] refused: %s\n", c.code, form.label.c_str(), read.error().message().c_str());
    return;
  }
  const bool axes_stated = text.wkt.find("AXIS[") != std::string::npos;
  const Operation* conversion_op = c.kind == "projected" ? dataset().operation(c.conversion) : nullptr;
  const int method = conversion_op != nullptr ? conversion_op->method : 0;
  const bool wkt1_text = text.wkt.rfind("PROJCS[", 0) == 0;
  if (wkt1_text && (method == 1027 || method == 9834 || method == 1029 || method == 1026 ||
                    (method == 1041 && form.options.style == Style::Ogc && !axes_stated))) {
    ++tally.unsaid;
    return;
  }
  const tervane_crs::Crs& crs = read->value();
  if (c.kind == "geographic 2d") {
    const auto* g = crs.get_if<tervane_crs::GeographicCrs>();
    if (g == nullptr) return fail("read as another kind of CRS");
    if (auto f = geographic_fault(*g, c, axes_stated)) return fail(*f);
    ++tally.read;
    return;
  }
  const auto* p = crs.get_if<tervane_crs::ProjectedCrs>();
  if (p == nullptr) return fail("read as another kind of CRS");
  if (auto f = meridian_fault(p->base_crs.datum, c)) return fail(*f);
  const auto* theirs = reg.crs->value().get_if<tervane_crs::ProjectedCrs>();
  if (!axes_stated && theirs != nullptr && !axes_of_its_method(*theirs)) {
    ++tally.unsaid;
    return;
  }
  std::string error;
  const auto conversion = Conversion::of(crs, &error);
  if (!conversion) return fail(error);
  for (const auto& [lon, lat] : points_of(c)) {
    const auto want = reg.conversion->at(lon, lat);
    const auto got = conversion->at(lon, lat);
    if (!want && !got) continue;
    if (!want || !got) return fail(std::string(want ? "fails" : "succeeds") + " where EPSG:" + std::to_string(c.code) +
                                   (want ? " converts" : " fails"));
    const double off = std::hypot((*got)[0] - (*want)[0], (*got)[1] - (*want)[1]);
    if (off > kMetre) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "(%.6f, %.6f) -> (%.3f, %.3f) where EPSG:%d gives (%.3f, %.3f): %.3f m", lon,
                    lat, (*got)[0], (*got)[1], c.code, (*want)[0], (*want)[1], off);
      return fail(buf);
    }
  }
  ++tally.read;
}

void report(const char* what, const Tally& t) {
  std::printf("[ %s ] %d texts: %d read as their code, %d that cannot say their code, %d refused, %d read as "
              "another CRS\n",
              what, t.texts, t.read, t.unsaid, t.refused, t.failed);
  std::vector<std::pair<int, std::string>> reasons;
  for (const auto& [r, n] : t.reasons) reasons.emplace_back(n, r);
  std::sort(reasons.rbegin(), reasons.rend());
  for (const auto& [n, r] : reasons) std::printf("    %6d refused: %s\n", n, r.c_str());
  const std::size_t shown =
      env_flag("TERVANE_GIS_WKT_VERBOSE") ? t.failures.size() : std::min<std::size_t>(t.failures.size(), 40);
  for (std::size_t i = 0; i < shown; ++i) std::printf("  FAILED %s\n", t.failures[i].c_str());
}

TEST(GisWktRead, EveryCodeReadsAsItselfOrIsRefused) {
  const Dataset& ds = dataset();
  const std::vector<int> codes = covered_codes(ds);
  ASSERT_GT(codes.size(), 5000u);
  const std::vector<Form> forms = all_forms();
  const bool all = env_flag("TERVANE_GIS_WKT_ALL");
  Tally tally, wkt2_tally;
  int skipped = 0;
  std::map<std::string, int> skip_reasons;
  for (std::size_t n = 0; n < codes.size(); n += kStride) {
    const Crs& c = *ds.crs(codes[n]);
    const Registry reg = registry_of(c.code, c.kind == "projected");
    if (!reg.crs) {
      ++skipped;
      ++skip_reasons["EPSG:code does not build: " + reason_of(reg.error)];
      continue;
    }
    // The GIS tools' form with everything, one other combination in turn,
    // the desktop GIS's form, and both with the meridian in a GEOGCS unit
    // other than the degree.
    std::vector<std::size_t> chosen;
    if (all) {
      for (std::size_t i = 0; i < forms.size(); ++i) chosen.push_back(i);
    } else {
      chosen = {2, 3 + static_cast<std::size_t>(c.code) % 15, 0};
      const Crs* base = c.kind == "projected" ? ds.crs(c.base) : &c;
      const auto cs = base != nullptr ? ds.coordinate_systems.find(base->cs) : ds.coordinate_systems.end();
      if (cs != ds.coordinate_systems.end() && !cs->second.axes.empty() &&
          ds.unit_factor(cs->second.axes.front().unit) != kDeg) {
        chosen.push_back(1);
        chosen.push_back(10);
      }
    }
    for (const std::size_t i : chosen) {
      std::string why;
      const auto text = wkt1(ds, c.code, forms[i].options, &why);
      if (!text) {
        ++skipped;
        ++skip_reasons["no " + forms[i].label.substr(0, 4) + " text: " + reason_of(why)];
        continue;
      }
      read_one(*text, forms[i], c, reg, tally);
    }
    // Its WKT2, with and without identifiers (in turn by default).
    for (const bool ids : {true, false}) {
      if (!all && ids != (c.code % 2 == 0)) continue;
      std::string why;
      Text text;
      text.code = c.code;
      if (auto w = wkt2(ds, c.code, ids, &why)) {
        text.wkt = std::move(*w);
      } else {
        ++skipped;
        ++skip_reasons["no wkt2 text: " + reason_of(why)];
        continue;
      }
      read_one(text, Form{Wkt1Options{}, ids ? "wkt2" : "wkt2 no-ids"}, c, reg, wkt2_tally);
    }
  }
  report(all ? "WKT1, every form" : "WKT1, the usual forms", tally);
  report("WKT2", wkt2_tally);
  std::printf("    %d texts not written or codes not built:\n", skipped);
  for (const auto& [r, n] : skip_reasons) std::printf("    %6d %s\n", n, r.c_str());
  EXPECT_EQ(tally.failed, 0) << "texts read as another CRS than their code (listed above)";
  EXPECT_EQ(wkt2_tally.failed, 0) << "texts read as another CRS than their code (listed above)";
  EXPECT_GT(tally.read, tally.texts / 2);
}

// A misspelt PARAMETER name, or one no method has, is refused naming it:
// the WKT1 (both styles) and WKT2 texts of random codes, one PARAMETER
// renamed or one added.
TEST(GisWktRead, UnknownAndMisspeltParametersAreRefusedByName) {
  const Dataset& ds = dataset();
  std::vector<int> projected;
  for (const int code : covered_codes(ds))
    if (ds.crs(code)->kind == "projected") projected.push_back(code);
  std::mt19937_64 dice(113);
  const std::size_t count = env_flag("TERVANE_GIS_WKT_ALL") ? 4000 : 600 / kStride + 20;
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(dice); };
  int checked = 0;
  std::vector<std::string> failures;
  for (std::size_t k = 0; k < count; ++k) {
    // The GIS tools' WKT1, the desktop GIS's, or WKT2 without identifiers
    // (by which a parameter would be known whatever its name).
    const int code = projected[pick(projected.size())];
    std::optional<std::string> original;
    switch (pick(3)) {
      case 0:
        if (auto t = wkt1(ds, code, Wkt1Options{})) original = t->wkt;
        break;
      case 1: {
        Wkt1Options o;
        o.style = Style::Esri;
        if (auto t = wkt1(ds, code, o)) original = t->wkt;
        break;
      }
      default: original = wkt2(ds, code, false);
    }
    if (!original) continue;
    // The PARAMETER elements: where each name stands, and where each ends.
    std::vector<std::pair<std::size_t, std::size_t>> names;  // start, length
    std::size_t last_end = 0;
    for (std::size_t at = original->find("PARAMETER[\""); at != std::string::npos;
         at = original->find("PARAMETER[\"", at + 1)) {
      const std::size_t start = at + 11;
      names.emplace_back(start, original->find('"', start) - start);
      int depth = 0;
      for (std::size_t i = at + 9; i < original->size(); ++i) {
        if ((*original)[i] == '[') ++depth;
        if ((*original)[i] == ']' && --depth == 0) {
          last_end = i + 1;
          break;
        }
      }
    }
    // A text refused as it is (a projection name the library does not
    // know) says nothing of its parameters.
    if (names.empty() || !tervane::crs::Crs::from_wkt(*original)) continue;
    std::string wkt = *original, name;
    if (pick(2) == 0) {
      // A letter doubled and one inserted: no writer's name of anything.
      const auto [start, length] = names[pick(names.size())];
      name = original->substr(start, length);
      const std::size_t cut = 1 + pick(length - 1);
      name = name.substr(0, cut) + "q" + name.substr(cut - 1);
      wkt.replace(start, length, name);
    } else {
      name = "Parameter_" + std::to_string(pick(1000000));
      wkt.insert(last_end, ",PARAMETER[\"" + name + "\"," + std::to_string(1 + static_cast<int>(pick(1000))) + ".5]");
    }
    ++checked;
    const auto read = tervane::crs::Crs::from_wkt(wkt);
    if (!read) {
      if (read.error().message().find("\"" + name + "\"") != std::string::npos) continue;
      failures.push_back("refused without naming \"" + name + "\": " + read.error().message() + "\n    " + wkt);
    } else {
      failures.push_back("read with \"" + name + "\"\n    " + wkt);
    }
  }
  std::printf("[ misspelt and unknown parameters ] %d texts, %zu not refused by name\n", checked, failures.size());
  for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 20); ++i)
    std::printf("  FAILED %s\n", failures[i].c_str());
  EXPECT_GT(checked, 0);
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace oracle::gis
