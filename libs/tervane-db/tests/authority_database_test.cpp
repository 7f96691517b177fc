// The operation factory's view of the registry over scripted rows: records
// sorted by accuracy, failures absorbed, the best Helmert leg and the routes
// through WGS 84.

#include <gtest/gtest.h>

#include "fake_connection.hpp"
#include "fake_operation_rows.hpp"
#include "tervane_db/database.hpp"

namespace tervane_db {
namespace {

using calvet_core::Value;
using testing::F;
using testing::FakeDb;
using testing::I;
using testing::N;
using testing::T;
using namespace testing::operation_rows;

// Builds a Helmert row with fixed shifts of 1, 2 and 3 and no rotations, then replaces the third
// value by the accuracy. The index is tied to the column order of kHelmertColumns.
std::vector<Value> helmert_with_accuracy(std::int64_t code, Value accuracy) {
  std::vector<Value> v =
      helmert_values(I(code), I(9606), {F(1), F(2), F(3), I(9001)}, {N(), N(), N(), N()}, {N(), N()});
  v[2] = std::move(accuracy);
  return v;
}

// The target is fixed to 4326, the hub that the routes below are expected to name.
std::string to_wgs84_sql(std::string_view crs) {
  return between(kHelmertColumns, "helmert_transformation_table", crs, "4326");
}
std::string crs_of_datum_sql(std::string_view datum) {
  return testing::bound("SELECT code, type FROM geodetic_crs WHERE auth_name='EPSG' AND datum_auth_name='EPSG' AND "
                        "datum_code=$1 AND deprecated=0",
                        {code_of(datum)});
}

// A question mark is added to a code of unknown accuracy, so one list of texts checks both the
// order and which accuracies are missing.
std::vector<std::string> codes_of(const std::vector<tervane_crs::HelmertOpRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.code + (r.accuracy ? "" : "?"));
  return out;
}

TEST(AuthorityDatabase, ListsSortByKnownAccuracyKeepingRowOrderAmongEquals) {
  FakeDb f = registry();
  // The accuracies in row order are 3, none, 1, 3 and none. Code 3 comes first with 1, then 1 and
  // 4 keep their order with 3 each, and 2 and 5 follow as unknown.
  f.answer(between(kHelmertColumns, "helmert_transformation_table", "4314", "4326"),
           {testing::row(helmert_with_accuracy(1, F(3))), testing::row(helmert_with_accuracy(2, N())),
            testing::row(helmert_with_accuracy(3, F(1))), testing::row(helmert_with_accuracy(4, F(3))),
            testing::row(helmert_with_accuracy(5, N()))});
  // The factory takes over the database, so the answers have to be scripted before this line.
  const AuthorityFactory factory(std::move(f.db));
  EXPECT_EQ(codes_of(factory.helmert_operations("4314", "4326")),
            (std::vector<std::string>{"3", "1", "4", "2?", "5?"}));
  // The record is copied because the list it stands in is a temporary that ends with this
  // statement.
  const auto first = factory.helmert_operations("4314", "4326").front();
  EXPECT_EQ(first.tx, 1.0);
  // The scripted row has null rotations, so it must not be read as a seven-parameter
  // transformation.
  EXPECT_FALSE(first.seven_parameter);

  // Failed and refused lookups are empty answers.
  EXPECT_TRUE(factory.helmert_operations("4314", "4258").empty());
  // The hyphen makes the code a refused one, while the lookup before it is of a plain code that
  // has no scripted answer.
  EXPECT_TRUE(factory.helmert_operations("43-14", "4326").empty());
  EXPECT_TRUE(factory.grid_operations("4314", "4326").empty());
  EXPECT_TRUE(factory.other_operations("4314", "4326").empty());
  EXPECT_TRUE(factory.concat_operations("4314", "4326").empty());
  EXPECT_FALSE(factory.helmert_op_by_code("1673").has_value());
  EXPECT_FALSE(factory.other_op_by_code("1").has_value());
  EXPECT_FALSE(factory.crs_datum_code("5701").has_value());
}

TEST(AuthorityDatabase, ExtentBoxesOnlyForPlainCodes) {
  FakeDb f;
  const std::string sql = testing::bound(
      "SELECT west_lon, south_lat, east_lon, north_lat FROM extent WHERE auth_name=$1 AND code=$2", {T("EPSG"), I(1262)});
  f.answer_row(sql, {F(-180), F(-90), F(180), F(90)});
  // Keeps a handle on the script before the database is moved into the factory; the statements
  // received later are read through it.
  auto script = f.script;
  const AuthorityFactory factory(std::move(f.db));
  const auto box = factory.extent_bbox("1262");
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (tervane_crs::GeoBox{-180, -90, 180, 90}));
  // Forgets the successful lookup, so that the final check proves the three refused codes sent no
  // statement.
  script->received.clear();
  EXPECT_FALSE(factory.extent_bbox("12_62"));
  EXPECT_FALSE(factory.extent_bbox(""));
  EXPECT_FALSE(factory.extent_bbox("12 62"));
  EXPECT_TRUE(script->received.empty());
}

