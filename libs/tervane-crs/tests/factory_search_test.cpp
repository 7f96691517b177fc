// The candidate search: shortcuts, the registry path, filtering, ranking,
// the ballpark candidate and the thread's network permission.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "env_guard.hpp"
#include "fake_authority_database.hpp"
#include "tervane_crs/factory_builders.hpp"
#include "tervane_grids/local.hpp"

namespace tervane_crs {
namespace {

using testing::crs_from;
using testing::FakeAuthorityDatabase;
using testing::helmert_record;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kBallparkName = "Ballpark geographic offset via WGS 84 geocentric hub";

std::vector<CoordinateOperation> search(const Crs& s, const Crs& t, const OperationContext& ctx,
                                        const AuthorityDatabase* db) {
  return CoordinateOperationFactory::create_operations(s, t, ctx, db);
}

std::vector<std::string> names(const std::vector<CoordinateOperation>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.name);
  return out;
}

OperationContext no_ballpark() {
  OperationContext ctx;
  ctx.allow_ballpark = false;
  return ctx;
}

// Two geographic CRSs with EPSG codes 1000 and 2000 on different datums.
struct Pair {
  Crs source = crs_from("+proj=longlat +ellps=GRS80", "1000");
  Crs target = crs_from("+proj=longlat +ellps=intl", "2000");
};

TEST(Identity, SameProjString) {
  const Crs a = crs_from("+proj=longlat +ellps=GRS80");
  const Crs b = crs_from("+proj=longlat +ellps=GRS80");
  const auto ops = search(a, b, OperationContext{}, nullptr);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].name, "Identity transformation");
  EXPECT_EQ(ops[0].method, "Identity");
  EXPECT_EQ(ops[0].accuracy, 0.0);
  EXPECT_FALSE(ops[0].is_ballpark);
  EXPECT_EQ(ops[0].transformation.pipeline(), "+proj=pipeline +step +proj=noop");
}

TEST(Identity, RegistryDatumsDecide) {
  FakeAuthorityDatabase db;
  db.datum_of_crs = {{"1000", "6001"}, {"2000", "6002"}, {"3000", "6001"}};
  const Crs a = crs_from("+proj=longlat +ellps=GRS80", "1000");
  const Crs b = crs_from("+proj=longlat +ellps=GRS80", "2000");
  const Crs c = crs_from("+proj=longlat +ellps=GRS80", "3000");
  // Different registry datums: no shortcut; the registry path runs and
  // finds nothing, so the ballpark candidate is all there is.
  auto ops = search(a, b, OperationContext{}, &db);
  EXPECT_EQ(names(ops), std::vector<std::string>{kBallparkName});
  EXPECT_EQ(db.count("helmert_operations"), 2);
  // Same registry datum: identity.
  ops = search(a, c, OperationContext{}, &db);
  EXPECT_EQ(names(ops), std::vector<std::string>{"Identity transformation"});
  // A lower-case authority is no registry code: identity without asking
  // for operations.
  db.log.clear();
  const Crs lower = crs_from("+proj=longlat +ellps=GRS80", "2000", "epsg");
  ops = search(a, lower, OperationContext{}, &db);
  EXPECT_EQ(names(ops), std::vector<std::string>{"Identity transformation"});
  EXPECT_EQ(db.operation_queries(), 0);
}

TEST(NoDatabase, BallparkAlone) {
  const Pair p;
  for (bool allow : {true, false}) {
    OperationContext ctx;
    ctx.allow_ballpark = allow;
    const auto ops = search(p.source, p.target, ctx, nullptr);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(ops[0].is_ballpark);
    EXPECT_EQ(ops[0].name, kBallparkName);
  }
  // A vertical target: the heights are taken over.
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  EXPECT_EQ(names(search(p.source, vertical, OperationContext{}, nullptr)),
            std::vector<std::string>{"Ballpark vertical transformation"});

}

