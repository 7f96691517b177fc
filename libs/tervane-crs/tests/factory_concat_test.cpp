// Concatenated registry operations.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "env_guard.hpp"
#include "fake_authority_database.hpp"
#include "grid_files.hpp"
#include "tervane_crs/factory_builders.hpp"

namespace tervane_crs {
namespace {

using testing::crs_from;
using testing::geographic_3d;
using testing::FakeAuthorityDatabase;
using testing::helmert_record;

std::vector<std::string> names_of(const std::vector<CoordinateOperation>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.name);
  return out;
}

ConcatOpRecord chain(std::string code, std::vector<std::string> steps) {
  ConcatOpRecord r;
  r.code = code;
  r.name = "chain " + code;
  r.step_codes = std::move(steps);
  r.extent_code = "e" + code;
  return r;
}

// Geographic 3D ends: the chain's steps alone, no height kept aside.
struct Fixture {
  Crs source = geographic_3d("+proj=longlat +ellps=GRS80");
  Crs target = geographic_3d("+proj=longlat +ellps=intl");
  FakeAuthorityDatabase db;

  Fixture() {
    // h1 joins the source's frame to one on the Clarke 1866 ellipsoid, h2
    // that one to the target's.
    db.crss["src"] = source;
    db.crss["mid"] = crs_from("+proj=longlat +ellps=clrk66");
    db.crss["dst"] = target;
    db.helmert_by_code["h1"] = helmert_record("h1", "first", 1, 2, 3, 1.0, "src", "mid");
    db.helmert_by_code["h2"] = helmert_record("h2", "second", 4, 5, 6, 2.0, "mid", "dst");
    db.helmert_by_code["hx"] = helmert_record("hx", "unknown", 7, 8, 9, std::nullopt, "src", "dst");
    GridOpRecord g;
    g.code = "g1";
    g.name = "grid";
    g.grids = {"a.tif"};
    g.proj_string = "+proj=affine +xoff=1";
    g.accuracy = 0.5;
    db.grid_by_code["g1"] = g;
    g.proj_string = "+proj=nonesuch";
    db.grid_by_code["gbad"] = g;
    OtherOpRecord o;
    o.code = "o1";
    o.proj_string = "+proj=affine +xoff=1";
    db.other_by_code["o1"] = o;
    db.crss["plane_a"] = crs_from("+proj=utm +zone=31 +ellps=GRS80");
    db.crss["plane_b"] = crs_from("+proj=utm +zone=31 +ellps=intl");
    o.code = "oplane";
    o.source_crs_code = "plane_a";
    o.target_crs_code = "plane_b";
    db.other_by_code["oplane"] = o;
    o.source_crs_code.reset();
    o.target_crs_code.reset();
    o.code = "oempty";
    o.proj_string.clear();
    db.other_by_code["oempty"] = o;
  }

  std::optional<CoordinateOperation> build(const ConcatOpRecord& r) { return build_concat_op(source, target, r, db); }
};

TEST(Concat, HelmertChainSharesOneGeocentricRoundTrip) {
  Fixture f;
  auto op = f.build(chain("c", {"h1", "h2"}));
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 +step +proj=helmert "
            "+x=4 +y=5 +z=6 +step +proj=cart +ellps=intl +inv");
  EXPECT_EQ(op->name, "chain c");
  EXPECT_EQ(op->method, "Concatenated");
  EXPECT_EQ(op->extent_code, "ec");
  EXPECT_EQ(op->accuracy, 3.0);
  EXPECT_TRUE(op->grids.empty());
  ASSERT_EQ(op->steps.size(), 2u);
  EXPECT_EQ(op->steps[0].name, "first");
  EXPECT_EQ(op->steps[1].name, "second");
  for (const auto& s : op->steps) {
    EXPECT_EQ(s.method, "Helmert");
    EXPECT_TRUE(s.steps.empty());
  }
  EXPECT_EQ(op->steps[1].accuracy, 2.0);
  EXPECT_EQ(op->steps[0].transformation.pipeline(), "+proj=pipeline +step +proj=helmert +x=1 +y=2 +z=3");

  // The outer transformation alone survives.
  const std::string pipeline = op->transformation.pipeline();
  EXPECT_EQ(std::move(*op).into_transformation().pipeline(), pipeline);
}

