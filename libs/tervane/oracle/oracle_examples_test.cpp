// The oracle's own formulas against the worked examples IOGP gives with
// each method (the `example` column of the dataset's method table): the
// dataset-wide sweeps are only as good as these.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "geodesy.hpp"
#include "oracle.hpp"
#include "projections.hpp"

namespace oracle {
namespace {

const Dataset& dataset() {
  static const Dataset ds(TERVANE_EPSG_DATABASE);
  return ds;
}

double dms(double d, double m = 0, double s = 0) {
  const double v = std::fabs(d) + m / 60 + s / 3600;
  return rad(d < 0 ? -v : v);
}

constexpr double kFtUs = 1200.0 / 3937.0;

struct ProjectionExample {
  const char* what;
  int method;
  double a, invf;
  std::map<int, double> params;  // metres, radians, unity
  double lat, lon;
  double x, y;        // as the example gives them (x: easting or westing)
  double unit;        // metres per unit of x and y (and of lengths in params)
  double tolerance;   // in that unit: half the last digit the example prints
};

TEST(OracleExamples, Projections) {
  const std::vector<ProjectionExample> examples = {
      // The example works with the scale factor rounded to 0.9996013.
      {"Transverse Mercator, British National Grid", 9807, 6377563.396, 299.3249646,
       {{8801, dms(49)}, {8802, dms(-2)}, {8805, 0.9996013}, {8806, 400000}, {8807, -100000}},
       dms(50, 30), dms(0, 30), 577274.99, 69740.50, 1.0, 0.005},
      {"Transverse Mercator 3D, LUREF", 1111, 6378388, 297,
       {{8801, dms(49, 50)}, {8802, dms(6, 10)}, {8805, 1.0}, {8806, 80000}, {8807, 100000}},
       dms(49, 34, 0.7381), dms(5, 56, 16.146), 63444.834, 70387.372, 1.0, 0.0005},
      {"LCC 2SP, Texas South Central (US survey feet)", 9802, 6378206.4, 294.9786982,
       {{8821, dms(27, 50)}, {8822, dms(-99)}, {8823, dms(28, 23)}, {8824, dms(30, 17)}, {8826, 2000000 * kFtUs},
        {8827, 0}},
       dms(28, 30), dms(-96), 2963503.91, 254759.80, kFtUs, 0.005},
      {"LCC 2SP, Vicgrid66", 9802, 6378160, 298.25,
       {{8821, dms(-37)}, {8822, dms(145)}, {8823, dms(-36)}, {8824, dms(-38)}, {8826, 2500000}, {8827, 4500000}},
       dms(-37, 45), dms(144, 45), 2477968.963, 4416742.535, 1.0, 0.0005},
      {"LCC 1SP, Jamaica", 9801, 6378206.4, 294.9786982,
       {{8801, dms(18)}, {8802, dms(-77)}, {8805, 1.0}, {8806, 250000}, {8807, 150000}},
       dms(17, 55, 55.80), dms(-76, 56, 37.26), 255966.58, 142493.51, 1.0, 0.005},
      {"LCC 1SP variant B", 1102, 6378137, 298.257222101,
       {{8801, dms(44, 22, 45)}, {8805, 1.0}, {8821, dms(45, 11)}, {8822, dms(6, 49)}, {8826, 150000}, {8827, 50000}},
       dms(47), dms(7), 163958.366, 252043.307, 1.0, 0.0005},
      {"LCC 2SP Michigan (US survey feet)", 1051, 6378206.4, 294.9786982,
       {{8821, dms(43, 19)}, {8822, dms(-84, 20)}, {8823, dms(44, 11)}, {8824, dms(45, 42)}, {8826, 2000000 * kFtUs},
        {8827, 0}, {1038, 1.0000382}},
       dms(43, 45), dms(-83, 10), 2308335.75, 160210.48, kFtUs, 0.005},
      {"LCC 2SP Belgium", 9803, 6378388, 297,
       {{8821, dms(90)}, {8822, dms(4, 21, 24.983)}, {8823, dms(49, 50)}, {8824, dms(51, 10)}, {8826, 150000.01},
        {8827, 5400088.44}},
       dms(50, 40, 46.461), dms(5, 48, 26.533), 251763.20, 153034.13, 1.0, 0.005},
      {"Albers, Great Lakes", 9822, 6378137, 298.257222101,
       {{8821, dms(45, 34, 8.3172)}, {8822, dms(-84, 27, 21.438)}, {8823, dms(42, 7, 21.9864)},
        {8824, dms(49, 0, 54.648)}, {8826, 1000000}, {8827, 1000000}},
       dms(42, 45), dms(-78, 45), 1466493.492, 702903.006, 1.0, 0.0005},
      // Radii of 15 000 km from constants printed to nine digits: the
      // example's last digit moves by millimetres.
      {"Albers, southern hemisphere", 9822, 6378160, 298.25,
       {{8821, dms(-32)}, {8822, dms(-60)}, {8823, dms(-5)}, {8824, dms(-42)}, {8826, 0}, {8827, 0}},
       dms(-18, 30, 2.016), dms(-46, 0, 1.538), 1408623.196, 1507641.482, 1.0, 0.01},
      {"Colombia Urban, Bogota", 1052, 6378137, 298.257222101,
       {{8801, dms(4, 40, 49.75)}, {8802, dms(-74, 8, 47.73)}, {8806, 92334.879}, {8807, 109320.965}, {1039, 2550}},
       dms(4, 48), dms(-74, 15), 80859.033, 122543.174, 1.0, 0.0005},
      // Clarke 1858 in links: a = 20926348 ft, b = 20855233 ft, 0.66 ft to
      // the link; the shape is the ratio, so the sizes may stay in links.
      {"Cassini-Soldner, Trinidad (links)", 9806, 20926348 / 0.66, 20926348.0 / (20926348.0 - 20855233.0),
       {{8801, dms(10, 26, 30)}, {8802, dms(-61, 20)}, {8806, 430000}, {8807, 325000}},
       dms(10), dms(-62), 66644.94, 82536.22, 1.0, 0.005},
      {"Polar stereographic A, UPS North", 9810, 6378137, 298.257223563,
       {{8801, dms(90)}, {8802, dms(0)}, {8805, 0.994}, {8806, 2000000}, {8807, 2000000}},
       dms(73), dms(44), 3320416.75, 632668.43, 1.0, 0.005},
      {"Polar stereographic B, Australian Antarctic", 9829, 6378137, 298.257223563,
       {{8832, dms(-71)}, {8833, dms(70)}, {8806, 6000000}, {8807, 6000000}},
       dms(-75), dms(120), 7255380.79, 7053389.56, 1.0, 0.005},
      {"Polar stereographic C, Terre Adelie", 9830, 6378388, 297,
       {{8832, dms(-67)}, {8833, dms(140)}, {8826, 300000}, {8827, 200000}},
       dms(-66, 36, 18.820), dms(140, 4, 17.040), 303169.52, 244055.72, 1.0, 0.005},
      {"Hotine oblique Mercator A, Timbalai", 9812, 6377298.556, 300.8017,
       {{8811, dms(4)}, {8812, dms(115)}, {8813, dms(53, 18, 56.9537)}, {8814, dms(53, 7, 48.3685)},
        {8815, 0.99984}, {8806, 0}, {8807, 0}},
       dms(5, 23, 14.1129), dms(115, 48, 19.8196), 679245.73, 596562.78, 1.0, 0.005},
      {"Hotine oblique Mercator B, Timbalai", 9815, 6377298.556, 300.8017,
       {{8811, dms(4)}, {8812, dms(115)}, {8813, dms(53, 18, 56.9537)}, {8814, dms(53, 7, 48.3685)},
        {8815, 0.99984}, {8816, 590476.87}, {8817, 442857.65}},
       dms(5, 23, 14.1129), dms(115, 48, 19.8196), 679245.73, 596562.78, 1.0, 0.005},
      {"Lambert azimuthal equal area, ETRS-LAEA", 9820, 6378137, 298.257222101,
       {{8801, dms(52)}, {8802, dms(10)}, {8806, 4321000}, {8807, 3210000}},
       dms(50), dms(5), 3962799.45, 2999718.85, 1.0, 0.005},
      {"Oblique stereographic, RD", 9809, 6377397.155, 299.1528128,
       {{8801, dms(52, 9, 22.178)}, {8802, dms(5, 23, 15.5)}, {8805, 0.9999079}, {8806, 155000}, {8807, 463000}},
       dms(53), dms(6), 196105.283, 557057.739, 1.0, 0.0005},
      {"Mercator A, Makassar", 9804, 6377397.155, 299.1528128,
       {{8801, 0}, {8802, dms(110)}, {8805, 0.997}, {8806, 3900000}, {8807, 900000}},
       dms(-3), dms(120), 5009726.58, 569150.82, 1.0, 0.005},
      {"Mercator B, Caspian Sea", 9805, 6378245, 298.3,
       {{8823, dms(42)}, {8802, dms(51)}, {8806, 0}, {8807, 0}},
       dms(53), dms(53), 165704.29, 5171848.07, 1.0, 0.005},
      {"Pseudo Mercator", 1024, 6378137, 298.257223563,
       {{8801, 0}, {8802, 0}, {8806, 0}, {8807, 0}},
       dms(24, 22, 54.433), dms(-100, 20), -11169055.58, 2800000.00, 1.0, 0.005},
      {"Azimuthal equidistant, Equi7 Europe", 1125, 6378137, 298.257223563,
       {{8801, dms(53)}, {8802, dms(24)}, {8806, 5837287.820}, {8807, 2121415.696}},
       dms(63), dms(44), 6840895.297, 3382726.731, 1.0, 0.0005},
      {"Equal Earth", 1078, 6378137, 298.257223563,
       {{8802, dms(-90)}, {8806, 0}, {8807, 0}},
       dms(34, 3, 27.169), dms(-117, 11, 48.349), -2390749.042, 4242849.758, 1.0, 0.001},
      // The method's own (truncated) series; the example quotes the
      // rigorous conformal values beside them.
      {"Lambert conic near-conformal, Levant", 9817, 6378249.2, 293.4660213,
       {{8801, dms(34, 39)}, {8802, dms(37, 21)}, {8805, 0.9996256}, {8806, 300000}, {8807, 300000}},
       dms(37, 31, 17.625), dms(34, 8, 11.291), 15707.96, 623165.96, 1.0, 0.005},
      // Krovak: longitudes from Ferro; southing and westing (x is the westing).
      // The plain example's southing comes from rounder constants than the
      // modified one's, whose Xp (1050538.631) for the same point this
      // matches to 0.1 mm: 12 mm apart.
      {"Krovak", 9819, 6377397.155, 299.1528128,
       {{8811, dms(49, 30)}, {8833, dms(42, 30)}, {1036, dms(30, 17, 17.30311)}, {8818, dms(78, 30)},
        {8819, 0.9999}, {8806, 0}, {8807, 0}},
       dms(50, 12, 32.442), dms(34, 30, 59.179), 568991.00, 1050538.64, 1.0, 0.015},
      {"Krovak north orientated", 1041, 6377397.155, 299.1528128,
       {{8811, dms(49, 30)}, {8833, dms(42, 30)}, {1036, dms(30, 17, 17.30311)}, {8818, dms(78, 30)},
        {8819, 0.9999}, {8806, 0}, {8807, 0}},
       dms(50, 12, 32.442), dms(34, 30, 59.179), -568991.00, -1050538.64, 1.0, 0.015},
      {"Krovak modified", 1042, 6377397.155, 299.1528128,
       {{8811, dms(49, 30)}, {8833, dms(42, 30)}, {1036, dms(30, 17, 17.30311)}, {8818, dms(78, 30)},
        {8819, 0.9999}, {8806, 5000000}, {8807, 5000000}, {8617, 1089000}, {8618, 654000},
        {1026, 2.946529277E-02}, {1027, 2.515965696E-02}, {1028, 1.193845912E-07}, {1029, -4.668270147E-07},
        {1030, 9.233980362E-12}, {1031, 1.523735715E-12}, {1032, 1.696780024E-18}, {1033, 4.408314235E-18},
        {1034, -8.331083518E-24}, {1035, -3.689471323E-24}},
       dms(50, 12, 32.442), dms(34, 30, 59.179), 5568990.91, 6050538.71, 1.0, 0.005},
  };
  for (const auto& ex : examples) {
    const Shape s(ex.a, 1.0 / ex.invf);
    const ParamFn p = [&](int code) {
      auto it = ex.params.find(code);
      return it == ex.params.end() ? std::nan("") : it->second;
    };
    std::string why;
    const auto r = project(ex.method, p, s, ex.lat, ex.lon, &why);
    ASSERT_TRUE(r.has_value()) << ex.what << ": " << why;
    EXPECT_NEAR(r->x / ex.unit, ex.x, ex.tolerance) << ex.what;
    EXPECT_NEAR(r->y / ex.unit, ex.y, ex.tolerance) << ex.what;
  }
}

TEST(OracleExamples, GeocentricAndHelmert) {
  // Geographic to geocentric (the geocentric translation example's WGS 84
  // point), then the translation to ED50.
  const Shape wgs84(6378137, 1 / 298.257223563);
  const Vec3 xa = geographic_to_geocentric(wgs84, dms(53, 48, 33.82), dms(2, 7, 46.38), 73.0);
  EXPECT_NEAR(xa[0], 3771793.97, 0.005);
  EXPECT_NEAR(xa[1], 140253.34, 0.005);
  EXPECT_NEAR(xa[2], 5124304.35, 0.005);
  const Vec3 xb = position_vector(Helmert{84.87, 96.49, 116.95, 0, 0, 0, 0}, xa);
  EXPECT_NEAR(xb[0], 3771878.84, 0.005);
  EXPECT_NEAR(xb[1], 140349.83, 0.005);
  EXPECT_NEAR(xb[2], 5124421.30, 0.005);

  // WGS 72 to WGS 84 by the position vector and coordinate frame
  // conventions: the same result with the rotation's sign turned.
  const Shape wgs72(6378135, 1 / 298.26);
  const double arcsec = rad(1.0 / 3600);
  const Vec3 xs = geographic_to_geocentric(wgs72, dms(55), dms(4), 0.0);
  EXPECT_NEAR(xs[0], 3657660.66, 0.005);
  EXPECT_NEAR(xs[1], 255768.55, 0.005);
  EXPECT_NEAR(xs[2], 5201382.11, 0.005);
  const Vec3 pv = position_vector(Helmert{0, 0, 4.5, 0, 0, 0.554 * arcsec, 0.219e-6}, xs);
  const Vec3 cf = coordinate_frame(Helmert{0, 0, 4.5, 0, 0, -0.554 * arcsec, 0.219e-6}, xs);
  for (const Vec3& xt : {pv, cf}) {
    EXPECT_NEAR(xt[0], 3657660.78, 0.005);
    EXPECT_NEAR(xt[1], 255778.43, 0.005);
    EXPECT_NEAR(xt[2], 5201387.75, 0.005);
    const Vec3 g = geocentric_to_geographic(wgs84, xt);
    EXPECT_NEAR(g[0], dms(55, 0, 0.090), 0.0005 * arcsec);
    EXPECT_NEAR(g[1], dms(4, 0, 0.554), 0.0005 * arcsec);
    EXPECT_NEAR(g[2], 3.22, 0.005);
  }

  // Time-dependent position vector (ITRF2008 to GDA94) with its parameters
  // carried to epoch 2013.90: the oracle's static form does the rest.
  const double mas = arcsec / 1000, dt = 2013.90 - 1994.00;
  const Helmert at_epoch{(-84.68 + 1.42 * dt) / 1000, (-19.42 + 1.34 * dt) / 1000, (32.01 + 0.90 * dt) / 1000,
                         (0.4254 - 1.5461 * dt) * mas, (-2.2578 - 1.1820 * dt) * mas,
                         (-2.4015 - 1.1551 * dt) * mas, (0.00971 + 0.000109 * dt) * 1e-6};
  const Vec3 gda94 = position_vector(at_epoch, Vec3{-3789470.710, 4841770.404, -1690893.952});
  EXPECT_NEAR(gda94[0], -3789470.004, 0.0005);
  EXPECT_NEAR(gda94[1], 4841770.686, 0.0005);
  EXPECT_NEAR(gda94[2], -1690895.108, 0.0005);

  // Time-specific coordinate frame rotation, ITRF2008 to PZ-90.11 (the
  // reverse of the dataset's operation: every sign turned). The example's
  // Z (5265993.2652) has the two rotation terms with the other signs, which
  // its own X and Y do not: only X and Y are its.
  const Vec3 pz = coordinate_frame(Helmert{0.003, 0.001, 0, -0.019 * mas, 0.042 * mas, -0.002 * mas, 0},
                                   Vec3{2845455.9753, 2160954.3073, 5265993.2656});
  EXPECT_NEAR(pz[0], 2845455.9772, 0.00005);
  EXPECT_NEAR(pz[1], 2160954.3078, 0.00005);

  // Molodensky-Badekas, La Canoa to REGVEN. The example's target comes out
  // 1.5 cm from its own source and parameters (whichever convention), and
  // its height (-18.10 m) is not that of its own geocentric result
  // (+180.51 m): the target is checked to 2 cm, the height not.
  const Shape intl(6378388, 1 / 297.0), grs80(6378137, 1 / 298.257222101);
  const Vec3 canoa = geographic_to_geocentric(intl, dms(9, 35, 0.386), dms(-66, 4, 48.091), 201.465);
  EXPECT_NEAR(canoa[0], 2550408.965, 0.001);
  EXPECT_NEAR(canoa[1], -5749912.266, 0.001);
  EXPECT_NEAR(canoa[2], 1054891.114, 0.001);
  const Vec3 pivot{2464351.59, -5783466.61, 974809.81};
  const Vec3 regven = molodensky_badekas_pv(
      Helmert{-270.933, 115.599, -360.226, 5.266 * arcsec, 1.238 * arcsec, -2.381 * arcsec, -5.109e-6}, pivot, canoa);
  EXPECT_NEAR(regven[0], 2550138.467, 0.02);
  EXPECT_NEAR(regven[1], -5749799.862, 0.02);
  EXPECT_NEAR(regven[2], 1054530.826, 0.02);
  const Vec3 g = geocentric_to_geographic(grs80, regven);
  EXPECT_NEAR(g[0], dms(9, 34, 49.001), 0.001 * arcsec);
  EXPECT_NEAR(g[1], dms(-66, 4, 54.705), 0.001 * arcsec);

  // The full-matrix rotation agrees with the small-angle one to the second
  // order of the angles (a millimetre for rotations of a few arc-seconds).
  const Helmert small{10, -20, 30, 2 * arcsec, -3 * arcsec, 4 * arcsec, 1e-6};
  const Vec3 full = coordinate_frame_full_matrix(small, xs);
  const Vec3 lin = coordinate_frame(small, xs);
  EXPECT_LT(std::hypot(full[0] - lin[0], full[1] - lin[1], full[2] - lin[2]), 0.002);
  EXPECT_GT(std::hypot(full[0] - lin[0], full[1] - lin[1], full[2] - lin[2]), 0.0);
}

// The dataset's own operations, with their parameters and units as the
// dataset gives them, through the oracle.
TEST(OracleExamples, DatasetOperations) {
  const Oracle o(dataset());
  const auto apply = [&](int code, const Pos& p) {
    std::string why;
    auto r = o.apply(*dataset().operation(code), true, p, Variant::Standard, &why);
    EXPECT_TRUE(r.has_value()) << code << ": " << why;
    return r.value_or(Pos{});
  };
  const auto projected = [](double x, double y) {
    Pos p;
    p.v = {x, y, 0.0};
    return p;
  };
  // Similarity: ED50 / UTM 31N to ETRS89 / UTM 31N.
  Pos r = apply(5166, projected(300000, 4500000));
  EXPECT_NEAR(r.v[0], 299905.060, 0.0005);
  EXPECT_NEAR(r.v[1], 4499796.515, 0.0005);
  // Affine: Jamaica (Old Grid, feet) to JAD69 / Jamaica National Grid.
  r = apply(10087, projected(553900, 482500));
  EXPECT_NEAR(r.v[0], 251190.497, 0.0005);
  EXPECT_NEAR(r.v[1], 175146.067, 0.0005);
  // Complex polynomials: RD to ED50 / UTM 31N, Belgian Lambert 72 to it.
  r = apply(1044, projected(200000, 500000));
  EXPECT_NEAR(r.v[0], 707155.557, 0.0005);
  EXPECT_NEAR(r.v[1], 5819663.128, 0.0005);
  r = apply(1048, projected(200000, 100000));
  EXPECT_NEAR(r.v[0], 647737.377, 0.0005);
  EXPECT_NEAR(r.v[1], 5564124.227, 0.0005);

  // Vertical offset: Baltic 1977 height to Black Sea height.
  Pos h;
  h.v = {0, 0, 2.55};
  EXPECT_NEAR(apply(5447, h).v[2], 2.95, 1e-9);
  // Vertical offset and slope: LN02 to EVRF2000 at an ETRS89 position.
  h.v = {0, 0, 473.0};
  h.where_lat = 47 + 20.0 / 60;
  h.where_lon = 9 + 40.0 / 60;
  EXPECT_NEAR(apply(5431, h).v[2], 472.690, 0.0005);

  // Geographic offsets: Greek to GGRS87.
  Pos g;
  g.v = {dms(38, 8, 36.565), dms(23, 48, 16.235), 0};
  r = apply(1891, g);
  const double arcsec = rad(1.0 / 3600);
  EXPECT_NEAR(r.v[0], dms(38, 8, 30.705), 0.0005 * arcsec);
  EXPECT_NEAR(r.v[1], dms(23, 48, 16.515), 0.0005 * arcsec);
  // Madrid 1870 (Madrid) to ED50, north zone: the longitude from Madrid in,
  // from Greenwich out.
  g.v = {dms(42, 38, 52.77), dms(3, 39, 34.57), 0};
  r = apply(1027, g);
  EXPECT_NEAR(r.v[0], dms(42, 38, 56.82), 0.005 * arcsec);
  EXPECT_NEAR(r.v[1], dms(0, -1, -35.97), 0.005 * arcsec);
}

TEST(OracleExamples, SexagesimalDegreesFromTheDigits) {
  // Values whose minutes or seconds a floating-point product would lose.
  struct Case {
    double stored, degrees;
  };
  const Case cases[] = {
      {48.021847, 48 + 2.0 / 60 + 18.47 / 3600},
      {-17.4, -(17 + 40.0 / 60)},
      {0.4, 40.0 / 60},
      {-0.0001, -1.0 / 3600},
      {31.481505, 31 + 48.0 / 60 + 15.05 / 3600},
      {10.5959999, 10 + 59.0 / 60 + 59.999 / 3600},
      {52.09226, 52 + 9.0 / 60 + 22.6 / 3600},
      {30.1717302887, 30 + 17.0 / 60 + 17.302887 / 3600},
      {90, 90},
  };
  for (const Case& c : cases) EXPECT_NEAR(sexagesimal_dms_to_degrees(c.stored), c.degrees, 1e-12) << c.stored;
  // Through the dataset: the prime meridian of Ferro, 17 40 00 W.
  EXPECT_NEAR(dataset().prime_meridians.at(8909), -(17 + 40.0 / 60), 1e-12);
}

}  // namespace
}  // namespace oracle
