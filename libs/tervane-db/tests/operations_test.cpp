// Transformation lookups over scripted registry rows: the SQL sent, the
// conversion of parameters, the sub-lookups of every row and the errors.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>

#include "fake_connection.hpp"
#include "fake_operation_rows.hpp"
#include "support/numeric.hpp"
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

// Method 9607 rotates in the opposite sense to the record, so all three rotations change sign
// (-1.04 becomes 1.04, 3.08 becomes -3.08) while translations and scale keep theirs.
TEST(HelmertOps, CoordinateFrameRowBecomesPositionVector) {
  FakeDb f = registry();
  const std::string sql = by_code(kHelmertColumns, "helmert_transformation_table", "1673");
  // The groups are translations with their unit, rotations with theirs, and the scale with its
  // own. Each group carries one unit code for all its values.
  f.answer_row(sql, helmert_values(I(1673), I(9607), {I(582), I(105), I(414), I(9001)},
                                   {F(-1.04), F(-0.35), F(3.08), I(9104)}, {F(8.3), I(9202)}));
  // The extent is not part of the transformation row. It comes from this second statement, and
  // without an answer that holds a code it stays empty.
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
  // The transformation itself is asked for first; the lookups that depend on its row can only
  // follow.
  EXPECT_EQ(f.received().front(), sql);
}

TEST(HelmertOps, UnitsAndDefaults) {
  FakeDb f = registry();
  const std::string sql = by_code(kHelmertColumns, "helmert_transformation_table", "1");
  // Translations only: no rotation, no scale, not seven-parameter; no usage.
  f.answer_row(sql, helmert_values(I(1), I(9603), {F(0.5), F(-1), F(2), I(9036)}, {N(), N(), N(), N()}, {N(), N()}));
  auto h = f.db.helmert_op_by_code("1");
  ASSERT_TRUE(h);
  // Unit 9036 scales by 1000, so 0.5, -1 and 2 become 500, -1000 and 2000. NULL rotations and a
  // NULL scale are read as 0.
  EXPECT_EQ(std::vector<double>({h->tx, h->ty, h->tz, h->rx, h->ry, h->rz, h->scale_difference}),
            std::vector<double>({500, -1000, 2000, 0, 0, 0, 0}));
  EXPECT_FALSE(h->seven_parameter);
  EXPECT_EQ(h->extent_code, std::nullopt);

  // A rotation unit the registry lacks counts as arc-seconds; an unknown
  // translation unit as metres; the scale unit as parts per million.
  f.answer_row(sql, helmert_values(I(1), I(1032), {F(1), F(2), F(3), I(1234)}, {F(0.1), F(0), F(0), I(9999)},
                                   {F(1e-16), I(8888)}));
  // Method 1032 flips the rotation of 0.1 to -0.1. That one rotation is enough for
  // seven_parameter, since the scale of 1e-16 is too small to count by itself.
  h = f.db.helmert_op_by_code("1");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tx, 1.0);
  EXPECT_EQ(h->rx, -0.1);
  EXPECT_EQ(h->scale_difference, 1e-16);
  EXPECT_TRUE(h->seven_parameter);
  // Method 1033 keeps the sign of the rotation, and NULL unit codes fall back to the same defaults
  // as unknown ones.
  f.answer_row(sql, helmert_values(I(1), I(1033), {F(1), F(2), F(3), N()}, {F(0.1), F(0), F(0), N()},
                                   {F(1e-15), N()}));
  h = f.db.helmert_op_by_code("1");
  EXPECT_EQ(h->rx, 0.1);
  // The second rotation and the scale lie exactly at the limit of 1e-15 in magnitude, so neither
  // counts as non-zero.
  f.answer_row(sql, helmert_values(I(1), I(1033), {F(1), F(2), F(3), N()}, {F(0), F(-1e-15), F(0), N()},
                                   {F(1e-15), N()}));
  EXPECT_FALSE(f.db.helmert_op_by_code("1")->seven_parameter);  // the comparisons are strict
}