TEST(Concat, MixedChainFramesEachHelmertStep) {
  Fixture f;
  auto op = f.build(chain("c", {"h1", "g1"}));
  ASSERT_TRUE(op);
  // The Helmert step leaves on its own target's ellipsoid.
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 +step +proj=cart "
            "+ellps=clrk66 +inv +step +proj=affine +xoff=1");
  EXPECT_EQ(op->accuracy, 1.5);
  EXPECT_TRUE(op->grids.empty());
  ASSERT_EQ(op->steps.size(), 2u);
  EXPECT_EQ(op->steps[1].method, "Grid-based shift");
  EXPECT_EQ(op->steps[1].grids, std::vector<std::string>{"a.tif"});
}

// A step given the other way round runs as its inverse: a Helmert step,
// framed from the CRS it now starts at, a grid step, and a whole nested
// chain, last step first.
TEST(Concat, ReversedStepsRunAsTheirInverses) {
  Fixture f;
  // h3 joins the target's frame to the middle one: the chain needs it from
  // the middle to the target.
  f.db.helmert_by_code["h3"] = helmert_record("h3", "third", 7, 8, 9, 1.0, "dst", "mid");
  ConcatOpRecord all_helmert = chain("c", {"h1", "h3"});
  all_helmert.reversed = {false, true};
  auto op = f.build(all_helmert);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 +step +proj=helmert "
            "+x=7 +y=8 +z=9 +inv +step +proj=cart +ellps=intl +inv");
  ASSERT_EQ(op->steps.size(), 2u);
  EXPECT_EQ(op->steps[1].name, "third");
  EXPECT_EQ(op->steps[1].transformation.pipeline(), "+proj=pipeline +step +proj=helmert +x=7 +y=8 +z=9 +inv");
  EXPECT_EQ(op->accuracy, 2.0);

  ConcatOpRecord mixed = chain("m", {"g1", "h3"});
  mixed.reversed = {true, true};
  op = f.build(mixed);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=affine +xoff=1 +inv +step +proj=cart +ellps=clrk66 +step +proj=helmert +x=7 "
            "+y=8 +z=9 +inv +step +proj=cart +ellps=intl +inv");
  EXPECT_EQ(op->steps[0].transformation.pipeline(), "+proj=affine +xoff=1 +inv");

  // A nested chain run in reverse: its steps last first, each inverted
  // (and a step it reverses itself runs forwards).
  ConcatOpRecord inner = chain("inner", {"h3", "g1"});
  inner.reversed = {true, false};
  f.db.concat_by_code["inner"] = inner;
  ConcatOpRecord outer = chain("outer", {"inner"});
  outer.reversed = {true};
  op = f.build(outer);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=affine +xoff=1 +inv +step +proj=cart +ellps=intl +step +proj=helmert +x=7 "
            "+y=8 +z=9 +step +proj=cart +ellps=clrk66 +inv");
  EXPECT_EQ(names_of(op->steps), (std::vector<std::string>{"grid", "third"}));
}

TEST(Concat, NestedChainsFlatten) {
  Fixture f;
  f.db.concat_by_code["inner"] = chain("inner", {"h2", "g1"});
  auto op = f.build(chain("outer", {"h1", "inner"}));
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 +step +proj=cart "
            "+ellps=clrk66 +inv +step +proj=cart +ellps=clrk66 +step +proj=helmert +x=4 +y=5 +z=6 +step +proj=cart "
            "+ellps=intl +inv +step +proj=affine +xoff=1");
  EXPECT_EQ(names_of(op->steps), (std::vector<std::string>{"first", "second", "grid"}));
  EXPECT_EQ(op->accuracy, 3.5);
}

