#include <gtest/gtest.h>

#include <numbers>

#include "tervane_core/datum.hpp"
#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/prime_meridian.hpp"
#include "tervane_core/units.hpp"

namespace tervane_core {
namespace {

constexpr double kDeg = 0.017453292519943295;

TEST(Units, LookupsAreExact) {
  const UnitEntry* ft = find_linear_unit("us-ft");
  ASSERT_NE(ft, nullptr);
  EXPECT_EQ(ft->factor, 0.3048006096012192);
  EXPECT_EQ(ft->factor, 1200.0 / 3937.0);
  EXPECT_EQ(ft->factor_text, "0.304800609601219");
  for (const char* id : {"M", "Km", "", "m ", "meter"}) EXPECT_EQ(find_linear_unit(id), nullptr) << id;

  EXPECT_EQ(linear_units().size(), 21u);
  EXPECT_EQ(linear_units().front().id, "km");
  EXPECT_EQ(find_linear_unit("m")->factor, 1.0);
  EXPECT_EQ(find_linear_unit("dm")->factor, 0.1);

  EXPECT_EQ(find_angular_unit("deg")->factor, std::numbers::pi / 180.0);
  EXPECT_EQ(find_angular_unit("grad")->factor, std::numbers::pi / 200.0);
  EXPECT_EQ(find_angular_unit("rad")->factor, 1.0);
  EXPECT_EQ(find_angular_unit("degree"), nullptr);
  EXPECT_EQ(find_angular_unit("m"), nullptr);  // the tables are separate
}

TEST(PrimeMeridians, OffsetsInRadians) {
  EXPECT_EQ(*prime_meridian_offset("greenwich"), 0.0);
  EXPECT_NEAR(*prime_meridian_offset("lisbon"), -(9 + 7 / 60.0 + 54.862 / 3600) * kDeg, 1e-15);
  EXPECT_NEAR(*prime_meridian_offset("lisbon"), -0.15938, 1e-5);
  EXPECT_NEAR(*prime_meridian_offset("paris"), 0.04079, 1e-5);
  EXPECT_NEAR(*prime_meridian_offset("ferro"), -(17 + 40 / 60.0) * kDeg, 1e-15);
  // Every row's angle text must read.
  for (const auto& row : prime_meridians()) EXPECT_TRUE(prime_meridian_offset(row.id).has_value()) << row.id;

  auto bad = prime_meridian_offset("Paris");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ProjError::IllegalParameterValue);
  EXPECT_EQ(find_prime_meridian("Paris"), nullptr);
  EXPECT_EQ(find_prime_meridian("bern")->angle, "7d26'22.5\"E");
}

TEST(Datums, DecodedShifts) {
  for (const char* id : {"WGS84", "NAD83"}) {
    auto s = datum_params(id);
    ASSERT_TRUE(s.has_value() && s->has_value()) << id;
    EXPECT_EQ(**s, DatumShift{}) << id;
    EXPECT_EQ((*s)->form, DatumShift::NoShift);
  }

  auto ggrs = datum_params("GGRS87");
  ASSERT_TRUE(ggrs.has_value() && ggrs->has_value());
  EXPECT_EQ(**ggrs, (DatumShift{DatumShift::ThreeParams, -199.87, 74.79, 246.62, 0, 0, 0, 0}));

  auto osgb = datum_params("OSGB36");
  ASSERT_TRUE(osgb.has_value() && osgb->has_value());
  EXPECT_EQ(**osgb, (DatumShift{DatumShift::SevenParams, 446.448, -125.157, 542.060, 0.1502, 0.2470,
                                0.8421, -20.4894}));

  for (const char* id : {"NAD27", "potsdam"}) {
    auto s = datum_params(id);
    ASSERT_TRUE(s.has_value()) << id;
    EXPECT_FALSE(s->has_value()) << id;
  }

  for (const char* id : {"ED50", "wgs84", ""}) {
    auto s = datum_params(id);
    ASSERT_FALSE(s.has_value()) << id;
    EXPECT_EQ(s.error().kind(), ProjError::IllegalParameterValue);
  }
}

TEST(Datums, EveryRowIsUsable) {
  EXPECT_EQ(datums().size(), 10u);
  for (const auto& row : datums()) {
    EXPECT_TRUE(datum_params(row.id).has_value()) << row.id;
    EXPECT_TRUE(Ellipsoid::named(row.ellipsoid).has_value()) << row.id;
  }
  EXPECT_EQ(find_datum("OSGB36")->ellipsoid, "airy");
  EXPECT_EQ(find_datum("NAD27")->ellipsoid, "clrk66");
  EXPECT_EQ(find_datum("osgb36"), nullptr);
}

}  // namespace
}  // namespace tervane_core
