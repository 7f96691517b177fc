// The lookups run by the SQL engine against the bundled registry image.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tervane_db/area_of_use.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/factory.hpp"
#include "tervane_db/query.hpp"
#include "tervane_db/sql_helpers.hpp"
#include "tervane_crs/factory.hpp"
#include "tervane_crs/factory_builders.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_db {
namespace {

class BundledRegistry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = Database::open_bundled();
    ASSERT_TRUE(opened);
    db_ = new Database(std::move(opened).value());
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static const Database& db() { return *db_; }

 private:
  static inline Database* db_ = nullptr;
};

TEST_F(BundledRegistry, CrsRows) {
  const auto wgs84 = db().get_geodetic_crs_row("EPSG", "4326");
  ASSERT_TRUE(wgs84);
  EXPECT_EQ(*wgs84, (GeodeticCrsRow{"WGS 84", "geographic 2D", "6326"}));

  const auto utm = db().get_projected_crs_row("EPSG", "32631");
  ASSERT_TRUE(utm);
  EXPECT_EQ(*utm, (ProjectedCrsRow{"WGS 84 / UTM zone 31N", "4326", "16031"}));

  const auto bng = db().get_projected_crs_row("EPSG", "27700");
  ASSERT_TRUE(bng);
  EXPECT_EQ(*bng, (ProjectedCrsRow{"OSGB36 / British National Grid", "4277", "19916"}));

  const auto missing = db().get_geodetic_crs_row("EPSG", "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ProjError::FileNotFoundOrInvalid);
  const auto unsafe = db().get_geodetic_crs_row("EPSG", "4326'");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error(), ProjError::IllegalParameterValue);
}

// A geoid model is a transformation to heights above a geoid, to a
// gravity-related height or to a compound CRS with one; a grid between two
// heights is none.
TEST_F(BundledRegistry, GeoidModelGrids) {
  for (const char* code : {"9326", "9628"})  // NZGD2000 to NZVD2016 height, to NZGD2000 + NZVD2016 height
    EXPECT_EQ(db().geoid_model_grid(code).value_or(std::nullopt), "nzgeoid2016.gtx") << code;
  for (const char* code : {"11156", "1", "1241"}) {  // height to height, none, NADCON
    const auto none = db().geoid_model_grid(code);
    ASSERT_TRUE(none) << code;
    EXPECT_FALSE(*none) << code;
  }
  EXPECT_EQ(db().geoid_model_grid("9326'").error(), ProjError::IllegalParameterValue);
}

TEST_F(BundledRegistry, EllipsoidsUnitsDatumsAndConversions) {
  const auto ellps = db().get_ellipsoid("EPSG", "7030");
  ASSERT_TRUE(ellps);
  EXPECT_EQ(ellps->name, "WGS 84");
  EXPECT_EQ(ellps->semi_major_axis, 6378137.0);
  EXPECT_EQ(ellps->inv_flattening, std::optional<double>(298.257223563));
  EXPECT_EQ(ellps->semi_minor_axis, std::nullopt);

  const auto metre = db().get_unit("EPSG", "9001");
  ASSERT_TRUE(metre);
  EXPECT_EQ(metre->type, "length");
  EXPECT_EQ(metre->conv_factor, 1.0);

  const auto osgb = db().get_datum("EPSG", "6277");
  ASSERT_TRUE(osgb);
  EXPECT_EQ(*osgb, (DatumRecord{"Ordnance Survey of Great Britain 1936", "7001", "8901"}));

  const auto not_ensemble = db().get_geodetic_datum_ensemble("EPSG", "6277");
  ASSERT_TRUE(not_ensemble);
  EXPECT_FALSE(not_ensemble->has_value());

  const auto conversion = db().get_conversion("EPSG", "16031");
  ASSERT_TRUE(conversion);
  EXPECT_EQ(conversion->name, "UTM zone 31N");
  EXPECT_EQ(conversion->params.size(), 5u);

  const auto datum = geodetic_proj_tokens(db(), "6277");
  ASSERT_TRUE(datum);
  const auto bng = projected_proj_string(db(), *db().get_conversion("EPSG", "19916"), *datum, ProjectedUnit::metre());
  ASSERT_TRUE(bng);
  EXPECT_NE(bng->find("+proj=tmerc"), std::string::npos) << *bng;
  EXPECT_NE(bng->find("+k_0=0.9996012717"), std::string::npos) << *bng;
}

TEST_F(BundledRegistry, ExtentsAndAreasOfUse) {
  const auto world = db().extent_bbox_for_code("EPSG", "1262");
  ASSERT_TRUE(world);
  ASSERT_TRUE(world->has_value());
  EXPECT_EQ((*world)->west, -180.0);
  EXPECT_EQ((*world)->south, -90.0);
  EXPECT_EQ((*world)->east, 180.0);
  EXPECT_EQ((*world)->north, 90.0);

  const auto extent = db().usage_extent_code("geodetic_crs", "EPSG", "4326");
  ASSERT_TRUE(extent);
  // The first usage row of 4326 in the dataset (its area of use as a CRS
  // is substituted by the world extent, see usage_for).
  EXPECT_EQ(*extent, std::optional<std::string>("2830"));

  const auto area = usage_for(db(), "geodetic_crs", "EPSG", "4326");
  ASSERT_TRUE(area);

  auto registry = EpsgRegistry::open();
  ASSERT_TRUE(registry);
  const auto uk = (*registry)->area_of_use("EPSG", "27700");
  ASSERT_TRUE(uk);
  EXPECT_TRUE(uk->has_value());
}

