// Every current projected CRS of the bundled registry against its own EPSG
// definition, with checks that do not depend on knowing which parameter a
// projection reads:
// - each numeric parameter of the CRS's PROJ string is perturbed in turn;
//   the projected coordinates of points inside the CRS's area of use must
//   move, or the projection silently ignores a parameter the registry gave;
// - the origin that the EPSG method defines (natural origin, false origin,
//   projection centre or pole) projects to the false easting and northing
//   the registry gives for it, in the CRS's axis unit and axis order.
// Conversions whose method has no projection mapping are counted apart.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ascii.hpp"
#include "support/numeric.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/parammappings.hpp"
#include "tervane_db/sql_helpers.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_db {
namespace {

constexpr double kDeg = 0.017453292519943295;

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 7;
#else
constexpr std::size_t kStride = 1;
#endif

struct Token {
  std::string key;
  std::optional<std::string> value;
};

std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find('+', pos);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start + 1, end - start - 1);
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) out.push_back({std::string(word), std::nullopt});
    else out.push_back({std::string(word.substr(0, eq)), std::string(word.substr(eq + 1))});
    pos = end;
  }
  return out;
}

std::string text_of(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += '+' + t.key;
    if (t.value) out += '=' + *t.value;
  }
  return out;
}

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Keys that name the figure, units and framing rather than a parameter of
// the projection.
bool is_framing_key(std::string_view key) {
  static constexpr std::string_view kFraming[] = {"proj", "ellps", "datum", "a",     "b",    "rf",   "R",
                                                  "pm",   "units", "to_meter", "zone", "south", "type",
                                                  "no_defs", "axis", "towgs84", "R_A", "R_C", "sweep"};
  for (std::string_view k : kFraming)
    if (k == key) return true;
  return false;
}

// Parameters a projection does not read because it fixes them itself; the
// registry must then give the fixed value.
struct FixedValue {
  std::string_view proj, key;
  double value;
};
constexpr FixedValue kFixedValues[] = {
    {"nzmg", "lat_0", -41.0},           {"nzmg", "lon_0", 173.0},
    {"nzmg", "x_0", 2510000.0},         {"nzmg", "y_0", 6023150.0},
    {"merc", "lat_0", 0.0},  // the Mercator's origin is on the equator
    {"webmerc", "lat_0", 0.0},
};

// Whether an unread parameter holds the value its projection fixes. The
// Mercator takes its scale from lat_ts when both are given: a scale of 1
// is then the one of lat_ts = 0.
bool fixed_by_projection(const std::vector<Token>& tokens, std::string_view key, double value) {
  std::string_view proj;
  std::optional<double> lat_ts;
  for (const Token& t : tokens) {
    if (t.key == "proj" && t.value) proj = *t.value;
    if (t.key == "lat_ts" && t.value) lat_ts = support::parse_f64(*t.value);
  }
  if (proj == "merc" && (key == "k" || key == "k_0") && lat_ts == 0.0) return value == 1.0;
  for (const FixedValue& f : kFixedValues)
    if (f.proj == proj && f.key == key) {
      // Within a millimetre, or 1e-7 degrees.
      const double tolerance = key == "x_0" || key == "y_0" ? 1e-3 : 1e-7;
      return std::fabs(value - f.value) < tolerance;
    }
  return false;
}

// A change of the parameter large enough to move any point it acts on.
double perturbation(std::string_view key, double value) {
  if (key == "x_0" || key == "y_0") return 10.0;
  if (key == "h" || key == "h_0") return 1000.0;
  if (key == "k" || key == "k_0") return 1e-5;
  return 1e-3 + 1e-6 * std::fabs(value);  // angles in degrees
}

struct Point {
  double lon, lat;  // degrees east of Greenwich
};

// Points spread over the area of use (a box across the antimeridian is
// unwrapped first).
std::vector<Point> sample_points(const tervane_crs::AreaOfUse& area) {
  double west = area.west, east = area.east;
  if (east < west) east += 360.0;
  std::vector<Point> out;
  for (double fx : {0.5, 0.3, 0.7})
    for (double fy : {0.5, 0.3, 0.7}) {
      double lon = west + fx * (east - west);
      if (lon > 180.0) lon -= 360.0;
      out.push_back({lon, area.south + fy * (area.north - area.south)});
    }
  return out;
}

std::optional<std::pair<double, double>> project(const tervane_engine::Pj& pj, double lon_deg, double lat_deg) {
  auto r = tervane_engine::create::trans(pj, 1, {lon_deg * kDeg, lat_deg * kDeg, 0.0, 0.0});
  if (!r || !std::isfinite((*r)[0]) || !std::isfinite((*r)[1])) return std::nullopt;
  return std::pair{(*r)[0], (*r)[1]};
}