// The method's name says which convention it rotates in and whether it uses
// the exact matrix; the codes of the coordinate-frame methods only serve
// rows without a name.
TEST(HelmertOps, MethodNameDecidesConventionAndMatrix) {
  FakeDb f = registry();
  const std::string sql = by_code(kHelmertColumns, "helmert_transformation_table", "7702");
  // Builds the same row for every case apart from method and name. Only the third rotation is
  // non-zero, so its sign alone shows the convention: -0.13 is kept for position vector and
  // becomes 0.13 for coordinate frame.
  const auto named = [](Value method, const char* name) {
    std::vector<Value> v = helmert_values(I(7702), std::move(method), {F(-1.07), F(-0.03), F(0.02), I(9001)},
                                          {F(0), F(0), F(-0.13), I(9104)}, {F(-0.22), I(9202)});
    // The method name is the last of 33 columns. Resizing first makes index 32 valid whatever
    // length helmert_values returns.
    v.resize(33);
    v[32] = T(name);
    return v;
  };
  // The names spell the convention out or shorten it to PV or CF, and both forms must be
  // recognised. The exact matrix is expected only where the name says "full matrix", whatever the
  // convention.
  const struct {
    Value method;
    const char* name;
    double rz;
    bool full_matrix;
  } cases[] = {
      {I(1066), "Time-specific Coordinate Frame rotation (geocen)", 0.13, false},
      {I(1065), "Time-specific Position Vector transform (geocen)", -0.13, false},
      {I(1133), "Coordinate Frame rotation full matrix (geog2D)", 0.13, true},
      {I(1063), "Molodensky-Badekas (PV geog2D domain)", -0.13, false},
      {I(9636), "Molodensky-Badekas (CF geog2D domain)", 0.13, false},
      {I(9607), "", 0.13, false},  // no name: the code's convention
  };
  for (const auto& c : cases) {
    // The statement is the same in every round, so each scripted row replaces the one before it.
    f.answer_row(sql, named(c.method, c.name));
    const auto h = f.db.helmert_op_by_code("7702");
    ASSERT_TRUE(h) << c.name;
    EXPECT_EQ(h->rz, c.rz) << c.name;
    EXPECT_EQ(h->full_matrix, c.full_matrix) << c.name;
    EXPECT_FALSE(h->pivot) << c.name;
  }

  // A pivot point in its unit; a zero one is no pivot.
  std::vector<Value> v = named(I(9636), "Molodensky-Badekas (CF geog2D domain)");
  // Columns 26 to 28 hold the pivot's coordinates and column 29 their shared unit. With 9036 the
  // first becomes 2464.35159 * 1000 = 2464351.59.
  v[26] = F(2464.35159);
  v[27] = F(-5783.46661);
  v[28] = F(974.80981);
  v[29] = I(9036);
  f.answer_row(sql, v);
  auto h = f.db.helmert_op_by_code("7702");
  // Tests the result before the pivot, because the next line dereferences both.
  ASSERT_TRUE(h && h->pivot);
  EXPECT_EQ(*h->pivot, (std::array<double, 3>{2464351.59, -5783466.61, 974809.81}));
  EXPECT_EQ(h->tx, -1.07);  // the translations stay as published
  // The unit stays set while the three coordinates become 0, which shows that the coordinates
  // decide whether there is a pivot.
  v[26] = F(0);
  v[27] = F(0);
  v[28] = F(0);
  f.answer_row(sql, v);
  EXPECT_FALSE(f.db.helmert_op_by_code("7702")->pivot);
}

