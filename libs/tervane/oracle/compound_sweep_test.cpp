// Every compound CRS of the dataset against targets of every kind that
// overlap it (geographic 2D and 3D, projected, geocentric, compound): a
// point sent from the compound CRS must land where the same point sent from
// its horizontal CRS lands, to a millimetre, forwards and backwards, in 2D
// and 3D calls. The height follows the transformer's rules for compound
// CRSs: a gravity-related height is carried over with only its unit and
// its direction changed, whatever the datum shift (towards another
// compound CRS, as between the two vertical CRSs alone), and to and from a
// geocentric CRS it is the ellipsoidal height of the geocentric CRS's
// datum (the road to the geographic 3D CRS of that datum, then X, Y, Z).
//
// Where the dataset has an operation of the compound CRS itself that holds
// at the point and needs no file, that operation is expected instead, as
// the oracle evaluates it from the dataset's parameters (oracle.cpp), and
// the way back must return the starting point.
//
// The points are placed by the oracle's own projection formulas; the
// targets and points are drawn from a fixed seed, so a run repeats. The
// counts are printed; COMPOUND_VERBOSE=1 prints every difference.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dataset.hpp"
#include "oracle.hpp"
#include "sweep.hpp"
#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"

namespace oracle {
namespace {

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 11;
#else
constexpr std::size_t kStride = 1;
#endif

constexpr double kTolerance = 1e-3;  // metres
constexpr double kInf = std::numeric_limits<double>::infinity();

const Dataset& dataset() { return epsg_dataset(); }

// Intervals of longitude of a box, split at the antimeridian.
std::vector<std::pair<double, double>> longitudes(const Box& b) {
  if (b.west <= b.east) return {{b.west, b.east}};
  return {{b.west, 180.0}, {-180.0, b.east}};
}

// The common part of two boxes (the first one where the antimeridian
// splits them into two), or none.
std::optional<Box> overlap(const Box& a, const Box& b) {
  const double south = std::max(a.south, b.south), north = std::min(a.north, b.north);
  if (south > north) return std::nullopt;
  for (const auto& [aw, ae] : longitudes(a)) {
    for (const auto& [bw, be] : longitudes(b)) {
      const double w = std::max(aw, bw), e = std::min(ae, be);
      if (w <= e) return Box{south, w, north, e};
    }
  }
  return std::nullopt;
}

std::optional<Box> area_of(const Crs& c) {
  if (c.extents.empty()) return std::nullopt;
  return c.extents.front();
}

// A draw in [0, 1) that depends on the generator alone.
double unit_draw(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

using Triple = std::array<double, 3>;

// One call: a 3D or 2D transform, forwards or backwards; none when it fails
// or gives a value that is not finite.
std::optional<Triple> call(const tervane::Transformer& t, const Triple& in, bool three_d, bool inverse) {
  tervane::Transformer run = t;
  run.options.inverse = inverse;
  Triple out;
  if (three_d) {
    auto r = run.transform_3d(in[0], in[1], in[2]);
    if (!r) return std::nullopt;
    out = {(*r)[0], (*r)[1], (*r)[2]};
  } else {
    auto r = run.transform(in[0], in[1]);
    if (!r) return std::nullopt;
    out = {(*r)[0], (*r)[1], 0.0};
  }
  if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2])) return std::nullopt;
  return out;
}

struct Counts {
  int compounds = 0, pairs = 0, points = 0, calls = 0, registry_calls = 0;
  int differ = 0, height_differ = 0, one_road_fails = 0, both_fail = 0, skipped_points = 0;
  int no_engine = 0;
};

struct Difference {
  int compound, target;
  double lat, lon;
  std::string call;
  std::string what;
};

class Sweep {
 public:
  explicit Sweep(const Oracle& o) : o_(o), ds_(o.dataset()) {}

