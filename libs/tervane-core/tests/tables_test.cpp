/*
 * Tests the tables of units, prime meridians and datums together with the conversions and name
 * keys that go with them. Ids must match exactly; the find functions answer a miss with a null
 * pointer, while prime_meridian_offset and datum_params return an error. Unit conversions are
 * compared bit for bit, since their purpose is to keep round values round. Loops over whole tables
 * check that the text and ellipsoid ids stored in the rows can be resolved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
  // The factor is the double nearest to 1200/3937. factor_text has one digit fewer, so parsing it
  // would give a different double; the two fields cannot stand in for each other.
  EXPECT_EQ(ft->factor, 1200.0 / 3937.0);
  EXPECT_EQ(ft->factor_text, "0.304800609601219");
  // Near misses in case, trailing space or full name must fail: the lookup neither trims nor folds
  // its argument.
  for (const char* id : {"M", "Km", "", "m ", "meter"}) EXPECT_EQ(find_linear_unit(id), nullptr) << id;

  // The row count and the first row are fixed here, so adding or reordering units means changing
  // these lines.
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

// Round values in a unit give the double nearest to the exact result, where
// the rounded factor (or a detour through radians) leaves the last bits
// wrong: 984250 * 0.30480060960121924 is 300000.00000000006, 0.1 * 3 is
// 0.30000000000000004, 49 degrees through radians 48.99999999999996.
TEST(Units, ConversionsByFactorKeepRoundValuesRound) {
  // As a ratio the first case works out evenly: 984250 / 3937 = 250, and 250 * 1200 = 300000.
  const double us_foot = 1200.0 / 3937.0;
  // scale_exact takes a value, a numerator and a denominator, and the denominator may itself be a
  // decimal: 984250 * 12 / 39.37 = 11811000 / 39.37 = 300000.
  const struct {
    const char* what;
    double got, want;
  } cases[] = {
      {"US survey feet, factor", scale_by_factor(984250, us_foot), 300000},
      {"US survey feet, dataset terms", scale_exact(984250, 12, 39.37), 300000},
      {"feet", scale_by_factor(2000000, 0.3048), 609600},
      {"a decimal times a whole number", scale_exact(0.1, 3, 1), 0.3},
      {"negative", scale_exact(-52, 180, 200), -46.8},
      {"grads of the Paris meridian", scale_exact(2.5969213, 180, 200), 2.33722917},
      {"millimetres", scale_by_factor(4.5, 0.001), 0.0045},
      {"degrees", angle_in_degrees(49, kDeg), 49},
      {"degrees, beyond the detour's luck", angle_in_degrees(60, kDeg), 60},
      {"grads", angle_in_degrees(52, std::numbers::pi / 200), 46.8},
      {"arc-seconds in degrees", angle_in_degrees(3600, std::numbers::pi / 648000), 1},
      {"arc-seconds", angle_in_arcseconds(1.04, std::numbers::pi / 648000), 1.04},
      {"milliarc-seconds", angle_in_arcseconds(1.5, std::numbers::pi / 648000000), 0.0015},
      {"degrees in arc-seconds", angle_in_arcseconds(0.5, kDeg), 1800},
      // No ratio of small whole numbers: the plain product.
      {"radians", angle_in_degrees(1, 1.0), 180 / std::numbers::pi},
      {"microradians", angle_in_arcseconds(10, 1e-6), 10 * 1e-6 / (std::numbers::pi / 648000)},
      {"Clarke's foot", scale_by_factor(20926348, 0.3047972654), 20926348 * 0.3047972654},
      // Digits that do not fit in 53 bits: the plain product.
      {"huge", scale_exact(1e300, 10, 3), 1e300 * 10 / 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Negative zero compares equal to zero and NaN compares unequal to itself, so the table's
  // EXPECT_EQ could check neither.
  EXPECT_TRUE(std::signbit(scale_exact(-0.0, 12, 39.37)));
  EXPECT_TRUE(std::isnan(scale_by_factor(std::nan(""), 0.3048)));

  // unit_ratio recovers a fraction in lowest terms from the rounded factor: 0.3048 = 3048/10000 =
  // 381/1250.
  ASSERT_TRUE(unit_ratio(us_foot));
  EXPECT_EQ(unit_ratio(us_foot)->num, 1200);
  EXPECT_EQ(unit_ratio(us_foot)->den, 3937);
  EXPECT_EQ(unit_ratio(0.3048)->den, 1250);
  // Zero, negative and non-finite factors have no ratio. Neither does 0.3047972654, which is why
  // the Clarke's foot case above expects the plain product.
  for (double f : {0.0, -0.3048, std::numeric_limits<double>::infinity(), std::nan(""), 0.3047972654})
    EXPECT_FALSE(unit_ratio(f)) << f;
}

TEST(PrimeMeridians, OffsetsInRadians) {
  EXPECT_EQ(*prime_meridian_offset("greenwich"), 0.0);
  // West is negative: 9 degrees 7' 54.862" is about 9.13191 degrees, or -0.15938 radians. The
  // coarser check on the next line states that number directly, independent of the sum here.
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
  // The row keeps its angle as degree-minute-second text; prime_meridian_offset turns such text
  // into radians.
  EXPECT_EQ(find_prime_meridian("bern")->angle, "7d26'22.5\"E");
}

TEST(Datums, DecodedShifts) {
  // datum_params answers in two layers: the outer result tells whether the id is known, the inner
  // optional whether the datum has a shift to give. These two datums have one, and it is the
  // default NoShift value.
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
  // Three translations, three rotations and the scale term come back as the plain decimals written
  // here, with no conversion to radians or to a multiplier.
  EXPECT_EQ(**osgb, (DatumShift{DatumShift::SevenParams, 446.448, -125.157, 542.060, 0.1502, 0.2470,
                                0.8421, -20.4894}));

  // Known datums without a shift value: the outer result succeeds and the inner optional is empty.
  // Callers must keep this apart from NoShift above.
  for (const char* id : {"NAD27", "potsdam"}) {
    auto s = datum_params(id);
    ASSERT_TRUE(s.has_value()) << id;
    EXPECT_FALSE(s->has_value()) << id;
  }

  // Unknown ids, including a known one in the wrong case, fail in the outer layer.
  for (const char* id : {"ED50", "wgs84", ""}) {
    auto s = datum_params(id);
    ASSERT_FALSE(s.has_value()) << id;
    EXPECT_EQ(s.error().kind(), ProjError::IllegalParameterValue);
  }
}

TEST(Datums, NameKeysMeetTheSpellingsOfOneName) {
  // A key is lower case, without accents, with each run of separators reduced to one space and
  // none at the ends. Ligatures become two letters. A letter already replaced by an underscore is
  // not restored, so "R_seau" does not meet "reseau".
  const std::pair<const char*, const char*> cases[] = {
      {"Nouvelle Triangulation Francaise (Paris)", "nouvelle triangulation francaise paris"},
      {"Nouvelle_Triangulation_Francaise_Paris", "nouvelle triangulation francaise paris"},
      {"D_OSGB_1936", "d osgb 1936"},
      {"  OSGB--1936 ", "osgb 1936"},
      {"R\xc3\xa9seau G\xc3\xa9od\xc3\xa9sique Fran\xc3\xa7\xc3\xa1is", "reseau geodesique francais"},
      {"R_seau", "r seau"},
      // "+" tells two datums apart.
      {"CH1903+", "ch1903+"},
      {"CH1903", "ch1903"},
      {"\xc3\x9f\xc5\x93\xc3\x86", "ssoeae"},
      // A character without a base letter is kept as it is.
      {"a\xc3\x97" "b", "a\xc3\x97" "b"},
      {"", ""},
      {"--_", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(datum_name_key(name), key) << name;
}

TEST(Datums, EveryRowIsUsable) {
  EXPECT_EQ(datums().size(), 10u);
  for (const auto& row : datums()) {
    // Checks the outer layer only, so rows without a shift, such as NAD27, pass too.
    EXPECT_TRUE(datum_params(row.id).has_value()) << row.id;
    EXPECT_TRUE(Ellipsoid::named(row.ellipsoid).has_value()) << row.id;
  }
  // The ellipsoid field is an id for Ellipsoid::named, so each datum row depends on that table as
  // well.
  EXPECT_EQ(find_datum("OSGB36")->ellipsoid, "airy");
  EXPECT_EQ(find_datum("NAD27")->ellipsoid, "clrk66");
  EXPECT_EQ(find_datum("osgb36"), nullptr);
}

}  // namespace
}  // namespace tervane_core