TEST(RegistryPath, QueriesInOrderAndDirections) {
  const Pair p;
  FakeAuthorityDatabase db;
  db.add_helmert("1000", "2000", helmert_record("1", "forward", 1, 2, 3));
  db.add_helmert("2000", "1000", helmert_record("2", "backward", 4, 5, 6));
  GridOpRecord g;
  g.name = "grid";
  g.proj_string = "+proj=affine +xoff=1";
  g.grids = {"", "NULL", "null"};
  db.grid[{"1000", "2000"}].push_back(g);
  g.name = "reverse grid";  // run as its inverse
  db.grid[{"2000", "1000"}].push_back(g);
  db.concat_by_code["9"] = ConcatOpRecord{std::nullopt, "9", "chain", {"1"}, std::nullopt, {}};
  db.concat[{"1000", "2000"}].push_back(db.concat_by_code["9"]);
  db.concat_by_code["8"] = ConcatOpRecord{std::nullopt, "8", "chain back", {"2"}, std::nullopt, {}};
  db.concat[{"2000", "1000"}].push_back(db.concat_by_code["8"]);
  OtherOpRecord o;
  o.name = "other";
  o.method_name = "m";
  o.proj_string = "+proj=affine +xoff=2";
  db.other[{"1000", "2000"}].push_back(o);
  o.name = "other back";
  db.other[{"2000", "1000"}].push_back(o);
  o.name = "unusable";
  o.proj_string.clear();
  db.other[{"1000", "2000"}].push_back(o);
  db.datum_of_crs = {{"1000", "6001"}, {"2000", "6002"}};
  db.hubs[{"6001", "6002"}].push_back(PivotRecord{"4326", "1", "2", {}, {}, {}});

  auto ops = search(p.source, p.target, no_ballpark(), &db);
  EXPECT_EQ(names(ops), (std::vector<std::string>{"forward", "backward", "grid", "reverse grid", "chain",
                                                  "chain back", "other", "other back",
                                                  "forward + backward (via hub 4326)"}));
  EXPECT_EQ(ops[1].transformation.pipeline().find("+proj=helmert +x=4 +y=5 +z=6 +inv") != std::string::npos, true);
  EXPECT_EQ(ops[3].transformation.pipeline(), "+proj=pipeline +step +inv +proj=affine +xoff=1");
  EXPECT_EQ(ops[5].transformation.pipeline().find("+proj=helmert +x=4 +y=5 +z=6 +inv") != std::string::npos, true);
  EXPECT_EQ(ops[7].transformation.pipeline(), "+proj=pipeline +step +inv +proj=affine +xoff=2");
  std::vector<std::string> queries;
  for (const std::string& q : db.log)
    if (q.find("_operations(") != std::string::npos) queries.push_back(q);
  EXPECT_EQ(queries, (std::vector<std::string>{
                         "helmert_operations(1000,2000)", "helmert_operations(2000,1000)", "grid_operations(1000,2000)",
                         "grid_operations(2000,1000)", "concat_operations(1000,2000)", "concat_operations(2000,1000)",
                         "other_operations(1000,2000)", "other_operations(2000,1000)"}));
  EXPECT_EQ(db.count("datum_hub_candidates(6001,6002)"), 1);

  // Asked the other way round: the same operations in the same order, each
  // run the other way, and the same questions asked (the hub's from the
  // side with the smaller code).
  db.log.clear();
  const auto back = search(p.target, p.source, no_ballpark(), &db);
  EXPECT_EQ(names(back), (std::vector<std::string>{"forward", "backward", "grid", "reverse grid", "chain",
                                                   "chain back", "other", "other back",
                                                   "backward + forward (via hub 4326)"}));
  EXPECT_EQ(back[3].transformation.pipeline(), "+proj=affine +xoff=1");
  EXPECT_EQ(back[7].transformation.pipeline(), "+proj=pipeline +step +proj=affine +xoff=2");
  EXPECT_EQ(db.count("datum_hub_candidates(6001,6002)"), 1);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Xyzt c{0.1, 0.2, 0.0, 0.0};
    auto there = ops[i].transformation.transform(c);
    ASSERT_TRUE(there) << i;
    auto back_again = back[i].transformation.transform(*there);
    ASSERT_TRUE(back_again) << i;
    EXPECT_NEAR((*back_again)[0], c[0], 1e-9) << ops[i].name;
    EXPECT_NEAR((*back_again)[1], c[1], 1e-9) << ops[i].name;
  }
}

TEST(RegistryPath, CodesAndDatumsGateTheQueries) {
  FakeAuthorityDatabase db;
  db.datum_of_crs = {{"1000", "6001"}, {"2000", "6001"}};
  db.add_helmert("1000", "2000", helmert_record("1", "forward", 1, 2, 3));
  // Only the source has a code, and the target no registry datum: no
  // operation to ask the registry for.
  const Crs coded = crs_from("+proj=longlat +ellps=GRS80", "1000");
  const Crs uncoded = crs_from("+proj=longlat +ellps=intl");
  auto ops = search(coded, uncoded, OperationContext{}, &db);
  EXPECT_EQ(names(ops), std::vector<std::string>{kBallparkName});
  EXPECT_EQ(db.operation_queries(), 0);
  // Equal datum codes: no hub query.
  db.log.clear();
  const Crs other = crs_from("+proj=longlat +ellps=intl", "2000");
  ops = search(coded, other, OperationContext{}, &db);
  EXPECT_EQ(names(ops), (std::vector<std::string>{"forward", kBallparkName}));
  EXPECT_EQ(db.count("datum_hub_candidates"), 0);
}

TEST(RegistryPath, EmptyDatabaseFallsBackToBallpark) {
  const Pair p;
  FakeAuthorityDatabase db;
  for (bool allow : {true, false}) {
    OperationContext ctx;
    ctx.allow_ballpark = allow;
    const auto ops = search(p.source, p.target, ctx, &db);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(ops[0].is_ballpark);
  }
}

TEST(RegistryPath, BallparkLastOnlyWhenAllowed) {
  const Pair p;
  FakeAuthorityDatabase db;
  db.add_helmert("1000", "2000", helmert_record("1", "unknown accuracy", 1, 2, 3));
  db.add_helmert("1000", "2000", helmert_record("2", "accurate", 1, 2, 3, 5.0));
  auto ops = search(p.source, p.target, no_ballpark(), &db);
  EXPECT_EQ(names(ops), (std::vector<std::string>{"accurate", "unknown accuracy"}));
  ops = search(p.source, p.target, OperationContext{}, &db);
  EXPECT_EQ(names(ops), (std::vector<std::string>{"accurate", "unknown accuracy", kBallparkName}));
  for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i].is_ballpark, i == 2);
}

