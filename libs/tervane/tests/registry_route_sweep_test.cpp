// Points sent between the registry's CRSs as a user sends them: transformers
// made from EPSG codes, longitude and a projected CRS's east-west axis first
// (as the Python module's always_xy), each side in its own units, over every
// current CRS of the registry (geographic 2D and 3D, geocentric, projected,
// vertical, compound) rather than a list of codes:
//  - every projected CRS P, at an off-centre point of its area: P -> G lands
//    where P -> its base -> G lands, within 1 cm, for up to three geographic
//    CRSs G of other datums whose areas hold the point;
//  - every projected and geographic 2D CRS, from WGS 84 and from its base
//    (a geographic 2D CRS from geographic 2D and 3D WGS 84), at the middle
//    of its area and four points inset from its corners: the point arrives,
//    finite, and comes back within 1 cm;
//  - random pairs (a fixed seed) of CRSs of the six kinds whose areas
//    overlap, at a point of the overlap, in three dimensions wherever a side
//    has a third axis: the point arrives, finite, and comes back within 1 cm
//    (horizontally, and in height where both sides have one);
//  - every CRS read back from its PROJ string, and from its WKT, transforms
//    as the CRS: the transformer from what was read back to the CRS leaves
//    the CRS's coordinates where they are, within 1 mm, and the WKT read
//    back lands where the CRS lands on WGS 84;
//  - every projected and geographic 2D CRS read back from text without an
//    area of use (WKT1, WKT2 without USAGE), at the middle of its area and
//    four points inset from its corners: from WGS 84 and from a geographic
//    CRS of another datum, it lands within 0.1 mm of where the CRS lands.
// A place is given by longitude and latitude in degrees on Greenwich; each
// CRS's coordinates of it are computed here (geographic and geocentric ones)
// or by the CRS's own conversion from its base (projected ones).
//
// Each sweep prints what it tried, passed, failed (by class, with the codes,
// the point, the results, the miss and the operations used) and skipped (with
// the reason). A failing point within 500 m of the edge of an area (of a
// CRS, or of an operation the transformer may choose per point) is listed
// apart and not counted as failed: there the choice of operation may change
// between two directions of one point. TERVANE_SWEEP_LIST=all lists every
// failure; otherwise the first few of each class.
//
// Under the sanitizers every fifth CRS, and a fifth of the pairs, is taken.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "registry_sweep.hpp"
#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/sql_helpers.hpp"