TEST_F(BundledRegistry, SupportAndOperationLookups) {
  EXPECT_EQ(db().datum_code_for_crs("32631").value(), std::optional<std::string>("6326"));
  const auto crss = db().geodetic_crs_for_datum("6326");
  ASSERT_TRUE(crss);
  EXPECT_NE(std::find(crss->begin(), crss->end(), "4326"), crss->end());
  // The registry holds EPSG only: no authority preference, so EPSG alone.
  EXPECT_EQ(db().op_authority_gate(), " AND auth_name IN ('EPSG')");

  const auto helmert = db().helmert_op_by_code("1314");
  ASSERT_TRUE(helmert);
  EXPECT_EQ(helmert->name, "OSGB36 to WGS 84 (6)");
  EXPECT_EQ(helmert->tx, 446.448);
  EXPECT_TRUE(helmert->seven_parameter);
  EXPECT_EQ(helmert->extent_code, std::optional<std::string>("1264"));

  for (const auto& r : {db().grid_transform_ops_between("4277", "4326").has_value(),
                        db().other_ops_between("4277", "4326").has_value(),
                        db().concat_ops_between("4277", "4326").has_value()})
    EXPECT_TRUE(r);
}

// Lookups that sort (ensemble members by sequence), seek an index over an
// INTEGER column with a text code, or read a WITHOUT ROWID table's columns
// outside the index they search through.
TEST_F(BundledRegistry, LookupsThatSortOrSeekThroughAnIndex) {
  const auto ensemble = db().get_geodetic_datum_ensemble("EPSG", "6326");
  EXPECT_TRUE(ensemble && ensemble->has_value() && (*ensemble)->accuracy == 2.0 && !(*ensemble)->members.empty());

  const auto between = db().helmert_ops_between("4277", "4326");
  ASSERT_TRUE(between);
  // Every OSGB36 to WGS 84 Helmert transformation that is not deprecated.
  std::vector<std::string> codes;
  for (const HelmertOpRow& r : *between) codes.push_back(r.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"1195", "1196", "1197", "1198", "1199", "1314", "5622"}));
  EXPECT_EQ((*between)[5].name, "OSGB36 to WGS 84 (6)");

  const auto crss = db().geodetic_crs_for_datum("6326");
  ASSERT_TRUE(crss);
  EXPECT_EQ(*crss, (std::vector<std::string>{"4326", "4978", "4979"}));

  const auto to_wgs84 = db().helmert_to_wgs84("4277");
  ASSERT_TRUE(to_wgs84);
  EXPECT_EQ(*to_wgs84, (std::vector<std::string>{"1195", "1196", "1197", "1198", "1199", "1314", "5622"}));
}

TEST(BundledAuthorityFactory, BuildsGeographicCrsWithRegistryNamesAndArea) {
  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  const auto crs = (*factory)->from_epsg(4277);
  ASSERT_TRUE(crs);
  ASSERT_EQ(crs->kind(), tervane_crs::CrsKind::Geographic);
  EXPECT_EQ(crs->name(), "OSGB36");
  EXPECT_EQ(crs->identifier(), (tervane_crs::Identifier{"EPSG", "4277"}));
  const auto& datum = crs->get_if<tervane_crs::GeographicCrs>()->datum;
  EXPECT_EQ(datum.name, "Ordnance Survey of Great Britain 1936");
  EXPECT_EQ(datum.ellipsoid_name, std::optional<std::string>("Airy 1830"));
  EXPECT_EQ(datum.ellipsoid.a, 6377563.396);
  EXPECT_FALSE(datum.ensemble);
  const auto area = crs->area_of_use();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->west, -9.01);
  EXPECT_EQ(area->north, 61.01);
  EXPECT_EQ(area->scope, std::optional<std::string>("Geodesy."));

  // build_crs leaves the area out.
  const auto bare = (*factory)->build_crs("EPSG", "4277");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->area_of_use());

  // Not a CRS (no code, a datum's, a transformation's), not a code at all,
  // or text meant to reach the SQL: each is a code the registry lacks.
  for (const char* code : {"1", "0", "6326", "1241", "43_26", "4326 ", "", "43a6", "abc", "EPSG", "-4326", "4326'--",
                           "4326;DROP TABLE usage", "99999999999999999999", "18446744073709551616"}) {
    const auto missing = (*factory)->build_crs("EPSG", code);
    ASSERT_FALSE(missing) << code;
    EXPECT_EQ(missing.error(), ProjError::FileNotFoundOrInvalid) << code;
  }
  EXPECT_EQ(from_epsg(1).error(), ProjError::FileNotFoundOrInvalid);
}

// The search's lookup of a CRS's area by code gives the box of the area the
// registry's CRS carries: geographic, geocentric and projected CRSs, WGS 84
// used world-wide; nothing for codes of no such CRS.
TEST(BundledAuthorityFactory, CrsAreaBoxesAreThoseOfTheRegistryCrss) {
  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  for (const char* code : {"4326", "4267", "4978", "26701", "2964", "8035", "3857"}) {
    const auto crs = (*factory)->create_crs("EPSG", code);
    ASSERT_TRUE(crs) << code;
    const auto area = crs->area_of_use();
    ASSERT_TRUE(area) << code;
    EXPECT_EQ((*factory)->crs_area_bbox(code), (tervane_crs::GeoBox{area->west, area->south, area->east, area->north}))
        << code;
  }
  EXPECT_EQ((*factory)->crs_area_bbox("4326"), (tervane_crs::GeoBox{-180, -90, 180, 90}));
  // A datum's, an extent's, a vertical CRS's, no code.
  for (const char* code : {"6326", "1262", "5701", "0", "", "43_26"})
    EXPECT_FALSE((*factory)->crs_area_bbox(code)) << code;
}

