// Transformation lookups over scripted registry rows: the SQL sent, the
// conversion of parameters, the sub-lookups of every row and the errors.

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

using Names = std::vector<std::string>;
using namespace testing::operation_rows;

TEST(HelmertOps, CoordinateFrameRowBecomesPositionVector) {
  FakeDb f = registry();
  const std::string sql = by_code(kHelmertColumns, "helmert_transformation_table", "1673");
  f.answer_row(sql, helmert_values(I(1673), I(9607), {I(582), I(105), I(414), I(9001)},
                                   {F(-1.04), F(-0.35), F(3.08), I(9104)}, {F(8.3), I(9202)}));
  f.answer_row(usage_sql("helmert_transformation", "1673"), {I(2326)});
  const auto h = f.db.helmert_op_by_code("1673");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->code, "1673");
  EXPECT_EQ(h->method_code, "9607");
  EXPECT_EQ(h->accuracy, 3.0);
  EXPECT_EQ(h->extent_code, "2326");
  EXPECT_EQ(h->tx, 582.0);
  EXPECT_EQ(h->ty, 105.0);
  EXPECT_EQ(h->tz, 414.0);
  EXPECT_EQ(h->rx, 1.04);
  EXPECT_EQ(h->ry, 0.35);
  EXPECT_EQ(h->rz, -3.08);
  EXPECT_EQ(h->scale_difference, 8.3);
  EXPECT_TRUE(h->seven_parameter);
  EXPECT_EQ(f.received().front(), sql);
}

TEST(HelmertOps, UnitsAndDefaults) {
  FakeDb f = registry();
  const std::string sql = by_code(kHelmertColumns, "helmert_transformation_table", "1");
  // Translations only: no rotation, no scale, not seven-parameter; no usage.
  f.answer_row(sql, helmert_values(I(1), I(9603), {F(0.5), F(-1), F(2), I(9036)}, {N(), N(), N(), N()}, {N(), N()}));
  auto h = f.db.helmert_op_by_code("1");
  ASSERT_TRUE(h);
  EXPECT_EQ(std::vector<double>({h->tx, h->ty, h->tz, h->rx, h->ry, h->rz, h->scale_difference}),
            std::vector<double>({500, -1000, 2000, 0, 0, 0, 0}));
  EXPECT_FALSE(h->seven_parameter);
  EXPECT_EQ(h->extent_code, std::nullopt);

  // A rotation unit the registry lacks counts as arc-seconds; an unknown
  // translation unit as metres; the scale unit as parts per million.
  f.answer_row(sql, helmert_values(I(1), I(1032), {F(1), F(2), F(3), I(1234)}, {F(0.1), F(0), F(0), I(9999)},
                                   {F(1e-16), I(8888)}));
  h = f.db.helmert_op_by_code("1");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tx, 1.0);
  EXPECT_EQ(h->rx, -0.1);
  EXPECT_EQ(h->scale_difference, 1e-16);
  EXPECT_TRUE(h->seven_parameter);
  f.answer_row(sql, helmert_values(I(1), I(1033), {F(1), F(2), F(3), N()}, {F(0.1), F(0), F(0), N()},
                                   {F(1e-15), N()}));
  h = f.db.helmert_op_by_code("1");
  EXPECT_EQ(h->rx, 0.1);
  f.answer_row(sql, helmert_values(I(1), I(1033), {F(1), F(2), F(3), N()}, {F(0), F(-1e-15), F(0), N()},
                                   {F(1e-15), N()}));
  EXPECT_FALSE(f.db.helmert_op_by_code("1")->seven_parameter);  // the comparisons are strict
}