namespace tervane {
namespace {

using crs::Crs;
using sweep::Cache;
using sweep::kStride;
using tervane_crs::AxisDirection;
using tervane_crs::CrsKind;
using tervane_db::sql_helpers::row_code;
using tervane_db::sql_helpers::row_str;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kEarthRadius = 6378137.0;
// How near the edge of an area a failing point is listed apart.
constexpr double kEdge = 500.0;  // metres

enum class Family : std::uint8_t { Geographic2D, Geographic3D, Geocentric, Projected, Vertical, Compound };
constexpr const char* kFamilyNames[] = {"geographic 2D", "geographic 3D", "geocentric",
                                        "projected",     "vertical",      "compound"};

std::string number(double v, int digits = 9) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

std::string point_text(const Xyz& p) {
  return "(" + number(p[0], 12) + ", " + number(p[1], 12) + ", " + number(p[2], 9) + ")";
}

std::string place_text(double lon, double lat) { return "lon " + number(lon) + ", lat " + number(lat); }

// The kind of a failure told by a message "kind: details".
std::string head(const std::string& why) { return why.substr(0, why.find(':')); }

std::string metres(double d) {
  if (!std::isfinite(d)) return "not finite";
  if (d >= 1000.0) return number(d / 1000.0, 4) + " km";
  if (d >= 1.0) return number(d, 4) + " m";
  return number(d * 1000.0, 3) + " mm";
}

// The order of magnitude of a miss, for the classes of failures.
std::string magnitude(double d) {
  if (!std::isfinite(d)) return "not finite";
  if (d < 0.01) return "missed by 1-10 mm";
  if (d < 0.1) return "missed by 1-10 cm";
  if (d < 1.0) return "missed by 10 cm-1 m";
  if (d < 100.0) return "missed by 1-100 m";
  if (d < 10000.0) return "missed by 100 m-10 km";
  return "missed by over 10 km";
}

// ----- boxes of degrees on Greenwich; west > east crosses the antimeridian.

struct Box {
  double west = -180.0, south = -90.0, east = 180.0, north = 90.0;
};

double span(const Box& b) { return b.west <= b.east ? b.east - b.west : b.east + 360.0 - b.west; }

double wrap180(double lon) {
  while (lon > 180.0) lon -= 360.0;
  while (lon < -180.0) lon += 360.0;
  return lon;
}

// The point at fractions (fx, fy) of the box from its south-west corner.
std::pair<double, double> at(const Box& b, double fx, double fy) {
  return {wrap180(b.west + span(b) * fx), b.south + (b.north - b.south) * fy};
}

// How far east of the box's west edge a longitude lies, in [0, 360).
double east_of_west(const Box& b, double lon) {
  double d = std::fmod(lon - b.west, 360.0);
  if (d < 0) d += 360.0;
  return d;
}

bool contains(const Box& b, double lon, double lat) {
  if (lat < b.south || lat > b.north) return false;
  return span(b) >= 360.0 || east_of_west(b, lon) <= span(b);
}

// The overlap of two boxes: where two longitude ranges meet in two pieces,
// the wider.
std::optional<Box> overlap(const Box& a, const Box& b) {
  const double south = std::max(a.south, b.south), north = std::min(a.north, b.north);
  if (south > north) return std::nullopt;
  if (span(a) >= 360.0) return Box{b.west, south, b.east, north};
  if (span(b) >= 360.0) return Box{a.west, south, a.east, north};
  // Ranges from a's west edge.
  const double a1 = span(a);
  const double b0 = east_of_west(a, b.west), b1 = b0 + span(b);
  std::optional<std::pair<double, double>> best;
  for (const double shift : {-360.0, 0.0}) {
    const double lo = std::max(0.0, b0 + shift), hi = std::min(a1, b1 + shift);
    if (lo <= hi && (!best || hi - lo > best->second - best->first)) best = std::pair{lo, hi};
  }
  if (!best) return std::nullopt;
  return Box{wrap180(a.west + best->first), south, wrap180(a.west + best->second), north};
}

// The distance in metres from the point to the nearest edge of the box
// (inside or outside it), on the sphere near enough; edges at the poles and
// around the whole world are no edges.
double metres_to_edge(const Box& b, double lon, double lat) {
  const double c = std::max(std::cos(lat * kDeg), 0.01);
  const double m = kEarthRadius * kDeg;
  double best = HUGE_VAL;
  const double w = span(b);
  const double east = east_of_west(b, lon);
  const bool inside_lon = w >= 360.0 || east <= w;
  const bool inside_lat = lat >= b.south && lat <= b.north;
  if (w < 360.0) {
    // Distances along the parallel to the west and east edges.
    const double past_east = std::fabs(east - w);
    const double to_west = std::min(east, 360.0 - east), to_east = std::min(past_east, 360.0 - past_east);
    const double along = std::min(to_west, to_east) * c * m;
    const double across = inside_lat ? 0.0 : std::min(std::fabs(lat - b.south), std::fabs(lat - b.north)) * m;
    best = std::min(best, std::hypot(along, across));
  }
  const double along = inside_lon ? 0.0 : HUGE_VAL;
  if (b.south > -90.0) best = std::min(best, std::hypot(std::fabs(lat - b.south) * m, along));
  if (b.north < 90.0) best = std::min(best, std::hypot(std::fabs(lat - b.north) * m, along));
  return best;
}

double box_area(const Box& b) { return span(b) * (b.north - b.south); }

std::optional<Box> box_of(const std::optional<tervane_crs::AreaOfUse>& a) {
  if (!a) return std::nullopt;
  return Box{a->west, a->south, a->east, a->north};
}

// ----- how a CRS's coordinates read.

const tervane_crs::Crs& innermost(const tervane_crs::Crs& c) {
  const tervane_crs::Crs* p = &c;
  while (const auto* b = p->get_if<tervane_crs::BoundCrs>()) p = &*b->source_crs;
  return *p;
}

struct Shape {
  CrsKind kind = CrsKind::Geographic;  // of the horizontal part; Vertical for a vertical CRS
  const tervane_crs::Crs* horizontal = nullptr;
  // Per coordinate: radians per unit for angles, metres per unit otherwise.
  std::array<double, 3> unit{1.0, 1.0, 1.0};
  double meridian = 0.0;  // radians east of Greenwich
  double a = kEarthRadius, es = 0.0;
  bool height = false;  // a third coordinate (a height, depth or geocentric Z)
  bool down = false;    // the height is a depth
  bool plane = true;    // it has horizontal coordinates
};

Shape shape_of(const tervane_crs::Crs& crs) {
  Shape s;
  const tervane_crs::Crs& c = innermost(crs);
  const tervane_crs::Crs* h = &c;
  const tervane_crs::VerticalCrs* v = nullptr;
  if (const auto* compound = c.get_if<tervane_crs::CompoundCrs>()) {
    if (!compound->components.empty()) h = &innermost(compound->components.front());
    if (compound->components.size() > 1) v = innermost(compound->components[1]).get_if<tervane_crs::VerticalCrs>();
  }
  if (const auto* vertical = h->get_if<tervane_crs::VerticalCrs>()) {
    s.kind = CrsKind::Vertical;
    s.plane = false;
    v = vertical;
    h = nullptr;
  }
  s.horizontal = h;
  if (h != nullptr) {
    s.kind = h->kind();
    const tervane_crs::CoordinateSystem* cs = nullptr;
    if (const auto* g = h->get_if<tervane_crs::GeographicCrs>()) cs = &g->cs;
    if (const auto* g = h->get_if<tervane_crs::GeocentricCrs>()) cs = &g->cs;
    if (const auto* p = h->get_if<tervane_crs::ProjectedCrs>()) cs = &p->cs;
    if (cs != nullptr)
      for (std::size_t i = 0; i < cs->axes.size() && i < 3; ++i) s.unit[i] = cs->axes[i].unit.factor;
    s.height = cs != nullptr && cs->axes.size() == 3;
    if (const tervane_crs::GeodeticReferenceFrame* f = h->geodetic_frame()) {
      s.meridian = f->prime_meridian.longitude;
      s.a = f->ellipsoid.a;
      s.es = f->ellipsoid.es;
    }
  }
  if (v != nullptr && !v->cs.axes.empty()) {
    s.height = true;
    s.unit[2] = v->cs.axes.front().unit.factor;
    s.down = v->cs.axes.front().direction == AxisDirection::Down;
  }
  return s;
}

// Longitude and latitude (radians) of a geocentric point on the ellipsoid.
std::pair<double, double> geodetic_of(const Shape& s, const Xyz& p) {
  const double r = std::hypot(p[0], p[1]);
  double phi = std::atan2(p[2], r * (1.0 - s.es));
  for (int i = 0; i < 5; ++i) {
    const double n = s.a / std::sqrt(1.0 - s.es * std::sin(phi) * std::sin(phi));
    const double h = std::fabs(std::cos(phi)) > 1e-9 ? r / std::cos(phi) - n : std::fabs(p[2]) - n;
    phi = std::atan2(p[2], r * (1.0 - s.es * n / (n + h)));
  }
  return {std::atan2(p[1], p[0]), phi};
}

// The coordinates of a geographic or geocentric CRS at the place, the
// height in metres upwards.
std::optional<Xyz> geodetic_place(const Shape& s, double lon, double lat, double h) {
  double lam = std::remainder(lon * kDeg - s.meridian, 2 * kPi);
  const double phi = lat * kDeg;
  if (s.kind == CrsKind::Geographic) return Xyz{lam / s.unit[0], phi / s.unit[1], s.height ? h / s.unit[2] : 0.0};
  if (s.kind == CrsKind::Geocentric) {
    lam += s.meridian;
    const double n = s.a / std::sqrt(1.0 - s.es * std::sin(phi) * std::sin(phi));
    return Xyz{(n + h) * std::cos(phi) * std::cos(lam), (n + h) * std::cos(phi) * std::sin(lam),
               (n * (1.0 - s.es) + h) * std::sin(phi)};
  }
  return std::nullopt;
}

// How far apart two points of a CRS are, in metres: horizontally (angles on
// the sphere, plane coordinates in their units, geocentric ones in space
// when `height` holds and on the ellipsoid otherwise) and in height.
struct Miss {
  double horizontal = 0.0, vertical = 0.0;
  double worst() const {
    if (std::isnan(horizontal) || std::isnan(vertical)) return HUGE_VAL;
    return std::max(horizontal, vertical);
  }
};

Miss miss(const Shape& s, const Xyz& want, const Xyz& got, bool height) {
  Miss m;
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(got[i]) && (i < 2 ? s.plane : height)) return {HUGE_VAL, HUGE_VAL};
  if (s.plane) {
    switch (s.kind) {
      case CrsKind::Geographic: {
        const double dlam = std::remainder((got[0] - want[0]) * s.unit[0], 2 * kPi);
        const double dphi = (got[1] - want[1]) * s.unit[1];
        m.horizontal = kEarthRadius * std::hypot(dlam * std::cos(want[1] * s.unit[1]), dphi);
        break;
      }
      case CrsKind::Geocentric: {
        if (height) {
          m.horizontal = std::hypot(got[0] - want[0], got[1] - want[1], got[2] - want[2]);
        } else {
          const auto [l1, p1] = geodetic_of(s, want);
          const auto [l2, p2] = geodetic_of(s, got);
          m.horizontal = kEarthRadius * std::hypot(std::remainder(l2 - l1, 2 * kPi) * std::cos(p1), p2 - p1);
        }
        return m;
      }
      default: m.horizontal = std::hypot((got[0] - want[0]) * s.unit[0], (got[1] - want[1]) * s.unit[1]);
    }
  }
  if (height && s.height) m.vertical = std::fabs(got[2] - want[2]) * s.unit[2];
  return m;
}

// A short description of a CRS for the classes of failures: its kind, a
// projected CRS's method, axes other than east and north, angles in another
// unit than the degree, a prime meridian other than Greenwich, depths.
std::string label(const tervane_crs::Crs& crs, Family family) {
  std::string out = kFamilyNames[static_cast<int>(family)];
  const Shape s = shape_of(crs);
  if (family == Family::Compound && s.horizontal != nullptr)
    out += s.kind == CrsKind::Projected ? " (projected" : s.kind == CrsKind::Geographic ? " (geographic" : " (other";
  if (s.horizontal != nullptr) {
    if (const auto* p = s.horizontal->get_if<tervane_crs::ProjectedCrs>()) {
      // A compound CRS's projection is told only by its oddities.
      if (family != Family::Compound) out += " " + p->conversion.method_name;
      const auto letters = tervane_crs::plane_axis_letters(p->cs);
      if (letters && *letters != "en" && *letters != "ne") out += ", axes " + *letters;
      if (family != Family::Compound && !p->cs.axes.empty() && p->cs.axes.front().unit.factor != 1.0)
        out += ", in " + p->cs.axes.front().unit.name;
    }
    if (s.kind == CrsKind::Geographic && std::fabs(s.unit[0] - kDeg) > 1e-12)
      out += ", angles in grads or another unit";
    if (std::fabs(s.meridian) > 1e-12) out += ", prime meridian off Greenwich";
  }
  if (family == Family::Compound && s.horizontal != nullptr) out += ")";
  if (s.down) out += ", depth";
  if (s.kind == CrsKind::Vertical && s.unit[2] != 1.0) out += ", not in metres";
  return out;
}

// The oddities of a CRS the random pairs count their coverage of.
// They are few: a uniform draw would hardly reach them.
enum Trait : unsigned { kTurnedAxes = 1, kGrads = 2, kMeridian = 4, kDepth = 8, kFeet = 16, kRareMethod = 32 };
constexpr std::pair<Trait, const char*> kTraits[] = {
    {kTurnedAxes, "axes pointing south or west"},
    {kGrads, "angles in another unit than the degree"},
    {kMeridian, "a prime meridian other than Greenwich"},
    {kDepth, "depths"},
    {kFeet, "lengths in another unit than the metre"},
    {kRareMethod, "a projection other than the transverse Mercator and Lambert conic ones"}};

unsigned traits_of(const tervane_crs::Crs& crs) {
  const Shape s = shape_of(crs);
  unsigned out = 0;
  if (s.down) out |= kDepth;
  if (std::fabs(s.meridian) > 1e-12) out |= kMeridian;
  if (s.kind == CrsKind::Geographic && std::fabs(s.unit[0] - kDeg) > 1e-12) out |= kGrads;
  if ((s.kind == CrsKind::Projected && s.unit[0] != 1.0) || (s.height && s.kind != CrsKind::Geographic &&
                                                             s.kind != CrsKind::Geocentric && s.unit[2] != 1.0))
    out |= kFeet;
  if (const auto* p = s.horizontal != nullptr ? s.horizontal->get_if<tervane_crs::ProjectedCrs>() : nullptr) {
    const auto letters = tervane_crs::plane_axis_letters(p->cs);
    if (letters && letters->find_first_of("ws") != std::string::npos) out |= kTurnedAxes;
    const std::string& m = p->conversion.method_name;
    if (!(m == "Transverse Mercator" || m.starts_with("Lambert Conic Conformal"))) out |= kRareMethod;
  }
  return out;
}

// ----- the tally of a sweep.

bool list_all() {
  const char* v = std::getenv("TERVANE_SWEEP_LIST");
  return v != nullptr && std::string(v) == "all";
}

struct Tally {
  std::size_t tried = 0, passed = 0;
  // Reason -> count and the first few cases.
  std::map<std::string, std::pair<std::size_t, std::vector<std::string>>> skipped;
  // Class -> the cases.
  std::map<std::string, std::vector<std::string>> failed;
  std::vector<std::string> boundary;

