// PROJ strings of registry CRSs: datum tokens, unit tokens and projected
// CRS strings, each checked against the CRS reader and the engine.

#include "tervane_db/factory.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_registry_rows.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_db {
namespace {

using testing::FakeRegistryRows;

// Checks how registry rows become PROJ text, working on in-memory rows so that each case states
// its own input. A case runs in the order the production calls need: the datum code gives the
// geodetic tokens, those go with a conversion record and a unit into the projected string, and the
// finished text is compared character by character. The known-point cases then hand the same text
// to the CRS reader and to the engine, so a string that is well spelled but projects wrongly still
// fails. The small builders below pair each raw number with the unit code that says how to read
// it. The engine takes angles in radians, hence this factor on the degrees of the cases.
constexpr double kDeg = 0.017453292519943295;

ConversionParam deg(std::string name, double v) { return {std::move(name), v, "9102"}; }
// The value is packed sexagesimal, not decimal: two digits of minutes follow the point, then the
// seconds. So 27.5 is 27 degrees 50 minutes and comes out as 27.8333, and 30.1717303 is 30 degrees
// 17 minutes 17.303 seconds, or 30.288139722. Passing a decimal degree here gives a wrong angle
// without any error.
ConversionParam dms(std::string name, double v) { return {std::move(name), v, "9110"}; }
ConversionParam metre(std::string name, double v) { return {std::move(name), v, "9001"}; }
ConversionParam unity(std::string name, double v) { return {std::move(name), v, "9201"}; }

// A record that meets the fixed UTM conditions: latitude of origin 0, scale 0.9996 and false
// easting 500000. The two arguments decide the rest, the meridian giving the zone and the false
// northing the hemisphere, 0 for north and 10000000 for south. Other values of either make the
// expected string fall back to the tmerc form.
ConversionRecord transverse_mercator(double lon0, double false_northing) {
  return {"UTM",
          "Transverse Mercator",
          {deg("Latitude of natural origin", 0), deg("Longitude of natural origin", lon0),
           unity("Scale factor at natural origin", 0.9996), metre("False easting", 500000),
           metre("False northing", false_northing)}};
}

// Builds the string against the sample rows. On failure it records a test failure and returns an
// empty text, so a caller's comparison with a real string fails as well and the test runs on.
std::string build(const ConversionRecord& conversion, std::string_view datum_tokens = "+datum=WGS84",
                  const ProjectedUnit& unit = ProjectedUnit::metre()) {
  const FakeRegistryRows rows = FakeRegistryRows::epsg_sample();
  auto text = projected_proj_string(rows, conversion, datum_tokens, unit);
  // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
  // that returns a string. The streamed part runs only when the check fails, so the error is not
  // read from a successful result.
  EXPECT_TRUE(text.has_value()) << conversion.method_name << ": " << text.error();
  return text ? *text : std::string();
}

// ---- Datum tokens -----------------------------------------------------------

TEST(GeodeticProjTokens, FixedDatumsNeedNoLookup) {
  // Different datums may share one answer: four of these codes give the bare GRS80 ellipsoid, and
  // 6019 gives it too.
  const std::pair<const char*, const char*> cases[] = {
      {"6326", "+datum=WGS84"}, {"6269", "+datum=NAD83"}, {"6258", "+ellps=GRS80"},
      {"6283", "+ellps=GRS80"}, {"6612", "+ellps=GRS80"}, {"6019", "+ellps=GRS80"},
  };
  FakeRegistryRows rows;  // empty: any lookup would fail
  for (const auto& [code, tokens] : cases) {
    auto got = geodetic_proj_tokens(rows, code);
    // ASSERT rather than EXPECT: the next line dereferences the result, which must hold a value by
    // then.
    ASSERT_TRUE(got.has_value()) << code;
    EXPECT_EQ(*got, tokens);
  }
  // The right tokens alone would not show where they came from; the zero count shows that the rows
  // were not asked.
  EXPECT_EQ(rows.lookups, 0);
}

// The path is datum code to datum row, then the ellipsoid code in that row to a PROJ name or to an
// ellipsoid row. The six cases cover both named ellipsoids and each way an ellipsoid row can give
// its shape.
TEST(GeodeticProjTokens, FromDatumAndEllipsoidRows) {
  FakeRegistryRows rows;
  // Neither 7001 nor 7008 gets an ellipsoid row in this test, so airy and clrk66 must come from
  // the ellipsoid code itself. Needing a row for them would turn these two cases into lookup
  // errors.
  rows.datums["6277"] = {"OSGB36", "7001", "8901"};
  rows.datums["6267"] = {"NAD27", "7008", "8901"};
  rows.datums["1"] = {"rf", "7004", "8901"};
  rows.datums["2"] = {"b", "17", "8901"};
  rows.datums["3"] = {"sphere", "18", "8901"};
  rows.datums["4"] = {"both", "19", "8901"};
  // An ellipsoid row holds the semi-major axis, then an optional inverse flattening, then an
  // optional semi-minor axis. This one has the flattening alone and is written as +a and +rf.
  rows.ellipsoids["7004"] = {"Bessel 1841", 6377397.155, 299.1528128, std::nullopt};
  rows.ellipsoids["17"] = {"by axes", 6378206.4, std::nullopt, 6356583.8};
  // With neither flattening nor semi-minor axis the shape is a sphere, written by repeating the
  // axis: +a=6371000 +b=6371000.
  rows.ellipsoids["18"] = {"sphere", 6371000, std::nullopt, std::nullopt};
  // With both given, the inverse flattening is written and the semi-minor axis dropped, so the
  // text does not define the shape twice.
  rows.ellipsoids["19"] = {"rf wins", 6378137, 298.257223563, 6356752.314245};
  const std::pair<const char*, const char*> cases[] = {
      {"6277", "+ellps=airy"},
      {"6267", "+ellps=clrk66"},
      {"1", "+a=6377397.155 +rf=299.1528128"},
      {"2", "+a=6378206.4 +b=6356583.8"},
      {"3", "+a=6371000 +b=6371000"},
      {"4", "+a=6378137 +rf=298.257223563"},
  };
  for (const auto& [code, tokens] : cases) {
    auto got = geodetic_proj_tokens(rows, code);
    ASSERT_TRUE(got.has_value()) << code;
    EXPECT_EQ(*got, tokens);
    // Each form reads back as a geographic CRS.
    auto crs = tervane_crs::Crs::from_proj_string("+proj=longlat " + *got + " +no_defs +type=crs");
    ASSERT_TRUE(crs.has_value()) << *got << ": " << crs.error();
    EXPECT_EQ(crs->kind(), tervane_crs::CrsKind::Geographic);
  }
}

// Failures at either step of the lookup come back to the caller as they are: datum 1234 has no
// row, and datum 5 has one that points to the absent ellipsoid 99. No partial or default tokens
// take their place.
TEST(GeodeticProjTokens, LookupErrorsAreReturned) {
  FakeRegistryRows rows;
  rows.datums["5"] = {"no ellipsoid row", "99", "8901"};
  auto no_datum = geodetic_proj_tokens(rows, "1234");
  ASSERT_FALSE(no_datum.has_value());
  EXPECT_EQ(no_datum.error(), ProjError::FileNotFoundOrInvalid);
  auto no_ellipsoid = geodetic_proj_tokens(rows, "5");
  ASSERT_FALSE(no_ellipsoid.has_value());
  EXPECT_EQ(no_ellipsoid.error(), ProjError::FileNotFoundOrInvalid);
  // An empty code is refused as an illegal value, an error distinct from that of a well-formed
  // code which finds no row.
  auto unsafe = geodetic_proj_tokens(rows, "");
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error(), ProjError::IllegalParameterValue);
}

