// SQL texts written by the registry lookups, and readings of row values.

#include "tervane_db/sql_helpers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tervane_engine/params.hpp"

#include "fake_connection.hpp"

namespace tervane_db {
namespace {

using namespace sql_helpers;
using testing::F;
using testing::I;
using testing::N;
using testing::T;

// The check covers the whole text: a code passes only if it is non-empty and each of its bytes is
// allowed.
TEST(SqlHelpers, SafeCodesAreNonEmptyAsciiLettersDigitsAndUnderscore) {
  for (const char* ok : {"EPSG", "IAU_2015", "4326", "LAMB93", "_"}) EXPECT_TRUE(is_safe_code(ok)) << ok;
  // Each entry breaks one rule: no characters, a trailing blank, a hyphen, a quote, UTF-8 bytes, a
  // semicolon, a trailing newline. The last shows that the end of the text is tested too.
  for (const char* bad : {"", "4326 ", "43-26", "4326'", "Z\xc3\xbcrich", "a;b", "4326\n"})
    EXPECT_FALSE(is_safe_code(bad)) << bad;
}

TEST(SqlHelpers, CodeComparisonCastsAllDigitCodesToInteger) {
  EXPECT_EQ(sql_code_cmp("code", "4326"), "code=CAST('4326' AS INTEGER)");
  EXPECT_EQ(sql_code_cmp("code", "LAMB93"), "code='LAMB93'");
  // An empty code holds no character that is not a digit, so it takes the cast form rather than
  // the quoted one.
  EXPECT_EQ(sql_code_cmp("object_code", ""), "object_code=CAST('' AS INTEGER)");
}

TEST(SqlHelpers, StringLiteralDoublesQuotes) {
  EXPECT_EQ(sql_string_literal("it's"), "'it''s'");
  // Two quotes become four, and the enclosing pair makes six.
  EXPECT_EQ(sql_string_literal("''"), "''''''");
  EXPECT_EQ(sql_string_literal(""), "''");
}

TEST(SqlHelpers, GridShiftTextPicksVerticalOrHorizontalStep) {
  const std::vector<std::string> one = {"us_noaa_g2012bu0.tif"};
  const std::vector<std::string> two = {"a.gsb", "b.gsb"};
  EXPECT_EQ(grid_proj_string("Geographic3D to GravityRelatedHeight (gtx)", one),
            "+proj=vgridshift +grids=us_noaa_g2012bu0.tif");
  EXPECT_EQ(grid_proj_string("Geoid (height correction) model file", one),
            "+proj=vgridshift +grids=us_noaa_g2012bu0.tif");
  EXPECT_EQ(grid_proj_string("Vertical Offset by Grid Interpolation (gtx)", one),
            "+proj=vgridshift +grids=us_noaa_g2012bu0.tif");
  EXPECT_EQ(grid_proj_string("Depth to height", one), "+proj=vgridshift +grids=us_noaa_g2012bu0.tif");
  EXPECT_EQ(grid_proj_string("NTv2", two), "+proj=hgridshift +grids=a.gsb,b.gsb");
  // Without grids the text is empty, although the method name alone would pick a step.
  EXPECT_EQ(grid_proj_string("Geoid", std::vector<std::string>()), "");
  // Names with blanks stay whole: the pipeline reads the list back as given.
  const std::vector<std::string> blanks = {"A66 National (13.09.01).gsb", "National 84 (02.07.01).gsb"};
  // One pair of quotes encloses the whole list, not each name, because parse() recognises a quoted
  // value only when the quote starts it.
  const std::string text = grid_proj_string("NTv2", blanks);
  EXPECT_EQ(text, "+proj=hgridshift +grids=\"A66 National (13.09.01).gsb,National 84 (02.07.01).gsb\"");
  // Unquoted, the value would end at the first blank, leaving "A66" and stray parameters behind
  // it.
  const auto params = tervane_engine::params::parse(text);
  const auto grids = params.find("grids");
  ASSERT_TRUE(grids && grids->value);
  EXPECT_EQ(*grids->value, "A66 National (13.09.01).gsb,National 84 (02.07.01).gsb");
}

TEST(SqlHelpers, CoordinateFrameMethodsCompareAsWholeTexts) {
  for (const char* m : {"1032", "9607", "1038", "1149", "1132", "1133", "1140", "1056", "1057", "1058", "1034",
                        "1039", "9636"})
    EXPECT_TRUE(is_coordinate_frame_method(m)) << m;
  // "01032" equals a listed code as a number and "9607 " does after trimming, yet both are
  // refused.
  for (const char* m : {"1033", "01032", "9606", "", "9607 "}) EXPECT_FALSE(is_coordinate_frame_method(m)) << m;
}

TEST(SqlHelpers, RowReadings) {
  const calvet_core::Row r = testing::row({I(-5), F(2.5), N(), T("LAMB93"), I(7030), T("1.5")});
  EXPECT_EQ(row_str(r, 0), "-5");
  // A float is not turned into text, so a code column holding 2.5 reads as absent rather than as
  // "2.5".
  EXPECT_EQ(row_str(r, 1), std::nullopt);
  EXPECT_EQ(row_str(r, 2), std::nullopt);
  EXPECT_EQ(row_code(r, 3), "LAMB93");
  EXPECT_EQ(row_str(r, 6), std::nullopt);  // past the end
  EXPECT_EQ(row_f64(r, 1), 2.5);
  // Integers widen to double, so a numeric column may hold either kind.
  EXPECT_EQ(row_f64(r, 4), 7030.0);
  EXPECT_EQ(row_f64(r, 5), std::nullopt);  // a text is not a number
  EXPECT_EQ(row_f64(r, 2), std::nullopt);
  EXPECT_EQ(row_f64(r, 9), std::nullopt);
  // A null pointer is a valid argument and reads as nothing, just as a blob does below.
  EXPECT_EQ(text_or_integer(nullptr), std::nullopt);
  const calvet_core::Value blob = calvet_core::Value::blob({1, 2});
  EXPECT_EQ(text_or_integer(&blob), std::nullopt);
}

}  // namespace
}  // namespace tervane_db