  void skip(const std::string& reason, const std::string& example = "") {
    auto& s = skipped[reason];
    ++s.first;
    if (!example.empty() && s.second.size() < 3) s.second.push_back(example);
  }
  void fail(const std::string& cls, const std::string& line) { failed[cls].push_back(line); }
  std::size_t failures() const {
    std::size_t n = 0;
    for (const auto& [cls, lines] : failed) n += lines.size();
    return n;
  }
  std::size_t skips() const {
    std::size_t n = 0;
    for (const auto& [reason, s] : skipped) n += s.first;
    return n;
  }

  void print(const char* title, double seconds) const {
    std::printf(
        "[ sweep ] %s: %zu tried, %zu passed, %zu failed, %zu at an area's edge (listed apart), %zu skipped; %.1f s\n",
        title, tried, passed, failures(), boundary.size(), skips(), seconds);
    for (const auto& [reason, s] : skipped) {
      std::printf("[ skip  ] %zu: %s\n", s.first, reason.c_str());
      for (const std::string& e : s.second) std::printf("            e.g. %s\n", e.c_str());
    }
    // The classes, largest first.
    std::vector<std::pair<std::size_t, std::string>> order;
    for (const auto& [cls, lines] : failed) order.push_back({lines.size(), cls});
    std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    const std::size_t shown = list_all() ? static_cast<std::size_t>(-1) : 3;
    for (const auto& [n, cls] : order) {
      std::printf("[ FAIL  ] %zu: %s\n", n, cls.c_str());
      const auto& lines = failed.at(cls);
      for (std::size_t i = 0; i < lines.size() && i < shown; ++i) std::printf("            %s\n", lines[i].c_str());
    }
    for (std::size_t i = 0; i < boundary.size() && i < (list_all() ? boundary.size() : 10); ++i)
      std::printf("[ edge  ] %s\n", boundary[i].c_str());
    std::fflush(stdout);
  }
};

// What a transformer ran: its primary operation and, after a per-point
// choice, the candidate chosen last.
std::string ran(const Transformer* t) {
  if (t == nullptr) return "none";
  std::string out = t->operation_info().name;
  if (const auto used = t->last_used(); used && *used != out) out += " [chosen: " + *used + "]";
  return out;
}

std::string method_of(const Transformer* t) {
  if (t == nullptr) return "none";
  return t->operation_info().is_ballpark ? "ballpark" : t->operation_info().method;
}

// The edges a transformer's choice of operation may change at: its
// candidates' boxes and its primary operation's area.
double metres_to_operation_edge(const Transformer* t, double lon, double lat) {
  if (t == nullptr) return HUGE_VAL;
  double best = HUGE_VAL;
  if (t->candidates().size() >= 2)
    for (const SelectionCandidate& c : t->candidates())
      if (c.bbox)
        best = std::min(best, metres_to_edge(Box{c.bbox->west, c.bbox->south, c.bbox->east, c.bbox->north}, lon, lat));
  if (const auto& a = t->area_of_use()) best = std::min(best, metres_to_edge(*box_of(a), lon, lat));
  return best;
}

TransformResult<Xyz> run(const Transformer& t, const Xyz& p, bool three_d) {
  if (three_d) return t.transform_3d(p[0], p[1], p[2]);
  auto r = t.transform(p[0], p[1]);
  if (!r) return support::unexpected(std::move(r).error());
  return Xyz{(*r)[0], (*r)[1], 0.0};
}

bool finite(const Xyz& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// ----- the registry's current CRSs.

struct Entry {
  std::uint32_t code = 0;
  Family family = Family::Geographic2D;
  std::uint32_t base = 0;  // a projected CRS's geodetic base
  std::string datum;       // a geodetic CRS's datum (a projected CRS's base's)
  // The CRS, built when first needed (RouteSweep::ready), or null when it
  // does not build; its area and traits.
  mutable bool built = false;
  mutable const Crs* crs = nullptr;
  mutable std::optional<Box> area;
  mutable unsigned traits = 0;
};

class RouteSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new Cache(true);
    entries_ = new std::vector<Entry>();
    auto db = tervane_db::Database::open_bundled();
    ASSERT_TRUE(db);
    std::map<std::uint32_t, std::string> datums;  // every geodetic CRS's, deprecated ones included
    const auto code_of = [](const std::optional<std::string>& s) {
      return s ? static_cast<std::uint32_t>(std::stoul(*s)) : 0u;
    };
    const auto geodetic = db->query(
        "SELECT code, type, datum_code, deprecated FROM geodetic_crs WHERE auth_name='EPSG' ORDER BY code");
    ASSERT_TRUE(geodetic);
    for (const auto& r : *geodetic) {
      const std::uint32_t code = code_of(row_code(r, 0));
      const auto type = row_str(r, 1);
      datums[code] = row_code(r, 2).value_or("");
      if (row_code(r, 3).value_or("1") != "0" || !type) continue;
      const Family f = *type == "geographic 2D"   ? Family::Geographic2D
                       : *type == "geographic 3D" ? Family::Geographic3D
                                                  : Family::Geocentric;
      entries_->push_back({code, f, 0, datums[code], false, nullptr, std::nullopt, 0});
    }
    const auto projected = db->query(
        "SELECT code, geodetic_crs_code FROM projected_crs WHERE auth_name='EPSG' AND deprecated=0 ORDER BY code");
    ASSERT_TRUE(projected);
    for (const auto& r : *projected) {
      const std::uint32_t base = code_of(row_code(r, 1));
      entries_->push_back(
          {code_of(row_code(r, 0)), Family::Projected, base, datums[base], false, nullptr, std::nullopt, 0});
    }
    for (const auto& [table, family] :
         {std::pair{"vertical_crs", Family::Vertical}, std::pair{"compound_crs", Family::Compound}}) {
      const auto rows = db->query(std::string("SELECT code FROM ") + table +
                                  " WHERE auth_name='EPSG' AND deprecated=0 ORDER BY code");
      ASSERT_TRUE(rows);
      for (const auto& r : *rows)
        entries_->push_back({code_of(row_code(r, 0)), family, 0, "", false, nullptr, std::nullopt, 0});
    }
  }
  static void TearDownTestSuite() {
    delete entries_;
    delete cache_;
  }