// ---- Unit tokens ------------------------------------------------------------

TEST(LinearUnitToken, ByCodeThenByFactor) {
  // NaN compares equal to nothing and lies within no tolerance. The 9003 case can therefore pass
  // only through its code, and with an unknown code the factor ends up in +to_meter.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tolerance cases bracket a limit between 5e-11 and 2e-10. The US mile is off by about 8e-8
  // in absolute terms but only 5e-11 relatively, and matches; 1852.000001 is off by 5.4e-10
  // relatively and does not. Below 1 the plain difference counts: 0.001 + 5e-11 is still mm
  // although its relative error is 5e-8. Each token begins with a space, so it can follow the
  // datum tokens directly.
  const struct {
    double factor;
    const char* code;
    const char* token;
  } cases[] = {
      // Known codes win whatever the factor.
      {1.0, "9001", " +units=m"},
      {123.0, "9002", " +units=ft"},
      {nan, "9003", " +units=us-ft"},
      {1.0, "9098", " +units=link"},
      {0.001, "1025", " +units=mm"},
      // Unknown codes go by factor.
      {0.30480060960121924, "US_FT", " +units=us-ft"},
      {0.3048, "", " +units=ft"},
      {1852.0, "x", " +units=kmi"},
      {0.201168, "x", " +units=link"},
      {0.9144, "x", " +units=yd"},
      // The tolerance is relative above 1 and absolute below.
      {1609.347218694437 * (1 + 5e-11), "x", " +units=us-mi"},
      {1852.0 + 1e-6, "x", " +to_meter=1852.000001"},
      {0.001 + 5e-11, "x", " +units=mm"},
      {0.001 + 2e-10, "x", " +to_meter=0.0010000002"},
      {0.3047, "9999", " +to_meter=0.3047"},
      {0.0, "x", " +to_meter=0"},
      {nan, "x", " +to_meter=NaN"},
      // Codes are whole texts.
      {0.3047, "9001 ", " +to_meter=0.3047"},
  };
  // Several cases share the code "x", so the message prints the factor too to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(linear_unit_token(c.factor, c.code), c.token) << c.code << " " << c.factor;
}