// The geoid models onto a vertical datum: grid operations from a geographic
// 3D CRS to a vertical CRS of the datum or to a compound CRS of one, once
// each, in code order.
TEST(BundledAuthorityFactory, GeoidModelsOfAVerticalDatum) {
  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  const std::vector<tervane_crs::GeoidModelRecord> nap = (*factory)->geoid_models("5109");  // NAP
  EXPECT_NE(std::find(nap.begin(), nap.end(), tervane_crs::GeoidModelRecord{"11036", "5709"}), nap.end());
  for (const auto& r : nap) {
    const auto source = (*factory)->crs_by_code(r.geographic_code);
    ASSERT_TRUE(source) << r.geographic_code;
    EXPECT_EQ(source->kind(), tervane_crs::CrsKind::Geographic) << r.geographic_code;
    EXPECT_EQ(std::count(nap.begin(), nap.end(), r), 1) << r.geographic_code << " " << r.target_code;
  }
  // NZVD2016: to its height and to NZGD2000 + NZVD2016 height.
  const std::vector<tervane_crs::GeoidModelRecord> nz = (*factory)->geoid_models("1169");
  const auto kinds = [&](tervane_crs::CrsKind kind) {
    return std::count_if(nz.begin(), nz.end(), [&](const tervane_crs::GeoidModelRecord& r) {
      const auto target = (*factory)->crs_by_code(r.target_code);
      return target && target->kind() == kind;
    });
  };
  EXPECT_GT(kinds(tervane_crs::CrsKind::Vertical), 0);
  EXPECT_GT(kinds(tervane_crs::CrsKind::Compound), 0);
  for (const char* code : {"6326", "0", "51'09"}) EXPECT_TRUE((*factory)->geoid_models(code).empty()) << code;
}

// The factory's CRSs that need ORDER BY (ensemble members, axis units) or an
// index search on a WITHOUT ROWID table.
TEST(BundledAuthorityFactory, CrssThatNeedSortedLookups) {
  const auto wgs84 = from_epsg(4326);
  ASSERT_TRUE(wgs84);
  EXPECT_EQ(wgs84->name(), "WGS 84");
  const auto& datum = wgs84->get_if<tervane_crs::GeographicCrs>()->datum;
  ASSERT_TRUE(datum.ensemble);
  EXPECT_EQ(datum.ensemble->accuracy, 2.0);
  EXPECT_EQ(datum.ensemble->identifier, (tervane_crs::Identifier{"EPSG", "6326"}));

  const auto bng = from_epsg(27700);
  ASSERT_TRUE(bng);
  const auto* projected = bng->get_if<tervane_crs::ProjectedCrs>();
  ASSERT_TRUE(projected);
  EXPECT_EQ(projected->base_crs.name, "OSGB36");
  EXPECT_EQ(projected->base_crs.identifier, (tervane_crs::Identifier{"EPSG", "4277"}));
  EXPECT_EQ(projected->base_crs.datum.ellipsoid_name, std::optional<std::string>("Airy 1830"));

  const auto odn = from_epsg(5701);
  ASSERT_TRUE(odn);
  EXPECT_EQ(odn->kind(), tervane_crs::CrsKind::Vertical);
  EXPECT_EQ(odn->get_if<tervane_crs::VerticalCrs>()->datum.name, "Ordnance Datum Newlyn");

  const auto compound = from_epsg(7405);
  ASSERT_TRUE(compound);
  const auto* c = compound->get_if<tervane_crs::CompoundCrs>();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->components.size(), 2u);
  EXPECT_EQ(c->components[0].identifier(), (tervane_crs::Identifier{"EPSG", "27700"}));
  EXPECT_FALSE(c->components[0].area_of_use());
  EXPECT_TRUE(compound->area_of_use());

  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  // OSGB36 and DHDN have no region in common: each OSGB36 transformation to
  // WGS 84 goes on with DHDN's most accurate one (15869, 2 m, ahead of 1673
  // and 1777), over its own extent; the most accurate OSGB36 one (1314, 2 m)
  // is among them.
  const auto routes = (*factory)->datum_hub_candidates("6277", "6314");
  ASSERT_FALSE(routes.empty());
  for (const auto& r : routes) {
    EXPECT_EQ(r.target_helmert_code, "15869");
    EXPECT_TRUE(r.area);
  }
  EXPECT_TRUE(std::any_of(routes.begin(), routes.end(), [](const auto& r) { return r.source_helmert_code == "1314"; }));
  const auto ops = (*factory)->helmert_operations("4277", "4326");
  ASSERT_EQ(ops.size(), 7u);
  EXPECT_EQ(ops[0].code, "1314");  // the most accurate first
}

}  // namespace
}  // namespace tervane_db