  // The entry with its CRS built (under the sanitizers, building every
  // CRS up front would cost more than a sampled sweep).
  static const Entry& ready(const Entry& e) {
    if (!e.built) {
      e.built = true;
      e.crs = cache_->crs(e.code);
      if (e.crs != nullptr) {
        e.area = box_of(e.crs->value().area_of_use());
        e.traits = traits_of(e.crs->value());
      }
    }
    return e;
  }
  // The entries of the kinds, in code order within each table; built
  // unless `build` is false.
  static std::vector<const Entry*> of(std::initializer_list<Family> families, bool build = true) {
    std::vector<const Entry*> out;
    for (const Entry& e : *entries_)
      if (std::find(families.begin(), families.end(), e.family) != families.end()) out.push_back(&e);
    if (build)
      for (const Entry* e : out) ready(*e);
    return out;
  }
  static const Entry* entry(std::uint32_t code) {
    for (const Entry& e : *entries_)
      if (e.code == code) return &ready(e);
    return nullptr;
  }

  // The CRS's coordinates at the place (degrees on Greenwich, height in
  // metres upwards), as the transformers take them: a projected CRS's (or
  // a compound CRS's projected part's) through its own conversion from its
  // base, a vertical CRS's with longitude and latitude in degrees.
  static std::optional<Xyz> place_in(const tervane_crs::Crs& crs, double lon, double lat, double h, std::string* why) {
    const Shape s = shape_of(crs);
    std::optional<Xyz> out;
    if (s.kind == CrsKind::Vertical) {
      out = Xyz{lon, lat, 0.0};
    } else if (s.kind == CrsKind::Projected) {
      const auto* p = s.horizontal->get_if<tervane_crs::ProjectedCrs>();
      const tervane_crs::Crs base(p->base_crs);
      const auto b = geodetic_place(shape_of(base), lon, lat, 0.0);
      const Transformer* conversion = nullptr;
      std::optional<Transformer> made;
      const auto& pid = s.horizontal->identifier();
      const auto& bid = p->base_crs.identifier;
      if (pid && bid && pid->authority == "EPSG" && bid->authority == "EPSG") {
        conversion = cache_->between(static_cast<std::uint32_t>(std::stoul(bid->code)),
                                     static_cast<std::uint32_t>(std::stoul(pid->code)));
      } else if (auto t = cache_->make(base, *s.horizontal)) {
        made = std::move(*t);
        conversion = &*made;
      }
      if (conversion == nullptr || !b) {
        if (why) *why = "no conversion from its base";
        return std::nullopt;
      }
      auto r = conversion->transform((*b)[0], (*b)[1]);
      if (!r || !std::isfinite((*r)[0]) || !std::isfinite((*r)[1])) {
        if (why) *why = "its conversion from its base fails: " + (r ? std::string("not finite") : r.error().message());
        return std::nullopt;
      }
      out = Xyz{(*r)[0], (*r)[1], 0.0};
    } else {
      out = geodetic_place(s, lon, lat, h);
    }
    // A gravity-related height, or a depth.
    if (out && (s.kind == CrsKind::Vertical || innermost(crs).kind() == CrsKind::Compound) && s.height)
      (*out)[2] = (s.down ? -h : h) / s.unit[2];
    if (!out && why) *why = "no coordinates";
    return out;
  }

  // Whether a sweep can take the CRS of the entry (built, with an area of
  // use); the reason it cannot goes to the tally's skips.
  static bool takes(const Entry& e, Tally& tally, const std::string& why_not_built) {
    const std::string name = std::to_string(e.code);
    if (e.crs == nullptr) {
      tally.skip(why_not_built, name + ": " + cache_->why(e.code));
      return false;
    }
    if (!e.area) {
      tally.skip("no area of use", name);
      return false;
    }
    return true;
  }

  // At the end of its scope, the transformers of a CRS the sweep is done
  // with are let go of: kept, those of every CRS would take gigabytes.
  struct Done {
    std::uint32_t code;
    ~Done() { cache_->drop(code); }
  };

  static Cache* cache_;
  static std::vector<Entry>* entries_;
};

Cache* RouteSweep::cache_ = nullptr;
std::vector<Entry>* RouteSweep::entries_ = nullptr;

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string code_text(std::uint32_t c) { return std::to_string(c); }

// ---------------------------------------------------------------------------