TEST(AuthorityDatabase, BestHelmertCodeIsTheMostAccurateAndTheEarliestAmongEquals) {
  FakeDb f = registry();
  // Scripts one operation under the statement that looks it up by code. The code text is also the
  // number stored in the row.
  const auto one = [&](std::string_view code, Value accuracy) {
    f.answer_row(by_code(kHelmertColumns, "helmert_transformation_table", code),
                 helmert_with_accuracy(std::stoll(std::string(code)), std::move(accuracy)));
  };
  one("11", F(2));
  one("12", F(2));
  one("13", N());
  one("14", F(1));
  // 10 cannot be looked up.
  const AuthorityFactory factory(std::move(f.db));
  using Codes = std::vector<std::string>;
  EXPECT_EQ(factory.best_helmert_code(Codes{}), std::nullopt);
  // A code that cannot be looked up loses to one of known accuracy even when it comes first.
  EXPECT_EQ(factory.best_helmert_code(Codes{"10", "11"}), "11");
  // Both have an accuracy of 2, so the earlier code stays.
  EXPECT_EQ(factory.best_helmert_code(Codes{"11", "12"}), "11");
  EXPECT_EQ(factory.best_helmert_code(Codes{"11", "13"}), "11");
  // Unknown accuracy and a failed lookup rank the same, so this pair and its reverse below each
  // give their first code.
  EXPECT_EQ(factory.best_helmert_code(Codes{"13", "10"}), "13");
  EXPECT_EQ(factory.best_helmert_code(Codes{"10", "13"}), "10");
  // The accuracies are none, 2, 1 and 2, so the third code wins although an earlier one has a
  // known accuracy.
  EXPECT_EQ(factory.best_helmert_code(Codes{"13", "12", "14", "11"}), "14");
}