namespace tervane_db {
namespace {

// Geographic and geocentric CRSs take the axes of their registry coordinate
// system: order, names, abbreviations, directions and units.
TEST(BundledAuthorityFactory, GeodeticCrssTakeTheRegistryAxes) {
  using tervane_crs::AxisDirection;
  struct Axis {
    std::string name, abbreviation;
    AxisDirection direction;
    std::string unit;
  };
  const struct Case {
    std::uint32_t code;
    std::vector<Axis> axes;
  } cases[] = {
      {4326, {{"Geodetic latitude", "Lat", AxisDirection::North, "degree"},
              {"Geodetic longitude", "Lon", AxisDirection::East, "degree"}}},
      {4979, {{"Geodetic latitude", "Lat", AxisDirection::North, "degree"},
              {"Geodetic longitude", "Lon", AxisDirection::East, "degree"},
              {"Ellipsoidal height", "h", AxisDirection::Up, "metre"}}},
      {7035, {{"Geodetic longitude", "Lon", AxisDirection::East, "degree"},
              {"Geodetic latitude", "Lat", AxisDirection::North, "degree"}}},
      // Degrees written as degrees, minutes, seconds and hemisphere: as
      // numbers they are degrees.
      {4327, {{"Geodetic latitude", "Lat", AxisDirection::North, "degree"},
              {"Geodetic longitude", "Long", AxisDirection::East, "degree"},
              {"Ellipsoidal height", "h", AxisDirection::Up, "metre"}}},
      {4807, {{"Geodetic latitude", "Lat", AxisDirection::North, "grad"},
              {"Geodetic longitude", "Lon", AxisDirection::East, "grad"}}},
      {4978, {{"Geocentric X", "X", AxisDirection::GeocentricX, "metre"},
              {"Geocentric Y", "Y", AxisDirection::GeocentricY, "metre"},
              {"Geocentric Z", "Z", AxisDirection::GeocentricZ, "metre"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto crs = from_epsg(c.code);
    ASSERT_TRUE(crs);
    EXPECT_FALSE(crs->axis_info(c.axes.size()));
    for (std::size_t i = 0; i < c.axes.size(); ++i) {
      const auto info = crs->axis_info(i);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->name, c.axes[i].name);
      EXPECT_EQ(info->abbreviation, c.axes[i].abbreviation);
      EXPECT_EQ(info->direction, c.axes[i].direction);
      EXPECT_EQ(info->unit_name, c.axes[i].unit);
    }
  }
  // Longitude first: easting first for the transformer's axis order.
  EXPECT_TRUE(from_epsg(7035)->is_easting_first());
  EXPECT_FALSE(from_epsg(4326)->is_easting_first());
}

// Every geodetic CRS of the registry, deprecated ones included, has the
// axes of its coordinate system, however their unit is written (and
// whatever its type says: deprecated 8449 is "geographic 2D" with a
// height).
TEST(BundledAuthorityFactory, EveryGeodeticCrsHasEveryAxisOfItsCoordinateSystem) {
  const auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  const auto rows = (*factory)->database().query(
      "SELECT g.code, g.type, count(*) FROM geodetic_crs g JOIN axis a ON "
      "a.coordinate_system_auth_name=g.coordinate_system_auth_name AND "
      "a.coordinate_system_code=g.coordinate_system_code WHERE g.auth_name='EPSG' GROUP BY g.code, g.type");
  ASSERT_TRUE(rows);
  std::size_t checked = 0, three = 0;
  std::string misses;
  for (const auto& r : *rows) {
    const std::string code = *sql_helpers::row_code(r, 0);
    const std::string type = *sql_helpers::row_str(r, 1);
    const auto axes = static_cast<std::size_t>(*sql_helpers::row_f64(r, 2));
    const auto crs = (*factory)->create_crs("EPSG", code);
    if (!crs) continue;  // a datum the registry cannot express
    ++checked;
    three += axes == 3 && type != "geocentric";
    const auto* g = crs->get_if<tervane_crs::GeographicCrs>();
    const std::size_t built = g ? g->cs.axes.size() : std::get<tervane_crs::GeocentricCrs>(crs->value).cs.axes.size();
    const bool dimension = !g || (g->cs.kind == tervane_crs::CsKind::Ellipsoidal3D) == (axes == 3);
    if (built != axes || !dimension)
      misses += code + " (" + type + "): " + std::to_string(built) + " of " + std::to_string(axes) + " axes\n";
  }
  EXPECT_GT(checked, 1000u);
  EXPECT_GT(three, 290u);
  EXPECT_TRUE(misses.empty()) << misses;
}

// Datums off Greenwich: longitudes and central meridians count from their
// own prime meridian (NTF (Paris) from Paris, 2.33722917 degrees east).
TEST(BundledAuthorityFactory, CrssOffGreenwichCarryTheirPrimeMeridian) {
  const auto ntf_paris = from_epsg(4807);
  ASSERT_TRUE(ntf_paris);
  const auto* geographic = ntf_paris->get_if<tervane_crs::GeographicCrs>();
  ASSERT_TRUE(geographic);
  EXPECT_EQ(geographic->datum.prime_meridian.name, "Paris");
  EXPECT_NEAR(geographic->datum.prime_meridian.longitude * 180.0 / M_PI, 2.33722917, 1e-12);

  // Lambert zone II: its natural origin, 52 grads north on the Paris
  // meridian, is the false origin of the grid.
  const auto zone2 = from_epsg(27572);
  ASSERT_TRUE(zone2);
  const auto text = zone2->to_proj_string();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("+pm="), std::string::npos) << *text;
  auto pj = tervane_engine::create::create(*text);
  ASSERT_TRUE(pj) << *text;
  constexpr double kDeg = M_PI / 180.0;
  const auto xy = tervane_engine::create::trans(*pj, 1, {2.33722917 * kDeg, 46.8 * kDeg, 0, 0});
  ASSERT_TRUE(xy);
  EXPECT_NEAR((*xy)[0], 600000.0, 1e-3);
  EXPECT_NEAR((*xy)[1], 2200000.0, 1e-3);

  // Greenwich datums write no meridian.
  const auto osgb = from_epsg(27700);
  ASSERT_TRUE(osgb);
  EXPECT_EQ(osgb->to_proj_string()->find("+pm="), std::string::npos);
}

// Parameters EPSG gives as round numbers come out as those numbers, whatever
// unit they are given in: degrees (not 48.99999999999996 for 49), grads
// (52 grads are 46.8 degrees, the Paris meridian 2.5969213 grads is
// 2.33722917 degrees), US survey feet (984250 ftUS are 300000 m) and
// sexagesimal DMS; rounding to the shortest text must leave nothing to hide.
TEST(BundledAuthorityFactory, RoundParametersGiveRoundProjStrings) {
  const struct {
    unsigned code;
    const char* proj;
  } cases[] = {
      {27700, "+proj=tmerc +lat_0=49 +lon_0=-2 +k_0=0.9996012717 +x_0=400000 +y_0=-100000 +units=m +ellps=airy "
              "+no_defs +type=crs"},
      {3413, "+proj=stere +lat_0=90 +lon_0=-45 +lat_ts=70 +x_0=0 +y_0=0 +units=m +datum=WGS84 +no_defs +type=crs"},
      {3031, "+proj=stere +lat_0=-90 +lon_0=0 +lat_ts=-71 +x_0=0 +y_0=0 +units=m +datum=WGS84 +no_defs +type=crs"},
      {2263, "+proj=lcc +lat_0=40.166666666666664 +lon_0=-74 +lat_1=41.03333333333333 +lat_2=40.666666666666664 "
             "+x_0=300000 +y_0=0 +units=us-ft +datum=NAD83 +no_defs +type=crs"},
      {31370, "+proj=lcc +lat_0=90 +lon_0=4.367486666666666 +lat_1=51.16666723333333 +lat_2=49.8333339 "
              "+x_0=150000.013 +y_0=5400088.438 +units=m +a=6378388 +rf=297 +no_defs +type=crs"},
      {32632, "+proj=utm +zone=32 +units=m +datum=WGS84 +no_defs +type=crs"},
      {3035, "+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +units=m +ellps=GRS80 +no_defs +type=crs"},
      {5070, "+proj=aea +lat_0=23 +lon_0=-96 +lat_1=29.5 +lat_2=45.5 +x_0=0 +y_0=0 +units=m +datum=NAD83 +no_defs "
             "+type=crs"},
      {2193, "+proj=tmerc +lat_0=0 +lon_0=173 +k_0=0.9996 +x_0=1600000 +y_0=10000000 +units=m +ellps=GRS80 "
             "+no_defs +type=crs"},
      {6933, "+proj=cea +lon_0=0 +lat_ts=30 +x_0=0 +y_0=0 +units=m +datum=WGS84 +no_defs +type=crs"},
      {27572, "+proj=lcc +lat_0=46.8 +lon_0=0 +lat_1=46.8 +k_0=0.99987742 +x_0=600000 +y_0=2200000 +units=m "
              "+a=6378249.2 +rf=293.4660212936265 +pm=2.33722917 +no_defs +type=crs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto crs = from_epsg(c.code);
    ASSERT_TRUE(crs) << crs.error();
    EXPECT_EQ(crs->to_proj_string().value_or(""), c.proj);
  }
}

// Registry CRSs of methods whose parameters the projection reads under
// other names, or whose variant changes the formula, against EPSG's
// published worked examples (to their 0.01 m), or the method's formula
// evaluated here, and back.
TEST(BundledAuthorityFactory, ProjectedCrssMatchTheirMethodsWorkedExamples) {
  constexpr double kDeg = M_PI / 180.0;
  auto dms = [](double d, double m, double s) { return d + m / 60.0 + s / 3600.0; };
  // Lambert cylindrical equal area, ellipsoidal: E = a k0 (lon - lon0),
  // N = a q / (2 k0), k0 the parallel scale at the standard parallel
  // (30 degrees for EASE-Grid 2.0 on WGS 84).
  const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f), e = std::sqrt(e2);
  const double s1 = std::sin(30 * kDeg), k0 = std::cos(30 * kDeg) / std::sqrt(1 - e2 * s1 * s1);
  const double sp = std::sin(45 * kDeg);
  const double q = (1 - e2) * (sp / (1 - e2 * sp * sp) - std::log((1 - e * sp) / (1 + e * sp)) / (2 * e));
  struct Case {
    unsigned code;
    double lon, lat;  // degrees
    double easting, northing;
    double tolerance;
  };
  const Case cases[] = {
      // Mercator (variant B): Pulkovo 1942 / Caspian Sea Mercator.
      {3388, 53.0, 53.0, 165704.29, 5171848.07, 0.01},
      // Lambert conic conformal (2SP Belgium): BD72 / Belge Lambert 72.
      {31300, dms(5, 48, 26.533), dms(50, 40, 46.461), 251763.20, 153034.13, 0.01},
      // Lambert cylindrical equal area: WGS 84 / NSIDC EASE-Grid 2.0 Global.
      {6933, 10.0, 45.0, a * k0 * 10.0 * kDeg, a * q / (2 * k0), 1e-6},
      // Polar stereographic (variant C): Petrels 1972 / Terre Adelie Polar
      // Stereographic, its false origin on the standard parallel.
      {2985, dms(140, 4, 17.040), -dms(66, 36, 18.820), 303169.52, 244055.72, 0.01},
      // Lambert conic near-conformal: Deir ez Zor / Levant Zone.
      {22700, dms(34, 8, 11.291), dms(37, 31, 17.625), 15707.96, 623165.96, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto crs = from_epsg(c.code);
    ASSERT_TRUE(crs);
    const auto text = crs->to_proj_string();
    ASSERT_TRUE(text);
    auto pj = tervane_engine::create::create(*text);
    ASSERT_TRUE(pj) << *text;
    const auto xy = tervane_engine::create::trans(*pj, 1, {c.lon * kDeg, c.lat * kDeg, 0, 0});
    ASSERT_TRUE(xy) << *text;
    EXPECT_NEAR((*xy)[0], c.easting, c.tolerance) << *text;
    EXPECT_NEAR((*xy)[1], c.northing, c.tolerance) << *text;
    const auto back = tervane_engine::create::trans(*pj, -1, *xy);
    ASSERT_TRUE(back) << *text;
    EXPECT_NEAR((*back)[0], c.lon * kDeg, 1e-10) << *text;
    EXPECT_NEAR((*back)[1], c.lat * kDeg, 1e-10) << *text;
  }
}

}  // namespace
}  // namespace tervane_db

namespace tervane_db {
namespace {

// A Molodensky-Badekas transformation keeps its pivot point, about which it
// rotates and scales: the published example of La Canoa to REGVEN (EPSG
// 1771, coordinate frame convention, pivot in Venezuela).
TEST(BundledRegistryOperations, MolodenskyBadekasKeepsItsPivot) {
  auto db = Database::open_bundled();
  ASSERT_TRUE(db);
  const auto op = db->helmert_op_by_code("1771");
  ASSERT_TRUE(op);
  EXPECT_TRUE(op->seven_parameter);
  ASSERT_TRUE(op->pivot);
  EXPECT_EQ(*op->pivot, (std::array<double, 3>{2464351.59, -5783466.61, 974809.81}));
  EXPECT_EQ(op->tx, -270.933);
  const double* p = op->pivot->data();
  const double x[3] = {2550408.96 - p[0], -5749912.26 - p[1], 1054891.11 - p[2]};
  const double ox = op->rx * 4.84813681109536e-06, oy = op->ry * 4.84813681109536e-06,
               oz = op->rz * 4.84813681109536e-06;
  const double m = 1.0 + op->scale_difference * 1e-6;
  const double out[3] = {p[0] + op->tx + m * (x[0] - oz * x[1] + oy * x[2]),
                         p[1] + op->ty + m * (oz * x[0] + x[1] - ox * x[2]),
                         p[2] + op->tz + m * (-oy * x[0] + ox * x[1] + x[2])};
  EXPECT_NEAR(out[0], 2550138.46, 0.01);
  EXPECT_NEAR(out[1], -5749799.87, 0.01);
  EXPECT_NEAR(out[2], 1054530.82, 0.01);
  // Concatenated operations: steps in path order, with the direction each
  // continues the chain in. Amersfoort to ED50 (1) goes back through ED50
  // to WGS 84 (18) in reverse; GDA2020 to GDA94 by way of ITRF2014 runs the
  // GDA94 to GDA2020 grid in reverse, though the chain reaches it from the
  // geocentric CRS of GDA2020.
  const auto chain = db->concat_op_by_code("8047");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->step_codes, (std::vector<std::string>{"1147", "1146"}));
  EXPECT_TRUE(chain->reversed.empty());
  const auto reversed = db->concat_op_by_code("4837");
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->step_codes, (std::vector<std::string>{"1672", "1311"}));
  EXPECT_EQ(reversed->reversed, (std::vector<bool>{false, true}));
  const auto by_datum = db->concat_op_by_code("9683");
  ASSERT_TRUE(by_datum);
  EXPECT_EQ(by_datum->step_codes, (std::vector<std::string>{"8049", "8447"}));
  EXPECT_EQ(by_datum->reversed, (std::vector<bool>{false, true}));