TEST(HelmertOps, LookupsAndTheirErrors) {
  FakeDb f = registry();
  const std::string list = between(kHelmertColumns, "helmert_transformation_table", "4314", "4326");
  // The middle row has a NULL code and the last a text code. Only the first is dropped, and the
  // rows around it keep their order.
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
  // A failed list of Helmert rows is reported as an error, unlike the grid, other and concatenated
  // lists, which come back empty.
  f.fail(list);
  EXPECT_EQ(f.db.helmert_ops_between("4314", "4326").error(), ProjError::Other);

  const std::string one = by_code(kHelmertColumns, "helmert_transformation_table", "1673");
  // The lookup by code tells its failures apart: no row gives FileNotFoundOrInvalid, while a row
  // without a code or a failed statement gives Other.
  f.answer(one, {});
  EXPECT_EQ(f.db.helmert_op_by_code("1673").error(), ProjError::FileNotFoundOrInvalid);
  f.answer_row(one, helmert_values(N(), I(9606), {N(), N(), N(), N()}, {N(), N(), N(), N()}, {N(), N()}));
  EXPECT_EQ(f.db.helmert_op_by_code("1673").error(), ProjError::Other);
  f.fail(one);
  EXPECT_EQ(f.db.helmert_op_by_code("1673").error(), ProjError::Other);

  // Clearing the log here lets the last check prove that bad codes are refused before any
  // statement is sent. Empty codes and codes with a hyphen, space, quote or semicolon are covered,
  // in either argument of a pair.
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
  // No row is scripted for this code, so the lookup yields no record. What matters is the
  // statement it sends, and that no usage lookup follows a miss.
  EXPECT_FALSE(f.db.helmert_op_by_code("NKG_ETRF14"));
  EXPECT_EQ(f.received(), Names{by_code(kHelmertColumns, "helmert_transformation_table", "NKG_ETRF14")});
  // Spelled out in full rather than through by_code, so that a mistake in that helper cannot hide
  // one in the statement. The code is bound as text because it is not a number.
  EXPECT_EQ(f.received()[0], "SELECT " + std::string(kHelmertColumns) +
                                 " FROM helmert_transformation_table WHERE auth_name='EPSG' AND code=$1 AND "
                                 "deprecated=0 <- [Text(\"NKG_ETRF14\")]");
}

// A row of 13 values: six leading columns, three pairs of value and unit, then the grid name at
// index 12.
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
  // Six rows go in and five come out, as the one with a NULL code is dropped. Code 96190 must not
  // be taken for 9619 just because it starts with the same digits.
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
  // The row with grid x.gsb is expected to name this alternative instead of the grid it was
  // published with.
  f.answer_row(alternatives_sql("x.gsb"), {T("x.tif")});
  const auto rows = f.db.other_ops_between("4230", "4326");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].proj_string, "+proj=geogoffset +dlat=-18 +dlon=4.4");
  EXPECT_EQ((*rows)[0].extent_code, "1271");
  EXPECT_EQ((*rows)[0].method_code, "9619");
  // Method 9601 has only a longitude offset, so dlat is 0. One unit 9105 is 3240 arc-seconds, and
  // 2.5969213 * 3240 = 8414.025012.
  EXPECT_EQ((*rows)[1].proj_string, "+proj=geogoffset +dlat=0 +dlon=8414.025012");
  // The first offset has no unit and counts as arc-seconds, giving 1. The height of 2 in unit 9036
  // becomes 2000 metres.
  EXPECT_EQ((*rows)[2].proj_string, "+proj=geogoffset +dlat=1 +dlon=-0.5 +dh=2000");
  // A PROJString row stays in the list but gets no text, and its empty grid name adds no entry to
  // grids.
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

// Parameters in up to seven slots, in their method's order.
std::vector<Value> other_row(Value code, Value method_code, std::vector<Value> params) {
  std::vector<Value> v = {std::move(code), T("name"), N(), T("EPSG"), std::move(method_code), T("method")};
  v.resize(21);
  // The slots skip index 12, which holds the grid name. Even parameters are values and odd ones
  // their units: params[7] goes to kPositions[3] + 1 = 14. More than 14 parameters would read past
  // this table.
  constexpr std::size_t kPositions[] = {6, 8, 10, 13, 15, 17, 19};
  for (std::size_t i = 0; i < params.size(); ++i) v[kPositions[i / 2] + i % 2] = std::move(params[i]);
  return v;
}