  // Checks the pair at a point (degrees from Greenwich).
  void check(int compound, int target, double lat, double lon) {
    const CrsView vc = o_.view(compound), vt = o_.view(target);
    const CrsView vh = o_.view(vc.crs ? vc.crs->horizontal : 0);
    std::string why;
    const std::optional<Pos> pc = o_.place(vc, lat, lon, &why);
    const std::optional<Pos> ph = o_.place(vh, lat, lon, &why);
    if (!pc || !ph || !vt.why_not.empty()) {
      ++counts_.skipped_points;
      return;
    }
    const Engine& tc = engine(compound, target);
    // The few dataset CRSs the library does not build (its README lists
    // them) are no target.
    if (!tc.t && tc.error.starts_with("target CRS")) {
      ++counts_.skipped_points;
      return;
    }
    ++counts_.points;
    if (!tc.t) {
      record(compound, target, lat, lon, "build", tc.error);
      ++counts_.no_engine;
      return;
    }
    const std::vector<Oracle::Candidate> own = o_.candidates(compound, target, lat, lon);
    if (!own.empty()) {
      check_registry(compound, target, lat, lon, *pc, own, vc, vt, *tc.t);
      return;
    }
    // Towards a geocentric CRS the horizontal CRS's road is the one to the
    // geographic 3D CRS of its datum, whose ellipsoidal height the height
    // is taken as.
    const int geographic = vt.side == Side::Geocentric ? geographic_3d_of(*vt.crs) : target;
    const Engine* th = geographic != 0 ? &engine(vh.crs->code, geographic) : nullptr;
    if (th == nullptr || !th->t) {
      ++counts_.skipped_points;
      return;
    }
    const CrsView vg = o_.view(geographic);
    // The compound CRS's height in metres upwards: the height its
    // horizontal CRS's road takes.
    const double up = vc.metres_up(pc->v[2]);
    // Towards another compound CRS the height takes the road between the
    // two vertical CRSs alone, at the point: the registry's vertical
    // operations between their datums where it has any.
    const bool compound_target = vt.side == Side::CompoundGeographic || vt.side == Side::CompoundProjected;
    double up_there = up;
    if (compound_target) {
      const Engine& tv = engine(vc.crs->vertical, vt.crs->vertical);
      const std::optional<Triple> h = tv.t ? call(*tv.t, {lon, lat, vc.axis_value(up)}, true, false) : std::nullopt;
      if (!h) {
        ++counts_.skipped_points;
        return;
      }
      up_there = vt.metres_up((*h)[2]);
    }
    Triple in_c = o_.to_engine(vc, *pc);
    Triple in_h = o_.to_engine(vh, *ph);
    in_h[2] = up;
    for (const bool three_d : {true, false}) {
      // X and Y alone are no position.
      if (!three_d && vt.side == Side::Geocentric) continue;
      const std::string name = three_d ? "3D" : "2D";
      // Forwards.
      const std::optional<Triple> got = call(*tc.t, in_c, three_d, false);
      std::optional<Triple> want = call(*th->t, in_h, three_d, false);
      if (want && three_d) (*want)[2] = height_in(vg, up_there);
      if (want && vt.side == Side::Geocentric) want = converted(*want, vg, vt, *pc);
      compare(compound, target, lat, lon, name + " forwards", vt, got, want, *pc, three_d);
      if (!want) continue;
      // Backwards from where the horizontal CRS's road lands.
      const Triple back_in = *want;
      const std::optional<Triple> got_back = call(*tc.t, back_in, three_d, true);
      const std::optional<Triple> back_on = vt.side == Side::Geocentric ? converted(back_in, vt, vg, *pc) : back_in;
      std::optional<Triple> want_back = back_on ? call(*th->t, *back_on, three_d, true) : std::nullopt;
      if (want_back && three_d) (*want_back)[2] = vc.axis_value(compound_target ? up : metres_up(vg, (*back_on)[2]));
      // Where the transformer's inverse first finds the height its shift
      // gave (the docs' round trips), it comes back from where the road
      // lands to the start, where the horizontal CRS's road back takes the
      // height it is given at the target for one at the source and misses
      // the start by the millimetres that height moves the point: either
      // answer is the horizontal CRS's, the one nearer is compared.
      if (want_back && got_back) {
        Triple start = in_c;
        if (!three_d) start[2] = 0.0;
        const auto apart = [&](const Triple& w) {
          return std::max({std::fabs(w[0] - (*got_back)[0]), std::fabs(w[1] - (*got_back)[1]),
                           std::fabs(w[2] - (*got_back)[2])});
        };
        if (apart(start) < apart(*want_back)) want_back = start;
      }
      compare(compound, target, lat, lon, name + " backwards", vc, got_back, want_back, *pc, three_d);
    }
  }

