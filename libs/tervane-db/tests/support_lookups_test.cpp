// The authority preference and filter, grid names, usage extents, datums of
// CRSs and Helmert transformations to WGS 84, over scripted registry rows.

#include <gtest/gtest.h>

#include "fake_connection.hpp"
#include "tervane_db/database.hpp"

namespace tervane_db {
namespace {

using testing::F;
using testing::FakeDb;
using testing::I;
using testing::N;
using testing::T;

// The bound statement text is the key under which FakeDb finds its scripted answer, and the form
// in which received() reports it. Rewording the lookup's SQL therefore means rewording it here as
// well.
std::string preference_sql(std::string_view source, std::string_view target) {
  return testing::bound("SELECT allowed_authorities FROM authority_to_authority_preference WHERE "
                        "source_auth_name=$1 AND target_auth_name=$2",
                        {T(std::string(source)), T(std::string(target))});
}

using Names = std::vector<std::string>;

TEST(AuthorityPreference, FilterListsThePlainAuthorityNames) {
  struct Case {
    std::vector<calvet_core::Value> value;
    std::string gate;
  };
  // An empty gate means no filter. It comes from "any" anywhere in the list, and from a list in
  // which no name is plain enough to write, since IN () would select nothing useful. Otherwise
  // unsuitable names such as IAU_2015 or x'y are left out and the others keep their order.
  const std::vector<Case> cases = {
      {{T("PROJ,EPSG,NKG")}, " AND auth_name IN ('PROJ','EPSG','NKG')"},
      {{T(" PROJ , any ")}, ""},
      {{T("PROJ,IAU_2015")}, " AND auth_name IN ('PROJ')"},
      {{T("PROJ,x'y,EPSG")}, " AND auth_name IN ('PROJ','EPSG')"},
      {{T("IAU_2015")}, ""},
  };
  for (const Case& c : cases) {
    FakeDb f;
    f.answer_row(preference_sql("EPSG", "EPSG"), c.value);
    EXPECT_EQ(f.db.op_authority_gate(), c.gate) << c.value[0].debug();
  }
  // The list itself keeps IAU_2015. Names are dropped only when the gate text is written, so
  // callers of the two methods can see different authorities for the same row.
  FakeDb f;
  f.answer_row(preference_sql("EPSG", "EPSG"), {T("PROJ,IAU_2015")});
  EXPECT_EQ(f.db.allowed_op_authorities("EPSG", "EPSG"), (Names{"PROJ", "IAU_2015"}));
}

TEST(AuthorityPreference, PairsAreTriedInOrderThenTheDefault) {
  FakeDb f;
  // Three kinds of miss are scripted in turn: a failed statement, a list of blanks and commas
  // only, and a null. Each moves the search on to the next pair instead of ending it, until
  // any/any answers and its names are trimmed of the blank and the tab.
  f.fail(preference_sql("EPSG", "IGNF"));
  f.answer_row(preference_sql("EPSG", "any"), {T(" , ,")});
  f.answer_row(preference_sql("any", "IGNF"), {N()});
  f.answer_row(preference_sql("any", "any"), {T("PROJ, EPSG\t")});
  EXPECT_EQ(f.db.allowed_op_authorities("EPSG", "IGNF"), (Names{"PROJ", "EPSG"}));
  EXPECT_EQ(f.received(), (Names{preference_sql("EPSG", "IGNF"), preference_sql("EPSG", "any"),
                                 preference_sql("any", "IGNF"), preference_sql("any", "any")}));

  // Nothing usable anywhere: the authorities themselves.
  FakeDb none;
  // The default names source and target, and an authority paired with itself is listed once.
  EXPECT_EQ(none.db.allowed_op_authorities("EPSG", "EPSG"), Names{"EPSG"});
  EXPECT_EQ(none.db.allowed_op_authorities("EPSG", "IGNF"), (Names{"EPSG", "IGNF"}));
  // The gate is built from the same default, so an empty preference table still restricts the
  // authorities.
  EXPECT_EQ(none.db.op_authority_gate(), " AND auth_name IN ('EPSG')");
  // Clears the recorded statements, so that the emptiness check below speaks only for the calls
  // after this point.
  none.forget();
  // Names that may not be written into SQL go straight to the default.
  EXPECT_EQ(none.db.allowed_op_authorities("EP SG", "x'"), (Names{"EP SG", "x'"}));
  EXPECT_EQ(none.db.allowed_op_authorities("", ""), Names{""});
  EXPECT_TRUE(none.received().empty());
}

// $1 occurs twice and both places take the one bound value: a grid is found by its original name
// or by its old PROJ name.
std::string alternatives_sql(std::string_view name) {
  return testing::bound("SELECT proj_grid_name FROM grid_alternatives WHERE original_grid_name=$1 OR "
                        "old_proj_grid_name=$1 LIMIT 1",
                        {T(std::string(name))});
}

TEST(GridNames, ResolvedThroughTheAlternatives) {
  FakeDb f;
  f.answer_row(alternatives_sql("conus.las"), {T("us_noaa_conus.tif")});
  f.answer_row(alternatives_sql("conus.los"), {T("us_noaa_conus.tif")});
  f.answer_row(alternatives_sql("alaska.los"), {T("us_noaa_alaska.tif")});
  f.answer_row(alternatives_sql("o'brien.gsb"), {T("ob.tif")});
  // An empty replacement counts as no replacement, as do a failed statement and a missing row. In
  // all three cases the caller gets its own name back and never an error.
  f.answer_row(alternatives_sql("empty.gsb"), {T("")});
  f.fail(alternatives_sql("broken.gsb"));

  EXPECT_EQ(f.db.resolve_grid_name("conus.las"), "us_noaa_conus.tif");
  EXPECT_EQ(f.db.resolve_grid_name("o'brien.gsb"), "ob.tif");
  EXPECT_EQ(f.db.resolve_grid_name("empty.gsb"), "empty.gsb");
  EXPECT_EQ(f.db.resolve_grid_name("broken.gsb"), "broken.gsb");
  EXPECT_EQ(f.db.resolve_grid_name("unknown.gsb"), "unknown.gsb");
  f.forget();
  // The word NULL in any letter case and the empty name come back unchanged without a statement
  // being sent, which the received() check confirms.
  EXPECT_EQ(f.db.resolve_grid_name("NULL"), "NULL");
  EXPECT_EQ(f.db.resolve_grid_name("nUlL"), "nUlL");
  EXPECT_EQ(f.db.resolve_grid_name(""), "");
  EXPECT_TRUE(f.received().empty());

  // A renamed NADCON grid stands for the pair; otherwise both are kept.
  EXPECT_EQ(f.db.resolve_grid_pair("NADCON", "conus.las", "conus.los"), Names{"us_noaa_conus.tif"});
  // Only the second name has an alternative here, so the pair is not folded into one grid. The
  // first keeps its own name and the second is replaced.
  EXPECT_EQ(f.db.resolve_grid_pair("nadcon5 (2D)", "alaska.las", "alaska.los"),
            (Names{"alaska.las", "us_noaa_alaska.tif"}));
  // For other methods the two names are resolved separately, and a file that both lead to is
  // listed twice.
  EXPECT_EQ(f.db.resolve_grid_pair("NTv2", "conus.las", "conus.los"),
            (Names{"us_noaa_conus.tif", "us_noaa_conus.tif"}));
  // An empty or absent side is left out, so the result holds zero, one or two names.
  EXPECT_EQ(f.db.resolve_grid_pair("NTv2", "", "conus.los"), Names{"us_noaa_conus.tif"});
  EXPECT_EQ(f.db.resolve_grid_pair("NTv2", "a.gsb", ""), Names{"a.gsb"});
  EXPECT_EQ(f.db.resolve_grid_pair("NTv2", "", std::nullopt), Names{});
}

TEST(SupportLookups, UsageExtentCodeAndExtentBox) {
  FakeDb f;
  const std::string usage = testing::bound(
      "SELECT extent_code FROM usage WHERE object_table_name=$1 AND object_auth_name=$2 AND object_code=$3 LIMIT 1",
      {T("helmert_transformation"), T("EPSG"), I(1673)});
  // The code is stored as an integer but handed back as text, ready to be passed to the extent
  // lookup.
  f.answer_row(usage, {I(1262)});
  EXPECT_EQ(*f.db.usage_extent_code("helmert_transformation", "EPSG", "1673"), "1262");
  // A null code and a missing row are both a success holding nothing. Only a failed statement is
  // an error, so callers must check the result before the optional inside it.
  f.answer_row(usage, {N()});
  EXPECT_EQ(*f.db.usage_extent_code("helmert_transformation", "EPSG", "1673"), std::nullopt);
  f.answer(usage, {});
  EXPECT_EQ(*f.db.usage_extent_code("helmert_transformation", "EPSG", "1673"), std::nullopt);
  f.fail(usage);
  EXPECT_EQ(f.db.usage_extent_code("helmert_transformation", "EPSG", "1673").error(), ProjError::Other);
  f.forget();
  EXPECT_EQ(f.db.usage_extent_code("helmert_transformation", "EPSG", "").error(),
            ProjError::IllegalParameterValue);
  // The table name must pass the check as well, although it is bound as a value and not written as
  // an identifier.
  EXPECT_EQ(f.db.usage_extent_code("x' OR 1=1 --", "EPSG", "1673").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(f.db.usage_extent_code("", "EPSG", "1673").error(), ProjError::IllegalParameterValue);
  EXPECT_TRUE(f.received().empty());

  const std::string extent = testing::bound(
      "SELECT west_lon, south_lat, east_lon, north_lat FROM extent WHERE auth_name=$1 AND code=$2",
      {T("EPSG"), I(1262)});
  // Integer bounds are accepted as numbers, and when several rows come back the first one is used.
  f.answer(extent, {testing::row({I(-180), I(-90), I(180), I(90)}), testing::row({I(0), I(0), I(0), I(0)})});
  EXPECT_EQ(*f.db.extent_bbox_for_code("EPSG", "1262"), (tervane_crs::GeoBox{-180, -90, 180, 90}));
  // One null bound discards the whole box; no partial extent is returned.
  f.answer_row(extent, {F(-180), F(-90), N(), F(90)});
  EXPECT_EQ(*f.db.extent_bbox_for_code("EPSG", "1262"), std::nullopt);
  f.answer(extent, {});
  EXPECT_EQ(*f.db.extent_bbox_for_code("EPSG", "1262"), std::nullopt);
  f.fail(extent);
  EXPECT_EQ(f.db.extent_bbox_for_code("EPSG", "1262").error(), ProjError::Other);
  EXPECT_EQ(f.db.extent_bbox_for_code("EPSG", "12-62").error(), ProjError::IllegalParameterValue);
}

std::string datum_sql(std::int64_t code) {
  return testing::bound("SELECT datum_code FROM geodetic_crs WHERE auth_name='EPSG' AND code=$1", {I(code)});
}
const std::string kBase32631 =
    testing::bound("SELECT geodetic_crs_code FROM projected_crs WHERE auth_name='EPSG' AND code=$1", {I(32631)});

TEST(SupportLookups, DatumOfAGeodeticOrProjectedCrs) {
  FakeDb f;
  f.answer_row(datum_sql(4326), {I(6326)});
  // 32631 is not in the geodetic table, so its base CRS is looked up and the datum is read from
  // that: 32631 to 4326 to 6326.
  f.answer(datum_sql(32631), {});
  f.answer_row(kBase32631, {I(4326)});
  EXPECT_EQ(*f.db.datum_code_for_crs("4326"), "6326");
  f.forget();
  EXPECT_EQ(*f.db.datum_code_for_crs("32631"), "6326");
  // The geodetic table is asked first, so a geodetic code such as 4326 needs one statement and a
  // projected one three.
  EXPECT_EQ(f.received(), (Names{datum_sql(32631), kBase32631, datum_sql(4326)}));

  // A failed first statement also falls through to the projected table.
  f.fail(datum_sql(32631));
  EXPECT_EQ(*f.db.datum_code_for_crs("32631"), "6326");
  // Every other miss is nothing.
  f.answer_row(kBase32631, {T("43 26")});
  EXPECT_EQ(*f.db.datum_code_for_crs("32631"), std::nullopt);
  // Unlike the extent lookups, a failed statement here is reported as nothing and not as an error.
  // Of the cases tested, only an unusable input code gives an error.
  f.fail(kBase32631);
  EXPECT_EQ(*f.db.datum_code_for_crs("32631"), std::nullopt);
  f.answer_row(kBase32631, {I(4326)});
  f.answer_row(datum_sql(4326), {N()});
  EXPECT_EQ(*f.db.datum_code_for_crs("32631"), std::nullopt);
  EXPECT_EQ(*f.db.datum_code_for_crs("5703"), std::nullopt);
  EXPECT_EQ(f.db.datum_code_for_crs("4326;").error(), ProjError::IllegalParameterValue);
}

TEST(SupportLookups, CrsOfADatumAndHelmertCodesToWgs84) {
  FakeDb f;
  const std::string crs = testing::bound(
      "SELECT code FROM geodetic_crs WHERE auth_name='EPSG' AND datum_auth_name='EPSG' AND datum_code=$1 AND "
      "deprecated=0",
      {I(6326)});
  // The null row is skipped, while integer and text codes are both read and keep their row order.
  f.answer(crs, {testing::row({I(4326)}), testing::row({N()}), testing::row({I(4978)}), testing::row({T("4979")})});
  EXPECT_EQ(*f.db.geodetic_crs_for_datum("6326"), (Names{"4326", "4978", "4979"}));
  f.fail(crs);
  EXPECT_EQ(f.db.geodetic_crs_for_datum("6326").error(), ProjError::Other);
  EXPECT_EQ(f.db.geodetic_crs_for_datum("").error(), ProjError::IllegalParameterValue);

  // The Helmert statement ends with the authority gate, so the EPSG to EPSG preference has to be
  // scripted first. With another list the statement text would differ and the answer below would
  // not be found.
  f.answer_row(preference_sql("EPSG", "EPSG"), {T("PROJ,EPSG,NKG")});
  const std::string helmert = testing::bound(
      "SELECT code FROM helmert_transformation_table WHERE source_crs_auth_name='EPSG' AND source_crs_code=$1 AND "
      "target_crs_auth_name='EPSG' AND target_crs_code=4326 AND deprecated=0 AND auth_name IN ('PROJ','EPSG','NKG')",
      {I(4258)});
  f.answer(helmert, {testing::row({I(1149)})});
  EXPECT_EQ(*f.db.helmert_to_wgs84("4258"), Names{"1149"});
  // No matching row is a success with an empty list, distinct from the error of a failed
  // statement.
  f.answer(helmert, {});
  EXPECT_EQ(*f.db.helmert_to_wgs84("4258"), Names{});
  f.fail(helmert);
  EXPECT_EQ(f.db.helmert_to_wgs84("4258").error(), ProjError::Other);
  EXPECT_EQ(f.db.helmert_to_wgs84("42 58").error(), ProjError::IllegalParameterValue);
}

}  // namespace
}  // namespace tervane_db