TEST(Concat, Accuracy) {
  Fixture f;
  f.db.concat_by_code["inner_unknown"] = chain("inner_unknown", {"hx"});
  const struct {
    std::vector<std::string> steps;
    std::optional<double> accuracy;
  } cases[] = {
      {{"h1", "h2"}, 3.0},
      {{"h1", "hx"}, std::nullopt},
      {{"hx"}, std::nullopt},
      {{"h1", "inner_unknown"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto op = f.build(chain("c", c.steps));
    ASSERT_TRUE(op);
    EXPECT_EQ(op->accuracy, c.accuracy) << c.steps.size();
  }
}

// A chain brings its ends to Greenwich and back, so a longitude rotation in
// it applies only what it adds to the change of prime meridian: nothing for
// a rotation that is that change, the difference (14" here) for one that
// is not.
TEST(Concat, LongitudeRotationsBetweenPrimeMeridians) {
  FakeAuthorityDatabase db;
  const Crs ferro = crs_from("+proj=longlat +ellps=bessel +pm=ferro");
  const Crs greenwich = crs_from("+proj=longlat +ellps=bessel");
  db.crss["fer"] = ferro;
  db.crss["grw"] = greenwich;
  const auto rotation = [&](const char* code, double arcsec) {
    OtherOpRecord o;
    o.code = code;
    o.name = code;
    o.proj_string = "+proj=geogoffset +dlat=0 +dlon=" + std::to_string(arcsec);
    o.longitude_rotation = arcsec;
    o.source_crs_code = "fer";
    o.target_crs_code = "grw";
    o.accuracy = 0.0;
    db.other_by_code[code] = o;
  };
  rotation("r1", -63600.0);   // 17 degrees 40 minutes west
  rotation("r2", -63586.02);  // 17 degrees 39 minutes 46.02 seconds west
  constexpr double kDeg = 0.017453292519943295;
  const Xyzt p{30 * kDeg, 47 * kDeg, 0, 0};
  for (const auto& [code, east] : {std::pair{"r1", 0.0}, std::pair{"r2", 13.98}}) {
    auto op = build_concat_op(ferro, greenwich, chain("c", {code}), db);
    ASSERT_TRUE(op) << code;
    EXPECT_EQ(op->accuracy, 0.0);
    auto out = op->transformation.transform(p);
    ASSERT_TRUE(out) << code;
    EXPECT_NEAR((*out)[0], (30 - (17 + 40 / 60.0) + east / 3600) * kDeg, 1e-12) << code;
    EXPECT_NEAR((*out)[1], p[1], 1e-15) << code;
    auto back = op->transformation.transform_inverse(*out);
    ASSERT_TRUE(back) << code;
    EXPECT_NEAR((*back)[0], p[0], 1e-12) << code;
  }
  // Without the CRSs of the rotation the chain cannot know the change.
  db.other_by_code["r1"].target_crs_code = "gone";
  EXPECT_FALSE(build_concat_op(ferro, greenwich, chain("c", {"r1"}), db));
}

// A transformation of several steps between geographic CRSs (a
// polynomial) runs in a chain on its own CRSs' longitudes, from their
// prime meridians; run backwards, its steps come last first, each
// inverted, and a one-way one is not run backwards at all.
TEST(Concat, GeographicTransformationsOffGreenwich) {
  FakeAuthorityDatabase db;
  const Crs madrid = crs_from("+proj=longlat +ellps=intl +pm=madrid");
  const Crs greenwich = crs_from("+proj=longlat +ellps=intl");
  db.crss["mad"] = madrid;
  db.crss["grw"] = greenwich;
  OtherOpRecord o;
  o.code = "p1";
  o.name = "polynomial";
  o.proj_string = "+proj=affine +xoff=0.01 +step +proj=affine +s11=1.5";
  o.source_crs_code = "mad";
  o.target_crs_code = "grw";
  db.other_by_code["p1"] = o;
  constexpr double kDeg = 0.017453292519943295;
  const double lon = 3 * kDeg, lat = 40 * kDeg;

  auto forwards = build_concat_op(madrid, greenwich, chain("c", {"p1"}), db);
  ASSERT_TRUE(forwards);
  auto out = forwards->transformation.transform({lon, lat, 0, 0});
  ASSERT_TRUE(out);
  EXPECT_NEAR((*out)[0], (lon + 0.01) * 1.5, 1e-15);
  EXPECT_NEAR((*out)[1], lat, 1e-15);

  ConcatOpRecord reversed = chain("r", {"p1"});
  reversed.reversed = {true};
  auto backwards = build_concat_op(greenwich, madrid, reversed, db);
  ASSERT_TRUE(backwards);
  out = backwards->transformation.transform({lon, lat, 0, 0});
  ASSERT_TRUE(out);
  EXPECT_NEAR((*out)[0], lon / 1.5 - 0.01, 1e-15);
}

TEST(Concat, UnresolvableChainsBuildNothing) {
  Fixture f;
  f.db.helmert_by_code["hnocrs"] = helmert_record("hnocrs", "no CRSs", 1, 1, 1);
  f.db.helmert_by_code["hgone"] = helmert_record("hgone", "unknown CRS", 1, 1, 1, std::nullopt, "src", "gone");
  f.db.crss["geocentric"] = crs_from("+proj=geocent +ellps=GRS80");
  f.db.helmert_by_code["hgeoc"] = helmert_record("hgeoc", "geocentric", 1, 1, 1, std::nullopt, "src", "geocentric");
  const std::vector<std::vector<std::string>> cases = {
      {},             // no steps
      {"h1", "oplane"}, // a plane transformation among geographic steps
      {"h1", "conv"}, // a code of no transformation the database gives
      {"h1", "oempty"}, // an other transformation without a text
      {"missing"},    // unknown code
      {"h1", "gbad"}, // a step that does not compile
      // A Helmert step between grid steps whose frame cannot be known: its
      // CRSs are not given or not known.
      {"hnocrs", "g1"},
      {"hgone", "g1"},
  };
  for (const auto& steps : cases) EXPECT_FALSE(f.build(chain("c", steps))) << steps.front();
  // A chain of Helmert steps alone needs no step CRSs.
  EXPECT_TRUE(f.build(chain("c", {"hnocrs", "h2"})));
}

// EPSG gives many Helmert steps between geocentric CRSs; between grid steps
// they are framed by the ellipsoids of those CRSs' datums. A geocentric end
// of a mixed chain is brought to geographic coordinates for the grid and
// back.
TEST(Concat, GeocentricCrssInMixedChains) {
  Fixture f;
  f.db.crss["geocentric"] = crs_from("+proj=geocent +ellps=clrk66");
  f.db.helmert_by_code["hgeoc"] = helmert_record("hgeoc", "geocentric", 1, 2, 3, std::nullopt, "src", "geocentric");
  auto op = f.build(chain("c", {"hgeoc", "g1"}));
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 +step +proj=cart "
            "+ellps=clrk66 +inv +step +proj=affine +xoff=1");

  const Crs geocentric_source = crs_from("+proj=geocent +ellps=GRS80");
  op = build_concat_op(geocentric_source, f.target, chain("c", {"g1", "h2"}), f.db);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +inv +step +proj=affine +xoff=1 +step +proj=cart "
            "+ellps=clrk66 +step +proj=helmert +x=4 +y=5 +z=6 +step +proj=cart +ellps=intl +inv");
  const Crs geocentric_target = crs_from("+proj=geocent +ellps=intl");
  op = build_concat_op(f.source, geocentric_target, chain("c", {"h1", "g1"}), f.db);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 +step +proj=cart "
            "+ellps=clrk66 +inv +step +proj=affine +xoff=1 +step +proj=cart +ellps=intl");
}