  const Counts& counts() const { return counts_; }
  const std::vector<Difference>& differences() const { return differences_; }

 private:
  // Metres per unit of a third axis that is an ellipsoidal height (a
  // geographic or projected 3D CRS).
  double ellipsoidal_height_unit(const CrsView& v) const {
    const Crs* c = v.crs;
    if (!c) return 1.0;
    auto it = ds_.coordinate_systems.find(c->cs);
    if (it == ds_.coordinate_systems.end() || it->second.axes.size() < 3) return 1.0;
    return ds_.unit_factor(it->second.axes[2].unit).value_or(1.0);
  }

  // A height in metres upwards as the target's third coordinate.
  double height_in(const CrsView& v, double up) const {
    if (v.side == Side::CompoundGeographic || v.side == Side::CompoundProjected)
      return v.axis_value(up);
    if (v.three_d) return up / ellipsoidal_height_unit(v);
    return up;
  }

  double metres_up(const CrsView& v, double value) const {
    if (v.side == Side::CompoundGeographic || v.side == Side::CompoundProjected)
      return v.metres_up(value);
    if (v.three_d) return value * ellipsoidal_height_unit(v);
    return value;
  }

  // The dataset's geographic 3D CRS of a geocentric CRS's datum; 0 when
  // there is none.
  int geographic_3d_of(const Crs& geocentric) {
    auto it = geographic_3d_.find(geocentric.datum);
    if (it != geographic_3d_.end()) return it->second;
    int code = 0;
    for (const auto& [c, crs] : ds_.crss) {
      if (!crs.deprecated && crs.kind == "geographic 3d" && crs.datum == geocentric.datum) {
        code = c;
        break;
      }
    }
    geographic_3d_.emplace(geocentric.datum, code);
    return code;
  }

  // Coordinates as the transformer takes them, from one CRS of a datum to
  // another (geographic 3D and geocentric); none where the oracle cannot.
  std::optional<Triple> converted(const Triple& c, const CrsView& from, const CrsView& to, const Pos& where) const {
    const std::optional<Pos> p = o_.convert(o_.from_engine(from, c, where), from, to);
    if (!p) return std::nullopt;
    return o_.to_engine(to, *p);
  }

  const Engine& engine(int s, int t) {
    auto it = engines_.find({s, t});
    if (it == engines_.end()) it = engines_.emplace(std::pair{s, t}, make_engine(s, t)).first;
    return it->second;
  }

  void record(int compound, int target, double lat, double lon, std::string call, std::string what) {
    differences_.push_back({compound, target, lat, lon, std::move(call), std::move(what)});
  }

  static std::string metres(double m) {
    char buf[64];
    if (!std::isfinite(m)) return "inf";
    std::snprintf(buf, sizeof buf, m >= 1.0 ? "%.3f m" : "%.3f mm", m >= 1.0 ? m : m * 1e3);
    return buf;
  }