TEST(LinearUnitToken, MetreUnit) {
  const ProjectedUnit m = ProjectedUnit::metre();
  EXPECT_EQ(m.token, " +units=m");
  EXPECT_EQ(m.name, "metre");
  EXPECT_EQ(m.factor, 1.0);
}

// ---- Projected CRS strings -----------------------------------------------------

// Each string reads as a projected CRS and, compiled by the engine, projects
// a point to its published grid coordinates.
TEST(ProjectedProjString, KnownProjectionsProjectKnownPoints) {
  // These rows serve both steps: the datum codes, such as 6242 and 6156, and the unit codes of the
  // conversion parameters.
  const FakeRegistryRows rows = FakeRegistryRows::epsg_sample();
  // The CRS unit affects the +units token and the engine's output, not the offsets in the text. In
  // the Texas case the false easting of 2000000 US survey feet is written in metres, 2000000 *
  // 0.3048006096 = 609601.2192, while the expected x of 2963503.91 is in feet.
  const ProjectedUnit us_ft{linear_unit_token(0.30480060960121924, "9003"), "US survey foot", 0.30480060960121924};
  // Some numbers can be checked against each other. Both UTM cases lie on the central meridian, so
  // x is the bare false easting, and the southern y is 10000000 - 4982950.400 = 5017049.600. For
  // an orientated method x and y follow the axis token: with +axis=swu the Krovak case lists the
  // southing first.
  const struct Case {
    const char* what;
    ConversionRecord conversion;
    std::string datum_code;
    ProjectedUnit unit;
    std::string expected;
    double lon, lat;  // degrees
    double x, y;      // in the CRS's unit and axis order
    double tolerance;
  } cases[] = {
      {"UTM zone 31N", transverse_mercator(3, 0), "6326", ProjectedUnit::metre(),
       "+proj=utm +zone=31 +datum=WGS84 +units=m +no_defs +type=crs", 3, 45, 500000, 4982950.400, 1e-3},
      {"UTM zone 31S", transverse_mercator(3, 10000000), "6326", ProjectedUnit::metre(),
       "+proj=utm +zone=31 +south +datum=WGS84 +units=m +no_defs +type=crs", 3, -45, 500000, 5017049.600, 1e-3},
      {"British National Grid",
       {"British National Grid",
        "Transverse Mercator",
        {deg("Latitude of natural origin", 49), deg("Longitude of natural origin", -2),
         unity("Scale factor at natural origin", 0.9996012717), metre("False easting", 400000),
         metre("False northing", -100000)}},
       "6277",
       ProjectedUnit::metre(),
       "+proj=tmerc +lat_0=49 +lon_0=-2 +k_0=0.9996012717 +x_0=400000 +y_0=-100000 "
       "+ellps=airy +units=m +no_defs +type=crs",
       0.5, 50.5, 577274.99, 69740.50, 0.01},
      {"Texas South Central, US survey feet",
       {"Texas CS27 South Central zone",
        "Lambert Conic Conformal (2SP)",
        {dms("Latitude of false origin", 27.5), dms("Longitude of false origin", -99.0),
         dms("Latitude of 1st standard parallel", 28.23), dms("Latitude of 2nd standard parallel", 30.17),
         {"Easting at false origin", 2000000, "9003"}, {"Northing at false origin", 0, "9003"}}},
       "6267",
       us_ft,
       "+proj=lcc +lat_0=27.833333333333332 +lon_0=-99 +lat_1=28.383333333333333 +lat_2=30.283333333333335 "
       "+x_0=609601.2192024384 +y_0=0 +ellps=clrk66 +units=us-ft +no_defs +type=crs",
       -96, 28.5, 2963503.91, 254759.80, 0.01},
      // A one-parallel Lambert conic: its natural origin's latitude is the
      // standard parallel (published example: JAD69 / Jamaica National Grid).
      {"Jamaica National Grid, one standard parallel",
       {"Jamaica National Grid",
        "Lambert Conic Conformal (1SP)",
        {deg("Latitude of natural origin", 18), deg("Longitude of natural origin", -77),
         unity("Scale factor at natural origin", 1), metre("False easting", 250000),
         metre("False northing", 150000)}},
       "6242",
       ProjectedUnit::metre(),
       "+proj=lcc +lat_0=18 +lon_0=-77 +lat_1=18 +k_0=1 "
       "+x_0=250000 +y_0=150000 +ellps=clrk66 +units=m +no_defs +type=crs",
       -(76 + 56.0 / 60 + 37.26 / 3600), 17 + 55.0 / 60 + 55.80 / 3600, 255966.58, 142493.51, 0.01},
      // The same cone oriented westwards, a false westing of 250000: the
      // published easting's offset from the false easting, reversed.
      {"Jamaica parameters, west orientated",
       {"Jamaica National Grid",
        "Lambert Conic Conformal (West Orientated)",
        {deg("Latitude of natural origin", 18), deg("Longitude of natural origin", -77),
         unity("Scale factor at natural origin", 1), metre("False easting", 250000),
         metre("False northing", 150000)}},
       "6242",
       ProjectedUnit::metre(),
       "+proj=lcc +axis=wnu +lat_0=18 +lon_0=-77 +lat_1=18 +k_0=1 "
       "+x_0=-250000 +y_0=150000 +ellps=clrk66 +units=m +no_defs +type=crs",
       -(76 + 56.0 / 60 + 37.26 / 3600), 17 + 55.0 / 60 + 55.80 / 3600, 250000 - 5966.58, 142493.51, 0.01},
      // Published example: Hartebeesthoek94 / Lo29, westing and southing
      // (its longitude, to the 0.001 second, is 0.03 m wide).
      {"Lo29, south orientated",
       {"Lo29",
        "Transverse Mercator (South Orientated)",
        {deg("Latitude of natural origin", 0), deg("Longitude of natural origin", 29),
         unity("Scale factor at natural origin", 1), metre("False easting", 0), metre("False northing", 0)}},
       "6326",
       ProjectedUnit::metre(),
       "+proj=tmerc +axis=wsu +lat_0=0 +lon_0=29 +k_0=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
       "+no_defs +type=crs",
       28 + 16.0 / 60 + 57.479 / 3600, -(25 + 43.0 / 60 + 55.302 / 3600), 71984.49, 2847342.74, 0.02},
      {"Antarctic polar stereographic",
       {"Antarctic Polar Stereographic",
        "Polar Stereographic (variant B)",
        {deg("Latitude of standard parallel", -71), deg("Longitude of origin", 70), metre("False easting", 6000000),
         metre("False northing", 6000000)}},
       "6326",
       ProjectedUnit::metre(),
       "+proj=stere +lat_0=-90 +lon_0=70 +lat_ts=-71 +x_0=6000000 +y_0=6000000 "
       "+datum=WGS84 +units=m +no_defs +type=crs",
       120, -75, 7255380.79, 7053389.56, 0.01},
      {"Krovak, southing and westing",
       {"S-JTSK Krovak",
        "Krovak",
        {dms("Latitude of projection centre", 49.3), dms("Longitude of origin", 24.5),
         dms("Co-latitude of cone axis", 30.1717303), dms("Latitude of pseudo standard parallel", 78.3),
         unity("Scale factor on pseudo standard parallel", 0.9999), metre("False easting", 0),
         metre("False northing", 0)}},
       "6156",
       ProjectedUnit::metre(),
       "+proj=krovak +axis=swu +lat_0=49.5 +lon_0=24.833333333333332 +lat_ts=78.5 +alpha=30.288139722222223 "
       "+k=0.9999 +x_0=0 +y_0=0 +a=6377397.155 +rf=299.1528128 +units=m +no_defs +type=crs",
       16.0 + 50.0 / 60 + 59.179 / 3600, 50.0 + 12.0 / 60 + 32.442 / 3600, 1050538.63, 568990.99, 0.02},
      {"Pseudo Mercator",
       {"Popular Visualisation Pseudo-Mercator",
        "Popular Visualisation Pseudo Mercator",
        {deg("Latitude of natural origin", 0), deg("Longitude of natural origin", 0), metre("False easting", 0),
         metre("False northing", 0)}},
       "6326",
       ProjectedUnit::metre(),
       "+proj=webmerc +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs +type=crs",
       10, 50, 1113194.9079, 6446275.8410, 1e-3},
  };
  for (const Case& c : cases) {
    // The assertions below do not print the case's name; the trace adds it to every failure inside
    // this pass. A failed ASSERT ends the whole test, so later cases then do not run.
    SCOPED_TRACE(c.what);
    // Tokens come first, since the projected string takes finished datum text and not a datum
    // code.
    auto tokens = geodetic_proj_tokens(rows, c.datum_code);
    ASSERT_TRUE(tokens.has_value()) << tokens.error();
    auto text = projected_proj_string(rows, c.conversion, *tokens, c.unit);
    ASSERT_TRUE(text.has_value()) << text.error();
    // An exact comparison: the order of the tokens and the digits of each number are part of the
    // contract, not just the meaning of the string.
    EXPECT_EQ(*text, c.expected);

    auto crs = tervane_crs::Crs::from_proj_string(*text);
    ASSERT_TRUE(crs.has_value()) << crs.error();
    EXPECT_EQ(crs->kind(), tervane_crs::CrsKind::Projected);

    auto pj = tervane_engine::create::create(*text);
    ASSERT_TRUE(pj.has_value()) << pj.error();
    // Direction 1 is forward. The input is longitude first, then latitude, both in radians; the
    // result is in the CRS's own unit and axis order, which the next two checks rely on.
    auto xy = tervane_engine::create::trans(*pj, 1, {c.lon * kDeg, c.lat * kDeg, 0, 0});
    ASSERT_TRUE(xy.has_value()) << xy.error();
    EXPECT_NEAR((*xy)[0], c.x, c.tolerance);
    EXPECT_NEAR((*xy)[1], c.y, c.tolerance);
  }
}