  // A transformation without pivot keeps its translations.
  const auto plain = db->helmert_op_by_code("1237");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->tz, 4.5);
  EXPECT_FALSE(plain->pivot);
}

}  // namespace
}  // namespace tervane_db

namespace tervane_db {
namespace {

// ITRF2008 to GDA94 (1), EPSG 6276: time-dependent coordinate frame rotation
// between geocentric CRSs, published in millimetres, milliarc-seconds and
// parts per billion, with their rates per year, at reference epoch 1994.0.
// The registry's candidate carries the rates: a coordinate with a time is
// shifted at that time, one without at the reference epoch.
TEST(BundledRegistryOperations, TimeDependentHelmertAppliesItsRates) {
  auto db = Database::open_bundled();
  ASSERT_TRUE(db);
  const auto row = db->helmert_op_by_code("6276");
  ASSERT_TRUE(row);
  // Stored per second of the registry's year; read per year, position vector.
  EXPECT_NEAR(row->rate_tx, 0.00142, 1e-15);
  EXPECT_NEAR(row->rate_rz, -0.0011551, 1e-15);
  EXPECT_NEAR(row->rate_scale_difference, 0.000109, 1e-15);
  EXPECT_EQ(row->epoch, std::optional<double>(1994.0));
  EXPECT_EQ(row->source_crs_code, std::optional<std::string>("5332"));
  EXPECT_EQ(row->target_crs_code, std::optional<std::string>("4938"));
  // A transformation without rates has none.
  const auto fixed = db->helmert_op_by_code("1237");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->rate_rx, 0.0);
  EXPECT_FALSE(fixed->epoch);

  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  const auto itrf2008 = (*factory)->create_crs("EPSG", "5332");
  const auto gda94 = (*factory)->create_crs("EPSG", "4938");
  ASSERT_TRUE(itrf2008 && gda94);
  auto ops = tervane_crs::CoordinateOperationFactory::create_operations(*itrf2008, *gda94, {}, factory->get());
  const auto op = std::find_if(ops.begin(), ops.end(), [](const auto& o) { return o.name == "ITRF2008 to GDA94 (1)"; });
  ASSERT_NE(op, ops.end());