TEST(Filter, DesiredAccuracy) {
  const Pair p;
  FakeAuthorityDatabase db;
  db.add_helmert("1000", "2000", helmert_record("1", "exact", 1, 2, 3, 1.0));
  db.add_helmert("1000", "2000", helmert_record("2", "worse", 1, 2, 3, 1.5));
  db.add_helmert("1000", "2000", helmert_record("3", "unknown", 1, 2, 3));
  db.add_helmert("1000", "2000", helmert_record("4", "nan", 1, 2, 3, kNaN));
  OperationContext ctx = no_ballpark();
  ctx.desired_accuracy = 1.0;
  EXPECT_EQ(names(search(p.source, p.target, ctx, &db)), (std::vector<std::string>{"exact", "nan", "unknown"}));
  ctx.desired_accuracy = 0.1;
  EXPECT_EQ(names(search(p.source, p.target, ctx, &db)), (std::vector<std::string>{"nan", "unknown"}));
  // Everything filtered away: the ballpark candidate stands in.
  db.helmert.clear();
  db.add_helmert("1000", "2000", helmert_record("2", "worse", 1, 2, 3, 1.5));
  EXPECT_EQ(names(search(p.source, p.target, ctx, &db)), std::vector<std::string>{kBallparkName});
}

TEST(Filter, AreaOfInterest) {
  const Pair p;
  const struct {
    const char* what;
    GeoBox aoi;
    std::optional<GeoBox> extent;
    bool kept;
  } cases[] = {
      {"inside the crossing area", {170, -10, -170, 10}, GeoBox{175, -5, 179, 5}, true},
      {"beyond the crossing area", {170, -10, -170, 10}, GeoBox{-160, -5, -150, 5}, false},
      {"both crossing", {170, -10, -170, 10}, GeoBox{179, -5, -179, 5}, true},
      {"east side of the crossing area", {170, -10, -170, 10}, GeoBox{-175, -5, -172, 5}, true},
      {"touching edges meet", {0, 0, 10, 10}, GeoBox{10, 10, 20, 20}, true},
      {"latitudes apart", {0, 0, 10, 10}, GeoBox{0, 11, 10, 20}, false},
      {"longitudes apart", {0, 0, 10, 10}, GeoBox{11, 0, 20, 10}, false},
      {"NaN latitude", {0, 0, 10, 10}, GeoBox{0, kNaN, 10, 10}, false},
      {"unknown extent code", {0, 0, 10, 10}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeAuthorityDatabase db;
    HelmertOpRecord r = helmert_record("1", "op", 1, 2, 3);
    r.extent_code = "77";
    db.add_helmert("1000", "2000", r);
    if (c.extent) db.extents["77"] = *c.extent;
    OperationContext ctx = no_ballpark();
    ctx.area_of_interest = c.aoi;
    const auto ops = search(p.source, p.target, ctx, &db);
    EXPECT_EQ(!ops.empty() && ops[0].name == "op", c.kept) << c.what;
  }
  // A candidate without an extent code is kept without asking.
  FakeAuthorityDatabase db;
  db.add_helmert("1000", "2000", helmert_record("1", "op", 1, 2, 3));
  OperationContext ctx = no_ballpark();
  ctx.area_of_interest = GeoBox{0, 0, 1, 1};
  EXPECT_EQ(names(search(p.source, p.target, ctx, &db)), std::vector<std::string>{"op"});
  EXPECT_EQ(db.count("extent_bbox"), 0);
}

TEST(Filter, RoutesThroughAHubHoldWhereBothLegsDo) {
  // Two routes through WGS 84, each over the part of the world where its
  // legs meet: only the one that meets the area of interest is kept.
  const Pair p;
  FakeAuthorityDatabase db;
  db.datum_of_crs = {{"1000", "6001"}, {"2000", "6002"}};
  const auto leg = [](const char* code, const char* name, double accuracy) {
    return helmert_record(code, name, 1, 2, 3, accuracy);
  };
  db.hubs[{"6001", "6002"}] = {
      PivotRecord{"4326", "1", "2", leg("1", "east", 1), leg("2", "target", 1), GeoBox{10, 40, 20, 50}},
      PivotRecord{"4326", "3", "2", leg("3", "west", 2), leg("2", "target", 1), GeoBox{-20, 40, -10, 50}}};
  OperationContext ctx = no_ballpark();
  EXPECT_EQ(names(search(p.source, p.target, ctx, &db)),
            (std::vector<std::string>{"east + target (via hub 4326)", "west + target (via hub 4326)"}));
  ctx.area_of_interest = GeoBox{-15, 42, -12, 44};
  const auto ops = search(p.source, p.target, ctx, &db);
  EXPECT_EQ(names(ops), std::vector<std::string>{"west + target (via hub 4326)"});
  ASSERT_TRUE(ops[0].area);
  EXPECT_EQ(ops[0].area->west, -20.0);
}

TEST(Ranking, Rules) {
  const Pair p;
  // Extent "in" contains the area of interest (0..10, 0..10), "out" only meets it.
  const GeoBox aoi{0, 0, 10, 10};
  struct Op {
    const char* name;
    std::optional<double> accuracy;
    const char* extent;
  };
  const struct {
    const char* what;
    std::vector<Op> ops;
    std::vector<std::string> order;
  } cases[] = {
      {"ascending accuracy", {{"a3", 3.0, nullptr}, {"a1", 1.0, nullptr}, {"a2", 2.0, nullptr}}, {"a1", "a2", "a3"}},
      {"known before unknown", {{"u", std::nullopt, nullptr}, {"k", 9.0, nullptr}}, {"k", "u"}},
      {"containment breaks ties", {{"out", 1.0, "out"}, {"in", 1.0, "in"}}, {"in", "out"}},
      {"accuracy before containment", {{"in", 2.0, "in"}, {"out", 1.0, "out"}}, {"out", "in"}},
      {"equals keep their order", {{"x", 1.0, "out"}, {"y", 1.0, nullptr}, {"z", 1.0, "out"}}, {"x", "y", "z"}},
      {"NaN decides nothing", {{"n", kNaN, "out"}, {"m", 1.0, "in"}}, {"m", "n"}},
      {"NaN keeps order", {{"n", kNaN, nullptr}, {"m", 1.0, nullptr}}, {"n", "m"}},
  };
  for (const auto& c : cases) {
    FakeAuthorityDatabase db;
    db.extents["in"] = GeoBox{-1, -1, 11, 11};
    db.extents["out"] = GeoBox{5, 5, 20, 20};
    for (const Op& op : c.ops) {
      HelmertOpRecord r = helmert_record(op.name, op.name, 1, 2, 3, op.accuracy);
      if (op.extent) r.extent_code = op.extent;
      db.add_helmert("1000", "2000", r);
    }
    OperationContext ctx = no_ballpark();
    ctx.area_of_interest = aoi;
    EXPECT_EQ(names(search(p.source, p.target, ctx, &db)), c.order) << c.what;
  }
}

TEST(Ranking, ContainmentAcrossTheAntimeridian) {
  const struct {
    GeoBox box;
    GeoBox aoi;
    bool contained;
  } cases[] = {
      {{170, -10, -170, 10}, {175, -5, 179, 5}, true},
      {{170, -10, -170, 10}, {175, -5, -175, 5}, true},
      {{170, -10, -170, 10}, {160, -5, 179, 5}, false},
      {{-180, -90, 180, 90}, {175, -5, -175, 5}, true},
      {{0, -90, 180, 90}, {175, -5, -175, 5}, false},
      {{0, 0, 10, 10}, {1, -1, 2, 2}, false},
  };
  const Pair p;
  for (const auto& c : cases) {
    // The second candidate ranks first exactly when its box contains the area.
    FakeAuthorityDatabase db;
    db.extents["box"] = c.box;
    db.add_helmert("1000", "2000", helmert_record("1", "first", 1, 2, 3, 1.0));
    HelmertOpRecord r = helmert_record("2", "second", 1, 2, 3, 1.0);
    r.extent_code = "box";
    db.add_helmert("1000", "2000", r);
    db.extents["box"] = c.box;
    OperationContext ctx = no_ballpark();
    ctx.area_of_interest = c.aoi;
    const auto ops = search(p.source, p.target, ctx, &db);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].name == "second", c.contained) << c.box.west << " " << c.aoi.west;
  }
}