// The short +proj=utm form stands for fixed parameters, so it may replace tmerc only where nothing
// is lost. It needs the metre unit, scale 0.9996, false easting 500000, a false northing of 0 or
// 10000000, latitude of origin 0 and a meridian of exactly 6 * zone - 183 for zones 1 to 60. A
// missing false northing or latitude of origin counts as 0; a missing scale or false easting rules
// the form out.
TEST(ProjectedProjString, UtmFormNeedsEveryCondition) {
  const ProjectedUnit foot{" +units=ft", "foot", 0.3048};
  // Appends a second parameter of a name the record already has. The later value wins but keeps
  // the key's place in the string, so +lat_0=1 still stands before +lon_0. The record is taken by
  // value and the caller's copy is not touched.
  auto with = [](ConversionRecord c, ConversionParam p) {
    c.params.push_back(std::move(p));
    return c;
  };
  // The meridian cases trace the zone formula: -177 gives (-177 + 183) / 6 = 1 and 177 gives 60,
  // while 183 gives 61, which is no zone. Meridian 4 gives 31.17, rounds to 31 and is turned down
  // because zone 31 lies at 3. A null expected text means that only the start of the string is
  // checked.
  const struct {
    const char* what;
    ConversionRecord conversion;
    ProjectedUnit unit;
    const char* expected;
  } cases[] = {
      {"foot unit", transverse_mercator(3, 0), foot,
       "+proj=tmerc +lat_0=0 +lon_0=3 +k_0=0.9996 +x_0=500000 +y_0=0 "
       "+datum=WGS84 +units=ft +no_defs +type=crs"},
      // (0 + 183) / 6 = 30.5 rounds to zone 31, whose meridian is 3.
      {"meridian 0", transverse_mercator(0, 0), ProjectedUnit::metre(),
       "+proj=tmerc +lat_0=0 +lon_0=0 +k_0=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +units=m +no_defs +type=crs"},
      {"meridian between zones", transverse_mercator(4, 0), ProjectedUnit::metre(),
       "+proj=tmerc +lat_0=0 +lon_0=4 +k_0=0.9996 +x_0=500000 +y_0=0 "
       "+datum=WGS84 +units=m +no_defs +type=crs"},
      {"zone 1", transverse_mercator(-177, 0), ProjectedUnit::metre(),
       "+proj=utm +zone=1 +datum=WGS84 +units=m +no_defs +type=crs"},
      {"zone 60", transverse_mercator(177, 10000000), ProjectedUnit::metre(),
       "+proj=utm +zone=60 +south +datum=WGS84 +units=m +no_defs +type=crs"},
      {"beyond zone 60", transverse_mercator(183, 0), ProjectedUnit::metre(),
       "+proj=tmerc +lat_0=0 +lon_0=183 +k_0=0.9996 +x_0=500000 +y_0=0 "
       "+datum=WGS84 +units=m +no_defs +type=crs"},
      {"odd false northing", transverse_mercator(3, 5000), ProjectedUnit::metre(),
       "+proj=tmerc +lat_0=0 +lon_0=3 +k_0=0.9996 +x_0=500000 +y_0=5000 "
       "+datum=WGS84 +units=m +no_defs +type=crs"},
      {"latitude of origin", with(transverse_mercator(3, 0), deg("Latitude of natural origin", 1)),
       ProjectedUnit::metre(),
       "+proj=tmerc +lat_0=1 +lon_0=3 +k_0=0.9996 +x_0=500000 +y_0=0 "
       "+datum=WGS84 +units=m +no_defs +type=crs"},
      // Without false northing and latitude of origin, with the scale under "k".
      {"minimal",
       {"", "Transverse Mercator",
        {deg("Longitude of natural origin", 9), unity("Scale factor on initial line", 0.9996),
         metre("False easting", 500000)}},
       ProjectedUnit::metre(),
       "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs +type=crs"},
      {"no false easting",
       {"", "Transverse Mercator",
        {deg("Longitude of natural origin", 9), unity("Scale factor at natural origin", 0.9996)}},
       ProjectedUnit::metre(),
       "+proj=tmerc +lon_0=9 +k_0=0.9996 +datum=WGS84 +units=m +no_defs +type=crs"},
      {"no scale",
       {"", "Transverse Mercator", {deg("Longitude of natural origin", 9), metre("False easting", 500000)}},
       ProjectedUnit::metre(),
       "+proj=tmerc +lon_0=9 +x_0=500000 +datum=WGS84 +units=m +no_defs +type=crs"},
      {"NaN meridian",
       {"", "Transverse Mercator",
        {{"Longitude of natural origin", std::numeric_limits<double>::quiet_NaN(), "9122"},
         unity("Scale factor at natural origin", 0.9996), metre("False easting", 500000)}},
       ProjectedUnit::metre(),
       "+proj=tmerc +lon_0=NaN +k_0=0.9996 +x_0=500000 +datum=WGS84 +units=m +no_defs +type=crs"},
      {"huge meridian",
       {"", "Transverse Mercator",
        {deg("Longitude of natural origin", 1e300), unity("Scale factor at natural origin", 0.9996),
         metre("False easting", 500000)}},
       ProjectedUnit::metre(), nullptr},
  };
  for (const auto& c : cases) {
    const std::string got = build(c.conversion, "+datum=WGS84", c.unit);
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << c.what;
    } else {
      // For 1e300 the written digits are left open. What matters is that a meridian far beyond any
      // integer zone number still takes the tmerc form. An empty text from a failed build does not
      // pass here either.
      EXPECT_TRUE(got.starts_with("+proj=tmerc +lon_0=")) << c.what << ": " << got;
    }
  }
}