TEST_F(RouteSweep, ProjectedCrsLandsAsThroughItsBase) {
  const auto t0 = Clock::now();
  Tally tally;
  // The geographic 2D CRSs that may serve as targets, smallest area first:
  // datums of their own region before world-wide ones.
  std::vector<const Entry*> targets;
  for (const Entry* e : of({Family::Geographic2D}))
    if (e->crs != nullptr && e->area) targets.push_back(e);
  std::stable_sort(targets.begin(), targets.end(),
                   [](const Entry* a, const Entry* b) { return box_area(*a->area) < box_area(*b->area); });
  const Entry* wgs84 = entry(4326);
  ASSERT_NE(wgs84, nullptr);

  const std::vector<const Entry*> projected = of({Family::Projected}, false);
  for (std::size_t i = 0; i < projected.size(); i += kStride) {
    const Entry& p = ready(*projected[i]);
    const Done done{p.code};
    const std::string name = code_text(p.code);
    if (!takes(p, tally, "the CRS does not build (README: no projection for its method)")) continue;
    const Crs* base = cache_->crs(p.base);
    if (base == nullptr) {
      tally.skip("its base does not build", name);
      continue;
    }
    const auto [lon, lat] = at(*p.area, 0.37, 0.61);
    std::string why;
    const std::optional<Xyz> b = place_in(base->value(), lon, lat, 0.0, &why);
    const std::optional<Xyz> xy = place_in(p.crs->value(), lon, lat, 0.0, &why);
    if (!b || !xy) {
      tally.skip("the point does not project: " + head(why),
                 name + " at " + place_text(lon, lat) + ": " + why);
      continue;
    }
    const Transformer* to_base = cache_->between(p.code, p.base);
    // The targets: WGS 84, then the smallest-area geographic 2D CRSs of other
    // datums (one each) whose areas hold the point and which the base
    // reaches by an operation of the registry.
    std::vector<const Entry*> chosen;
    std::set<std::string> datums{p.datum};
    if (wgs84->datum != p.datum) {
      chosen.push_back(wgs84);
      datums.insert(wgs84->datum);
    }
    std::size_t looked = 0;
    for (const Entry* g : targets) {
      if (chosen.size() >= 3 || looked >= 8) break;
      if (datums.count(g->datum) || !contains(*g->area, lon, lat)) continue;
      ++looked;
      const Transformer* via = cache_->between(p.base, g->code);
      if (via == nullptr || via->operation_info().is_ballpark) continue;
      chosen.push_back(g);
      datums.insert(g->datum);
    }
    for (const Entry* g : chosen) {
      ++tally.tried;
      const std::string pair = name + " -> " + code_text(g->code);
      const Transformer* direct = cache_->between(p.code, g->code);
      const Transformer* via = cache_->between(p.base, g->code);
      if (to_base == nullptr || via == nullptr) {
        tally.skip("no transformer through the base",
                   pair + ": " + cache_->why(p.code, p.base) + "; " + cache_->why(p.base, g->code));
        continue;
      }
      const std::string where = " at " + point_text(*xy) + " (" + place_text(lon, lat) + ")";
      const std::string cls_prefix =
          label(p.crs->value(), Family::Projected) + " -> " + label(g->crs->value(), Family::Geographic2D);
      if (direct == nullptr) {
        tally.fail(cls_prefix + ": no transformer", pair + ": " + cache_->why(p.code, g->code));
        continue;
      }
      const auto on_base = to_base->transform((*xy)[0], (*xy)[1]);
      const auto reference = on_base ? via->transform((*on_base)[0], (*on_base)[1]) : on_base;
      if (!reference || !std::isfinite((*reference)[0]) || !std::isfinite((*reference)[1])) {
        tally.skip("the route through the base fails",
                   pair + where + ": " + (reference ? "not finite" : reference.error().message()));
        continue;
      }
      const auto landed = direct->transform((*xy)[0], (*xy)[1]);
      const Xyz want{(*reference)[0], (*reference)[1], 0.0};
      const Xyz got = landed ? Xyz{(*landed)[0], (*landed)[1], 0.0} : Xyz{HUGE_VAL, HUGE_VAL, 0.0};
      const double d = miss(shape_of(g->crs->value()), want, got, false).worst();
      if (d < 0.01) {
        ++tally.passed;
        continue;
      }
      const std::string line = pair + where + ": " + (landed ? point_text(got) : "error " + landed.error().message()) +
                               " instead of " + point_text(want) + ", " + metres(d) + " off; direct: " + ran(direct) +
                               "; via " + code_text(p.base) + ": " + ran(via);
      const double edge = std::min({metres_to_operation_edge(direct, lon, lat), metres_to_operation_edge(via, lon, lat),
                                    metres_to_edge(*g->area, lon, lat)});
      if (edge < kEdge) {
        tally.boundary.push_back(line + " (" + metres(edge) + " from an edge)");
        continue;
      }
      tally.fail(cls_prefix + ", " + (landed ? magnitude(d) : "error") + ", direct by " + method_of(direct), line);
    }
  }
  tally.print("projected CRSs to geographic CRSs of other datums, directly and through the base", seconds_since(t0));
  EXPECT_EQ(tally.failures(), 0u) << "see the classes listed above";
  EXPECT_GT(tally.passed, 5000u / kStride);
}

TEST_F(RouteSweep, FromWgs84AndFromTheBaseThereAndBack) {
  const auto t0 = Clock::now();
  Tally tally;
  constexpr std::array<std::pair<double, double>, 5> kPoints{
      {{0.5, 0.5}, {0.15, 0.15}, {0.85, 0.15}, {0.15, 0.85}, {0.85, 0.85}}};
  const std::vector<const Entry*> all = of({Family::Projected, Family::Geographic2D}, false);
  for (std::size_t i = 0; i < all.size(); i += kStride) {
    const Entry& c = ready(*all[i]);
    const Done done{c.code};
    const std::string name = code_text(c.code);
    if (!takes(c, tally, "the CRS does not build (README: no projection for its method)")) continue;
    std::vector<std::uint32_t> sources{4326};
    if (c.family == Family::Projected && c.base != 4326) sources.push_back(c.base);
    if (c.family == Family::Geographic2D) sources.push_back(4979);
    std::erase(sources, c.code);
    const Shape cs = shape_of(c.crs->value());
    for (const auto& [fx, fy] : kPoints) {
      const auto [lon, lat] = at(*c.area, fx, fy);
      for (const std::uint32_t s : sources) {
        ++tally.tried;
        const std::string pair = code_text(s) + " -> " + name;
        const Crs* source = cache_->crs(s);
        if (source == nullptr) {
          tally.skip("the source does not build", pair);
          continue;
        }
        const Shape ss = shape_of(source->value());
        const bool three_d = ss.height || cs.height;
        const std::optional<Xyz> p = geodetic_place(ss, lon, lat, 0.0);
        const Transformer* there = cache_->between(s, c.code);
        const Transformer* back = cache_->between(c.code, s);
        const std::string from = s == 4326 ? "WGS 84 (4326)" : s == 4979 ? "WGS 84 3D (4979)" : "its base";
        const std::string cls_prefix = "from " + from + " to " + label(c.crs->value(), c.family);
        if (there == nullptr || back == nullptr) {
          tally.fail(cls_prefix + ": no transformer",
                     pair + ": " + cache_->why(s, c.code) + "; " + cache_->why(c.code, s));
          continue;
        }
        const std::string where = " at " + point_text(*p) + " (" + place_text(lon, lat) + ")";
        const auto q = run(*there, *p, three_d);
        if (!q || !finite(*q)) {
          // A point where the CRS's own conversion fails too lies outside
          // its projection, whatever its area says.
          std::string why;
          if (!place_in(c.crs->value(), lon, lat, 0.0, &why)) {
            tally.skip("the point does not project: " + head(why), pair + where + ": " + why);
            continue;
          }
          const std::string line = pair + where + ": " +
                                   (q ? "not finite " + point_text(*q) : "error " + q.error().message()) + "; by " +
                                   ran(there);
          const double edge = std::min(metres_to_operation_edge(there, lon, lat), metres_to_edge(*c.area, lon, lat));
          if (edge < kEdge) tally.boundary.push_back(line + " (" + metres(edge) + " from an edge)");
          else tally.fail(cls_prefix + ": not finite there, by " + method_of(there), line);
          continue;
        }
        const auto r = run(*back, *q, three_d);
        const Xyz got = r ? *r : Xyz{HUGE_VAL, HUGE_VAL, HUGE_VAL};
        const double d = miss(ss, *p, got, false).worst();
        if (d < 0.01) {
          ++tally.passed;
          continue;
        }
        const std::string line = pair + where + " -> " + point_text(*q) + " -> " +
                                 (r ? point_text(got) : "error " + r.error().message()) + ", " + metres(d) +
                                 " off; there: " + ran(there) + "; back: " + ran(back);
        const double edge = std::min({metres_to_operation_edge(there, lon, lat),
                                      metres_to_operation_edge(back, lon, lat), metres_to_edge(*c.area, lon, lat)});
        if (edge < kEdge) {
          tally.boundary.push_back(line + " (" + metres(edge) + " from an edge)");
          continue;
        }
        tally.fail(cls_prefix + ": " + (r ? magnitude(d) : "error back") + ", there by " + method_of(there) +
                       ", back by " + method_of(back),
                   line);
      }
    }
  }
  tally.print("projected and geographic 2D CRSs from WGS 84 and from their base, there and back", seconds_since(t0));
  EXPECT_EQ(tally.failures(), 0u) << "see the classes listed above";
  EXPECT_GT(tally.passed, 50000u / kStride);
}