  // Compares the compound CRS's road with the expected values in the CRS
  // `v` of the results (a compound CRS's results against its horizontal
  // CRS's, which have the same form but for the height).
  void compare(int compound, int target, double lat, double lon, const std::string& name, const CrsView& v,
               const std::optional<Triple>& got, const std::optional<Triple>& want, const Pos& where, bool three_d) {
    ++counts_.calls;
    if (!got || !want) {
      if (!got && !want) {
        ++counts_.both_fail;
        return;
      }
      ++counts_.one_road_fails;
      record(compound, target, lat, lon, name, got ? "only the horizontal CRS's road fails" : "only the compound road fails");
      return;
    }
    const Pos a = o_.from_engine(v, *got, where), b = o_.from_engine(v, *want, where);
    Oracle::Difference d = o_.difference(v, a, b);
    // The height of a compound CRS or a 3D CRS, in metres.
    double dz = 0.0;
    if (three_d) dz = std::fabs(metres_up(v, (*got)[2]) - metres_up(v, (*want)[2]));
    if (v.side == Side::Geocentric) dz = 0.0;  // in the distance already
    if (!(dz <= kTolerance) && !(d.horizontal > kTolerance)) ++counts_.height_differ;
    if (d.horizontal <= kTolerance && dz <= kTolerance) return;
    ++counts_.differ;
    char buf[256];
    std::snprintf(buf, sizeof buf, "got %.10g %.10g %.6g, want %.10g %.10g %.6g", (*got)[0], (*got)[1], (*got)[2],
                  (*want)[0], (*want)[1], (*want)[2]);
    record(compound, target, lat, lon, name,
           "off by " + metres(d.horizontal) + " horizontally, " + metres(dz) + " in height: " + buf);
  }

  // The dataset's own operations of the compound CRS: the most accurate
  // that holds (or any equally accurate one), by the oracle's formulas, and
  // back to the start.
  void check_registry(int compound, int target, double lat, double lon, const Pos& pc,
                      const std::vector<Oracle::Candidate>& own, const CrsView& vc, const CrsView& vt,
                      const tervane::Transformer& tc) {
    // What the most accurate operations (any of them, run backwards also as
    // their exact inverse) give for a start.
    const auto formula = [&](const Pos& start) {
      std::vector<Pos> out;
      for (const Oracle::Candidate& c : own) {
        if (c.op->accuracy != own.front().op->accuracy) break;
        for (Variant v : {Variant::Standard, Variant::ExactReverse3D}) {
          if (v != Variant::Standard && c.forward) continue;
          if (auto e = o_.run(*c.op, c.forward, compound, target, start, v, nullptr)) out.push_back(*e);
        }
      }
      return out;
    };
    if (formula(pc).empty()) {
      ++counts_.skipped_points;
      return;
    }
    for (const bool three_d : {true, false}) {
      // A 2D call has no height: the operation takes 0.
      Pos start = pc;
      if (!three_d) start.v[2] = 0.0;
      const std::vector<Pos> want = formula(start);
      const std::string name = std::string(three_d ? "3D" : "2D") + " forwards (the compound CRS's own operation)";
      ++counts_.calls;
      ++counts_.registry_calls;
      const std::optional<Triple> got = call(tc, o_.to_engine(vc, start), three_d, false);
      if (!got) {
        ++counts_.one_road_fails;
        record(compound, target, lat, lon, name, "fails");
        continue;
      }
      const Pos actual = o_.from_engine(vt, *got, start);
      double best = kInf;
      for (const Pos& w : want) {
        Pos expected = w;
        if (!three_d) expected.v[2] = actual.v[2];
        const Oracle::Difference d = o_.difference(vt, expected, actual);
        best = std::min(best, std::max(d.horizontal, three_d ? d.vertical : 0.0));
      }
      if (!(best <= kTolerance)) {
        ++counts_.differ;
        record(compound, target, lat, lon, name, "off by " + metres(best) + " from the formula");
      }
      // And back to the start.
      if (!three_d) continue;
      ++counts_.calls;
      ++counts_.registry_calls;
      const std::optional<Triple> back = call(tc, *got, true, true);
      if (!back) {
        ++counts_.one_road_fails;
        record(compound, target, lat, lon, "3D backwards (the compound CRS's own operation)", "fails");
        continue;
      }
      const Oracle::Difference d = o_.difference(vc, start, o_.from_engine(vc, *back, start));
      if (!(std::max(d.horizontal, d.vertical) <= kTolerance)) {
        ++counts_.differ;
        record(compound, target, lat, lon, "3D backwards (the compound CRS's own operation)",
               "misses the start by " + metres(std::max(d.horizontal, d.vertical)));
      }
    }
  }

