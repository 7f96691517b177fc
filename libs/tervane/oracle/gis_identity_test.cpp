// The texts of EPSG CRSs that GIS data carries (gis_wkt.hpp: WKT1 as GIS
// tools write it, with and without AUTHORITY, TOWGS84 and AXIS, in the
// desktop GIS's naming, and WKT2 without identifiers), written from the
// dataset alone and read by the library as a user's program reads them:
//
// - each transforms to EPSG:4326 and to a CRS of another datum as its code's
//   CRS does, to 1 mm, at points of the code's area (placed by the oracle's
//   own projections). Its TOWGS84, the registry's one Helmert of the datum
//   to WGS 84, names the registry's relation: the road of that shift
//   through WGS 84 (computed here by the note's Helmert formula to WGS 84,
//   then by the registry's road from EPSG:4979) is no answer where the
//   registry's operation there is another;
// - to_epsg() is the code, or no code; another code only where that code's
//   CRS takes the same roads (a registry CRS that is the same CRS twice).
//
// The default run takes every kStride-th covered code; GIS_IDENTITY_FULL=1
// takes every one (about three times as long), GIS_IDENTITY_VERBOSE=1 prints
// every disagreement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gis_wkt.hpp"
#include "oracle.hpp"
#include "sweep.hpp"
#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"