TEST_F(RouteSweep, RandomPairsThereAndBack) {
  const auto t0 = Clock::now();
  Tally tally;
  const Family kinds[] = {Family::Geographic2D, Family::Geographic3D, Family::Geocentric, Family::Projected,
                          Family::Compound};
  // Any two of the horizontal kinds; a vertical CRS with a vertical or a
  // compound one (a height alone means nothing to a geodetic CRS).
  std::vector<std::pair<Family, Family>> pairs;
  for (const Family a : kinds)
    for (const Family b : kinds) pairs.push_back({a, b});
  pairs.push_back({Family::Vertical, Family::Vertical});
  pairs.push_back({Family::Vertical, Family::Compound});
  pairs.push_back({Family::Compound, Family::Vertical});
  std::map<Family, std::vector<const Entry*>> members;
  for (const Entry& e : *entries_)
    if (ready(e).crs != nullptr && e.area) members[e.family].push_back(&e);

  constexpr std::size_t kPairs = 5000;
  std::mt19937_64 rng(20260617);
  const auto uniform = [&rng] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  const auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Half the draws of each side are uniform over the list; the other half
  // take one of the traits its CRSs show, then a CRS with that trait.
  const auto draw = [&](const std::vector<const Entry*>& list) -> const Entry* {
    if (list.empty()) return nullptr;
    if (rng() % 2 == 0) {
      std::vector<unsigned> shown;
      for (const auto& [trait, text] : kTraits)
        if (std::any_of(list.begin(), list.end(), [t = trait](const Entry* e) { return (e->traits & t) != 0; }))
          shown.push_back(trait);
      if (!shown.empty()) {
        const unsigned trait = shown[pick(shown.size())];
        std::vector<const Entry*> with;
        for (const Entry* e : list)
          if (e->traits & trait) with.push_back(e);
        return with[pick(with.size())];
      }
    }
    return list[pick(list.size())];
  };
  std::size_t near_edge = 0;
  std::map<std::string, std::size_t> by_kinds;
  for (std::size_t n = 0; n < kPairs; ++n) {
    // Every pair is drawn so that the sample does not depend on the stride;
    // under the sanitizers every fifth one runs.
    const auto [fs, ft] = pairs[pick(pairs.size())];
    const Entry& s = *draw(members[fs]);
    std::vector<const Entry*> overlapping;
    // Boxes that only touch share no area.
    for (const Entry* t : members[ft]) {
      const std::optional<Box> o = t != &s ? overlap(*s.area, *t->area) : std::nullopt;
      if (o && span(*o) > 1e-6 && o->north - o->south > 1e-6) overlapping.push_back(t);
    }
    const double u1 = uniform(), u2 = uniform();
    if (overlapping.empty()) {
      if (n % kStride == 0) tally.skip("no CRS of the other kind overlaps", code_text(s.code));
      continue;
    }
    const Entry& t = *draw(overlapping);
    if (n % kStride != 0) continue;
    const Done done_s{s.code}, done_t{t.code};
    ++tally.tried;
    const std::string kinds_text =
        std::string(kFamilyNames[static_cast<int>(fs)]) + " -> " + kFamilyNames[static_cast<int>(ft)];
    ++by_kinds[kinds_text];
    const unsigned traits = s.traits | t.traits;
    for (const auto& [trait, text] : kTraits)
      if (traits & trait) ++by_kinds[std::string("a side with ") + text];
    const Box o = *overlap(*s.area, *t.area);
    const auto [lon, lat] = at(o, 0.05 + 0.9 * u1, 0.05 + 0.9 * u2);
    const std::string pair = code_text(s.code) + " -> " + code_text(t.code);
    const Shape ss = shape_of(s.crs->value()), ts = shape_of(t.crs->value());
    std::string why;
    std::optional<Xyz> p = place_in(s.crs->value(), lon, lat, 30.0, &why);
    // A vertical side takes the horizontal coordinates of the other side.
    if (p && ss.kind == CrsKind::Vertical && ts.kind != CrsKind::Vertical) {
      const std::optional<Xyz> h = place_in(t.crs->value(), lon, lat, 0.0, &why);
      if (h) {
        (*p)[0] = (*h)[0];
        (*p)[1] = (*h)[1];
      } else {
        p.reset();
      }
    }
    if (!p) {
      tally.skip("the point does not project: " + head(why), pair + " at " + place_text(lon, lat) + ": " + why);
      continue;
    }
    const bool three_d = ss.height || ts.height;
    const Transformer* there = cache_->between(s.code, t.code);
    const Transformer* back = cache_->between(t.code, s.code);
    const std::string cls_prefix = label(s.crs->value(), s.family) + " -> " + label(t.crs->value(), t.family);
    const double edge = std::min({metres_to_edge(*s.area, lon, lat), metres_to_edge(*t.area, lon, lat),
                                  metres_to_operation_edge(there, lon, lat), metres_to_operation_edge(back, lon, lat)});
    if (edge < kEdge) ++near_edge;
    if (there == nullptr || back == nullptr) {
      tally.fail(cls_prefix + ": no transformer",
                 pair + ": " + cache_->why(s.code, t.code) + "; " + cache_->why(t.code, s.code));
      continue;
    }
    const std::string where = " at " + point_text(*p) + " (" + place_text(lon, lat) + ")";
    const auto q = run(*there, *p, three_d);
    std::string line, cls;
    double d = 0.0;
    if (!q || !finite(*q)) {
      // Where the target's own conversion fails, the point lies outside its
      // projection.
      if (ts.kind == CrsKind::Projected && !place_in(t.crs->value(), lon, lat, 0.0, &why)) {
        tally.skip("the point does not project in the target: " + head(why), pair + where + ": " + why);
        continue;
      }
      line = pair + where + ": " + (q ? "not finite " + point_text(*q) : "error " + q.error().message()) + "; by " +
             ran(there);
      cls = cls_prefix + ": fails there (" + (q ? "not finite" : q.error().message()) + "), by " + method_of(there);
    } else {
      const auto r = run(*back, *q, three_d);
      const Xyz got = r ? *r : Xyz{HUGE_VAL, HUGE_VAL, HUGE_VAL};
      // Horizontally unless the source is vertical; in height where both
      // sides have one (a geocentric source in space).
      const Miss m = miss(ss, *p, got, ss.height && ts.height);
      d = m.worst();
      if (d < 0.01) {
        ++tally.passed;
        continue;
      }
      line = pair + where + " -> " + point_text(*q) + " -> " + (r ? point_text(got) : "error " + r.error().message()) +
             ", " + metres(m.horizontal) +
             (ss.kind == CrsKind::Geocentric && ss.height && ts.height ? " in space, " : " horizontally, ") +
             metres(m.vertical) + " in height; there: " + ran(there) +
             "; back: " + ran(back);
      const std::string outcome = r ? std::string(m.vertical > m.horizontal ? "in height " : "") + magnitude(d)
                                    : "fails back (" + r.error().message() + ")";
      cls = cls_prefix + ": " + outcome + ", there by " + method_of(there) + ", back by " + method_of(back);
    }
    if (edge < kEdge) {
      tally.boundary.push_back(line + " (" + metres(edge) + " from an edge)");
      continue;
    }
    tally.fail(cls, line);
  }
  tally.print("random pairs whose areas overlap, there and back", seconds_since(t0));
  std::printf("[ sweep ] %zu of the pairs' points lie within %g m of an area's edge\n", near_edge, kEdge);
  for (const auto& [k, count] : by_kinds) std::printf("[ kinds ] %zu: %s\n", count, k.c_str());
  EXPECT_EQ(tally.failures(), 0u) << "see the classes listed above";
  EXPECT_GT(tally.passed, 2000u / kStride);
}

