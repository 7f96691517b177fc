// CRS row lookups over scripted registry rows: the SQL sent, the row
// decoding, the code checks and the error of every failure.

#include <cmath>

#include <gtest/gtest.h>

#include "fake_connection.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/sql_helpers.hpp"

namespace tervane_db {
namespace {

using testing::F;
using testing::FakeDb;
using testing::I;
using testing::N;
using testing::T;

using testing::bound;

// The statement of a lookup by authority and code, the code bound as the
// registry stores it.
std::string by_code(std::string_view select_from, std::string_view auth, std::string_view code) {
  // The authority is bound as text, but the code goes through code_value(), so a key built here
  // agrees with the lookup's own binding for numeric codes and for codes such as LAMB93.
  return bound(std::string(select_from) + " WHERE auth_name=$1 AND code=$2",
               {T(std::string(auth)), sql_helpers::code_value(code)});
}

const std::string kEllipsoid7030 =
    by_code("SELECT name, semi_major_axis, inv_flattening, semi_minor_axis FROM ellipsoid", "EPSG", "7030");
const std::string kGeodeticCrs = by_code("SELECT name, type, datum_code FROM geodetic_crs", "EPSG", "4326");

std::string unit_sql(std::string_view code) {
  return by_code("SELECT name, type, conv_factor FROM unit_of_measure", "EPSG", code);
}

// Numeric columns may arrive as integers and codes as integers or text; the records must come out
// the same, with doubles for measures and strings for codes.
TEST(RowLookups, SimpleRowsAreReadInSelectOrder) {
  FakeDb f;
  // The integer axis must widen to 6378137.0, and the null semi-minor axis must become an empty
  // optional, not zero.
  f.answer_row(kEllipsoid7030, {T("WGS 84"), I(6378137), F(298.257223563), N()});
  f.answer_row(unit_sql("9001"), {T("metre"), T("length"), I(1)});
  f.answer_row(by_code("SELECT name, ellipsoid_code, prime_meridian_code FROM geodetic_datum", "EPSG", "6326"),
               {T("World Geodetic System 1984 ensemble"), I(7030), I(8901)});
  f.answer_row(kGeodeticCrs, {T("WGS 84"), T("geographic 2D"), I(6326)});
  // Mixes an integer code with a textual one in the same row; both end up as strings in the
  // record.
  f.answer_row(by_code("SELECT name, geodetic_crs_code, conversion_code FROM projected_crs", "IGNF", "LAMB93"),
               {T("RGF93 v1 / Lambert-93"), I(4171), T("LAMB93_CONV")});

  EXPECT_EQ(*f.db.get_ellipsoid("EPSG", "7030"), (EllipsoidRecord{"WGS 84", 6378137.0, 298.257223563, std::nullopt}));
  EXPECT_EQ(*f.db.get_unit("EPSG", "9001"), (UnitRecord{"metre", "length", 1.0}));
  EXPECT_EQ(*f.db.get_datum("EPSG", "6326"), (DatumRecord{"World Geodetic System 1984 ensemble", "7030", "8901"}));
  EXPECT_EQ(*f.db.get_geodetic_crs_row("EPSG", "4326"), (GeodeticCrsRow{"WGS 84", "geographic 2D", "6326"}));
  EXPECT_EQ(*f.db.get_projected_crs_row("IGNF", "LAMB93"),
            (ProjectedCrsRow{"RGF93 v1 / Lambert-93", "4171", "LAMB93_CONV"}));
  // Five lookups, five statements: none of them sends a second query.
  EXPECT_EQ(f.received().size(), 5u);
}

// Separates three outcomes: no row gives FileNotFoundOrInvalid, a failed statement or an
// undecodable row gives Other, and a refused argument gives IllegalParameterValue.
TEST(RowLookups, FailuresOfTheSimpleLookups) {
  FakeDb f;
  // The registry stores no factor for the sexagesimal unit.
  f.answer_row(unit_sql("9110"), {T("sexagesimal DMS"), T("angle"), N()});
  // An empty answer is a statement that ran and matched nothing, unlike fail() below, where the
  // statement itself errors.
  f.answer(kGeodeticCrs, {});
  f.fail(by_code("SELECT name, type, datum_code FROM geodetic_crs", "EPSG", "4258"));
  f.answer_row(by_code("SELECT name, type, datum_code FROM geodetic_crs", "EPSG", "4269"),
               {N(), T("geographic 2D"), I(6269)});
  // Text is not parsed into a number, even when it spells one.
  f.answer_row(kEllipsoid7030, {T("WGS 84"), T("6378137"), N(), N()});

  EXPECT_EQ(f.db.get_unit("EPSG", "9110").error(), ProjError::Other);
  EXPECT_EQ(f.db.get_geodetic_crs_row("EPSG", "4326").error(), ProjError::FileNotFoundOrInvalid);
  EXPECT_EQ(f.db.get_geodetic_crs_row("EPSG", "4258").error(), ProjError::Other);
  EXPECT_EQ(f.db.get_geodetic_crs_row("EPSG", "4269").error(), ProjError::Other);  // no name
  EXPECT_EQ(f.db.get_ellipsoid("EPSG", "7030").error(), ProjError::Other);         // axis stored as text
  // Drops the five statements recorded above, so the final check counts only what the refused
  // calls send.
  f.forget();

  // Unsafe texts are refused before any SQL runs.
  for (const auto& [auth, code] : std::vector<std::pair<std::string, std::string>>{
           {"EPSG", "43 26"}, {"EPSG", ""}, {"", "4326"}, {"EPSG", "4326' OR '1'='1"}, {"EP-SG", "4326"}}) {
    // Covers a space, an empty code, an empty authority, a quote and a hyphen in the authority.
    // The same rule has to hold in each of the nine lookups, since each takes its arguments
    // straight from the caller.
    EXPECT_EQ(f.db.get_geodetic_crs_row(auth, code).error(), ProjError::IllegalParameterValue) << code;
    EXPECT_EQ(f.db.get_ellipsoid(auth, code).error(), ProjError::IllegalParameterValue);
    EXPECT_EQ(f.db.get_unit(auth, code).error(), ProjError::IllegalParameterValue);
    EXPECT_EQ(f.db.get_datum(auth, code).error(), ProjError::IllegalParameterValue);
    EXPECT_EQ(f.db.get_projected_crs_row(auth, code).error(), ProjError::IllegalParameterValue);
    EXPECT_EQ(f.db.vertical_crs_row(auth, code).error(), ProjError::IllegalParameterValue);
    EXPECT_EQ(f.db.compound_crs_components(auth, code).error(), ProjError::IllegalParameterValue);
    EXPECT_EQ(f.db.get_conversion(auth, code).error(), ProjError::IllegalParameterValue);
    EXPECT_EQ(f.db.get_geodetic_datum_ensemble(auth, code).error(), ProjError::IllegalParameterValue);
  }
  EXPECT_TRUE(f.received().empty());
}

const std::string kVerticalCrs =
    by_code("SELECT name, coordinate_system_auth_name, coordinate_system_code, datum_auth_name, datum_code FROM "
            "vertical_crs",
            "EPSG", "5703");
const std::string kVerticalDatumName = by_code("SELECT name FROM vertical_datum", "EPSG", "5103");
// Written with bound() directly because the WHERE clause names other columns and the text ends in
// ORDER BY. The integer 6499 is how the code read from the CRS row is expected to be bound again.
const std::string kVerticalAxis =
    bound("SELECT uom_auth_name, uom_code, orientation FROM axis WHERE coordinate_system_auth_name=$1 AND "
          "coordinate_system_code=$2 ORDER BY coordinate_system_order ASC",
          {T("EPSG"), I(6499)});

// One lookup sends three statements: the CRS row, the datum name, then the axes. The datum name is
// optional and its failures are swallowed; the other two are required, as the next test shows.
TEST(RowLookups, VerticalCrsRowReadsDatumNameAndFirstAxis) {
  FakeDb f;
  f.answer_row(kVerticalCrs, {T("NAVD88 height"), T("EPSG"), I(6499), T("EPSG"), I(5103)});
  f.answer_row(kVerticalDatumName, {T("North American Vertical Datum 1988")});
  // The second axis differs in unit and has no orientation, so reading the wrong row would change
  // both fields.
  f.answer(kVerticalAxis, {testing::row({T("EPSG"), I(9001), T("up")}), testing::row({T("EPSG"), I(9002), N()})});
  EXPECT_EQ(*f.db.vertical_crs_row("EPSG", "5703"),
            (VerticalCrsRow{"NAVD88 height", "5103", "North American Vertical Datum 1988", "EPSG", "9001", "up"}));
  // Pins the order as well as the texts, since received() records statements as they are answered.
  EXPECT_EQ(f.received(), (std::vector<std::string>{kVerticalCrs, kVerticalDatumName, kVerticalAxis}));

  // A datum name that cannot be read is left empty; an absent orientation too.
  f.fail(kVerticalDatumName);
  f.answer_row(kVerticalAxis, {T("EPSG"), I(9001), N()});
  EXPECT_EQ(*f.db.vertical_crs_row("EPSG", "5703"), (VerticalCrsRow{"NAVD88 height", "5103", "", "EPSG", "9001", ""}));
  f.answer(kVerticalDatumName, {});
  EXPECT_EQ(f.db.vertical_crs_row("EPSG", "5703")->datum_name, "");
  f.answer_row(kVerticalDatumName, {N()});
  EXPECT_EQ(f.db.vertical_crs_row("EPSG", "5703")->datum_name, "");

  // A datum authority that may not be written into SQL: no datum statement.
  f.answer_row(kVerticalCrs, {T("NAVD88 height"), T("EPSG"), I(6499), T("E PSG"), I(5103)});
  // Clears the earlier runs so the comparison below sees this call alone: two statements instead
  // of three.
  f.forget();
  EXPECT_EQ(f.db.vertical_crs_row("EPSG", "5703")->datum_name, "");
  EXPECT_EQ(f.received(), (std::vector<std::string>{kVerticalCrs, kVerticalAxis}));
}

// Each step rescripts one statement and leaves the rest in place, so the order of the steps
// matters: the axis statement keeps failing once it has been set to fail.
TEST(RowLookups, VerticalCrsRowFailures) {
  FakeDb f;
  f.answer_row(kVerticalDatumName, {T("NAVD88")});
  f.answer(kVerticalAxis, {});
  f.answer_row(kVerticalCrs, {T("NAVD88 height"), T("EPSG"), I(6499), T("EPSG"), I(5103)});
  // Without an axis there is no unit to report, so an empty answer is an error here, unlike an
  // empty answer for the datum name.
  EXPECT_EQ(f.db.vertical_crs_row("EPSG", "5703").error(), ProjError::FileNotFoundOrInvalid);  // no axis
  f.fail(kVerticalAxis);
  EXPECT_EQ(f.db.vertical_crs_row("EPSG", "5703").error(), ProjError::Other);
  // The bad code comes from the registry row and not from the caller, and is reported as Other
  // instead of IllegalParameterValue.
  f.answer_row(kVerticalCrs, {T("NAVD88 height"), T("EPSG"), T("64 99"), T("EPSG"), I(5103)});
  EXPECT_EQ(f.db.vertical_crs_row("EPSG", "5703").error(), ProjError::Other);  // unsafe coordinate system
  // A missing datum code fails the lookup, although a missing datum name does not.
  f.answer_row(kVerticalCrs, {T("NAVD88 height"), T("EPSG"), I(6499), T("EPSG"), N()});
  EXPECT_EQ(f.db.vertical_crs_row("EPSG", "5703").error(), ProjError::Other);  // no datum code
  f.answer(kVerticalCrs, {});
  EXPECT_EQ(f.db.vertical_crs_row("EPSG", "5703").error(), ProjError::FileNotFoundOrInvalid);
}

// The compound code and both component codes are text with letters, and must pass through
// unchanged.
TEST(RowLookups, CompoundComponentsCompareTextCodesAsText) {
  FakeDb f;
  const std::string sql =
      by_code("SELECT name, horiz_crs_auth_name, horiz_crs_code, vertical_crs_auth_name, vertical_crs_code FROM "
              "compound_crs",
              "IGNF", "RGF93LAMB93_IGN69");
  f.answer_row(sql, {T("RGF93 Lambert 93 + IGN69"), T("IGNF"), T("LAMB93"), T("IGNF"), T("IGN69")});
  EXPECT_EQ(*f.db.compound_crs_components("IGNF", "RGF93LAMB93_IGN69"),
            (CompoundComponents{"RGF93 Lambert 93 + IGN69", "IGNF", "LAMB93", "IGNF", "IGN69"}));
  // Integers and text are accepted as codes, but a real number is not: 1.0 fails the row and is
  // not turned into "1".
  f.answer_row(sql, {T("x"), T("IGNF"), T("LAMB93"), T("IGNF"), F(1.0)});
  EXPECT_EQ(f.db.compound_crs_components("IGNF", "RGF93LAMB93_IGN69").error(), ProjError::Other);
}

// The join brings each member's name along, so members need no statement of their own. ORDER BY
// m.sequence fixes their order in the record.
const std::string kGeodeticMembers =
    bound("SELECT m.member_auth_name, m.member_code, g.name FROM geodetic_datum_ensemble_member m JOIN geodetic_datum g "
          "ON g.auth_name = m.member_auth_name AND g.code = m.member_code WHERE m.ensemble_auth_name=$1 AND "
          "m.ensemble_code=$2 ORDER BY m.sequence",
          {T("EPSG"), I(6326)});
const std::string kGeodeticEnsemble =
    by_code("SELECT name, ensemble_accuracy, ellipsoid_code FROM geodetic_datum", "EPSG", "6326");

// Follows the chain from datum row to member list to ellipsoid, whose code 7030 is taken from the
// datum row.
TEST(RowLookups, GeodeticDatumEnsembleWithMembersAndEllipsoid) {
  FakeDb f;
  f.answer_row(kGeodeticEnsemble, {T("World Geodetic System 1984 ensemble"), F(2.0), I(7030)});
  f.answer(kGeodeticMembers, {testing::row({T("EPSG"), I(1166), T("World Geodetic System 1984 (Transit)")}),
                              testing::row({T("EPSG"), I(1152), T("World Geodetic System 1984 (G730)")})});
  f.answer_row(kEllipsoid7030, {T("WGS 84"), F(6378137.0), F(298.257223563), N()});
  const auto e = f.db.get_geodetic_datum_ensemble("EPSG", "6326");
  // Two layers are tested: the outer result says whether the lookup worked, the inner optional
  // whether the datum is an ensemble.
  ASSERT_TRUE(e && *e);
  EXPECT_EQ(**e, (DatumEnsembleRecord{"World Geodetic System 1984 ensemble",
                                      2.0,
                                      {{"EPSG", "1166", "World Geodetic System 1984 (Transit)"},
                                       {"EPSG", "1152", "World Geodetic System 1984 (G730)"}},
                                      "EPSG",
                                      "6326",
                                      EllipsoidRecord{"WGS 84", 6378137.0, 298.257223563, std::nullopt}}));
  // Members are read before the ellipsoid, which decides whose error is returned when both fail.
  EXPECT_EQ(f.received(), (std::vector<std::string>{kGeodeticEnsemble, kGeodeticMembers, kEllipsoid7030}));

  // Errors of the member and ellipsoid lookups are the ensemble's.
  f.answer(kEllipsoid7030, {});
  EXPECT_EQ(f.db.get_geodetic_datum_ensemble("EPSG", "6326").error(), ProjError::FileNotFoundOrInvalid);
  // The ellipsoid statement still answers with no rows, which alone would give
  // FileNotFoundOrInvalid. Getting Other shows that the member error ends the lookup first.
  f.answer(kGeodeticMembers, {testing::row({T("EPSG"), I(1166), N()})});
  EXPECT_EQ(f.db.get_geodetic_datum_ensemble("EPSG", "6326").error(), ProjError::Other);
  f.fail(kGeodeticMembers);
  EXPECT_EQ(f.db.get_geodetic_datum_ensemble("EPSG", "6326").error(), ProjError::Other);

  // A datum without ensemble accuracy is no ensemble: nothing more is read.
  f.answer_row(kGeodeticEnsemble, {T("World Geodetic System 1984"), N(), I(7030)});
  f.forget();
  // A plain datum is a success holding an empty optional, not an error, so callers can tell it
  // from a failed lookup.
  const auto plain = f.db.get_geodetic_datum_ensemble("EPSG", "6326");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);
  EXPECT_EQ(f.received().size(), 1u);
}

// The vertical query selects no ellipsoid code, so the record's ellipsoid stays empty.
TEST(RowLookups, VerticalDatumEnsembleHasNoEllipsoid) {
  FakeDb f;
  const std::string sql = by_code("SELECT name, ensemble_accuracy FROM vertical_datum", "EPSG", "1288");
  const std::string members =
      bound("SELECT m.member_auth_name, m.member_code, g.name FROM vertical_datum_ensemble_member m JOIN vertical_datum "
            "g ON g.auth_name = m.member_auth_name AND g.code = m.member_code WHERE m.ensemble_auth_name=$1 AND "
            "m.ensemble_code=$2 ORDER BY m.sequence",
            {T("EPSG"), I(1288)});
  f.answer_row(sql, {T("British Isles height ensemble"), F(0.4)});
  // An ensemble without member rows is still valid and gives an empty list.
  f.answer(members, {});
  const auto e = f.db.get_vertical_datum_ensemble("EPSG", "1288");
  ASSERT_TRUE(e && *e);
  EXPECT_EQ(**e, (DatumEnsembleRecord{"British Isles height ensemble", 0.4, {}, "EPSG", "1288", std::nullopt}));

  f.answer_row(sql, {T("Ordnance Datum Newlyn"), N()});
  const auto plain = f.db.get_vertical_datum_ensemble("EPSG", "1288");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);
  // No datum row at all is an error, while the null accuracy above was a success without an
  // ensemble.
  f.answer(sql, {});
  EXPECT_EQ(f.db.get_vertical_datum_ensemble("EPSG", "1288").error(), ProjError::FileNotFoundOrInvalid);
}