TEST(Conversions, GeocentricPairs) {
  const Crs geog = crs_from("+proj=longlat +ellps=GRS80", "1000");
  const Crs geocent = crs_from("+proj=geocent +ellps=GRS80", "2000");
  FakeAuthorityDatabase db;
  db.add_helmert("1000", "2000", helmert_record("1", "never asked", 1, 2, 3));
  auto ops = search(geog, geocent, OperationContext{}, &db);
  EXPECT_EQ(names(ops), std::vector<std::string>{"Geographic to geocentric conversion"});
  ops = search(geocent, geog, OperationContext{}, &db);
  EXPECT_EQ(names(ops), std::vector<std::string>{"Geocentric to geographic conversion"});
  const Crs utm = crs_from("+proj=utm +zone=32 +ellps=GRS80");
  ops = search(utm, geocent, OperationContext{}, &db);
  EXPECT_EQ(names(ops), std::vector<std::string>{"Geographic to geocentric conversion"});
  EXPECT_EQ(db.count("helmert_operations") + db.count("other_operations"), 0);
  // On two datums the registry's transformation carries the shift.
  db.datum_of_crs = {{"1000", "6001"}, {"2000", "6002"}};
  ops = search(geog, geocent, no_ballpark(), &db);
  ASSERT_EQ(names(ops), std::vector<std::string>{"never asked"});
  EXPECT_EQ(ops[0].transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3");
  ops = search(geocent, geog, no_ballpark(), &db);
  ASSERT_EQ(names(ops), std::vector<std::string>{"never asked"});
  EXPECT_EQ(ops[0].transformation.pipeline(),
            "+proj=pipeline +step +proj=helmert +x=1 +y=2 +z=3 +inv +step +proj=cart +ellps=GRS80 +inv");
}

TEST(Compound, WrapsTheHorizontalCandidates) {
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  const Crs source = Crs::compound("s", crs_from("+proj=longlat +ellps=GRS80", "1000"), vertical);
  const Crs target = Crs::compound("t", crs_from("+proj=longlat +ellps=intl", "2000"), vertical);
  FakeAuthorityDatabase db;
  db.add_helmert("1000", "2000", helmert_record("1", "unknown", 1, 2, 3));
  db.add_helmert("1000", "2000", helmert_record("2", "known", 1, 2, 3, 1.0));

  auto ops = search(source, target, OperationContext{}, &db);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(names(ops), (std::vector<std::string>{"known + ballpark vertical transformation",
                                                  "unknown + ballpark vertical transformation",
                                                  std::string(kBallparkName) + " + ballpark vertical transformation"}));
  for (const auto& op : ops) {
    EXPECT_TRUE(op.is_ballpark);
    EXPECT_EQ(op.method, "Compound (horizontal + ballpark vertical)");
    EXPECT_EQ(op.transformation.source_crs(), source);
    EXPECT_EQ(op.transformation.target_crs(), target);
    EXPECT_TRUE(op.transformation.pipeline().starts_with("+proj=pipeline +step +proj=push +v_3 +step "));
  }
  ops = search(source, target, no_ballpark(), &db);
  EXPECT_EQ(ops.size(), 2u);

  // One compound side is enough.
  ops = search(source, crs_from("+proj=longlat +ellps=intl", "2000"), no_ballpark(), &db);
  EXPECT_EQ(ops.size(), 2u);

  // A compound inside a compound: the ballpark of the full CRSs, which a
  // compound CRS does not have.
  CompoundCrs nested{"n", {source, vertical}, {}, {}};
  EXPECT_TRUE(search(Crs(nested), target, OperationContext{}, &db).empty());
}

// Two datums, each with a geographic 2D, a geographic 3D and a geocentric
// CRS, whose registry records are keyed by any of them.
struct TwoDatums {
  Crs a2 = crs_from("+proj=longlat +ellps=GRS80", "1000");
  Crs a3 = testing::geographic_3d("+proj=longlat +ellps=GRS80");
  Crs ac = crs_from("+proj=geocent +ellps=GRS80", "1002");
  Crs b2 = crs_from("+proj=longlat +ellps=intl", "2000");
  Crs bc = crs_from("+proj=geocent +ellps=intl", "2002");
  Crs butm = crs_from("+proj=utm +zone=32 +ellps=intl", "2100");
  FakeAuthorityDatabase db;

  TwoDatums() {
    a3.set_identifier(Identifier{"EPSG", "1001"});
    if (auto* p = butm.get_if<ProjectedCrs>()) p->base_crs.identifier = Identifier{"EPSG", "2000"};
    db.datum_of_crs = {{"1000", "6001"}, {"1001", "6001"}, {"1002", "6001"},
                       {"2000", "6002"}, {"2002", "6002"}, {"2100", "6002"}};
    db.datum_crss["6001"] = {{"1000", GeodeticCrsType::Geographic2D},
                             {"1001", GeodeticCrsType::Geographic3D},
                             {"1002", GeodeticCrsType::Geocentric}};
    db.datum_crss["6002"] = {{"2000", GeodeticCrsType::Geographic2D}, {"2002", GeodeticCrsType::Geocentric}};
  }
};

// A record keyed by any CRS of the two datums serves every CRS of them, in
// both directions, framed by the conversions between the kinds of
// coordinates; and every CRS of a datum finds the same candidates in the
// same order.
TEST(DatumCrss, RecordsOfEveryDimensionServeEveryCrs) {
  TwoDatums d;
  d.db.add_helmert("1002", "2002", helmert_record("1", "geocentric", 1, 2, 3, 1.0));
  GridOpRecord g;
  g.name = "geographic 3D to 2D";
  g.proj_string = "+proj=affine +xoff=0.001";
  g.accuracy = 2.0;
  d.db.grid[{"1001", "2000"}].push_back(g);
  OtherOpRecord o;
  o.name = "geocentric back";
  o.method_name = "m";
  o.proj_string = "+proj=affine +zoff=7";
  o.accuracy = 3.0;
  d.db.other[{"2002", "1002"}].push_back(o);

  const std::vector<std::string> expected{"geocentric", "geographic 3D to 2D", "geocentric back"};
  const struct {
    const Crs* source;
    const Crs* target;
    const char* grid_pipeline;
  } cases[] = {
      {&d.a2, &d.b2, "+proj=pipeline +step +proj=push +v_3 +step +proj=affine +xoff=0.001 +step +proj=pop +v_3"},
      {&d.a3, &d.b2, "+proj=affine +xoff=0.001"},
      {&d.ac, &d.b2, "+proj=pipeline +step +proj=cart +ellps=GRS80 +inv +step +proj=affine +xoff=0.001"},
      {&d.a3, &d.bc, "+proj=pipeline +step +proj=affine +xoff=0.001 +step +proj=cart +ellps=intl"},
      {&d.a3, &d.butm,
       "+proj=pipeline +step +proj=affine +xoff=0.001 +step +proj=utm +zone=32 +ellps=intl"},
  };
  for (const auto& c : cases) {
    const auto ops = search(*c.source, *c.target, no_ballpark(), &d.db);
    ASSERT_EQ(names(ops), expected) << c.source->name() << " -> " << c.target->name();
    EXPECT_EQ(ops[1].transformation.pipeline(), c.grid_pipeline);
    // The same operations the other way round, each run backwards.
    const auto back = search(*c.target, *c.source, no_ballpark(), &d.db);
    ASSERT_EQ(names(back), expected);
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const Xyzt p = c.source->kind() == CrsKind::Geocentric ? Xyzt{4e6, 1e6, 4.8e6, 0} : Xyzt{0.1, 0.8, 0, 0};
      auto there = ops[i].transformation.transform(p);
      ASSERT_TRUE(there) << ops[i].name;
      auto again = back[i].transformation.transform(*there);
      ASSERT_TRUE(again) << ops[i].name;
      // Two geographic 2D ends take the height 0 each at their own source,
      // which costs a few millimetres (1e-9 radians) there and back.
      for (int k = 0; k < 2; ++k) EXPECT_NEAR((*again)[k], p[k], std::fabs(p[k]) * 2e-9) << ops[i].name;
    }
  }
  // One datum on both sides: conversions only, no records asked for
  // between the CRSs of the datum.
  d.db.log.clear();
  (void)search(d.a2, d.ac, no_ballpark(), &d.db);
  EXPECT_EQ(d.db.count("helmert_operations"), 0);
}