TEST(OtherOps, PlaneAndHeightOffsetMethods) {
  FakeDb f = registry();
  // The rows below use scale units and decimal degrees, so their factors are scripted here. The
  // last is the number of radians in one degree.
  f.answer_row(unit_sql("9201"), {T("unity"), T("scale"), F(1.0)});
  f.answer_row(unit_sql("9203"), {T("coefficient"), T("scale"), F(1.0)});
  f.answer_row(unit_sql("9102"), {T("degree"), T("angle"), F(0.017453292519943295)});
  const std::string list = between(kOtherColumns, "other_transformation", "1", "2");
  f.answer(list,
           {
               // Similarity, ED50 / UTM 31N to ETRS89 / UTM 31N (EPSG 5166).
               testing::row(other_row(I(5166), I(9621),
                                      {F(-129.549), I(9001), F(-208.185), I(9001), F(1.0000015504), I(9201),
                                       F(1.56504), I(9104)})),
               // Affine parametric, Jamaica Old Grid (feet) to JAD69 (EPSG 10087).
               testing::row(other_row(I(10087), I(9624),
                                      {F(82357.457), I(9001), F(0.304794369), I(9203), F(0.000015417425), I(9203),
                                       F(28091.324), I(9001), F(-0.000015417425), I(9203), F(0.304794369),
                                       I(9203)})),
               testing::row(other_row(I(3), I(9656), {F(-1.5), I(9001), F(2.25), I(9001)})),
               // Tokyo + JSLD height to WGS 84 (EPSG 15596).
               testing::row(other_row(I(15596), I(9618),
                                      {F(7.94), I(9104), F(-13.97), I(9104), F(26.9), I(9001)})),
               // Longitude rotations from Ferro: 17 degrees 40 minutes, packed.
               testing::row(other_row(I(1884), I(9601), {F(-17.4), I(9110)})),
               testing::row(other_row(I(4), I(9601), {F(-17.4), I(9102)})),
               // A similarity without its rotation is not applied.
               testing::row(other_row(I(5), I(9621), {F(1), I(9001), F(2), I(9001), F(1), I(9201)})),
           });
  const auto rows = f.db.other_ops_between("1", "2");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 7u);
  // The rotation of 1.56504 arc-seconds is about 7.5875e-06 radians.
  const double q = 1.56504 * 4.84813681109536e-06;  // radians
  std::string similarity = "+proj=affine +xoff=-129.549 +yoff=-208.185";
  // A similarity is written as an affine matrix: scale times cosine on the diagonal, scale times
  // sine beside it, with s21 negative. The order of the pairs matters because the result is
  // compared as text.
  for (const auto& [key, value] : {std::pair{" +s11=", 1.0000015504 * std::cos(q)},
                                   std::pair{" +s12=", 1.0000015504 * std::sin(q)},
                                   std::pair{" +s21=", -1.0000015504 * std::sin(q)},
                                   std::pair{" +s22=", 1.0000015504 * std::cos(q)}}) {
    similarity += key;
    // Shortest round-trip digits are needed here, since a value printed in another form would fail
    // the text comparison even if it were equal.
    support::append_f64_shortest(similarity, value);
  }
  EXPECT_EQ((*rows)[0].proj_string, similarity);
  // The parameters arrive as x offset, s11, s12, y offset, s21, s22, and the text keeps that
  // order.
  EXPECT_EQ((*rows)[1].proj_string,
            "+proj=affine +xoff=82357.457 +s11=0.304794369 +s12=0.000015417425 +yoff=28091.324 "
            "+s21=-0.000015417425 +s22=0.304794369");
  // With offsets alone no matrix terms are written.
  EXPECT_EQ((*rows)[2].proj_string, "+proj=affine +xoff=-1.5 +yoff=2.25");
  EXPECT_EQ((*rows)[3].proj_string, "+proj=geogoffset +dlat=7.94 +dlon=-13.97 +dh=26.9");
  // Unit 9110 packs minutes into the decimals, so -17.4 is 17 degrees 40 minutes: 17 * 3600 + 40 *
  // 60 = 63600 arc-seconds, negated.
  EXPECT_EQ((*rows)[4].proj_string, "+proj=geogoffset +dlat=0 +dlon=-63600");
  // The same number in decimal degrees differs: 17.4 * 3600 = 62640.
  EXPECT_EQ((*rows)[5].proj_string, "+proj=geogoffset +dlat=0 +dlon=-62640");
  // The incomplete row is still listed, with an empty text to show that it cannot be applied.
  EXPECT_EQ((*rows)[6].proj_string, "");
}