TEST(ProjectedProjString, ParameterUnitsAndOrder) {
  FakeRegistryRows rows = FakeRegistryRows::epsg_sample();
  // Grads scale by 0.9, so 50 and 10 become 45 and 9. The packed 45.3 and 20.3 are 45 and 20
  // degrees 30 minutes, thus 45.5 and 20.5. Feet scale by 0.3048: 1000 gives 304.8 and the height
  // of 2 gives 0.6096. A linear parameter with an angle unit, an unknown unit or none keeps its
  // number and raises no error.
  const ConversionRecord conversion{
      "mixed",
      "Two Point Equidistant",
      {
          {"Latitude of 1st point", 50, "9105"},   // grad
          {"Longitude of 1st point", 10, "9105"},  // grad, like its latitude
          {"Latitude of 2nd point", 45.3, "9110"},
          {"Longitude of 2nd point", 20.3, "9110"},
          {"False easting", 1000, "9002"},           // foot
          {"False northing", 7, "9102"},             // an angle unit: left as stored
          {"False northing", 3, "NOPE"},             // later parameter overwrites
          {"Satellite height", 2, "9002"},           // appended, converted
          {"Zone width", 6, "9102"},                 // no key: left out
          {"Viewpoint height", 5, ""},               // appended again, as stored
          {"Scale factor at natural origin", 2, "9102"},  // scale as stored
      }};
  auto text = projected_proj_string(rows, conversion, "+ellps=GRS80", ProjectedUnit::metre());
  ASSERT_TRUE(text.has_value());
  // The keys do not follow the record: latitudes, scale and offsets stand before the longitudes,
  // and each height is appended after them, which is why +h appears twice. The seven lookups
  // counted below are the two grad angles, the false easting, both false northings and the two
  // heights; the overwritten northing and the units that convert nothing are looked up as well.
  EXPECT_EQ(*text,
            "+proj=tpeqd +lat_1=45 +lat_2=45.5 +k_0=2 +x_0=304.8 +y_0=3 +lon_1=9 +lon_2=20.5 +h=0.6096 "
            "+h=5 +ellps=GRS80 +units=m +no_defs +type=crs");
  // One lookup for each linear or angular parameter not in sexagesimal
  // degrees; none for the scale factor or for parameters without a key.
  EXPECT_EQ(rows.lookups, 7);
}