TEST(Concat, NestingDepth) {
  // level0 -> level1 -> ... -> levelN -> h1
  auto nested = [](int n) {
    Fixture f;
    for (int i = 1; i <= n; ++i) {
      const std::string next = i == n ? "h1" : "level" + std::to_string(i + 1);
      f.db.concat_by_code["level" + std::to_string(i)] = chain("level" + std::to_string(i), {next});
    }
    return f.build(chain("level0", {n == 0 ? "h1" : "level1"})).has_value();
  };
  EXPECT_TRUE(nested(0));
  EXPECT_TRUE(nested(kMaxConcatDepth));
  EXPECT_FALSE(nested(kMaxConcatDepth + 1));

  // A chain that names itself stops at the bound.
  Fixture f;
  f.db.concat_by_code["self"] = chain("self", {"h1", "self"});
  EXPECT_FALSE(f.build(f.db.concat_by_code["self"]));
}

// An other transformation (a longitude rotation, a vertical offset) is a
// step of its own text; the whole chain run backwards takes its steps last
// first, each inverted.
TEST(Concat, OtherStepsAndTheWholeChainInverted) {
  Fixture f;
  auto op = f.build(chain("c", {"g1", "o1"}));
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(), "+proj=pipeline +step +proj=affine +xoff=1 +step +proj=affine +xoff=1");
  ASSERT_EQ(op->steps.size(), 2u);
  op = build_concat_op(f.target, f.source, chain("c", {"h1", "g1", "o1"}), f.db, true);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +inv +proj=affine +xoff=1 +step +proj=affine +xoff=1 +inv +step +proj=cart "
            "+ellps=clrk66 +step +proj=helmert +x=1 +y=2 +z=3 +inv +step +proj=cart +ellps=GRS80 +inv");
  ASSERT_EQ(op->steps.size(), 3u);
  EXPECT_EQ(op->steps[0].name, "");
  EXPECT_EQ(op->steps[2].name, "first");
}