// A conversion parameter in degrees or metres; none when its unit cannot
// be read.
std::optional<double> degrees(const Database& db, const ConversionParam& p) {
  if (const auto form = tervane_core::sexagesimal_form_of_unit(p.unit_code))
    return tervane_core::decode_sexagesimal(p.value, *form);
  const auto unit = db.get_unit("EPSG", p.unit_code);
  if (!unit || unit->type != "angle") return std::nullopt;
  return p.value * unit->conv_factor / kDeg;
}

std::optional<double> metres(const Database& db, const ConversionParam& p) {
  const auto unit = db.get_unit("EPSG", p.unit_code);
  if (!unit || unit->type != "length") return std::nullopt;
  return p.value * unit->conv_factor;
}

const ConversionParam* param(const ConversionRecord& c, std::string_view name) {
  for (const ConversionParam& p : c.params)
    if (support::ascii_iequals(p.name, name)) return &p;
  return nullptr;
}

// The point the EPSG method maps to its false easting and northing, and
// those two values, by the names of the conversion's parameters.
struct Origin {
  double lon, lat;            // degrees, from the CRS's prime meridian
  double easting, northing;   // metres
};

std::optional<Origin> defined_origin(const Database& db, const ConversionRecord& c) {
  const std::string method = c.method_name;
  auto pick = [&](const char* lat, const char* lon, const char* e, const char* n,
                  std::optional<double> lat_default) -> std::optional<Origin> {
    const ConversionParam* plon = param(c, lon);
    const ConversionParam* pe = param(c, e);
    const ConversionParam* pn = param(c, n);
    const ConversionParam* plat = param(c, lat);
    if (plon == nullptr || pe == nullptr || pn == nullptr || (plat == nullptr && !lat_default)) return std::nullopt;
    const auto vlon = degrees(db, *plon);
    const auto vlat = plat ? degrees(db, *plat) : lat_default;
    const auto ve = metres(db, *pe);
    const auto vn = metres(db, *pn);
    if (!vlon || !vlat || !ve || !vn) return std::nullopt;
    return Origin{*vlon, *vlat, *ve, *vn};
  };
  // The false origin of the two-parallel conics and the centre of the
  // oblique Mercator (variant B) and the local orthographic.
  if (auto o = pick("Latitude of false origin", "Longitude of false origin", "Easting at false origin",
                    "Northing at false origin", std::nullopt))
    return o;
  if (auto o = pick("Latitude of projection centre", "Longitude of projection centre", "Easting at projection centre",
                    "Northing at projection centre", std::nullopt))
    return o;
  if (support::ascii_iequals(method, "Laborde Oblique Mercator"))
    return pick("Latitude of projection centre", "Longitude of projection centre", "False easting", "False northing",
                std::nullopt);
  // Polar stereographic (variant B): the pole on the standard parallel's side.
  if (support::ascii_iequals(method, "Polar Stereographic (variant B)")) {
    const ConversionParam* ts = param(c, "Latitude of standard parallel");
    if (ts == nullptr) return std::nullopt;
    const auto lat_ts = degrees(db, *ts);
    if (!lat_ts) return std::nullopt;
    return pick("", "Longitude of origin", "False easting", "False northing", *lat_ts < 0 ? -90.0 : 90.0);
  }
  // Polar stereographic (variant C): where the standard parallel crosses
  // the central meridian.
  if (support::ascii_iequals(method, "Polar Stereographic (variant C)"))
    return pick("Latitude of standard parallel", "Longitude of origin", "Easting at false origin",
                "Northing at false origin", std::nullopt);
  // The natural origin; on the equator for the cylindrical methods that
  // give none (Mercator variant B, equal-area and equidistant cylindrical).
  if (param(c, "Longitude of natural origin") && !param(c, "Latitude of projection centre"))
    return pick("Latitude of natural origin", "Longitude of natural origin", "False easting", "False northing", 0.0);
  return std::nullopt;
}

struct Tally {
  std::size_t total = 0, built = 0, unmapped = 0;
  std::size_t parameters_checked = 0, origins_checked = 0;
  std::vector<std::string> failures;
};

