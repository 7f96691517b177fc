// Every pair of registry CRSs that a grid-free operation links (a Helmert,
// an "other" transformation without a grid file, or a concatenated
// operation), at the middle of the operation's extent:
//  - there and back returns the point within 1 cm;
//  - between two datums, the point (at height 0) carried between any of the
//    geographic 2D, geographic 3D and geocentric CRSs of the one datum and
//    any of the other's lands in one place, to the millimetre; between the
//    two geographic 2D CRSs, whose pair takes no height, within the few
//    centimetres that the height the shift gives can move it.
// Under the sanitizers every fifth pair is taken.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/sql_helpers.hpp"
#include "registry_sweep.hpp"

namespace tervane {
namespace {

using crs::Crs;
using sweep::Cache;
using sweep::kind_of;
using sweep::kStride;
using sweep::supported;
using tervane_crs::CrsKind;
using tervane_db::sql_helpers::row_code;
using tervane_db::sql_helpers::row_f64;

struct Link {
  std::uint32_t source = 0, target = 0;
  double lon = 0.0, lat = 0.0;  // the middle of the operation's extent
};

// One link per ordered pair of CRSs, in the tables' order.
std::vector<Link> linked_pairs(const tervane_db::Database& db) {
  struct Table {
    const char* table;
    const char* usage;
    const char* filter;
  };
  const Table tables[] = {
      {"helmert_transformation_table", "helmert_transformation", ""},
      {"other_transformation", "other_transformation", " AND o.grid_name IS NULL"},
      {"concatenated_operation", "concatenated_operation", ""},
  };
  std::vector<Link> out;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (const Table& t : tables) {
    const auto rows = db.query(std::string("SELECT o.source_crs_code, o.target_crs_code, e.west_lon, e.south_lat, "
                                           "e.east_lon, e.north_lat FROM ") +
                               t.table + " o JOIN usage u ON u.object_table_name='" + t.usage +
                               "' AND u.object_auth_name='EPSG' AND u.object_code=o.code JOIN extent e ON "
                               "e.auth_name='EPSG' AND e.code=u.extent_code WHERE o.deprecated=0" + t.filter);
    EXPECT_TRUE(rows.has_value()) << t.table;
    if (!rows) continue;
    for (const auto& r : *rows) {
      const auto s = row_code(r, 0), g = row_code(r, 1);
      const auto w = row_f64(r, 2), so = row_f64(r, 3), e = row_f64(r, 4), n = row_f64(r, 5);
      if (!s || !g || !w || !so || !e || !n) continue;
      Link l{static_cast<std::uint32_t>(std::stoul(*s)), static_cast<std::uint32_t>(std::stoul(*g)), 0.0,
             (*so + *n) / 2};
      double east = *e;
      if (*w > east) east += 360.0;  // across the antimeridian
      l.lon = (*w + east) / 2;
      if (l.lon > 180.0) l.lon -= 360.0;
      if (seen.insert({l.source, l.target}).second) out.push_back(l);
    }
  }
  return out;
}

// The distance in metres between two points of the CRS: angles (in degrees
// or near enough) on the sphere, geocentric in space, heights along the axis.
double distance(const Crs& crs, const Xyz& a, const Xyz& b, double lat) {
  const tervane_crs::Crs* c = &crs.value();
  if (const auto* compound = c->get_if<tervane_crs::CompoundCrs>(); compound && !compound->components.empty())
    c = &compound->components.front();
  switch (c->coordinate_kind()) {
    case CrsKind::Geographic:
      return std::hypot((a[0] - b[0]) * 111320.0 * std::cos(lat * 0.017453292519943295), (a[1] - b[1]) * 110540.0);
    case CrsKind::Geocentric: return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    case CrsKind::Vertical: return std::fabs(a[2] - b[2]);
    default: return std::hypot(a[0] - b[0], a[1] - b[1]);
  }
}

class RegistrySweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = tervane_db::Database::open_bundled();
    ASSERT_TRUE(db);
    links_ = new std::vector<Link>(linked_pairs(*db));
    datums_ = new std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>>();
    geodetic_ = new std::map<std::uint32_t, std::string>();
    const auto rows = db->query("SELECT code, type, datum_code FROM geodetic_crs WHERE auth_name='EPSG' AND "
                                "deprecated=0 ORDER BY code");
    ASSERT_TRUE(rows);
    for (const auto& r : *rows) {
      const auto code = row_code(r, 0), type = row_code(r, 1), datum = row_code(r, 2);
      if (!code || !type || !datum) continue;
      const auto c = static_cast<std::uint32_t>(std::stoul(*code));
      (*datums_)[*datum].push_back({*type, c});
      (*geodetic_)[c] = *datum;
    }
  }
  static void TearDownTestSuite() {
    delete links_;
    delete datums_;
    delete geodetic_;
  }