namespace oracle {
namespace {

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 97;
#else
constexpr std::size_t kStride = 3;
#endif

constexpr double kTolerance = 0.001;  // metres
constexpr int kWgs84 = 4326;
constexpr int kWgs84With3D = 4979;
// A geographic CRS related to WGS 84 the world over, for the codes whose
// datum the dataset relates directly to no other datum but WGS 84's.
constexpr int kWgs72 = 4322;

std::optional<tervane::Transformer> transformer(const tervane_crs::Crs& source, const tervane_crs::Crs& target) {
  auto t = tervane::Transformer::create(source, target);
  if (!t) return std::nullopt;
  t->options.source_xy_order = t->options.target_xy_order = true;
  return std::move(*t);
}

// The registry's CRSs and transformers, built once.
class Registry {
 public:
  const tervane_crs::Crs* crs(int code) {
    auto it = crss_.find(code);
    if (it == crss_.end()) {
      auto c = tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(code));
      it = crss_.emplace(code, c ? std::optional<tervane_crs::Crs>(c->value()) : std::nullopt).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  const tervane::Transformer* between(int s, int t) {
    auto it = transformers_.find({s, t});
    if (it == transformers_.end()) {
      const tervane_crs::Crs* a = crs(s);
      const tervane_crs::Crs* b = crs(t);
      std::optional<tervane::Transformer> tr = a && b ? transformer(*a, *b) : std::nullopt;
      it = transformers_.emplace(std::pair{s, t}, std::move(tr)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  std::map<int, std::optional<tervane_crs::Crs>> crss_;
  std::map<std::pair<int, int>, std::optional<tervane::Transformer>> transformers_;
};

std::optional<std::array<double, 3>> run(const tervane::Transformer& t, const std::array<double, 3>& in,
                                         bool three_d = false) {
  if (three_d) {
    auto r = t.transform_3d(in[0], in[1], in[2]);
    if (!r || !std::isfinite((*r)[0]) || !std::isfinite((*r)[1])) return std::nullopt;
    return std::array<double, 3>{(*r)[0], (*r)[1], (*r)[2]};
  }
  auto r = t.transform(in[0], in[1]);
  if (!r || !std::isfinite((*r)[0]) || !std::isfinite((*r)[1])) return std::nullopt;
  return std::array<double, 3>{(*r)[0], (*r)[1], 0.0};
}

// The geographic 2D CRS of a code (itself, or a projected CRS's base).
int geographic_of(const Dataset& ds, int code) {
  const Crs* c = ds.crs(code);
  if (c == nullptr) return 0;
  return c->kind == "projected" ? c->base : code;
}

bool is_wgs84_family(const Dataset& ds, int datum) {
  const Datum* d = nullptr;
  if (auto it = ds.datums.find(datum); it != ds.datums.end()) d = &it->second;
  return datum == 6326 || (d && d->name.starts_with("World Geodetic System 1984"));
}

// A current geographic 2D CRS of another datum than the code's, in degrees,
// that the dataset relates to the code's datum by an operation without
// files whose area holds the point; else WGS 72.
int other_datum_target(const Oracle& o, int code, double lat, double lon) {
  const Dataset& ds = o.dataset();
  const int geog = geographic_of(ds, code);
  const Crs* g = ds.crs(geog);
  if (g == nullptr) return kWgs72;
  const auto ops = ds.operations_by_crs.find(geog);
  if (ops != ds.operations_by_crs.end()) {
    for (int op_code : ops->second) {
      const Operation* op = ds.operation(op_code);
      if (op == nullptr || op->deprecated || op->type == "conversion" || o.needs_files(*op)) continue;
      const int other = op->source == geog ? op->target : op->source;
      const Crs* c = ds.crs(other);
      if (c == nullptr || c->deprecated || c->kind != "geographic 2d" || c->datum == g->datum ||
          is_wgs84_family(ds, c->datum))
        continue;
      const CrsView v = o.view(other);
      if (!v.why_not.empty() || std::fabs(v.angle_unit - 0.017453292519943295) > 1e-15) continue;
      bool inside = op->extents.empty();
      for (const Box& b : op->extents) inside = inside || b.contains(lon, lat);
      if (inside) return other;
    }
  }
  return kWgs72;
}

// A TOWGS84 as a CRS's shift to WGS 84 is applied: IOGP's position-vector
// formula (method 9606), with its small-angle rotation matrix.
Vec3 towgs84_position_vector(const gis::Text& text, const Vec3& x) {
  constexpr double kArcSecond = 4.84813681109536e-06;
  const auto& p = text.towgs84;
  return position_vector(Helmert{p[0], p[1], p[2], p[3] * kArcSecond, p[4] * kArcSecond, p[5] * kArcSecond,
                                 p[6] * 1e-6},
                         x);
}

// Points of the code's area: its middle and, where the area holds no pole
// (about which the oracle's azimuthal formulas are not solved), a point
// between its middle and a corner (degrees from Greenwich, on the code's
// datum).
std::vector<std::pair<double, double>> points_of(const Crs& c) {
  std::vector<std::pair<double, double>> out;
  if (c.extents.empty()) return out;
  const Box& b = c.extents.front();
  double east = b.east;
  if (b.west > east) east += 360.0;
  for (const auto& [fx, fy] : {std::pair{0.5, 0.5}, std::pair{0.3, 0.7}}) {
    if (fx != 0.5 && (b.north > 89.0 || b.south < -89.0)) break;
    double lon = b.west + (east - b.west) * fx;
    if (lon > 180.0) lon -= 360.0;
    out.push_back({b.south + (b.north - b.south) * fy, lon});
  }
  return out;
}

struct Figures {
  int codes = 0, texts = 0;
  int claims_own = 0, claims_equal = 0, claims_none = 0;
  int claims_own_off_by_metres = 0;  // its code, and more than 1 m off its code's road
  int roads = 0, roads_stated = 0;
  std::map<std::string, int> refusals;  // by reason
  std::vector<std::string> misread, unclaimed, wrong_roads, wrong_claims;
  int refused() const {
    int n = 0;
    for (const auto& [why, count] : refusals) n += count;
    return n;
  }
};


class Check {
 public:
  explicit Check(const Oracle& o) : o_(o), ds_(o.dataset()) {}

  void code(int code, const std::vector<std::pair<std::string, gis::Text>>& texts) {
    if (std::getenv("GIS_IDENTITY_TRACE")) std::fprintf(stderr, "%d\n", code);
    const Crs& c = *ds_.crs(code);
    const CrsView view = o_.view(code);
    ++f_.codes;
    std::vector<At> points;
    for (const auto& where : points_of(c)) {
      const auto p = o_.place(view, where.first, where.second, nullptr);
      if (!p) continue;
      const int other = other_datum_target(o_, code, where.first, where.second);
      for (const int target : {kWgs84, other}) points.push_back({where, o_.to_engine(view, *p), target});
    }
    for (const auto& [label, text] : texts) {
      ++f_.texts;
      const std::string what = std::to_string(code) + " " + label;
      auto read = tervane::crs::Crs::from_wkt(text.wkt);
      if (!read) {
        ++f_.refusals[read.error().message()];
        continue;
      }
      const tervane_crs::Crs& crs = read->value();
      // A text the reader takes for another definition than its code's
      // (projection, meridian, axes) meets its code's geographic CRS
      // otherwise already; the reading is checked elsewhere.
      const std::optional<std::uint32_t> claim = tervane::crs::best_epsg_code(tervane::crs::identify(crs), 70);
      if (const std::optional<std::string> misread = reading(code, crs, points)) {
        f_.misread.push_back(what + " " + *misread);
        // What it was read as may be a registry CRS, but not its code's. A
        // shift it states is judged apart: the claim names its definition,
        // whose registry relation to WGS 84 the shift is (the text goes
        // through WGS 84 by it, the registry CRS by the operation the
        // registry chooses at the point).
        if (claim) {
          tervane_crs::Crs definition = crs;
          if (text.towgs84_count > 0)
            if (tervane_crs::GeodeticReferenceFrame* frame = tervane_crs::own_geodetic_frame(definition))
              frame->towgs84.reset();
          if (const std::optional<std::string> wrong = roads_of_read(definition, static_cast<int>(*claim), points))
            f_.wrong_claims.push_back(what + " (read otherwise): to_epsg() is " + std::to_string(*claim) + ", " +
                                      *wrong);
        }
        continue;
      }
      double worst = 0.0;
      for (const At& at : points) {
        const tervane_crs::Crs* target = registry_.crs(at.target);
        const std::optional<tervane::Transformer> own = target ? transformer(crs, *target) : std::nullopt;
        if (const auto wrong = road(code, text, at, own ? run(*own, at.in) : std::nullopt, worst))
          f_.wrong_roads.push_back(what + " -> EPSG:" + std::to_string(at.target) + " " + *wrong);
      }
      if (claim && static_cast<int>(*claim) == code && worst > 1.0) ++f_.claims_own_off_by_metres;
      if (!claim) {
        ++f_.claims_none;
        f_.unclaimed.push_back(what);
      } else if (static_cast<int>(*claim) == code) {
        ++f_.claims_own;
      } else if (const std::optional<std::string> wrong = other_roads(code, static_cast<int>(*claim), points)) {
        f_.wrong_claims.push_back(what + ": to_epsg() is " + std::to_string(*claim) + ", " + *wrong);
      } else {
        ++f_.claims_equal;
      }
    }
  }

  const Figures& figures() const { return f_; }

 private:
  // A point of the code's area (degrees, on its datum), its coordinates in
  // the code's CRS as the transformer takes them, and a CRS to go to.
  struct At {
    std::pair<double, double> where;
    std::array<double, 3> in;
    int target = 0;
  };

  double miss(const At& at, const std::array<double, 3>& a, const std::array<double, 3>& b) const {
    const CrsView tv = o_.view(at.target);
    const Pos where{{}, at.where.first, at.where.second};
    return o_.difference(tv, o_.from_engine(tv, a, where), o_.from_engine(tv, b, where)).horizontal;
  }

  static std::string place(const At& at) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "at (%.6f, %.6f)", at.where.second, at.where.first);
    return buf;
  }

  // Why the text's result `got` misses its code's road (and, with a TOWGS84
  // of its own, the stated shift's) at the point; none when it agrees.
  std::optional<std::string> road(int code, const gis::Text& text, const At& at,
                                  const std::optional<std::array<double, 3>>& got, double& worst) {
    const tervane::Transformer* registry = registry_.between(code, at.target);
    const std::optional<std::array<double, 3>> want = registry ? run(*registry, at.in) : std::nullopt;
    if (!want) return std::nullopt;  // no road of the code's there
    ++f_.roads;
    if (!got) {
      worst = std::numeric_limits<double>::infinity();
      return place(at) + ": fails where its code lands";
    }
    const double d = miss(at, *got, *want);
    if (d <= kTolerance) return std::nullopt;
    if (text.towgs84_count > 0) {
      if (const auto stated = stated_road(code, text, at); stated && miss(at, *got, *stated) <= kTolerance) {
        ++f_.roads_stated;
        return std::nullopt;
      }
    }
    worst = std::max(worst, d);
    char buf[96];
    std::snprintf(buf, sizeof buf, ": %.4f m from its code's road", d);
    return place(at) + buf;
  }

  // The road of the text's TOWGS84: the point on the code's datum to WGS 84
  // by the position-vector Helmert, then the registry's road from EPSG:4979.
  std::optional<std::array<double, 3>> stated_road(int code, const gis::Text& text, const At& at) {
    const Crs* c = ds_.crs(code);
    const auto el = c ? ds_.ellipsoid_of(*c) : std::nullopt;
    if (!el) return std::nullopt;
    const Vec3 xyz = geographic_to_geocentric(Shape(*el), rad(at.where.first), rad(at.where.second), 0.0);
    const Vec3 llh =
        geocentric_to_geographic(Shape(6378137.0, 1.0 / 298.257223563), towgs84_position_vector(text, xyz));
    const std::array<double, 3> wgs84{deg(llh[1]), deg(llh[0]), llh[2]};
    if (at.target == kWgs84) return std::array<double, 3>{wgs84[0], wgs84[1], 0.0};
    const tervane::Transformer* onwards = registry_.between(kWgs84With3D, at.target);
    return onwards ? run(*onwards, wgs84, true) : std::nullopt;
  }

  // Why the text does not meet its code's geographic CRS (the code itself,
  // or its base: one datum) as the code does, to 1 mm; none when it does.
  std::optional<std::string> reading(int code, const tervane_crs::Crs& crs, const std::vector<At>& points) {
    const int base = geographic_of(ds_, code);
    const tervane::Transformer* registry = registry_.between(code, base);
    const tervane_crs::Crs* base_crs = registry_.crs(base);
    const std::optional<tervane::Transformer> own = base_crs ? transformer(crs, *base_crs) : std::nullopt;
    if (!registry || !own) return std::nullopt;
    for (const At& at : points) {
      const std::optional<std::array<double, 3>> want = run(*registry, at.in);
      if (!want) continue;
      const std::optional<std::array<double, 3>> got = run(*own, at.in);
      At there = at;
      there.target = base;
      if (!got) return "fails on its code's datum " + place(at);
      if (const double d = miss(there, *got, *want); d > kTolerance) {
        char buf[96];
        std::snprintf(buf, sizeof buf, ": %.4f m from its code on its own datum", d);
        return place(at) + buf;
      }
    }
    return std::nullopt;
  }

  // Why another code's CRS does not take the code's roads at the points;
  // none when it does, to 1 mm.
  std::optional<std::string> other_roads(int code, int other, const std::vector<At>& points) {
    for (const At& at : points) {
      const tervane::Transformer* a = registry_.between(code, at.target);
      const tervane::Transformer* b = registry_.between(other, at.target);
      const std::optional<std::array<double, 3>> ours = a ? run(*a, at.in) : std::nullopt;
      const std::optional<std::array<double, 3>> theirs = b ? run(*b, at.in) : std::nullopt;
      if (ours.has_value() != theirs.has_value() || (ours && miss(at, *ours, *theirs) > kTolerance))
        return "whose road to EPSG:" + std::to_string(at.target) + " " + place(at) + " differs from its code's";
    }
    return std::nullopt;
  }

  // Whether the CRS read takes the roads of the registry CRS `other`, from
  // the same coordinates.
  std::optional<std::string> roads_of_read(const tervane_crs::Crs& crs, int other, const std::vector<At>& points) {
    for (const At& at : points) {
      const tervane_crs::Crs* target = registry_.crs(at.target);
      const std::optional<tervane::Transformer> a = target ? transformer(crs, *target) : std::nullopt;
      const tervane::Transformer* b = registry_.between(other, at.target);
      const std::optional<std::array<double, 3>> ours = a ? run(*a, at.in) : std::nullopt;
      const std::optional<std::array<double, 3>> theirs = b ? run(*b, at.in) : std::nullopt;
      if (ours.has_value() != theirs.has_value() || (ours && miss(at, *ours, *theirs) > kTolerance))
        return "whose road to EPSG:" + std::to_string(at.target) + " " + place(at) + " differs from the text's" +
               (ours && theirs ? " by " + std::to_string(miss(at, *ours, *theirs)) + " m" : std::string());
    }
    return std::nullopt;
  }

  const Oracle& o_;
  const Dataset& ds_;
  Registry registry_;
  Figures f_;
};

// The texts of a code: the WKT1 of the open-source GIS tools with and
// without AUTHORITY, TOWGS84 and AXIS, the desktop GIS's, and the WKT2
// without identifiers; each different text once.
std::vector<std::pair<std::string, gis::Text>> texts_of(const Dataset& ds, int code) {
  std::vector<std::pair<std::string, gis::Text>> out;
  std::set<std::string> seen;
  const auto add = [&](std::string label, std::optional<gis::Text> t) {
    if (t && seen.insert(t->wkt).second) out.emplace_back(std::move(label), std::move(*t));
  };
  for (int bits = 0; bits < 8; ++bits) {
    const gis::Wkt1Options options{
        .style = gis::Style::Ogc, .authority = (bits & 1) != 0, .towgs84 = (bits & 2) != 0, .axis = (bits & 4) != 0};
    std::string label = "WKT1";
    label += options.authority ? " +AUTHORITY" : "";
    label += options.towgs84 ? " +TOWGS84" : "";
    label += options.axis ? " +AXIS" : "";
    add(label, gis::wkt1(ds, code, options));
  }
  add("WKT1 desktop", gis::wkt1(ds, code, {.style = gis::Style::Esri}));
  if (auto w = gis::wkt2(ds, code, false)) {
    gis::Text t;
    t.wkt = std::move(*w);
    t.code = code;
    add("WKT2", std::move(t));
  }
  return out;
}

void print_some(const char* what, const std::vector<std::string>& lines, bool all) {
  if (lines.empty()) return;
  std::printf("%zu %s%s\n", lines.size(), what, all || lines.size() <= 20 ? ":" : ", the first 20:");
  for (std::size_t i = 0; i < lines.size() && (all || i < 20); ++i) std::printf("  %s\n", lines[i].c_str());
}

TEST(GisIdentity, TextsTakeTheirCodesRoadsAndNameNoOtherCode) {
  const Dataset& ds = epsg_dataset();
  const Oracle o(ds);
  const bool full = std::getenv("GIS_IDENTITY_FULL") != nullptr;
  const std::vector<int> codes = gis::covered_codes(ds);
  Check check(o);
  for (std::size_t i = 0; i < codes.size(); i += full ? 1 : kStride) check.code(codes[i], texts_of(ds, codes[i]));
  const Figures& f = check.figures();
  std::printf("%d codes of %zu, %d texts (%d refused); %d roads compared, %d of them on the stated shift's road\n",
              f.codes, codes.size(), f.texts, f.refused(), f.roads, f.roads_stated);
  std::printf("%zu read as another definition; to_epsg(): %d its code (%d of them more than 1 m off its road), %d "
              "an equal code, %d none; %zu roads of texts off their code's, %zu texts naming a code whose roads "
              "differ\n",
              f.misread.size(), f.claims_own, f.claims_own_off_by_metres, f.claims_equal, f.claims_none,
              f.wrong_roads.size(), f.wrong_claims.size());
  // A text refused says why (a projection name the reader does not hold):
  // it is read as no CRS, not as another one.
  for (const auto& [why, n] : f.refusals) std::printf("  %5d refused: %s\n", n, why.c_str());
  const bool verbose = std::getenv("GIS_IDENTITY_VERBOSE") != nullptr;
  print_some("read as another definition than their code's (projection, meridian, axes)", f.misread, verbose);
  if (verbose) print_some("naming no code", f.unclaimed, true);
  print_some("off their code's roads", f.wrong_roads, verbose);
  print_some("naming a code whose roads differ", f.wrong_claims, verbose);
  EXPECT_TRUE(f.wrong_roads.empty());
  EXPECT_TRUE(f.wrong_claims.empty());
  EXPECT_EQ(f.roads_stated, 0);
  // Most texts are their code.
  EXPECT_GT(f.claims_own + f.claims_equal, f.texts * 3 / 4);
}

}  // namespace
}  // namespace oracle