TEST_F(RouteSweep, ProjStringAndWktReadBackTransformTheSame) {
  const auto t0 = Clock::now();
  Tally tally;
  constexpr const char* kVersionNames[] = {"WKT2:2019", "WKT2:2015", "WKT1"};
  std::size_t index = 0;
  for (std::size_t i = 0; i < entries_->size(); i += kStride) {
    const Entry& c = ready((*entries_)[i]);
    const Done done{c.code};
    const std::string name = code_text(c.code);
    if (!takes(c, tally, "the CRS does not build (README)")) continue;
    const auto [lon, lat] = at(*c.area, 0.37, 0.61);
    std::string why;
    const std::optional<Xyz> p = place_in(c.crs->value(), lon, lat, 30.0, &why);
    if (!p) {
      tally.skip("the point does not project: " + head(why), name + ": " + why);
      continue;
    }
    const Shape cs = shape_of(c.crs->value());
    const std::string kind = label(c.crs->value(), c.family);
    const std::string where = " at " + point_text(*p) + " (" + place_text(lon, lat) + ")";

    // The transformer from the CRS read back to `to` leaves the point of
    // `to` where it is.
    const auto same_place = [&](const std::string& what, const tervane_crs::Crs& back, const tervane_crs::Crs& to,
                                const Xyz& at_to, const std::string& text) {
      ++tally.tried;
      const Shape bs = shape_of(back), ts = shape_of(to);
      // A geographic CRS's PROJ string is in degrees: the same angles.
      Xyz in = at_to;
      if (bs.kind == CrsKind::Geographic && ts.kind == CrsKind::Geographic)
        for (int k = 0; k < 2; ++k) in[k] = at_to[k] * ts.unit[k] / bs.unit[k];
      const bool three_d = bs.height && ts.height;
      auto t = cache_->make(back, to);
      if (!t) {
        tally.fail(kind + ", " + what + ": no transformer to the CRS", name + ": " + t.error().message());
        return;
      }
      const auto r = run(*t, in, three_d);
      const Xyz got = r ? *r : Xyz{HUGE_VAL, HUGE_VAL, HUGE_VAL};
      const double d = miss(ts, at_to, got, three_d).worst();
      if (d < 0.001) {
        ++tally.passed;
        return;
      }
      tally.fail(kind + ", " + what + ": " + (r ? magnitude(d) : "error"),
                 name + where + ": " + (r ? point_text(got) : "error " + r.error().message()) + ", " + metres(d) +
                     " off; by " + ran(&*t) + (text.empty() ? "" : "; read from " + text));
    };

    // The PROJ string (a vertical CRS's names its unit and a depth's
    // direction).
    if (const auto text = c.crs->to_proj_string(); !text) {
      ++tally.tried;
      // A PROJ string names no vertical datum: the registry's vertical and
      // compound CRSs, whose heights are all of a named one, have none.
      const CrsKind k = c.crs->value().kind();
      if ((k == CrsKind::Vertical || k == CrsKind::Compound) &&
          text.error().message().find("cannot state the vertical datum") != std::string::npos)
        ++tally.passed;
      else
        tally.fail(kind + ", PROJ string: not written", name + ": " + text.error().message());
    } else if (auto back = Crs::from_proj(*text); !back) {
      ++tally.tried;
      tally.fail(kind + ", PROJ string: not read back", name + ": " + *text + ": " + back.error().message());
    } else {
      same_place("PROJ string", back->value(), c.crs->value(), *p, *text);
    }

    // The WKT, one version after another, read back: in place, and landing
    // on WGS 84 where the CRS lands.
    const auto version = static_cast<std::uint8_t>(index++ % 3);
    const std::string wkt = kVersionNames[version];
    const auto text = c.crs->to_wkt(version);
    if (!text) {
      ++tally.tried;
      tally.fail(kind + ", " + wkt + ": not written", name + ": " + text.error().message());
      continue;
    }
    auto back = Crs::from_wkt(*text);
    if (!back) {
      ++tally.tried;
      tally.fail(kind + ", " + wkt + ": not read back", name + ": " + back.error().message());
      continue;
    }
    same_place(wkt, back->value(), c.crs->value(), *p, "");
    if (c.family == Family::Vertical) continue;  // heights land on no geographic CRS
    ++tally.tried;
    const bool three_d = cs.height;
    const std::uint32_t wgs84 = three_d ? 4979 : 4326;
    const Transformer* original = cache_->between(c.code, wgs84);
    auto again = cache_->make(back->value(), cache_->crs(wgs84)->value());
    if (original == nullptr || !again) {
      tally.skip("no transformer to WGS 84 from the CRS or from its WKT", name + ": " + cache_->why(c.code, wgs84));
      continue;
    }
    const auto a = run(*original, *p, three_d);
    const auto b = run(*again, *p, three_d);
    if (!a || !finite(*a)) {
      tally.skip("the CRS's own point does not reach WGS 84", name + where + ": " + ran(original));
      continue;
    }
    const Xyz got = b ? *b : Xyz{HUGE_VAL, HUGE_VAL, HUGE_VAL};
    const double d = miss(shape_of(cache_->crs(wgs84)->value()), *a, got, three_d).worst();
    if (d < 0.001) {
      ++tally.passed;
      continue;
    }
    tally.fail(kind + ", " + wkt + " to WGS 84: " + (b ? magnitude(d) : "error"),
               name + where + ": " + (b ? point_text(got) : "error " + b.error().message()) + " instead of " +
                   point_text(*a) + ", " + metres(d) + " off; CRS by " + ran(original) + ", read back by " +
                   ran(&*again));
  }
  tally.print("CRSs read back from their PROJ string and WKT", seconds_since(t0));
  EXPECT_EQ(tally.failures(), 0u) << "see the classes listed above";
  EXPECT_GT(tally.passed, 15000u / kStride);
}