  const Oracle& o_;
  const Dataset& ds_;
  std::map<std::pair<int, int>, Engine> engines_;
  std::map<int, int> geographic_3d_;
  Counts counts_;
  std::vector<Difference> differences_;
};

// The dataset's current CRSs of the kinds a compound CRS is sent to, with
// their areas.
struct Targets {
  std::map<std::string, std::vector<std::pair<int, Box>>> by_kind;

  explicit Targets(const Dataset& ds) {
    for (const auto& [code, c] : ds.crss) {
      if (c.deprecated) continue;
      if (c.kind != "geographic 2d" && c.kind != "geographic 3d" && c.kind != "projected" && c.kind != "geocentric" &&
          c.kind != "compound")
        continue;
      if (const std::optional<Box> a = area_of(c)) by_kind[c.kind].emplace_back(code, *a);
    }
  }

  // Up to `n` CRSs of the kind whose area meets the box, drawn at random.
  std::vector<int> draw(const std::string& kind, const Box& box, int n, int self, std::mt19937_64& rng) const {
    std::vector<int> meeting;
    auto it = by_kind.find(kind);
    if (it == by_kind.end()) return meeting;
    for (const auto& [code, a] : it->second)
      if (code != self && overlap(a, box)) meeting.push_back(code);
    std::vector<int> out;
    for (int i = 0; i < n && !meeting.empty(); ++i) {
      const std::size_t k = static_cast<std::size_t>(unit_draw(rng) * static_cast<double>(meeting.size()));
      out.push_back(meeting[k]);
      meeting.erase(meeting.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return out;
  }
};

void print(const char* what, const Counts& c, const std::vector<Difference>& differences) {
  std::printf(
      "\n==== %s ====\ncompound CRSs %d, pairs %d, points %d, calls %d (of them %d by the compound CRS's own "
      "operations)\n"
      "differ %d (height alone %d), fail on one road only %d, fail on both %d, points skipped %d, no transformer %d\n",
      what, c.compounds, c.pairs, c.points, c.calls, c.registry_calls, c.differ, c.height_differ, c.one_road_fails,
      c.both_fail, c.skipped_points, c.no_engine);
  const bool verbose = std::getenv("COMPOUND_VERBOSE") != nullptr;
  std::size_t shown = 0;
  for (const Difference& d : differences) {
    if (!verbose && shown++ >= 40) {
      std::printf("... and %zu more (COMPOUND_VERBOSE=1 prints them all)\n", differences.size() - 40);
      break;
    }
    std::printf("%d -> %d at (%.9f, %.9f) %s: %s\n", d.compound, d.target, d.lat, d.lon, d.call.c_str(),
                d.what.c_str());
  }
}

TEST(CompoundSweep, EveryCompoundCrsAsItsHorizontalCrs) {
  const Oracle o(dataset());
  const Dataset& ds = dataset();
  const Targets targets(ds);
  Sweep sweep(o);
  Counts extra;
  std::size_t index = 0;
  const std::pair<const char*, int> kinds[] = {{"geographic 2d", 2}, {"geographic 3d", 1}, {"projected", 2},
                                               {"geocentric", 1},    {"compound", 1}};
  for (const auto& [code, c] : ds.crss) {
    if (c.deprecated || c.kind != "compound") continue;
    if (index++ % kStride != 0) continue;
    const CrsView vc = o.view(code);
    const Crs* h = ds.crs(c.horizontal);
    const std::optional<Box> area = area_of(c);
    if (!vc.why_not.empty() || !h || !area) continue;
    ++extra.compounds;
    std::mt19937_64 rng(static_cast<std::uint64_t>(code));
    for (const auto& [kind, n] : kinds) {
      for (int target : targets.draw(kind, *area, n, code, rng)) {
        std::optional<Box> both = overlap(*area, *area_of(*ds.crs(target)));
        if (const std::optional<Box> ha = area_of(*h); both && ha) both = overlap(*both, *ha);
        if (!both) continue;
        ++extra.pairs;
        // The middle of the common area and a point drawn in it.
        sweep.check(code, target, both->centre_lat(), both->centre_lon());
        const double lat = both->south + (both->north - both->south) * unit_draw(rng);
        const double lon = both->west + (both->east - both->west) * unit_draw(rng);
        sweep.check(code, target, lat, lon);
      }
    }
  }
  Counts c = sweep.counts();
  c.compounds = extra.compounds;
  c.pairs = extra.pairs;
  print("compound CRSs against their horizontal CRSs", c, sweep.differences());
  EXPECT_GT(c.calls, 0);
  EXPECT_EQ(c.differ + c.one_road_fails + c.no_engine, 0) << "see the differences printed above";
}

// The pairs and points where the compound road went astray, kept apart from
// the draw above: a national grid whose horizontal CRS reaches the target
// through a hub or a registry operation, and the one compound CRS with a
// Helmert transformation of its own (ETRS89-DEU to Asse 2025 + Asse 2025
// height) to each CRS of the other datum.
TEST(CompoundSweep, FixedCases) {
  const Oracle o(dataset());
  const Dataset& ds = dataset();
  Sweep sweep(o);
  constexpr double kMiddle = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int compound, target;
    double lat, lon;  // the middle of the common area where NaN
  };
  const Case cases[] = {
      // RD + NAP height to ED79: offshore north of the Netherlands (RD
      // -3604, 696899 and 0, 690000), in Belgium (RD 150000, 300000) and
      // in the middle.
      {7415, 4668, 54.233847327293894, 2.9552843993017928},
      {7415, 4668, 54.173002216233904, 3.01401985820619},
      {7415, 4668, 50.690831345595285, 5.316877045402548},
      {7415, 4668, kMiddle, kMiddle},
      {10246, 2493, kMiddle, kMiddle},
      {9521, 29220, kMiddle, kMiddle},
      {8811, 26702, kMiddle, kMiddle},
      {10659, 3330, kMiddle, kMiddle},
      {9949, 4230, kMiddle, kMiddle},
      {9950, 4230, kMiddle, kMiddle},
      {9951, 4230, kMiddle, kMiddle},
      {9290, 5520, kMiddle, kMiddle},
      {10660, 5672, kMiddle, kMiddle},
      {10904, 10283, 52.15600064373517, 10.674567878834068},
      {10904, 10284, kMiddle, kMiddle},
      {10904, 10288, kMiddle, kMiddle},
      {10904, 10289, kMiddle, kMiddle},
      {10904, 10732, kMiddle, kMiddle},
  };
  for (const Case& k : cases) {
    double lat = k.lat, lon = k.lon;
    if (std::isnan(lat)) {
      const std::optional<Box> both = overlap(*area_of(*ds.crs(k.compound)), *area_of(*ds.crs(k.target)));
      ASSERT_TRUE(both) << k.compound << " " << k.target;
      lat = both->centre_lat();
      lon = both->centre_lon();
    }
    sweep.check(k.compound, k.target, lat, lon);
  }
  print("fixed cases", sweep.counts(), sweep.differences());
  EXPECT_EQ(sweep.counts().skipped_points, 0);
  EXPECT_EQ(sweep.counts().differ + sweep.counts().one_road_fails + sweep.counts().no_engine, 0);
  EXPECT_GT(sweep.counts().registry_calls, 0);
}

}  // namespace
}  // namespace oracle