// A compound CRS's own records carry its heights and rank before the
// horizontal candidates, whose heights are a ballpark.
TEST(Compound, OwnRecordsComeFirst) {
  TwoDatums d;
  const Crs feet{VerticalCrs{"h", {}, CoordinateSystem::vertical_with_unit({"foot", 0.3048, UnitKind::Linear}), {}, {}}};
  Crs compound = Crs::compound("c", d.b2, feet);
  compound.set_identifier(Identifier{"EPSG", "3000"});
  d.db.add_helmert("1000", "2000", helmert_record("1", "horizontal", 1, 2, 3, 1.0));
  OtherOpRecord o;
  o.name = "heights";
  o.method_name = "Geographic2D with Height Offsets";
  o.proj_string = "+proj=geogoffset +dh=0.5";
  o.accuracy = 2.0;
  d.db.other[{"3000", "1001"}].push_back(o);
  const auto ops = search(compound, d.a3, no_ballpark(), &d.db);
  ASSERT_EQ(names(ops), (std::vector<std::string>{"heights", "horizontal + ballpark vertical transformation"}));
  EXPECT_FALSE(ops[0].is_ballpark);
  // Feet to metres, then the record's own text.
  auto r = ops[0].transformation.transform({0.1, 0.8, 10.0, 0});
  ASSERT_TRUE(r);
  EXPECT_NEAR((*r)[2], 3.548, 1e-12);
  // From the 2D CRS of the datum the record serves as well.
  EXPECT_EQ(names(search(d.a2, compound, no_ballpark(), &d.db))[0], "heights");
}