// Selects 31 columns: name and method take 3, then seven slots of 4 (authority, code, value,
// unit).
const std::string kConversion16031 = by_code(
    "SELECT name, method_auth_name, method_code, param1_auth_name, param1_code, param1_value, param1_uom_code, "
    "param2_auth_name, param2_code, param2_value, param2_uom_code, param3_auth_name, param3_code, param3_value, "
    "param3_uom_code, param4_auth_name, param4_code, param4_value, param4_uom_code, param5_auth_name, param5_code, "
    "param5_value, param5_uom_code, param6_auth_name, param6_code, param6_value, param6_uom_code, param7_auth_name, "
    "param7_code, param7_value, param7_uom_code FROM conversion_table",
    "EPSG", "16031");
const std::string kMethod9807 = by_code("SELECT name FROM conversion_method", "EPSG", "9807");

std::string param_sql(std::string_view code) { return by_code("SELECT name FROM conversion_param", "EPSG", code); }

// Builds a row in the column order of kConversion16031. Slots 1 to 5 name a parameter and 6 and 7
// are wholly null; tests change single cells by index, so the layout must stay fixed.
std::vector<calvet_core::Value> utm_row() {
  std::vector<calvet_core::Value> v = {T("UTM zone 31N"), T("EPSG"), I(9807)};
  const auto slot = [&](calvet_core::Value auth, calvet_core::Value code, calvet_core::Value value,
                        calvet_core::Value unit) {
    v.insert(v.end(), {std::move(auth), std::move(code), std::move(value), std::move(unit)});
  };
  slot(T("EPSG"), I(8801), F(0.0), I(9102));
  // The integer 3 must be read as 3.0, like the other parameter values.
  slot(T("EPSG"), I(8802), I(3), I(9102));
  slot(T("EPSG"), I(8805), F(0.9996), I(9201));
  slot(T("EPSG"), I(8806), F(500000.0), I(9001));
  // A named parameter without value or unit is kept, with 0.0 and an empty unit code, unlike the
  // unnamed slots after it.
  slot(T("EPSG"), I(8807), N(), N());
  slot(N(), N(), N(), N());
  slot(N(), N(), N(), N());
  return v;
}