// The WKT text with its USAGE elements (and the comma before each) taken out.
std::string without_usage(const std::string& wkt) {
  std::string out;
  out.reserve(wkt.size());
  for (std::size_t i = 0; i < wkt.size();) {
    if (wkt.compare(i, 6, "USAGE[") != 0) {
      out += wkt[i++];
      continue;
    }
    int depth = 0;
    bool quoted = false;
    for (; i < wkt.size(); ++i) {
      const char ch = wkt[i];
      if (ch == '"') quoted = !quoted;
      if (quoted) continue;
      if (ch == '[') ++depth;
      if (ch == ']' && --depth == 0) {
        ++i;
        break;
      }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    if (!out.empty() && out.back() == ',') out.pop_back();
  }
  return out;
}

// A CRS read back from text that carries no area of use (WKT1, WKT2 whose
// USAGE was taken out) transforms as the CRS: sent from WGS 84 and from a
// geographic CRS of another datum, at the middle of the CRS's area and four
// points inset from its corners, it lands within 0.1 mm of where the CRS
// lands (1e-9 degrees on a geographic CRS). The other datum's CRS is the
// smallest-area one whose area holds the middle and which reaches the CRS
// by an operation of the registry; NAD27 (or ED50 from NAD27's CRSs) where
// none does. Both forms identify as the CRS's code, so the two searches
// find the same operations: what they build may not depend on the area.
TEST_F(RouteSweep, ReadBackWithoutAreaLandsAsTheCrs) {
  const auto t0 = Clock::now();
  Tally tally;
  constexpr std::array<std::pair<double, double>, 5> kPoints{
      {{0.5, 0.5}, {0.15, 0.15}, {0.85, 0.15}, {0.15, 0.85}, {0.85, 0.85}}};
  constexpr double kMetres = 1e-4, kDegrees = 1e-9;
  std::vector<const Entry*> others;
  for (const Entry* e : of({Family::Geographic2D}))
    if (e->crs != nullptr && e->area) others.push_back(e);
  std::stable_sort(others.begin(), others.end(),
                   [](const Entry* a, const Entry* b) { return box_area(*a->area) < box_area(*b->area); });
  const Entry* wgs84 = entry(4326);
  const Entry* nad27 = entry(4267);
  const Entry* ed50 = entry(4230);
  ASSERT_TRUE(wgs84 != nullptr && nad27 != nullptr && ed50 != nullptr);

  const std::vector<const Entry*> all = of({Family::Projected, Family::Geographic2D}, false);
  for (std::size_t i = 0; i < all.size(); i += kStride) {
    const Entry& c = ready(*all[i]);
    const Done done{c.code};
    const std::string name = code_text(c.code);
    if (!takes(c, tally, "the CRS does not build (README: no projection for its method)")) continue;
    const Shape cs = shape_of(c.crs->value());

    struct Form {
      const char* name;
      std::optional<Crs> crs;
    };
    std::array<Form, 2> forms{Form{"WKT1", std::nullopt}, Form{"WKT2 without USAGE", std::nullopt}};
    for (std::size_t f = 0; f < forms.size(); ++f) {
      const auto text = c.crs->to_wkt(f == 0 ? 2 : 0);
      if (!text) {
        ++tally.tried;
        tally.fail(std::string(forms[f].name) + ": not written", name + ": " + text.error().message());
        continue;
      }
      auto back = Crs::from_wkt(f == 0 ? *text : without_usage(*text));
      if (!back) {
        ++tally.tried;
        tally.fail(std::string(forms[f].name) + ": not read back", name + ": " + back.error().message());
      } else if (back->value().area_of_use()) {
        ++tally.tried;
        tally.fail(std::string(forms[f].name) + ": read back with an area of use", name);
      } else {
        forms[f].crs = std::move(*back);
      }
    }

    // The sources: WGS 84 and a geographic CRS of another datum, found
    // from the CRS's base (whose transformers the base's CRSs share).
    std::vector<const Entry*> sources;
    if (c.code != wgs84->code) sources.push_back(wgs84);
    const auto [mid_lon, mid_lat] = at(*c.area, 0.5, 0.5);
    const std::uint32_t on_base = c.family == Family::Projected ? c.base : c.code;
    const Entry* other = nullptr;
    std::size_t looked = 0;
    for (const Entry* g : others) {
      if (other != nullptr || looked >= 8) break;
      if (g->datum == c.datum || g->datum == wgs84->datum || !contains(*g->area, mid_lon, mid_lat)) continue;
      ++looked;
      const Transformer* via = cache_->between(g->code, on_base);
      if (via != nullptr && !via->operation_info().is_ballpark) other = g;
    }
    sources.push_back(other != nullptr ? other : c.datum == nad27->datum ? ed50 : nad27);

    for (const Entry* src : sources) {
      const Shape ss = shape_of(src->crs->value());
      const Transformer* original = cache_->between(src->code, c.code);
      const std::string from = src == wgs84 ? "from WGS 84" : "from another datum";
      const std::string cls_prefix = from + " to " + label(c.crs->value(), c.family);
      for (const Form& form : forms) {
        if (!form.crs) continue;
        auto again = cache_->make(src->crs->value(), form.crs->value());
        const std::string pair = code_text(src->code) + " -> " + name + " (" + form.name + ")";
        for (const auto& [fx, fy] : kPoints) {
          ++tally.tried;
          if (original == nullptr || !again) {
            tally.fail(cls_prefix + ", " + form.name + ": no transformer",
                       pair + ": " + cache_->why(src->code, c.code) + (again ? "" : "; " + again.error().message()));
            continue;
          }
          const auto [lon, lat] = at(*c.area, fx, fy);
          const Xyz p = *geodetic_place(ss, lon, lat, 0.0);
          const std::string where = " at " + point_text(p) + " (" + place_text(lon, lat) + ")";
          const auto a = run(*original, p, false);
          if (!a || !finite(*a)) {
            tally.skip("the point does not reach the CRS", pair + where + ": " + ran(original));
            continue;
          }
          const auto b = run(*again, p, false);
          const Xyz got = b ? *b : Xyz{HUGE_VAL, HUGE_VAL, HUGE_VAL};
          const double d = miss(cs, *a, got, false).horizontal;
          // Geographic coordinates in degrees, whatever the unit of the axes.
          double degrees = 0.0;
          if (cs.kind == CrsKind::Geographic)
            for (int k = 0; k < 2; ++k) {
              const double delta = (got[k] - (*a)[k]) * cs.unit[k] / kDeg;
              degrees = std::max(degrees, std::fabs(k == 0 ? std::remainder(delta, 360.0) : delta));
            }
          const bool same = cs.kind == CrsKind::Geographic ? degrees <= kDegrees : d <= kMetres;
          if (same && finite(got)) {
            ++tally.passed;
            continue;
          }
          const std::string outcome = !b ? "error" : d < 0.001 ? "missed by under 1 mm" : magnitude(d);
          tally.fail(cls_prefix + ", " + form.name + ": " + outcome,
                     pair + where + ": " + (b ? point_text(got) : "error " + b.error().message()) + " instead of " +
                         point_text(*a) + ", " + metres(d) + " off; CRS by " + ran(original) + ", read back by " +
                         ran(&*again));
        }
      }
    }
  }
  tally.print("CRSs read back without an area of use, from WGS 84 and from another datum", seconds_since(t0));
  EXPECT_EQ(tally.failures(), 0u) << "see the classes listed above";
  EXPECT_GT(tally.passed, 50000u / kStride);
}

}  // namespace
}  // namespace tervane
