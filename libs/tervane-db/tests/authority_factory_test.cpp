// The authority factory's pieces over scripted rows: the linear unit of a
// projected CRS, the registry names and ellipsoid on a built datum, and the
// ensemble record in the CRS model.

#include <gtest/gtest.h>

#include "fake_connection.hpp"
#include "fake_operation_rows.hpp"
#include "tervane_db/database.hpp"

namespace tervane_db {
namespace {

using testing::F;
using testing::FakeDb;
using testing::I;
using testing::N;
using testing::T;
using testing::operation_rows::unit_sql;

// The fake finds an answer by the statement's full text and bound values, so this must match what
// the factory sends, down to the code bound as an integer. A statement with no scripted answer
// comes back as an error, which the 27701 case below relies on.
const std::string kCsOf27700 = testing::bound(
    "SELECT coordinate_system_auth_name, coordinate_system_code FROM projected_crs WHERE auth_name=$1 AND code=$2",
    {T("EPSG"), I(27700)});
// 4400 is the coordinate system that the scripted CRS row names, so the second lookup depends on
// the result of the first. The ORDER BY is what makes the first row the first axis.
const std::string kAxesOf4400 =
    testing::bound("SELECT uom_auth_name, uom_code FROM axis WHERE coordinate_system_auth_name=$1 AND "
                   "coordinate_system_code=$2 ORDER BY coordinate_system_order ASC",
                   {T("EPSG"), I(4400)});

TEST(AuthorityFactory, ProjectedAxisUnitFromTheFirstAxis) {
  FakeDb f;
  // Kept so that answers can still be replaced once the database has been moved into the factory.
  auto script = f.script;
  f.answer_row(kCsOf27700, {T("EPSG"), I(4400)});
  // The two axes have different units on purpose: taking the second row would ask for 9001 instead
  // of 9002 and miss the foot.
  f.answer(kAxesOf4400, {testing::row({T("EPSG"), I(9002)}), testing::row({T("EPSG"), I(9001)})});
  f.answer_row(unit_sql("9002"), {T("foot"), T("length"), F(0.3048)});
  const AuthorityFactory factory(std::move(f.db));
  const auto unit = factory.projected_axis_unit("EPSG", "27700");
  ASSERT_TRUE(unit);
  EXPECT_EQ(*unit, (ProjectedUnit{linear_unit_token(0.3048, "9002"), "foot", 0.3048}));

  // A unit code that may not be written into SQL keeps the metre's name and
  // factor, with the token of its own code.
  script->answers.insert_or_assign(kAxesOf4400, std::vector<calvet_core::Row>{testing::row({T("PROJ"), T("US_IN")})});
  // The name and factor fall back together: the token is built from 1.0 and US_IN, not from the
  // 0.3048 of the earlier call.
  const auto us_in = factory.projected_axis_unit("EPSG", "27700");
  ASSERT_TRUE(us_in);
  EXPECT_EQ(*us_in, (ProjectedUnit{linear_unit_token(1.0, "US_IN"), "metre", 1.0}));

  // No axis, an unreadable coordinate system or no CRS row: the metre.
  script->answers.insert_or_assign(kAxesOf4400, std::vector<calvet_core::Row>{});
  // The same factory is asked again after each replacement, so the unit has to be looked up anew
  // on each call; a remembered foot would fail here.
  EXPECT_EQ(factory.projected_axis_unit("EPSG", "27700").value(), ProjectedUnit::metre());
  script->answers.insert_or_assign(kCsOf27700, std::vector<calvet_core::Row>{testing::row({T("EPSG"), N()})});
  EXPECT_EQ(factory.projected_axis_unit("EPSG", "27700").value(), ProjectedUnit::metre());
  script->answers.insert_or_assign(kCsOf27700, std::vector<calvet_core::Row>{});
  EXPECT_EQ(factory.projected_axis_unit("EPSG", "27700").value(), ProjectedUnit::metre());

  // A failed CRS statement and an unsafe code are errors.
  EXPECT_EQ(factory.projected_axis_unit("EPSG", "27701").error(), ProjError::Other);
  // An unsafe code passed in by the caller is refused, unlike the unsafe unit code read from an
  // axis row above, which falls back to the metre.
  EXPECT_EQ(factory.projected_axis_unit("EPSG", "27_700").error(), ProjError::IllegalParameterValue);
  EXPECT_EQ(factory.projected_axis_unit("", "27700").error(), ProjError::IllegalParameterValue);
}

// An axis lookup that fails must stay distinct from one that returns no rows: the first is passed
// on as an error, the second gives the metre.
TEST(AuthorityFactory, ProjectedAxisUnitReturnsAFailedAxisStatement) {
  FakeDb f;
  f.answer_row(kCsOf27700, {T("EPSG"), I(4400)});
  f.fail(kAxesOf4400);
  const AuthorityFactory factory(std::move(f.db));
  EXPECT_EQ(factory.projected_axis_unit("EPSG", "27700").error(), ProjError::Other);
}

// Scripted datum rows list their values in this column order: name, ellipsoid code, prime meridian
// code.
std::string datum_sql(std::string_view code) {
  return testing::bound(
      "SELECT name, ellipsoid_code, prime_meridian_code FROM geodetic_datum WHERE auth_name=$1 AND code=$2",
      {T("EPSG"), testing::operation_rows::code_of(code)});
}
// Scripted ellipsoid rows give the inverse flattening third and the semi-minor axis fourth; a null
// in both describes a sphere.
std::string ellipsoid_sql(std::string_view code) {
  return testing::bound(
      "SELECT name, semi_major_axis, inv_flattening, semi_minor_axis FROM ellipsoid WHERE auth_name=$1 AND code=$2",
      {T("EPSG"), testing::operation_rows::code_of(code)});
}

TEST(AuthorityFactory, PatchFrameNamesKeepsAFixedSphere) {
  FakeDb f;
  f.answer_row(datum_sql("6277"), {T("Ordnance Survey of Great Britain 1936"), I(7001), I(8901)});
  f.answer_row(ellipsoid_sql("7001"), {T("Airy 1830"), F(6377563.396), F(299.3249646), N()});
  f.answer_row(datum_sql("6000"), {T("Sphere datum"), I(7000), I(8901)});
  f.answer_row(ellipsoid_sql("7000"), {T("Sphere"), F(6371000), N(), N()});
  // Ellipsoid 7999 has no scripted row, so this datum can be read but its ellipsoid cannot.
  f.answer_row(datum_sql("6001"), {T("No ellipsoid"), I(7999), I(8901)});
  const AuthorityFactory factory(std::move(f.db));

  tervane_crs::GeodeticReferenceFrame frame;
  // Starts from a figure other than Airy 1830, so that the change of semi-major axis to
  // 6377563.396 shows.
  frame.ellipsoid = tervane_core::Ellipsoid::from_a_rf(6378137.0, 298.257223563).value();
  factory.patch_frame_names(frame, "6277");
  EXPECT_EQ(frame.name, "Ordnance Survey of Great Britain 1936");
  EXPECT_EQ(frame.ellipsoid_name, std::optional<std::string>("Airy 1830"));
  EXPECT_EQ(frame.ellipsoid.a, 6377563.396);

  // A sphere stays when the registry's ellipsoid is not one; its name is
  // still taken.
  tervane_crs::GeodeticReferenceFrame sphere;
  sphere.ellipsoid = tervane_core::Ellipsoid::sphere(6378137.0).value();
  factory.patch_frame_names(sphere, "6277");
  EXPECT_EQ(sphere.ellipsoid.a, 6378137.0);
  EXPECT_EQ(sphere.ellipsoid.es, 0.0);
  EXPECT_EQ(sphere.ellipsoid_name, std::optional<std::string>("Airy 1830"));
  // A sphere of the registry replaces a sphere or an ellipsoid.
  factory.patch_frame_names(sphere, "6000");
  EXPECT_EQ(sphere.ellipsoid.a, 6371000.0);
  factory.patch_frame_names(frame, "6000");
  EXPECT_EQ(frame.ellipsoid.a, 6371000.0);

  // What cannot be read is left as it is.
  tervane_crs::GeodeticReferenceFrame untouched = frame;
  // The datum's name is taken even though its ellipsoid lookup fails; the ellipsoid and its name
  // keep their earlier values.
  factory.patch_frame_names(untouched, "6001");
  EXPECT_EQ(untouched.name, "No ellipsoid");
  EXPECT_EQ(untouched.ellipsoid_name, frame.ellipsoid_name);
  EXPECT_EQ(untouched.ellipsoid.a, frame.ellipsoid.a);
  untouched = frame;
  // With no datum row at all, not even the name changes.
  factory.patch_frame_names(untouched, "9999");
  EXPECT_EQ(untouched, frame);
}

TEST(AuthorityFactory, EnsembleRecordBecomesTheModelsEnsemble) {
  DatumEnsembleRecord record;
  record.name = "World Geodetic System 1984 ensemble";
  record.accuracy = 2.0;
  record.members = {{"EPSG", "1166", "World Geodetic System 1984 (Transit)"},
                    {"EPSG", "1152", "World Geodetic System 1984 (G730)"}};
  record.auth_name = "EPSG";
  record.code = "6326";
  record.ellipsoid = EllipsoidRecord{"WGS 84", 6378137.0, 298.257223563, std::nullopt};
  tervane_crs::DatumEnsemble e = datum_ensemble_from_record(record);
  EXPECT_EQ(e.name, record.name);
  EXPECT_EQ(e.accuracy, 2.0);
  EXPECT_EQ(e.identifier, (tervane_crs::Identifier{"EPSG", "6326"}));
  ASSERT_EQ(e.members.size(), 2u);
  EXPECT_EQ(e.members[1].name, "World Geodetic System 1984 (G730)");
  EXPECT_EQ(e.members[1].identifier, (tervane_crs::Identifier{"EPSG", "1152"}));
  ASSERT_TRUE(e.ellipsoid);
  EXPECT_EQ(e.ellipsoid->inverse_flattening, 298.257223563);
  // The comparison is exact, so the expected value is written as a - a / rf, about 6356752.314; an
  // algebraically equal form could differ in the last bit.
  EXPECT_EQ(e.ellipsoid->semi_minor_axis, 6378137.0 - 6378137.0 / 298.257223563);

  // With neither flattening nor semi-minor axis the record is a sphere: the inverse flattening is
  // written as 0 and the semi-minor axis equals the semi-major one.
  record.ellipsoid = EllipsoidRecord{"Sphere", 6371000.0, std::nullopt, std::nullopt};
  e = datum_ensemble_from_record(record);
  EXPECT_EQ(e.ellipsoid->inverse_flattening, 0.0);
  EXPECT_EQ(e.ellipsoid->semi_minor_axis, 6371000.0);
  // A semi-minor axis in the record is used as given, with no flattening needed to derive it.
  record.ellipsoid = EllipsoidRecord{"Axes", 6378137.0, std::nullopt, 6356752.0};
  EXPECT_EQ(datum_ensemble_from_record(record).ellipsoid->semi_minor_axis, 6356752.0);
  record.ellipsoid.reset();  // a vertical ensemble
  EXPECT_FALSE(datum_ensemble_from_record(record).ellipsoid);
}

}  // namespace
}  // namespace tervane_db