TEST(RegistryProjections, EveryParameterActsAndOriginsFallOnTheFalseEastingAndNorthing) {
  auto opened = AuthorityFactory::open();
  ASSERT_TRUE(opened);
  const AuthorityFactory& factory = **opened;
  const Database& db = factory.database();
  const auto rows = db.query("SELECT code FROM projected_crs WHERE auth_name='EPSG' AND deprecated=0 ORDER BY code");
  ASSERT_TRUE(rows);

  Tally tally;
  for (std::size_t i = 0; i < rows->size(); i += kStride) {
    const auto code = sql_helpers::row_code((*rows)[i], 0);
    ASSERT_TRUE(code);
    ++tally.total;
    const auto row = db.get_projected_crs_row("EPSG", *code);
    ASSERT_TRUE(row) << *code;
    const auto conversion = db.get_conversion("EPSG", row->conversion_code);
    ASSERT_TRUE(conversion) << *code;
    auto crs = factory.create_crs("EPSG", *code);
    if (!crs) {
      if (!parammappings::epsg_method_to_proj(conversion->method_name)) ++tally.unmapped;
      else tally.failures.push_back(*code + ": " + crs.error().message());
      continue;
    }
    ++tally.built;
    const auto* projected = crs->get_if<tervane_crs::ProjectedCrs>();
    ASSERT_NE(projected, nullptr) << *code;
    const auto text = crs->to_proj_string();
    ASSERT_TRUE(text) << *code;
    const auto pj = tervane_engine::create::create(*text);
    if (!pj) {
      tally.failures.push_back(*code + ": does not compile: " + *text);
      continue;
    }
    const auto area = crs->area_of_use();
    if (!area) {
      tally.failures.push_back(*code + ": no area of use");
      continue;
    }

    // Points of the area of use that project.
    std::vector<Point> points;
    std::vector<std::pair<double, double>> base;
    for (const Point& p : sample_points(*area)) {
      if (auto xy = project(*pj, p.lon, p.lat)) {
        points.push_back(p);
        base.push_back(*xy);
      }
    }
    if (points.empty()) {
      tally.failures.push_back(*code + ": no point of its area of use projects: " + *text);
      continue;
    }

    // Each parameter moves the points.
    const std::vector<Token> tokens = tokens_of(*text);
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      if (!tokens[k].value || is_framing_key(tokens[k].key)) continue;
      const auto value = support::parse_f64(*tokens[k].value);
      if (!value) continue;
      std::vector<Token> changed = tokens;
      changed[k].value = number(*value + perturbation(tokens[k].key, *value));
      const auto other = tervane_engine::create::create(text_of(changed));
      if (!other) continue;  // a changed value the projection refuses is read
      ++tally.parameters_checked;
      bool moved = false;
      for (std::size_t n = 0; n < points.size() && !moved; ++n) {
        const auto xy = project(*other, points[n].lon, points[n].lat);
        moved = !xy || *xy != base[n];
      }
      if (!moved && !fixed_by_projection(tokens, tokens[k].key, *value))
        tally.failures.push_back(*code + ": +" + tokens[k].key + " is not read: " + *text);
    }

    // The defined origin lands on the false easting and northing.
    if (const auto origin = defined_origin(db, *conversion)) {
      ++tally.origins_checked;
      const double pm = projected->base_crs.datum.prime_meridian.longitude / kDeg;
      const double unit = projected->cs.axes.empty() ? 1.0 : projected->cs.axes.front().unit.factor;
      double want_x = origin->easting / unit, want_y = origin->northing / unit;
      // A south-west first axis order ("+axis=swu") writes northing first.
      for (const Token& t : tokens)
        if (t.key == "axis" && t.value && !t.value->empty() && ((*t.value)[0] == 'n' || (*t.value)[0] == 's'))
          std::swap(want_x, want_y);
      const auto xy = project(*pj, origin->lon + pm, origin->lat);
      if (!xy) {
        tally.failures.push_back(*code + ": its origin does not project: " + *text);
      } else if (std::fabs(xy->first - want_x) > 1e-3 || std::fabs(xy->second - want_y) > 1e-3) {
        tally.failures.push_back(*code + ": origin at (" + number(xy->first) + ", " + number(xy->second) +
                                 ") instead of (" + number(want_x) + ", " + number(want_y) + "): " + *text);
      }
    }
  }

  std::string listing;
  for (const std::string& f : tally.failures) listing += "\n  " + f;
  EXPECT_TRUE(tally.failures.empty()) << tally.failures.size() << " failures:" << listing;
  std::printf("projected CRSs: %zu, built %zu, unmapped %zu; parameters checked %zu, origins checked %zu\n",
              tally.total, tally.built, tally.unmapped, tally.parameters_checked, tally.origins_checked);
}

}  // namespace
}  // namespace tervane_db