// A compound CRS's candidates are its horizontal CRS's in their order: a
// route through a hub stays ahead of the ballpark of the horizontal
// coordinates, although every wrapped candidate is a ballpark for its
// heights.
TEST(Compound, KeepsTheHorizontalOrder) {
  TwoDatums d;
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  const Crs compound = Crs::compound("c", d.a2, vertical);
  d.db.hubs[{"6001", "6002"}] = {PivotRecord{"4326", "1", "2", helmert_record("1", "leg", 1, 2, 3, 1.0),
                                             helmert_record("2", "other leg", 4, 5, 6, 1.0), GeoBox{0, 0, 10, 10}}};
  d.db.add_helmert("1000", "2000", helmert_record("3", "direct", 1, 2, 3));
  std::vector<std::string> expected;
  for (const std::string& name : names(search(d.a2, d.b2, OperationContext{}, &d.db)))
    expected.push_back(name + " + ballpark vertical transformation");
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected.back(), std::string(kBallparkName) + " + ballpark vertical transformation");
  for (const bool forwards : {true, false}) {
    const auto ops = forwards ? search(compound, d.b2, OperationContext{}, &d.db)
                              : search(d.b2, compound, OperationContext{}, &d.db);
    if (forwards) {
      EXPECT_EQ(names(ops), expected);
    }
    std::vector<int> ranks;
    for (const auto& op : ops) ranks.push_back(ballpark_rank(op));
    EXPECT_EQ(ranks, (std::vector<int>{1, 1, 2}));
  }
}

// The registry's Helmert transformations to a compound CRS take its height,
// in metres upwards, as the ellipsoidal height on its horizontal CRS's
// ellipsoid, and run backwards as the inverse.
TEST(Compound, HelmertToACompoundCrsTakesItsHeightAsEllipsoidal) {
  TwoDatums d;
  const Crs depth_in_feet{VerticalCrs{
      "d", {}, CoordinateSystem::vertical_with_unit({"foot", 0.3048, UnitKind::Linear}), {}, {}}};
  Crs compound = Crs::compound("c", d.b2, depth_in_feet);
  if (auto* v = std::get<CompoundCrs>(compound.value).components[1].get_if<VerticalCrs>())
    v->cs.axes.front().direction = AxisDirection::Down;
  compound.set_identifier(Identifier{"EPSG", "3000"});
  HelmertOpRecord r = helmert_record("1", "to compound", -600, -150, -400, 0.04);
  r.rx = 4.7;
  r.scale_difference = 2.0;
  r.seven_parameter = true;
  d.db.add_helmert("1001", "3000", r);
  const auto ops = search(d.a3, compound, no_ballpark(), &d.db);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0].name, "to compound");
  auto expected = Transformation::from_pipeline(
      d.a3, d.a3,
      "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=-600 +y=-150 +z=-400 +rx=4.7 +ry=0 "
      "+rz=0 +s=2 +convention=position_vector +step +proj=cart +ellps=intl +inv");
  ASSERT_TRUE(expected);
  const Xyzt p{0.18, 0.91, 120.0, 0};
  auto want = expected->transform(p);
  auto got = ops[0].transformation.transform(p);
  ASSERT_TRUE(want && got);
  EXPECT_NEAR((*got)[0], (*want)[0], 1e-14);
  EXPECT_NEAR((*got)[1], (*want)[1], 1e-14);
  EXPECT_NEAR((*got)[2], -(*want)[2] / 0.3048, 1e-8);
  // Backwards from the compound CRS, and back to the start.
  const auto back = search(compound, d.a3, no_ballpark(), &d.db);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back[0].name, "to compound");
  auto again = back[0].transformation.transform(*got);
  ASSERT_TRUE(again);
  EXPECT_NEAR((*again)[0], p[0], 1e-15);
  EXPECT_NEAR((*again)[1], p[1], 1e-15);
  EXPECT_NEAR((*again)[2], p[2], 1e-8);
}