TEST(ProjectedProjString, MethodSpecifics) {
  // Variant B records carry no latitude of origin, so the pole follows from the sign of the
  // standard parallel: 71 gives +lat_0=90, as -71 gave -90 in the Antarctic case. The capitals
  // here and the lower-case name further down show that method names match in any case.
  const ConversionRecord polar_b_north{
      "", "POLAR STEREOGRAPHIC (VARIANT B)", {deg("Latitude of standard parallel", 71), deg("Longitude of origin", 0)}};
  EXPECT_EQ(build(polar_b_north),
            "+proj=stere +lat_0=90 +lon_0=0 +lat_ts=71 +datum=WGS84 +units=m +no_defs +type=crs");
  // With no standard parallel to take a sign from, the pole is the northern one, and no +lat_ts is
  // made up.
  const ConversionRecord polar_b_bare{"", "Polar Stereographic (variant B)", {}};
  EXPECT_EQ(build(polar_b_bare), "+proj=stere +lat_0=90 +datum=WGS84 +units=m +no_defs +type=crs");
  // A latitude of origin given is kept; variant A is not completed.
  const ConversionRecord polar_b_given{
      "", "Polar Stereographic (variant B)",
      {deg("Latitude of standard parallel", -71), deg("Latitude of natural origin", 45)}};
  EXPECT_EQ(build(polar_b_given),
            "+proj=stere +lat_0=45 +lat_ts=-71 +datum=WGS84 +units=m +no_defs +type=crs");
  const ConversionRecord polar_a{"", "Polar Stereographic (variant A)", {deg("Longitude of natural origin", 0)}};
  EXPECT_EQ(build(polar_a), "+proj=stere +lon_0=0 +datum=WGS84 +units=m +no_defs +type=crs");

  // A south-orientated transverse Mercator with UTM parameters keeps its
  // axis token: the grid runs westwards and southwards, its false easting
  // being a false westing.
  const ConversionRecord south_tm{"", "Transverse Mercator (South Orientated)", transverse_mercator(3, 0).params};
  const std::string south = build(south_tm);
  // The stored false easting changes sign in the text because +x_0 counts eastwards and the axis
  // token turns the result round afterwards. The zero northing must print as 0, not as the -0 that
  // plain negation of a double would give.
  EXPECT_EQ(south,
            "+proj=tmerc +axis=wsu +lat_0=0 +lon_0=3 +k_0=0.9996 +x_0=-500000 +y_0=0 +datum=WGS84 "
            "+units=m +no_defs +type=crs");
  auto pj = tervane_engine::create::create(south);
  ASSERT_TRUE(pj.has_value()) << pj.error();
  auto xy = tervane_engine::create::trans(*pj, 1, {3 * kDeg, 45 * kDeg, 0, 0});
  ASSERT_TRUE(xy.has_value());
  // On the central meridian the projection itself gives x = 0, so the westing is the whole false
  // easting, 500000. Latitude 45 north lies 4982950.400 m north of the origin, hence a negative
  // southing.
  EXPECT_NEAR((*xy)[0], 500000, 1e-3);
  EXPECT_NEAR((*xy)[1], -4982950.400, 1e-3);
  // The pseudo Mercator keeps its datum: its spherical formulas take the
  // ellipsoid's semi-major axis, and a datum shift the true ellipsoid.
  const ConversionRecord webmerc{"", "popular visualisation pseudo mercator", {deg("Longitude of natural origin", 5)}};
  EXPECT_EQ(build(webmerc, "+ellps=GRS80", ProjectedUnit{" +units=ft", "foot", 0.3048}),
            "+proj=webmerc +lon_0=5 +ellps=GRS80 +units=ft +no_defs +type=crs");
}