TEST(RowLookups, ConversionNamesMethodAndFilledSlots) {
  FakeDb f;
  f.answer_row(kConversion16031, utm_row());
  f.answer_row(kMethod9807, {T("Transverse Mercator")});
  f.answer_row(param_sql("8801"), {T("Latitude of natural origin")});
  f.answer_row(param_sql("8802"), {T("Longitude of natural origin")});
  f.answer_row(param_sql("8805"), {T("Scale factor at natural origin")});
  f.answer_row(param_sql("8806"), {T("False easting")});
  f.answer_row(param_sql("8807"), {T("False northing")});
  const auto c = f.db.get_conversion("EPSG", "16031");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (ConversionRecord{"UTM zone 31N",
                                  "Transverse Mercator",
                                  {{"Latitude of natural origin", 0.0, "9102"},
                                   {"Longitude of natural origin", 3.0, "9102"},
                                   {"Scale factor at natural origin", 0.9996, "9201"},
                                   {"False easting", 500000.0, "9001"},
                                   {"False northing", 0.0, ""}}}));
  // One conversion, one method and five parameter statements make 7.
  EXPECT_EQ(f.received().size(), 7u);  // slots 6 and 7 are empty: no statement

  // A slot whose parameter is unnamed or unsafe is skipped.
  f.answer(param_sql("8805"), {});
  f.answer_row(param_sql("8806"), {N()});
  std::vector<calvet_core::Value> v = utm_row();
  // The code of slot k is at index 3 + 4 * (k - 1) + 1 = 4 * k, so index 20 is the code of slot 5.
  v[4 * 5] = T("88 07");
  f.answer_row(kConversion16031, v);
  const auto skipped = f.db.get_conversion("EPSG", "16031");
  ASSERT_TRUE(skipped);
  // Of five named slots, 8805 has no row, 8806 a null name and slot 5 an unsafe code, which leaves
  // 8801 and 8802.
  ASSERT_EQ(skipped->params.size(), 2u);
  EXPECT_EQ(skipped->params[1].name, "Longitude of natural origin");

  // A failed parameter statement fails the lookup.
  f.fail(param_sql("8802"));
  EXPECT_EQ(f.db.get_conversion("EPSG", "16031").error(), ProjError::Other);
}