// Between vertical CRSs the registry's records run on heights in metres;
// a record whose grid is not on the disk is left out, and the heights are
// then taken over as they are.
TEST(Vertical, RecordsRunInMetresAndAbsentGridsAreSkipped) {
  const Crs feet{VerticalCrs{"ft", {}, CoordinateSystem::vertical_with_unit({"foot", 0.3048, UnitKind::Linear}),
                             Identifier{"EPSG", "5000"}, {}}};
  const Crs metres{VerticalCrs{"m", {}, CoordinateSystem::vertical_up_metre(), Identifier{"EPSG", "5001"}, {}}};
  FakeAuthorityDatabase db;
  OtherOpRecord o;
  o.name = "offset";
  o.method_name = "Vertical Offset";
  o.proj_string = "+proj=geogoffset +dh=0.5";
  db.other[{"5000", "5001"}].push_back(o);
  GridOpRecord g;
  g.name = "by grid";
  g.grids = {"absent_vertical_grid.gtx"};
  g.proj_string = "+proj=vgridshift +grids=absent_vertical_grid.gtx";
  g.accuracy = 0.01;
  db.grid[{"5000", "5001"}].push_back(g);
  auto ops = search(feet, metres, OperationContext{}, &db);
  ASSERT_EQ(names(ops), (std::vector<std::string>{"offset", "Ballpark vertical transformation"}));
  auto r = ops[0].transformation.transform({0.1, 0.8, 10.0, 0});
  ASSERT_TRUE(r);
  EXPECT_NEAR((*r)[2], 3.548, 1e-12);
  ops = search(metres, feet, OperationContext{}, &db);
  ASSERT_EQ(ops[0].name, "offset");
  r = ops[0].transformation.transform({0.1, 0.8, 3.548, 0});
  EXPECT_NEAR((*r)[2], 10.0, 1e-12);
  db.other.clear();
  EXPECT_EQ(names(search(feet, metres, no_ballpark(), &db)), std::vector<std::string>{"Ballpark vertical transformation"});
}

TEST(Compound, IdenticalStringsAreIdentity) {
  // Compound CRSs write no PROJ string, so the identity shortcut never
  // applies to them; equal horizontal parts give a wrapped identity.
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  const Crs c = Crs::compound("c", crs_from("+proj=longlat +ellps=GRS80"), vertical);
  const auto ops = search(c, c, OperationContext{}, nullptr);
  EXPECT_EQ(names(ops), std::vector<std::string>{"Identity transformation + ballpark vertical transformation"});
}

TEST(GridCheck, OnlyWithoutNetwork) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("factory_grids_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "present.gtx") << "x";
  tervane_grids::testing_env::EnvGuard env;
  env.set("PROJ_DATA", dir.string());

  const Pair p;
  FakeAuthorityDatabase db;
  auto grid_record = [](const char* name, std::vector<std::string> grids) {
    GridOpRecord g;
    g.name = name;
    g.grids = std::move(grids);
    g.proj_string = "+proj=affine +xoff=1";
    return g;
  };
  db.grid[{"1000", "2000"}] = {grid_record("null grid", {"NULL"}), grid_record("present", {"present.gtx"}),
                               grid_record("absent", {"present.gtx", "absent.gtx"})};
  OtherOpRecord o;
  o.name = "other absent";
  o.proj_string = "+proj=affine +xoff=1";
  o.grids = {"absent.gtx"};
  db.other[{"2000", "1000"}] = {o};

  OperationContext ctx = no_ballpark();
  EXPECT_EQ(names(search(p.source, p.target, ctx, &db)), (std::vector<std::string>{"null grid", "present"}));
  ctx.network_allowed = true;
  EXPECT_EQ(names(search(p.source, p.target, ctx, &db)),
            (std::vector<std::string>{"null grid", "present", "absent", "other absent"}));
  fs::remove_all(dir);
}

// Reads the calling thread's network permission while the search asks
// for its datum codes.
class FlagProbe : public FakeAuthorityDatabase {
 public:
  mutable std::vector<bool> seen;
  std::optional<std::string> crs_datum_code(std::string_view code) const override {
    const bool v = tervane_grids::set_network_build_allowed(false);
    tervane_grids::set_network_build_allowed(v);
    seen.push_back(v);
    return FakeAuthorityDatabase::crs_datum_code(code);
  }
};