  // The coordinate frame rotation evaluated from the published values.
  const auto expected = [](const std::array<double, 3>& x, double t) {
    constexpr double kMas = M_PI / 648000.0 / 1000.0;
    const double dt = t - 1994.0;
    const double tx = (-84.68 + 1.42 * dt) / 1000, ty = (-19.42 + 1.34 * dt) / 1000, tz = (32.01 + 0.90 * dt) / 1000;
    const double rx = (-0.4254 + 1.5461 * dt) * kMas, ry = (2.2578 + 1.1820 * dt) * kMas,
                 rz = (2.4015 + 1.1551 * dt) * kMas;
    const double m = 1 + (9.71 + 0.109 * dt) * 1e-9;
    return std::array<double, 3>{m * (x[0] + rz * x[1] - ry * x[2]) + tx, m * (-rz * x[0] + x[1] + rx * x[2]) + ty,
                                 m * (ry * x[0] - rx * x[1] + x[2]) + tz};
  };
  const std::array<double, 3> x{-3789470.702, 4841770.411, -1690893.950};
  for (const double t : {2013.9, 1994.0, 2030.5}) {
    SCOPED_TRACE(t);
    const auto r = op->transformation.transform({x[0], x[1], x[2], t});
    ASSERT_TRUE(r);
    const auto want = expected(x, t);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*r)[i], want[i], 1e-4) << i;
    // And back.
    const auto back = op->transformation.transform_inverse(*r);
    ASSERT_TRUE(back);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*back)[i], x[i], 1e-6) << i;
  }
  // Without a time: the reference epoch.
  const auto none = op->transformation.transform({x[0], x[1], x[2], std::numeric_limits<double>::infinity()});
  ASSERT_TRUE(none);
  const auto at_epoch = expected(x, 1994.0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*none)[i], at_epoch[i], 1e-4) << i;
  // The rates matter: 20 years move the point by centimetres.
  EXPECT_GT(std::fabs(expected(x, 2013.9)[0] - at_epoch[0]), 0.01);
}

}  // namespace
}  // namespace tervane_db