// The method name is required, so the gaps that merely skip a parameter are errors here.
TEST(RowLookups, ConversionMethodFailures) {
  FakeDb f;
  f.answer_row(kConversion16031, utm_row());
  f.answer(kMethod9807, {});
  EXPECT_EQ(f.db.get_conversion("EPSG", "16031").error(), ProjError::FileNotFoundOrInvalid);
  f.answer_row(kMethod9807, {N()});
  EXPECT_EQ(f.db.get_conversion("EPSG", "16031").error(), ProjError::Other);
  f.fail(kMethod9807);
  EXPECT_EQ(f.db.get_conversion("EPSG", "16031").error(), ProjError::Other);
  std::vector<calvet_core::Value> v = utm_row();
  // Index 2 is the method code. The hyphen makes it unsafe, and here the refusal surfaces as
  // IllegalParameterValue, while a null code gives Other.
  v[2] = T("98-07");
  f.answer_row(kConversion16031, v);
  EXPECT_EQ(f.db.get_conversion("EPSG", "16031").error(), ProjError::IllegalParameterValue);
  v[2] = N();
  f.answer_row(kConversion16031, v);
  EXPECT_EQ(f.db.get_conversion("EPSG", "16031").error(), ProjError::Other);
}

TEST(RowLookups, AngularArcsecConvertsThroughTheUnit) {
  FakeDb f;
  f.answer_row(unit_sql("9102"), {T("degree"), T("angle"), F(0.017453292519943295)});
  f.answer_row(unit_sql("9105"), {T("grad"), T("angle"), F(0.015707963267948967)});
  // 30.153 in unit 9110 reads as 30 degrees, 15 minutes, 30 seconds: the two digits after the
  // point are minutes, the rest seconds. That is 108000 + 900 + 30 = 108930 arc-seconds.
  const double dms = (30.0 + 15.0 / 60.0 + 30.0 / 3600.0) * 3600.0;
  EXPECT_NEAR(f.db.angular_arcsec("9110", 30.153), dms, 1e-6);
  // The sign applies to the whole angle; minutes and seconds must not be added to a negative
  // degree count.
  EXPECT_NEAR(f.db.angular_arcsec("9110", -30.153), -dms, 1e-6);
  // Negative zero must come back as positive zero, which a plain equality check could not tell
  // apart.
  EXPECT_EQ(std::signbit(f.db.angular_arcsec("9110", -0.0)), false);
  EXPECT_EQ(f.db.angular_arcsec("9102", 1.0), 3600.0);
  // A grad is 0.9 degree, so 0.9 * 3600 = 3240. The comparison is exact, so a change in the order
  // of the floating-point operations can break it.
  EXPECT_EQ(f.db.angular_arcsec("9105", 1.0), 3240.0);
  EXPECT_EQ(f.db.angular_arcsec(std::nullopt, 12.5), 12.5);
  EXPECT_EQ(f.db.angular_arcsec("9104", 12.5), 12.5);
  f.forget();
  // 9110 and 9104 are taken as they stand, without a lookup; other spellings
  // are looked up and, unknown, leave the value as it is.
  EXPECT_TRUE(f.received().empty());
  EXPECT_EQ(f.db.angular_arcsec("09104", 12.5), 12.5);
  // The leading zero keeps the code from matching 9104, so exactly one unit statement is sent; it
  // is not scripted and fails.
  EXPECT_EQ(f.received(), std::vector<std::string>{unit_sql("09104")});
}

// The result is a plain double with no room for an error, so a missing unit, a refused code, a
// failed lookup and a zero factor all return the input unchanged.
TEST(RowLookups, LinearMetresConvertsThroughTheUnit) {
  FakeDb f;
  f.answer_row(unit_sql("9002"), {T("foot"), T("length"), F(0.3048)});
  f.answer_row(unit_sql("9999"), {T("nothing"), T("length"), F(0.0)});
  EXPECT_EQ(f.db.linear_metres("9002", 10.0), 10.0 * 0.3048);
  // Multiplying by the stored factor would turn 10.0 into 0.0; a zero factor counts as none.
  EXPECT_EQ(f.db.linear_metres("9999", 10.0), 10.0);  // no usable factor
  EXPECT_EQ(f.db.linear_metres("1234", 10.0), 10.0);  // lookup fails
  EXPECT_EQ(f.db.linear_metres("12 34", 10.0), 10.0);
  EXPECT_EQ(f.db.linear_metres(std::nullopt, 10.0), 10.0);
}

}  // namespace
}  // namespace tervane_db