// The orientated methods count their false easting and northing along their
// own axes: westing = FE - x and southing = FN - y, x and y being what the
// method's north-east-orientated form gives without false offsets.
TEST(ProjectedProjString, OrientatedMethodsCountFalseOffsetsAlongTheirAxes) {
  // Each pair shares one set of centre parameters, and the flags say which axes the orientated
  // form turns. The West Orientated conic turns the first axis alone, so its northing keeps the
  // usual sign.
  const struct {
    const char* plain;
    const char* orientated;
    std::vector<ConversionParam> centre;
    bool westing, southing;
  } cases[] = {
      {"Transverse Mercator", "Transverse Mercator (South Orientated)",
       {deg("Latitude of natural origin", 0), deg("Longitude of natural origin", 9),
        unity("Scale factor at natural origin", 1)},
       true, true},
      {"Lambert Conic Conformal (1SP)", "Lambert Conic Conformal (West Orientated)",
       {deg("Latitude of natural origin", 45), deg("Longitude of natural origin", 9),
        unity("Scale factor at natural origin", 1)},
       true, false},
      {"Bonne", "Bonne (South Orientated)",
       {deg("Latitude of natural origin", 45), deg("Longitude of natural origin", 9)}, true, true},
  };
  // The two offsets differ, so swapping them or the axes would show. The point used below lies off
  // every centre, which makes x and y nonzero and a wrong sign visible.
  const double fe = 300000, fn = 1200000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientated);
    // The offsets go into a copy: the plain form is built from the centre alone and must give bare
    // x and y, or the comparison below would count the offsets twice.
    std::vector<ConversionParam> offsets = c.centre;
    offsets.push_back(metre("False easting", fe));
    offsets.push_back(metre("False northing", fn));
    auto plain = tervane_engine::create::create(build({"", c.plain, c.centre}));
    auto orientated = tervane_engine::create::create(build({"", c.orientated, offsets}));
    ASSERT_TRUE(plain.has_value() && orientated.has_value());
    const double lon = 11 * kDeg, lat = 47 * kDeg;
    auto xy = tervane_engine::create::trans(*plain, 1, {lon, lat, 0, 0});
    auto wn = tervane_engine::create::trans(*orientated, 1, {lon, lat, 0, 0});
    ASSERT_TRUE(xy.has_value() && wn.has_value());
    // A turned axis subtracts the plain coordinate from the false offset, an unturned one adds it.
    // The westing thus grows towards the west and still equals fe at the natural origin.
    EXPECT_NEAR((*wn)[0], c.westing ? fe - (*xy)[0] : fe + (*xy)[0], 1e-6);
    EXPECT_NEAR((*wn)[1], c.southing ? fn - (*xy)[1] : fn + (*xy)[1], 1e-6);
    // And back.
    auto back = tervane_engine::create::trans(*orientated, -1, *wn);
    // The inverse has to undo the axis turn and the offsets before it unprojects. The tolerance of
    // 1e-11 radians is less than 0.1 mm on the ground.
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR((*back)[0], lon, 1e-11);
    EXPECT_NEAR((*back)[1], lat, 1e-11);
  }
}

// The parameters are those of a valid UTM zone, so only the method name can cause the failure. The
// second name begins with a supported one, which shows that names are matched whole and not by
// their beginning.
TEST(ProjectedProjString, MethodWithoutKeywordFails) {
  const FakeRegistryRows rows = FakeRegistryRows::epsg_sample();
  for (const char* method : {"", "Transverse Mercator Zoned Grid System", "Tunisia Mining Grid"}) {
    auto text = projected_proj_string(rows, {"", method, transverse_mercator(3, 0).params}, "+datum=WGS84",
                                      ProjectedUnit::metre());
    ASSERT_FALSE(text.has_value()) << method;
    EXPECT_EQ(text.error(), ProjError::Other);
  }
}

}  // namespace
}  // namespace tervane_db