TEST(AuthorityDatabase, HubRoutesPairTheLegsThatHoldTogether) {
  FakeDb f = registry();
  // The source datum has three CRSs and the target datum one. Every leg that takes part belongs to
  // a geographic 2D CRS, so the others must add no route.
  f.answer(crs_of_datum_sql("6258"), {testing::row({I(4258), T("geographic 2D")}),
                                       testing::row({I(4936), T("geocentric")}),
                                       testing::row({I(4937), T("geographic 3D")})});
  f.answer(crs_of_datum_sql("6314"), {testing::row({I(4314), T("geographic 2D")})});
  // 1149 holds over Europe; 1673 (5 m) over West Germany, inside 1777's
  // Germany (3 m); 15869 (2 m) somewhere 1149 does not reach.
  const struct {
    const char* code;
    double accuracy;
    const char* extent;
    double west, south, east, north;
  } legs[] = {{"1149", 1.0, "1", -16.1, 32.9, 38.0, 84.2},
              {"1673", 5.0, "2", 5.8, 47.2, 13.9, 55.1},
              {"1777", 3.0, "3", 5.8, 47.2, 15.1, 55.1},
              {"15869", 2.0, "4", -100.0, 30.0, -90.0, 40.0}};
  // The legs of a CRS to WGS 84, in the registry's order.
  const auto legs_of = [&](std::initializer_list<int> which) {
    // The numbers passed in are positions in the table of legs above, not operation codes.
    std::vector<calvet_core::Row> rows;
    for (int i : which)
      rows.push_back(testing::row(helmert_with_accuracy(std::stoll(legs[i].code), F(legs[i].accuracy))));
    return rows;
  };
  // Leg 1149 is the only one on this side. The three legs of 4314 are given with the less accurate
  // 1673 before 1777, so the expected choice cannot come from row order.
  f.answer(to_wgs84_sql("4258"), legs_of({0}));
  f.answer(to_wgs84_sql("4936"), {});
  f.answer(to_wgs84_sql("4314"), legs_of({1, 2, 3}));
  // The area of a leg takes two lookups: its usage names an extent code, and that extent gives the
  // box. Both are scripted for each leg.
  for (const auto& leg : legs) {
    f.answer_row(usage_sql("helmert_transformation", leg.code), {I(std::stoll(leg.extent))});
    f.answer_row(testing::bound("SELECT west_lon, south_lat, east_lon, north_lat FROM extent WHERE auth_name=$1 AND "
                                "code=$2",
                                {T("EPSG"), I(std::stoll(leg.extent))}),
                 {F(leg.west), F(leg.south), F(leg.east), F(leg.north)});
  }
  const AuthorityFactory factory(std::move(f.db));
  using Route = std::pair<std::string, std::string>;
  // Reduces the routes to pairs of codes, and on the way checks that each one goes through 4326
  // and carries the full records of the legs it names.
  const auto routes_of = [](const std::vector<tervane_crs::PivotRecord>& list) {
    std::vector<Route> out;
    for (const auto& r : list) {
      EXPECT_EQ(r.hub, "4326");
      EXPECT_TRUE(r.source_leg && r.source_leg->code == r.source_helmert_code);
      EXPECT_TRUE(r.target_leg && r.target_leg->code == r.target_helmert_code);
      out.emplace_back(r.source_helmert_code, r.target_helmert_code);
    }
    return out;
  };

  // 1149 meets 1673 and 1777; the route through 1673 holds only where the
  // more accurate route through 1777 does, and is left out.
  const auto routes = factory.datum_hub_candidates("6258", "6314");
  // Both candidates share 1149, so 5 m stands against 3 m on the other leg. The box of 1673 ends
  // at 13.9 east, inside the 15.1 of 1777, with the other bounds equal. As a target leg 15869
  // meets nothing and gives no route.
  EXPECT_EQ(routes_of(routes), (std::vector<Route>{{"1149", "1777"}}));
  // Stops the test when there is no area, since the next line dereferences it. The box expected
  // there is the overlap of the two legs, equal to that of 1777 because it lies wholly inside that
  // of 1149.
  ASSERT_TRUE(routes[0].area);
  EXPECT_EQ(*routes[0].area, (tervane_crs::GeoBox{5.8, 47.2, 15.1, 55.1}));

  // The other way: 15869 meets no leg of the target side and goes on with
  // its most accurate one (1149) over its own extent.
  const auto back = factory.datum_hub_candidates("6314", "6258");
  // The pair of 1673 is missing for the same reason as before. A leg without an overlap is kept
  // only on the source side, which is why 15869 appears here and not in the first direction.
  EXPECT_EQ(routes_of(back), (std::vector<Route>{{"1777", "1149"}, {"15869", "1149"}}));
  ASSERT_TRUE(back[1].area);
  EXPECT_EQ(*back[1].area, (tervane_crs::GeoBox{-100.0, 30.0, -90.0, 40.0}));

  // An unknown datum and a refused datum code both give an empty list, not a failure.
  EXPECT_TRUE(factory.datum_hub_candidates("6258", "9999").empty());
  EXPECT_TRUE(factory.datum_hub_candidates("62-58", "6314").empty());
}

}  // namespace
}  // namespace tervane_db