TEST(OtherOps, ByCodeTakesTheFirstRowWithThatCode) {
  FakeDb f = registry();
  // A code made of digits is bound as an integer, in contrast to the text codes of the Helmert
  // test.
  const std::string all = testing::bound("SELECT " + std::string(kOtherColumns) +
                                             " FROM other_transformation WHERE auth_name='EPSG' AND code=$1 AND "
                                             "deprecated=0",
                                         {I(15)});
  auto named = [](Value code, const char* name) {
    std::vector<Value> v = other_values(std::move(code), T("EPSG"), I(9619), {F(1), N(), F(2), N(), N(), N()}, N());
    v[1] = T(name);
    return testing::row(std::move(v));
  };
  // The answer holds more than the statement asks for: a NULL code, 15 as integer and as text, and
  // 1. The NULL row is passed over and the first match wins.
  f.answer(all, {named(N(), "no code"), named(I(15), "first 15"), named(T("15"), "second 15"), named(I(1), "x")});
  const auto o = f.db.other_op_by_code("15");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, "first 15");
  EXPECT_EQ(o->proj_string, "+proj=geogoffset +dlat=1 +dlon=2");
  // Codes are not matched by numeric value alone: "015" does not find the row with code 15.
  EXPECT_EQ(f.db.other_op_by_code("015").error(), ProjError::FileNotFoundOrInvalid);
  f.fail(all);
  EXPECT_EQ(f.db.other_op_by_code("15").error(), ProjError::Other);
}

// The scripted grid rows below list their values in this order.
constexpr const char* kGridColumns = "code, name, accuracy, grid_name, grid2_name, method_name";

TEST(GridOps, GridNamesAndShiftText) {
  FakeDb f = registry();
  f.answer_row(alternatives_sql("conus.las"), {T("us_noaa_conus.tif")});
  const std::string one = by_code(kGridColumns, "grid_transformation", "1241");
  f.answer_row(one, {I(1241), T("NAD27 to NAD83 (1)"), F(0.15), T("conus.las"), T("conus.los"), T("NADCON")});
  f.answer_row(usage_sql("grid_transformation", "1241"), {I(2374)});
  auto g = f.db.grid_op_by_code("1241");
  ASSERT_TRUE(g);
  // The row names two grid files, but the record holds one: conus.las is replaced by its
  // alternative and conus.los adds no entry. The replaced name is also the one in the text.
  EXPECT_EQ(*g, (GridTransformRecord{0.15, "1241", "NAD27 to NAD83 (1)", {"us_noaa_conus.tif"},
                                     "+proj=hgridshift +grids=us_noaa_conus.tif", "2374"}));

  // The grid name here is the four-letter text "NULL", not a missing value, so it is kept like any
  // other name. The Geoid method selects a vertical shift where NADCON selected a horizontal one.
  f.answer_row(one, {I(1241), T("x"), N(), T("NULL"), N(), T("Geoid")});
  EXPECT_EQ(f.db.grid_op_by_code("1241")->grids, Names{"NULL"});
  EXPECT_EQ(f.db.grid_op_by_code("1241")->proj_string, "+proj=vgridshift +grids=NULL");
  // Without a grid name there is nothing to shift with, so both the list and the text are empty. A
  // NULL name becomes an empty string.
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
  // Clears the log so that the count below covers this lookup alone.
  f.forget();
  const auto rows = f.db.grid_transform_ops_between("4267", "4269");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].code, "");
  EXPECT_EQ((*rows)[0].name, "nameless");
  EXPECT_EQ((*rows)[0].extent_code, std::nullopt);
  EXPECT_EQ(f.received().size(), 2u);  // preference and list
  // A failed statement is not passed on here; the caller cannot tell it from a list without rows.
  f.fail(list);
  EXPECT_TRUE(f.db.grid_transform_ops_between("4267", "4269")->empty());
}

