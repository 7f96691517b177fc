// Concatenated registry operations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_authority_database.hpp"
#include "tervane_crs/factory_builders.hpp"

namespace tervane_crs {
namespace {

using testing::crs_from;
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

struct Fixture {
  Crs source = crs_from("+proj=longlat +ellps=GRS80");
  Crs target = crs_from("+proj=longlat +ellps=intl");
  FakeAuthorityDatabase db;

  Fixture() {
    db.helmert_by_code["h1"] = helmert_record("h1", "first", 1, 2, 3, 1.0);
    db.helmert_by_code["h2"] = helmert_record("h2", "second", 4, 5, 6, 2.0);
    db.helmert_by_code["hx"] = helmert_record("hx", "unknown", 7, 8, 9);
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
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 +step +proj=cart "
            "+ellps=GRS80 +inv +step +proj=affine +xoff=1");
  EXPECT_EQ(op->accuracy, 1.5);
  EXPECT_TRUE(op->grids.empty());
  ASSERT_EQ(op->steps.size(), 2u);
  EXPECT_EQ(op->steps[1].method, "Grid-based shift");
  EXPECT_EQ(op->steps[1].grids, std::vector<std::string>{"a.tif"});
}

TEST(Concat, NestedChainsFlatten) {
  Fixture f;
  f.db.concat_by_code["inner"] = chain("inner", {"h2", "g1"});
  auto op = f.build(chain("outer", {"h1", "inner"}));
  ASSERT_TRUE(op);
  EXPECT_EQ(op->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 +step +proj=cart "
            "+ellps=GRS80 +inv +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=4 +y=5 +z=6 +step +proj=cart "
            "+ellps=GRS80 +inv +step +proj=affine +xoff=1");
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

TEST(Concat, UnresolvableChainsBuildNothing) {
  Fixture f;
  const std::vector<std::vector<std::string>> cases = {
      {},             // no steps
      {"h1", "o1"},   // another kind of transformation
      {"missing"},    // unknown code
      {"h1", "gbad"}, // a step that does not compile
  };
  for (const auto& steps : cases) EXPECT_FALSE(f.build(chain("c", steps))) << steps.size();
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

TEST(Concat, OnlyStepLookupsAreUsed) {
  Fixture f;
  ASSERT_TRUE(f.build(chain("c", {"g1", "h1"})));
  EXPECT_EQ(f.db.log, (std::vector<std::string>{"helmert_op_by_code(g1)", "grid_op_by_code(g1)",
                                                "helmert_op_by_code(h1)"}));
}

}  // namespace
}  // namespace tervane_crs