TEST(Concat, OnlyStepLookupsAreUsed) {
  // The steps, then the CRSs of a Helmert step between grid steps.
  Fixture f;
  ASSERT_TRUE(f.build(chain("c", {"g1", "h1"})));
  EXPECT_EQ(f.db.log, (std::vector<std::string>{"helmert_op_by_code(g1)", "grid_op_by_code(g1)",
                                                "helmert_op_by_code(h1)", "crs_by_code(src)", "crs_by_code(mid)"}));
  f.db.log.clear();
  ASSERT_TRUE(f.build(chain("c", {"h1", "h2"})));
  EXPECT_EQ(f.db.log, (std::vector<std::string>{"helmert_op_by_code(h1)", "helmert_op_by_code(h2)"}));
}

// A one-sub-grid NTv2 file that shifts every point of the box (degrees) by
// dlat north and dlon east (arc-seconds).
void write_ntv2(const std::filesystem::path& path, double south, double north, double west, double east, double inc,
                float dlat, float dlon) {
  tervane_grids::test_files::Ntv2SubGridSpec s;
  s.name = "TEST";
  s.s_lat = south * 3600.0;
  s.n_lat = north * 3600.0;
  s.e_long = -east * 3600.0;  // positive west
  s.w_long = -west * 3600.0;
  s.lat_inc = s.long_inc = inc * 3600.0;
  s.nodes.assign(tervane_grids::test_files::ntv2_node_count(s), {dlat, -dlon});
  const std::vector<std::uint8_t> bytes = tervane_grids::test_files::ntv2({s});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Geodetic to geocentric and back on an ellipsoid (a, f), radians.
std::array<double, 3> to_ecef(double lon, double lat, double a, double f) {
  const double e2 = f * (2 - f);
  const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
  return {n * std::cos(lat) * std::cos(lon), n * std::cos(lat) * std::sin(lon), n * (1 - e2) * std::sin(lat)};
}
std::array<double, 2> from_ecef(const std::array<double, 3>& x, double a, double f) {
  const double e2 = f * (2 - f);
  const double p = std::hypot(x[0], x[1]);
  double lat = std::atan2(x[2], p * (1 - e2));
  for (int i = 0; i < 10; ++i) {
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    lat = std::atan2(x[2] + e2 * n * std::sin(lat), p);
  }
  return {std::atan2(x[1], x[0]), lat};
}

// A Helmert step from a Clarke 1866 frame to a WGS 84 one, then a grid
// shift on the WGS 84 frame: the Helmert step must come back to geographic
// coordinates on WGS 84, not on Clarke 1866 (which would move the point by
// about 20 m before the grid applies).
TEST(Concat, HelmertStepBeforeAGridLeavesOnItsTargetEllipsoid) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("concat_grids_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  write_ntv2(dir / "concat_test_shift.gsb", 37.0, 40.0, -100.0, -96.0, 0.5, 1.5f, -2.25f);
  tervane_grids::testing_env::EnvGuard env;
  env.set("PROJ_DATA", dir.string());

  const Crs source = geographic_3d("+proj=longlat +ellps=clrk66");
  const Crs target = geographic_3d("+proj=longlat +ellps=WGS84");
  FakeAuthorityDatabase db;
  db.crss["nad"] = source;
  db.crss["wgs"] = target;
  db.helmert_by_code["h"] = helmert_record("h", "to WGS 84", -8, 160, 176, 5.0, "nad", "wgs");
  GridOpRecord g;
  g.code = "g";
  g.name = "grid";
  g.grids = {"concat_test_shift.gsb"};
  g.proj_string = "+proj=hgridshift +grids=concat_test_shift.gsb";
  db.grid_by_code["g"] = g;
  auto op = build_concat_op(source, target, chain("c", {"h", "g"}), db);
  ASSERT_TRUE(op);

  constexpr double kDeg = M_PI / 180.0;
  const double lon = -98.0 * kDeg, lat = 38.5 * kDeg;
  const auto r = op->transformation.transform({lon, lat, 0.0, std::numeric_limits<double>::infinity()});
  ASSERT_TRUE(r);
  auto x = to_ecef(lon, lat, 6378206.4, (6378206.4 - 6356583.8) / 6378206.4);
  x = {x[0] - 8, x[1] + 160, x[2] + 176};
  const auto shifted = from_ecef(x, 6378137.0, 1 / 298.257223563);
  EXPECT_NEAR((*r)[0], shifted[0] - 2.25 / 3600 * kDeg, 1e-11);
  EXPECT_NEAR((*r)[1], shifted[1] + 1.5 / 3600 * kDeg, 1e-11);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tervane_crs