TEST(HelmertOps, LookupsAndTheirErrors) {
  FakeDb f = registry();
  const std::string list = between(kHelmertColumns, "helmert_transformation_table", "4314", "4326");
  f.answer(list, {testing::row(helmert_values(I(1673), I(9606), {F(1), F(2), F(3), N()}, {N(), N(), N(), N()},
                                              {N(), N()})),
                  testing::row(helmert_values(N(), I(9606), {F(1), F(2), F(3), N()}, {N(), N(), N(), N()},
                                              {N(), N()})),
                  testing::row(helmert_values(T("NKG_1"), I(9606), {F(4), F(5), F(6), N()},
                                              {N(), N(), N(), N()}, {N(), N()}))});
  const auto rows = f.db.helmert_ops_between("4314", "4326");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);  // the row without a code is left out
  EXPECT_EQ((*rows)[0].code, "1673");
  EXPECT_EQ((*rows)[1].code, "NKG_1");
  f.fail(list);
  EXPECT_EQ(f.db.helmert_ops_between("4314", "4326").error(), ProjError::Other);

  const std::string one = by_code(kHelmertColumns, "helmert_transformation_table", "1673");
  f.answer(one, {});
  EXPECT_EQ(f.db.helmert_op_by_code("1673").error(), ProjError::FileNotFoundOrInvalid);
  f.answer_row(one, helmert_values(N(), I(9606), {N(), N(), N(), N()}, {N(), N(), N(), N()}, {N(), N()}));
  EXPECT_EQ(f.db.helmert_op_by_code("1673").error(), ProjError::Other);
  f.fail(one);
  EXPECT_EQ(f.db.helmert_op_by_code("1673").error(), ProjError::Other);

  f.forget();
  EXPECT_EQ(f.db.helmert_ops_between("43-14", "4326").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(f.db.helmert_ops_between("4314", "").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(f.db.helmert_op_by_code("").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(f.db.grid_transform_ops_between("4267", "42 69").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(f.db.grid_op_by_code("1241'").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(f.db.other_ops_between("", "4326").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(f.db.other_op_by_code("14 47").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(f.db.concat_ops_between("4326", "43;26").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(f.db.concat_op_by_code("").error(), ProjError::IllegalParameterValue);
  EXPECT_TRUE(f.received().empty());
}

TEST(HelmertOps, TextCodesAreComparedAsText) {
  FakeDb f = registry();
  f.forget();
  EXPECT_FALSE(f.db.helmert_op_by_code("NKG_ETRF14"));
  EXPECT_EQ(f.received(), Names{by_code(kHelmertColumns, "helmert_transformation_table", "NKG_ETRF14")});
  EXPECT_EQ(f.received()[0], "SELECT " + std::string(kHelmertColumns) +
                                 " FROM helmert_transformation_table WHERE auth_name='EPSG' AND code=$1 AND "
                                 "deprecated=0 <- [Text(\"NKG_ETRF14\")]");
}

std::vector<Value> other_values(Value code, Value method_auth, Value method_code, std::array<Value, 6> params,
                                Value grid) {
  std::vector<Value> v = {std::move(code), T("name"), N(), std::move(method_auth), std::move(method_code),
                          T("method")};
  for (Value& p : params) v.push_back(std::move(p));
  v.push_back(std::move(grid));
  return v;
}

TEST(OtherOps, GeographicOffsetsBecomeProjText) {
  FakeDb f = registry();
  const std::string list = between(kOtherColumns, "other_transformation", "4230", "4326");
  f.answer(list, {
                     testing::row(other_values(I(1447), T("EPSG"), I(9619), {F(-18), I(9104), F(4.4), I(9104), N(), N()}, N())),
                     testing::row(other_values(I(1265), T("EPSG"), I(9601), {F(2.5969213), I(9105), N(), N(), N(), N()}, N())),
                     testing::row(other_values(I(9), T("EPSG"), I(9660), {F(1), N(), F(-0.5), I(9104), F(2), I(9036)}, N())),
                     testing::row(other_values(I(10), T("PROJ"), T("PROJString"), {F(1), N(), N(), N(), N(), N()}, T(""))),
                     testing::row(other_values(N(), T("EPSG"), I(9619), {N(), N(), N(), N(), N(), N()}, N())),
                     testing::row(other_values(I(11), T("EPSG"), I(96190), {F(1), N(), F(1), N(), N(), N()}, T("x.gsb"))),
                 });
  f.answer_row(usage_sql("other_transformation", "1447"), {I(1271)});
  f.answer_row(alternatives_sql("x.gsb"), {T("x.tif")});
  const auto rows = f.db.other_ops_between("4230", "4326");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].proj_string, "+proj=geogoffset +dlat=-18 +dlon=4.4");
  EXPECT_EQ((*rows)[0].extent_code, "1271");
  EXPECT_EQ((*rows)[0].method_code, "9619");
  EXPECT_EQ((*rows)[1].proj_string, "+proj=geogoffset +dlat=0 +dlon=8414.025012");
  EXPECT_EQ((*rows)[2].proj_string, "+proj=geogoffset +dlat=1 +dlon=-0.5 +dh=2000");
  EXPECT_EQ((*rows)[3].proj_string, "");
  EXPECT_EQ((*rows)[3].grids, Names{});
  EXPECT_EQ((*rows)[4].code, "11");
  EXPECT_EQ((*rows)[4].proj_string, "");
  EXPECT_EQ((*rows)[4].grids, Names{"x.tif"});

  // A failed list is an empty list.
  f.fail(list);
  ASSERT_TRUE(f.db.other_ops_between("4230", "4326"));
  EXPECT_TRUE(f.db.other_ops_between("4230", "4326")->empty());
}

TEST(OtherOps, ByCodeTakesTheFirstRowWithThatCode) {
  FakeDb f = registry();
  const std::string all = testing::bound("SELECT " + std::string(kOtherColumns) +
                                             " FROM other_transformation WHERE source_crs_auth_name='EPSG' AND "
                                             "deprecated=0 AND code=$1",
                                         {I(15)});
  auto named = [](Value code, const char* name) {
    std::vector<Value> v = other_values(std::move(code), T("EPSG"), I(9619), {F(1), N(), F(2), N(), N(), N()}, N());
    v[1] = T(name);
    return testing::row(std::move(v));
  };
  f.answer(all, {named(N(), "no code"), named(I(15), "first 15"), named(T("15"), "second 15"), named(I(1), "x")});
  const auto o = f.db.other_op_by_code("15");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, "first 15");
  EXPECT_EQ(o->proj_string, "+proj=geogoffset +dlat=1 +dlon=2");
  EXPECT_EQ(f.db.other_op_by_code("015").error(), ProjError::FileNotFoundOrInvalid);
  f.fail(all);
  EXPECT_EQ(f.db.other_op_by_code("15").error(), ProjError::Other);
}

constexpr const char* kGridColumns = "code, name, accuracy, grid_name, grid2_name, method_name";

TEST(GridOps, GridNamesAndShiftText) {
  FakeDb f = registry();
  f.answer_row(alternatives_sql("conus.las"), {T("us_noaa_conus.tif")});
  const std::string one = by_code(kGridColumns, "grid_transformation", "1241");
  f.answer_row(one, {I(1241), T("NAD27 to NAD83 (1)"), F(0.15), T("conus.las"), T("conus.los"), T("NADCON")});
  f.answer_row(usage_sql("grid_transformation", "1241"), {I(2374)});
  auto g = f.db.grid_op_by_code("1241");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (GridTransformRecord{0.15, "1241", "NAD27 to NAD83 (1)", {"us_noaa_conus.tif"},
                                     "+proj=hgridshift +grids=us_noaa_conus.tif", "2374"}));

  f.answer_row(one, {I(1241), T("x"), N(), T("NULL"), N(), T("Geoid")});
  EXPECT_EQ(f.db.grid_op_by_code("1241")->grids, Names{"NULL"});
  EXPECT_EQ(f.db.grid_op_by_code("1241")->proj_string, "+proj=vgridshift +grids=NULL");
  f.answer_row(one, {I(1241), N(), N(), T(""), T(""), N()});
  g = f.db.grid_op_by_code("1241");
  EXPECT_TRUE(g->grids.empty());
  EXPECT_EQ(g->proj_string, "");
  EXPECT_EQ(g->name, "");

  f.answer_row(one, {N(), T("x"), N(), T("a"), N(), T("NTv2")});
  EXPECT_EQ(f.db.grid_op_by_code("1241").error(), ProjError::Other);
  f.answer(one, {});
  EXPECT_EQ(f.db.grid_op_by_code("1241").error(), ProjError::FileNotFoundOrInvalid);
  f.fail(one);
  EXPECT_EQ(f.db.grid_op_by_code("1241").error(), ProjError::Other);

  // The list keeps a row without a code, with an empty code and no usage
  // statement; a failed list is empty.
  const std::string list = between(kGridColumns, "grid_transformation", "4267", "4269");
  f.answer(list, {testing::row({N(), T("nameless"), N(), T(""), N(), T("NTv2")})});
  f.forget();
  const auto rows = f.db.grid_transform_ops_between("4267", "4269");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].code, "");
  EXPECT_EQ((*rows)[0].name, "nameless");
  EXPECT_EQ((*rows)[0].extent_code, std::nullopt);
  EXPECT_EQ(f.received().size(), 2u);  // preference and list
  f.fail(list);
  EXPECT_TRUE(f.db.grid_transform_ops_between("4267", "4269")->empty());
}

std::string steps_sql(std::string_view code) {
  return testing::bound("SELECT step_code, step_direction FROM concatenated_operation_step WHERE "
                        "operation_auth_name='EPSG' AND operation_code=$1 ORDER BY step_number ASC",
                        {code_of(code)});
}

TEST(ConcatOps, StepsInStepOrder) {
  FakeDb f = registry();
  const std::string one = by_code("code, name, accuracy", "concatenated_operation", "8047");
  f.answer_row(one, {I(8047), T("ED50 to WGS 84 (14)"), F(1.0)});
  f.answer(steps_sql("8047"),
           {testing::row({I(1311)}), testing::row({N()}), testing::row({I(1612)})});
  f.answer_row(usage_sql("concatenated_operation", "8047"), {I(2330)});
  auto c = f.db.concat_op_by_code("8047");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (ConcatOpRecord{1.0, "8047", "ED50 to WGS 84 (14)", {"1311", "1612"}, "2330", {}}));

  // Steps that run in reverse are marked by position; an undecided one
  // runs forwards.
  f.answer(steps_sql("8047"),
           {testing::row({I(1311), T("reverse")}), testing::row({N(), T("reverse")}), testing::row({I(1612), T("forward")})});
  c = f.db.concat_op_by_code("8047");
  EXPECT_EQ(c->step_codes, (Names{"1311", "1612"}));
  EXPECT_EQ(c->reversed, (std::vector<bool>{true, false}));
  f.answer(steps_sql("8047"),
           {testing::row({I(1311), T("forward")}), testing::row({I(1612), N()})});
  c = f.db.concat_op_by_code("8047");
  EXPECT_EQ(c->step_codes, (Names{"1311", "1612"}));
  EXPECT_TRUE(c->reversed.empty());

  f.fail(steps_sql("8047"));
  EXPECT_TRUE(f.db.concat_op_by_code("8047")->step_codes.empty());
  f.answer_row(one, {N(), T("x"), N()});
  EXPECT_EQ(f.db.concat_op_by_code("8047").error(), ProjError::Other);
  f.answer(one, {});
  EXPECT_EQ(f.db.concat_op_by_code("8047").error(), ProjError::FileNotFoundOrInvalid);

  // Rows of other authorities take the steps of the EPSG operation with
  // the same code; a row without a code is kept with no steps.
  const std::string list = between("code, name, accuracy", "concatenated_operation", "4230", "4326");
  f.answer(list, {testing::row({T("NKG_OP"), T("nkg"), N()}), testing::row({N(), T("nameless"), N()})});
  f.answer_row(steps_sql("NKG_OP"), {T("NKG_STEP")});
  f.forget();
  const auto rows = f.db.concat_ops_between("4230", "4326");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].step_codes, Names{"NKG_STEP"});
  EXPECT_EQ((*rows)[1].code, "");
  EXPECT_TRUE((*rows)[1].step_codes.empty());
  EXPECT_EQ(f.received().size(), 4u);  // preference, list, usage and steps of NKG_OP
  f.fail(list);
  EXPECT_TRUE(f.db.concat_ops_between("4230", "4326")->empty());
}

}  // namespace
}  // namespace tervane_db