// The statement has no ORDER BY, so the reader has to sort by step_number itself. The authority is
// fixed to EPSG whatever operation the code belongs to.
std::string steps_sql(std::string_view code) {
  return testing::bound("SELECT step_code, step_direction, step_number FROM concatenated_operation_step WHERE "
                        "operation_auth_name='EPSG' AND operation_code=$1",
                        {code_of(code)});
}

TEST(ConcatOps, StepsInStepOrder) {
  FakeDb f = registry();
  const std::string one = by_code("code, name, accuracy", "concatenated_operation", "8047");
  f.answer_row(one, {I(8047), T("ED50 to WGS 84 (14)"), F(1.0)});
  // The rows in any order: the steps come in the order of their numbers.
  f.answer(steps_sql("8047"), {testing::row({I(1612), N(), I(3)}), testing::row({I(1311), N(), I(1)}),
                               testing::row({N(), N(), I(2)})});
  f.answer_row(usage_sql("concatenated_operation", "8047"), {I(2330)});
  auto c = f.db.concat_op_by_code("8047");
  ASSERT_TRUE(c);
  // Sorting by step number puts 1311 before 1612, and step 2 is dropped for its missing code. The
  // last field, the reversal marks, is empty because no step runs in reverse.
  EXPECT_EQ(*c, (ConcatOpRecord{1.0, "8047", "ED50 to WGS 84 (14)", {"1311", "1612"}, "2330", {}}));

  // Steps that run in reverse are marked by position; an undecided one
  // runs forwards.
  f.answer(steps_sql("8047"), {testing::row({I(1612), T("forward"), I(3)}), testing::row({N(), T("reverse"), I(2)}),
                               testing::row({I(1311), T("reverse"), I(1)})});
  c = f.db.concat_op_by_code("8047");
  EXPECT_EQ(c->step_codes, (Names{"1311", "1612"}));
  // The marks line up with step_codes after sorting and dropping: 1311 is reversed and 1612 is
  // not, while the codeless step leaves no mark although it says reverse.
  EXPECT_EQ(c->reversed, (std::vector<bool>{true, false}));
  f.answer(steps_sql("8047"), {testing::row({I(1311), T("forward"), I(1)}), testing::row({I(1612), N(), I(2)})});
  c = f.db.concat_op_by_code("8047");
  EXPECT_EQ(c->step_codes, (Names{"1311", "1612"}));
  // With no reversed step the vector is empty rather than filled with false, so its size must be
  // checked before it is indexed.
  EXPECT_TRUE(c->reversed.empty());

  // A failure while reading the steps does not fail the operation, which is returned without
  // steps.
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
  // Only the operation with a code has its steps scripted, as the nameless row must not ask for
  // them.
  f.answer_row(steps_sql("NKG_OP"), {T("NKG_STEP"), N(), I(1)});
  f.forget();
  const auto rows = f.db.concat_ops_between("4230", "4326");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].step_codes, Names{"NKG_STEP"});
  EXPECT_EQ((*rows)[1].code, "");
  EXPECT_TRUE((*rows)[1].step_codes.empty());
  // A row without a code adds neither a usage nor a steps statement, otherwise the count would be
  // higher.
  EXPECT_EQ(f.received().size(), 4u);  // preference, list, usage and steps of NKG_OP
  f.fail(list);
  EXPECT_TRUE(f.db.concat_ops_between("4230", "4326")->empty());
}

}  // namespace
}  // namespace tervane_db