TEST(NetworkPermission, SetForTheCallAndRestored) {
  const Pair p;
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  const Crs compound = Crs::compound("c", p.source, vertical);
  for (bool before : {false, true}) {
    for (bool allowed : {false, true}) {
      FlagProbe db;
      OperationContext ctx;
      ctx.network_allowed = allowed;
      tervane_grids::set_network_build_allowed(before);
      (void)search(p.source, p.target, ctx, &db);
      (void)search(compound, p.target, ctx, &db);  // through the nested search
      EXPECT_EQ(tervane_grids::set_network_build_allowed(false), before);
      ASSERT_FALSE(db.seen.empty());
      for (bool v : db.seen) EXPECT_EQ(v, allowed);
    }
  }
}

// A CRS that states its own shift to WGS 84 meets a registry CRS through the
// registry's WGS 84: its shift, then each candidate between WGS 84 and that
// CRS, in their order and with their areas and accuracies (for the choice
// per point); both ways.
TEST(StatedShift, MeetsTheRegistryThroughWgs84) {
  FakeAuthorityDatabase db;
  Crs hub = testing::geographic_3d("+proj=longlat +ellps=WGS84");
  hub.set_identifier(Identifier{"EPSG", "4979"});
  db.crss.emplace("4979", hub);
  db.datum_of_crs = {{"4979", "6326"}, {"2000", "6002"}};
  db.extents = {{"10", GeoBox{0, 40, 20, 60}}, {"11", GeoBox{5, 45, 10, 50}}};
  db.add_helmert("2000", "4979", helmert_record("1", "B to WGS 84 (1)", -87, -98, -121, 5.0));
  db.helmert[{"2000", "4979"}].back().extent_code = "10";
  db.add_helmert("2000", "4979", helmert_record("2", "B to WGS 84 (2)", -80, -90, -120, 1.0));
  db.helmert[{"2000", "4979"}].back().extent_code = "11";
  const Crs b = crs_from("+proj=longlat +ellps=intl", "2000");
  const Crs a = crs_from("+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2");

  auto ops = search(a, b, no_ballpark(), &db);
  ASSERT_EQ(names(ops), (std::vector<std::string>{"Shift of the source CRS to WGS 84 + B to WGS 84 (2)",
                                                  "Shift of the source CRS to WGS 84 + B to WGS 84 (1)"}));
  EXPECT_EQ(ops[0].extent_code, "11");
  EXPECT_EQ(ops[0].accuracy, 1.0);
  EXPECT_EQ(ops[1].extent_code, "10");
  EXPECT_FALSE(ops[0].is_ballpark);
  EXPECT_TRUE(ops[0].transformation.pipeline().starts_with(
      "+proj=pipeline +step +proj=cart +ellps=bessel +step +proj=helmert +x=598.1 +y=73.7 +z=418.2"));
  EXPECT_NE(ops[0].transformation.pipeline().find("+proj=helmert +x=-80 +y=-90 +z=-120 +inv"), std::string::npos);
  // The other way, the registry's leg first.
  ops = search(b, a, no_ballpark(), &db);
  ASSERT_EQ(names(ops), (std::vector<std::string>{"B to WGS 84 (2) + shift of the target CRS from WGS 84",
                                                  "B to WGS 84 (1) + shift of the target CRS from WGS 84"}));
  EXPECT_EQ(ops[1].extent_code, "10");
  // A side without a shift keeps the ballpark.
  EXPECT_EQ(names(search(crs_from("+proj=longlat +ellps=bessel"), b, OperationContext{}, &db)),
            std::vector<std::string>{kBallparkName});
}

TEST(StatedShift, WhatStatesAShift) {
  const tervane_grids::testing_env::EnvGuard env;  // no grid is found
  const struct {
    Crs crs;
    bool states;
  } cases[] = {
      {crs_from("+proj=longlat +ellps=bessel"), false},
      {crs_from("+proj=utm +zone=32 +ellps=intl +towgs84=-87,-98,-121"), true},
      // A datum of the table with a shift, zeros included.
      {crs_from("+proj=longlat +datum=OSGB36"), true},
      {crs_from("+proj=longlat +datum=NAD83"), true},
      // A stated shift counts over a registry code; the zeros that a datum's
      // name gives back do not.
      {crs_from("+proj=longlat +ellps=intl +towgs84=-87,-98,-121", "4230"), true},
      {crs_from("+proj=longlat +datum=NAD83", "4269"), false},
      {crs_from("+proj=longlat +datum=WGS84", "4326"), false},
      // Grids: a required one states a shift (its absence fails the
      // operation), optional ones only when one is found.
      {crs_from("+proj=longlat +ellps=GRS80 +nadgrids=absent.gsb"), true},
      {crs_from("+proj=longlat +ellps=GRS80 +nadgrids=@absent.gsb"), false},
      {crs_from("+proj=longlat +datum=potsdam"), false},
      // A compound CRS states what its horizontal CRS does.
      {crs_from("+proj=utm +zone=32 +ellps=intl +towgs84=-87,-98,-121 +vunits=ft"), true},
      {crs_from("+proj=utm +zone=32 +ellps=intl +vunits=ft"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(states_own_wgs84_shift(c.crs), c.states) << c.crs.to_proj_string().value_or("?");
  EXPECT_EQ(cases[std::size(cases) - 1].crs.kind(), CrsKind::Compound);
}

}  // namespace
}  // namespace tervane_crs