namespace tervane_db {
namespace {

struct Figure {
  double a, rf;
};

std::array<double, 3> to_geocentric(double lon, double lat, const Figure& f) {
  const double e2 = (2 - 1 / f.rf) / f.rf;
  const double n = f.a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
  return {n * std::cos(lat) * std::cos(lon), n * std::cos(lat) * std::sin(lon), n * (1 - e2) * std::sin(lat)};
}

std::array<double, 2> to_geographic(const std::array<double, 3>& x, const Figure& f) {
  const double e2 = (2 - 1 / f.rf) / f.rf;
  const double p = std::hypot(x[0], x[1]);
  double lat = std::atan2(x[2], p * (1 - e2));
  for (int i = 0; i < 10; ++i) {
    const double n = f.a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    lat = std::atan2(x[2] + e2 * n * std::sin(lat), p);
  }
  return {std::atan2(x[1], x[0]), lat};
}

// A concatenated operation whose path takes a step from its target to its
// source runs that step as its inverse: Amersfoort to ED50 (1), EPSG 4837,
// is Amersfoort to WGS 84 (2) (EPSG 1672, coordinate frame) followed by ED50
// to WGS 84 (18) (EPSG 1311, position vector) in reverse. Run forwards, the
// second step would move the point twice the datum shift the wrong way.
TEST(BundledRegistryOperations, ConcatenatedOperationRunsAReversedStepAsItsInverse) {
  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  const auto amersfoort = (*factory)->create_crs("EPSG", "4289");
  const auto ed50 = (*factory)->create_crs("EPSG", "4230");
  ASSERT_TRUE(amersfoort && ed50);
  auto ops = tervane_crs::CoordinateOperationFactory::create_operations(*amersfoort, *ed50, {}, factory->get());
  const auto op = std::find_if(ops.begin(), ops.end(), [](const auto& o) { return o.name == "Amersfoort to ED50 (1)"; });
  ASSERT_NE(op, ops.end());
  EXPECT_EQ(op->method, "Concatenated");

  // The two published transformations, evaluated here.
  constexpr double kDeg = M_PI / 180.0, kArcSecond = M_PI / 648000.0;
  const Figure bessel{6377397.155, 299.1528128}, international{6378388.0, 297.0};
  const auto expected = [&](double lon, double lat) {
    const auto x = to_geocentric(lon, lat, bessel);
    // 1672, coordinate frame rotation, rotations in microradians.
    const double rx = 1.9848e-6, ry = -1.7439e-6, rz = 9.0587e-6, m1 = 1 + 4.0772e-6;
    const std::array<double, 3> w{565.04 + m1 * (x[0] + rz * x[1] - ry * x[2]),
                                  49.91 + m1 * (-rz * x[0] + x[1] + rx * x[2]),
                                  465.84 + m1 * (ry * x[0] - rx * x[1] + x[2])};
    // 1311 backwards: solve w = T + m R y, position vector, a rotation
    // about z alone, for y.
    const double z = -0.156 * kArcSecond, m2 = 1 + 1.2e-6;
    const double u = (w[0] + 89.5) / m2, v = (w[1] + 93.8) / m2, s = (w[2] + 123.1) / m2;
    const double det = 1 + z * z;
    const std::array<double, 3> y{(u + z * v) / det, (v - z * u) / det, s};
    return to_geographic(y, international);
  };
  for (const auto& [lon, lat] : {std::pair{5.387638889, 52.156160556}, std::pair{6.9, 53.3}, std::pair{4.0, 51.4}}) {
    SCOPED_TRACE(lat);
    const auto r = op->transformation.transform({lon * kDeg, lat * kDeg, 0, 0});
    ASSERT_TRUE(r);
    const auto want = expected(lon * kDeg, lat * kDeg);
    EXPECT_NEAR((*r)[0], want[0], 1e-10);  // radians: 0.6 mm
    EXPECT_NEAR((*r)[1], want[1], 1e-10);
    // The shift is real: about a hundred metres.
    EXPECT_GT(std::hypot((*r)[0] - lon * kDeg, (*r)[1] - lat * kDeg), 1e-6);
  }
}

}  // namespace
}  // namespace tervane_db