  // A point of the CRS near the longitude and latitude (WGS 84), with a
  // height of 10 m where it has one.
  static std::optional<Xyz> point_in(Cache& cache, std::uint32_t code, double lon, double lat) {
    const Crs* crs = cache.crs(code);
    if (crs == nullptr || !supported(*crs)) return std::nullopt;
    const bool flat = kind_of(*crs) == CrsKind::Projected || crs->axis_count() == 2;
    const Transformer* to = cache.between(flat ? 4326 : 4979, code);
    if (to == nullptr) return std::nullopt;
    auto p = to->transform_3d(lon, lat, 10.0);
    if (!p || !std::isfinite((*p)[0]) || !std::isfinite((*p)[1]) || !std::isfinite((*p)[2])) return std::nullopt;
    return *p;
  }

  static std::vector<Link>* links_;
  // Each datum's current geodetic CRSs (type, code), and each such CRS's datum.
  static std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>>* datums_;
  static std::map<std::uint32_t, std::string>* geodetic_;
};

std::vector<Link>* RegistrySweep::links_ = nullptr;
std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>>* RegistrySweep::datums_ = nullptr;
std::map<std::uint32_t, std::string>* RegistrySweep::geodetic_ = nullptr;

TEST_F(RegistrySweep, ThereAndBackReturnsThePoint) {
  Cache cache;
  std::size_t tried = 0, vertical = 0, vertical_run = 0;
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < links_->size(); i += kStride) {
    const Link& l = (*links_)[i];
    // Engineering CRSs (a seismic bin grid, an airport grid) are not built
    // as such here.
    const Crs* target_crs = cache.crs(l.target);
    if (target_crs == nullptr || !supported(*target_crs)) continue;
    const std::optional<Xyz> p = point_in(cache, l.source, l.lon, l.lat);
    if (!p) continue;
    const Transformer* there = cache.between(l.source, l.target);
    const Transformer* back = cache.between(l.target, l.source);
    const std::string pair = std::to_string(l.source) + " -> " + std::to_string(l.target);
    if (there == nullptr || back == nullptr) {
      failures.push_back(pair + ": no transformer");
      continue;
    }
    ++tried;
    if (kind_of(*cache.crs(l.source)) == CrsKind::Vertical && kind_of(*target_crs) == CrsKind::Vertical) {
      ++vertical;
      if (!there->operation_info().is_ballpark) ++vertical_run;
    }
    auto q = there->transform_3d((*p)[0], (*p)[1], (*p)[2]);
    if (!q) {
      failures.push_back(pair + ": " + q.error().message());
      continue;
    }
    auto r = back->transform_3d((*q)[0], (*q)[1], (*q)[2]);
    if (!r) {
      failures.push_back(pair + " back: " + r.error().message());
      continue;
    }
    const double d = distance(*cache.crs(l.source), *p, *r, l.lat);
    if (!(d < 0.01)) failures.push_back(pair + ": " + std::to_string(d) + " m off (" + there->operation_info().name + ")");
  }
  std::string all;
  for (const std::string& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << tried << " pairs:\n" << all;
  // The registry links over a thousand pairs, a hundred of them vertical;
  // its vertical offsets (with or without slope, alone or in chains through
  // a change of unit or of axis direction) run all but those that need a
  // grid or a method not written here.
  EXPECT_GT(tried, 1000u / kStride);
  EXPECT_GT(vertical_run, 100u / kStride);
  std::printf("[ sweep ] %zu linked pairs there and back, %zu of them vertical (%zu by their operation)\n", tried,
              vertical, vertical_run);
}