namespace tervane_db {
namespace {

// The registry's polynomial transformations built between their CRSs, on
// IOGP's worked examples: geographic coordinates as longitude and latitude
// (in degrees here), projected ones easting first. The reversible
// polynomial runs backwards with its coefficients' signs changed, which is
// close to, not exactly, its inverse; a one-way one backwards is its exact
// inverse, solved by iteration.
TEST(BundledRegistryOperations, PolynomialsRunTheirWorkedExamples) {
  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  constexpr double kDeg = M_PI / 180.0;
  const struct {
    const char* code;
    bool geographic;
    std::array<double, 2> in, out;
    double tolerance;  // degrees or metres
    std::array<double, 2> back_in, back_out;  // where the method runs backwards; none: out back to in
  } cases[] = {
      // ED50 to ED87 (1), reversible of degree 4: dX = -3.12958e-6 and
      // dY = 9.80126e-6 degrees; backwards 3.12957e-6 and -9.80124e-6.
      {"15753", true, {2.0, 52.508333333}, {2.0 + 9.80126e-6, 52.508333333 - 3.12958e-6}, 2e-10,
       {2.0000098055, 52.5083301944}, {2.0000098055 - 9.80124e-6, 52.5083301944 + 3.12957e-6}},
      // RD to ED50 / UTM zone 31N (1), complex of degree 4.
      {"1044", false, {200000, 500000}, {707155.557, 5819663.128}, 6e-4, {}, {}},
      // Belge Lambert 72 to ED50 / UTM zone 31N, complex of degree 3.
      {"1048", false, {200000, 100000}, {647737.377, 5564124.227}, 6e-4, {}, {}},
      // Madrid 1870 (Madrid) to ED50, north zone: 42 38 52.77 N, 3 39 34.57
      // E of Madrid to 42 38 56.82 N, 0 01 35.97 W; to 0.01 arc-second.
      {"1027", true, {3.659603, 42.647992}, {-(1 + 35.97 / 60) / 60, 42 + 38.0 / 60 + 56.82 / 3600}, 0.006 / 3600,
       {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto record = (*factory)->other_op_by_code(c.code);
    ASSERT_TRUE(record);
    const auto source = (*factory)->crs_by_code(*record->source_crs_code);
    const auto target = (*factory)->crs_by_code(*record->target_crs_code);
    ASSERT_TRUE(source && target);
    const double f = c.geographic ? kDeg : 1.0;
    const auto op = tervane_crs::build_other_op(*source, *target, *record, false);
    ASSERT_TRUE(op);
    const auto out = op->transformation.transform({c.in[0] * f, c.in[1] * f, 0, 0});
    ASSERT_TRUE(out);
    EXPECT_NEAR((*out)[0] / f, c.out[0], c.tolerance);
    EXPECT_NEAR((*out)[1] / f, c.out[1], c.tolerance);
    const auto back = tervane_crs::build_other_op(*target, *source, *record, true);
    ASSERT_TRUE(back);
    const bool worked = c.back_in != std::array<double, 2>{};
    const auto r = worked ? back->transformation.transform({c.back_in[0] * f, c.back_in[1] * f, 0, 0})
                          : back->transformation.transform(*out);
    ASSERT_TRUE(r);
    EXPECT_NEAR((*r)[0] / f, worked ? c.back_out[0] : c.in[0], c.tolerance);
    EXPECT_NEAR((*r)[1] / f, worked ? c.back_out[1] : c.in[1], c.tolerance);
  }
}

// Madrid 1870 (Madrid) to WGS 84 (1), EPSG 8241, chains the polynomial to
// ED50 (1026), on longitudes from the Madrid meridian, with ED50 to WGS 84
// (13), 1145: the chain is offered and lands where its two steps do.
TEST(BundledRegistryOperations, ChainThroughAPolynomial) {
  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  const auto madrid = (*factory)->create_crs("EPSG", "4903");
  const auto ed50 = (*factory)->create_crs("EPSG", "4230");
  const auto wgs84 = (*factory)->create_crs("EPSG", "4326");
  ASSERT_TRUE(madrid && ed50 && wgs84);
  auto ops = tervane_crs::CoordinateOperationFactory::create_operations(*madrid, *wgs84, {}, factory->get());
  const auto op =
      std::find_if(ops.begin(), ops.end(), [](const auto& o) { return o.name == "Madrid 1870 (Madrid) to WGS 84 (1)"; });
  ASSERT_NE(op, ops.end());
  const auto polynomial = (*factory)->other_op_by_code("1026");
  const auto helmert = (*factory)->helmert_op_by_code("1145");
  ASSERT_TRUE(polynomial && helmert);
  const auto first = tervane_crs::build_other_op(*madrid, *ed50, *polynomial, false);
  const auto second = tervane_crs::build_helmert_op(*ed50, *wgs84, *helmert, false);
  ASSERT_TRUE(first && second);
  constexpr double kDeg = M_PI / 180.0;
  const tervane_core::Xyzt p{3.659603 * kDeg, 42.647992 * kDeg, 0, 0};
  const auto mid = first->transformation.transform(p);
  ASSERT_TRUE(mid);
  const auto want = second->transformation.transform(*mid);
  const auto got = op->transformation.transform(p);
  ASSERT_TRUE(want && got);
  EXPECT_NEAR((*got)[0], (*want)[0], 1e-12);
  EXPECT_NEAR((*got)[1], (*want)[1], 1e-12);
}

// Five polynomials of the dataset do not do what their method's formula
// makes of their values: the offsets from the evaluation points counted
// twice (1050) or cancelled (6304, 6306) by a first-order coefficient near
// 1/mS, a target evaluation point in the source CRS's range (6305), offsets
// in arc-seconds divided by a scaling factor made for degrees (1052). Each
// would move points by kilometres; none is offered, while operations of the
// same kind between the same CRSs are. The Maritime Provinces method needs
// residual files the dataset does not carry.
TEST(BundledRegistryOperations, PolynomialsThatContradictTheirFormulaAreNotBuilt) {
  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  const struct {
    const char* code;
    bool built;
  } cases[] = {{"1050", false}, {"6304", false}, {"6305", false}, {"6306", false}, {"1052", false},
               {"1046", true},  {"6303", true},  {"1044", true},  {"15753", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The registry gives no record for those, neither by code nor between
    // their CRSs; the others come with their probe checked.
    const auto record = (*factory)->other_op_by_code(c.code);
    ASSERT_EQ(record.has_value(), c.built);
    if (!record) continue;
    EXPECT_FALSE(record->proj_string.empty());
    EXPECT_FALSE(record->probe);
    const auto source = (*factory)->crs_by_code(*record->source_crs_code);
    const auto target = (*factory)->crs_by_code(*record->target_crs_code);
    ASSERT_TRUE(source && target);
    EXPECT_TRUE(tervane_crs::build_other_op(*source, *target, *record, false));
    const auto between = (*factory)->other_operations(*record->source_crs_code, *record->target_crs_code);
    EXPECT_TRUE(std::any_of(between.begin(), between.end(), [&](const auto& r) { return r.code == c.code; }));
  }
  const auto maritime = (*factory)->other_op_by_code("1603");
  ASSERT_TRUE(maritime);
  EXPECT_TRUE(maritime->proj_string.empty());
}

}  // namespace
}  // namespace tervane_db