TEST_F(RegistrySweep, EveryDimensionOfADatumLandsAlike) {
  Cache cache;
  std::set<std::pair<std::string, std::string>> seen;
  std::size_t pairs = 0, combinations = 0;
  std::vector<std::string> failures;
  using Members = std::vector<std::pair<std::string, std::uint32_t>>;
  const auto of_type = [](const Members& list, const char* wanted) -> std::uint32_t {
    for (const auto& [type, code] : list)
      if (type == wanted) return code;
    return 0;
  };
  for (std::size_t i = 0; i < links_->size(); i += kStride) {
    const Link& l = (*links_)[i];
    const auto sd = geodetic_->find(l.source), td = geodetic_->find(l.target);
    if (sd == geodetic_->end() || td == geodetic_->end() || sd->second == td->second) continue;
    if (!seen.insert({sd->second, td->second}).second) continue;
    const Members& from = datums_->at(sd->second);
    const Members& to = datums_->at(td->second);
    const std::uint32_t s2 = of_type(from, "geographic 2D"), t2 = of_type(to, "geographic 2D");
    if (s2 == 0 || t2 == 0 || from.size() + to.size() < 3) continue;
    const Transformer* flat = cache.between(s2, t2);
    // A ballpark between two datums is no operation to agree with.
    if (flat == nullptr || flat->operation_info().is_ballpark) continue;
    const std::optional<Xyz> p = point_in(cache, s2, l.lon, l.lat);
    if (!p) continue;
    ++pairs;
    // Where each combination lands, on the target's geographic 2D CRS.
    struct Landing {
      std::string name;
      bool flat;
      Xyz at;
    };
    std::vector<Landing> landings;
    for (const auto& [stype, scode] : from) {
      for (const auto& [ttype, tcode] : to) {
        ++combinations;
        const std::string name = std::to_string(scode) + " -> " + std::to_string(tcode);
        const Transformer* into = cache.between(s2, scode);
        const Transformer* across = cache.between(scode, tcode);
        const Transformer* out = cache.between(tcode, t2);
        if (into == nullptr || across == nullptr || out == nullptr) {
          failures.push_back(name + ": no transformer");
          continue;
        }
        if (across->operation_info().is_ballpark) {
          failures.push_back(name + ": ballpark where " + flat->operation_info().name + " serves");
          continue;
        }
        auto a = into->transform_3d((*p)[0], (*p)[1], 0.0);
        auto b = a ? across->transform_3d((*a)[0], (*a)[1], (*a)[2]) : a;
        auto c = b ? out->transform_3d((*b)[0], (*b)[1], (*b)[2]) : b;
        if (!c) {
          failures.push_back(name + ": " + c.error().message());
          continue;
        }
        landings.push_back(
            {name + " (" + across->operation_info().name + ")", stype == "geographic 2D" && ttype == "geographic 2D", *c});
      }
    }
    // The landings with a height to carry agree with the first of them.
    const auto reference = std::find_if(landings.begin(), landings.end(), [](const Landing& x) { return !x.flat; });
    if (reference == landings.end()) continue;
    for (const Landing& x : landings) {
      const double d = std::hypot((x.at[0] - reference->at[0]) * 111320.0 * std::cos(l.lat * 0.017453292519943295),
                                  (x.at[1] - reference->at[1]) * 110540.0);
      if (!(d < (x.flat ? 0.05 : 0.001)))
        failures.push_back(x.name + ": " + std::to_string(d) + " m from " + reference->name);
    }
  }
  std::string all;
  for (const std::string& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << combinations << " combinations:\n" << all;
  EXPECT_GT(pairs, 100u / kStride);
  std::printf("[ sweep ] %zu datum pairs, %zu combinations of their CRSs\n", pairs, combinations);
}

}  // namespace
}  // namespace tervane
