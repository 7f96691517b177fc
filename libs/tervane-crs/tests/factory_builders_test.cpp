// The candidate builders and the step writers of the operation factory.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fake_authority_database.hpp"
#include "tervane_crs/factory_builders.hpp"

namespace tervane_crs {
namespace {

using testing::crs_from;
using testing::geographic_3d;
using testing::with_cs;
using testing::FakeAuthorityDatabase;
using testing::helmert_record;

// Checks the candidate builders in two ways: by the exact pipeline text they write, and by running
// points through the result against published figures, matrices computed in the test, or the way
// back. Most tests make CRSs from PROJ strings, fill in a record by hand, pass both to a builder
// and check the returned optional before using it, since a builder answers empty when it can make
// no operation. The fake database serves only the pivot routes, which name their legs by code.
// Points are longitude, latitude, height and time with angles in radians, hence this factor;
// dropped_height_drift is called with degrees.
constexpr double kDeg = 0.017453292519943295;

TEST(HelmertBuilder, PipelineTexts) {
  const Crs grs80 = crs_from("+proj=longlat +ellps=GRS80");
  const Crs intl = crs_from("+proj=longlat +ellps=intl");
  const Crs grs80_3d = with_cs(grs80, CoordinateSystem::ellipsoidal_3d());
  const Crs intl_3d = with_cs(intl, CoordinateSystem::ellipsoidal_3d());
  const Crs geocent_a = crs_from("+proj=geocent +ellps=GRS80");
  const Crs geocent_b = crs_from("+proj=geocent +ellps=intl");
  const Crs utm = crs_from("+proj=utm +zone=32 +ellps=GRS80");
  // Longitudes of this CRS count from Paris, while the cart step is to work on Greenwich ones. The
  // expected text therefore runs the longlat step with its +pm backwards before everything else
  // and forwards after everything else, outside the push and pop of the height.
  const Crs paris = crs_from("+proj=longlat +ellps=clrk80ign +pm=paris");

  const HelmertOpRecord three = helmert_record("1", "three", -87, -98, -121);
  HelmertOpRecord seven_zero = helmert_record("2", "seven", 1, 2, 3);
  // The flag decides the form, not the values: with it set, all three rotations, the scale and the
  // convention are written even though they are zero, while a record without it yields only +x, +y
  // and +z.
  seven_zero.seven_parameter = true;
  HelmertOpRecord full = seven_zero;
  full.rz = 100;
  // The record's rz of 100 has the position-vector sign, so the coordinate-frame text carries
  // -100. The zero rotations are negated as well and must still print as 0, not as -0.
  full.full_matrix = true;
  HelmertOpRecord badekas = seven_zero;
  // A pivot turns the helmert step into molobadekas with +px, +py and +pz. The half metre on the
  // last value needs eight significant digits, so number formatting that rounds to six would fail
  // here.
  badekas.pivot = std::array<double, 3>{4000000, 500000, 4900000.5};

  const std::string helmert = "+proj=helmert +x=-87 +y=-98 +z=-121";
  // The rows hold references, so the CRSs and records above must outlive the table. The height
  // guard, push and pop of v_3, is expected only when neither side has a height of its own; a
  // projected 2D side counts as one without, and one 3D side is enough to drop the guard.
  const struct {
    const char* what;
    const Crs& source;
    const Crs& target;
    const HelmertOpRecord& record;
    // Inverse turns round the record, not the operation. Source and target stay as given, so the
    // cart steps keep their order and their ellipsoids, and only the shift step gains +inv.
    bool inverse;
    std::string pipeline;
  } cases[] = {
      {"2D pair", grs80, intl, three, false,
       "+proj=pipeline +step +proj=push +v_3 +step +proj=cart +ellps=GRS80 +step " + helmert +
           " +step +proj=cart +ellps=intl +inv +step +proj=pop +v_3"},
      {"2D pair inverse", grs80, intl, three, true,
       "+proj=pipeline +step +proj=push +v_3 +step +proj=cart +ellps=GRS80 +step " + helmert +
           " +inv +step +proj=cart +ellps=intl +inv +step +proj=pop +v_3"},
      {"seven-parameter form with zero rotations", grs80, intl, seven_zero, false,
       "+proj=pipeline +step +proj=push +v_3 +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 "
       "+rx=0 +ry=0 +rz=0 +s=0 +convention=position_vector +step +proj=cart +ellps=intl +inv +step "
       "+proj=pop +v_3"},
      // Only the full-matrix methods rotate with the exact matrix, the
      // coordinate-frame one with the method's own signs.
      {"full matrix", geocent_a, geocent_b, full, true,
       "+proj=pipeline +step +proj=helmert +x=1 +y=2 +z=3 +rx=0 +ry=0 +rz=-100 +s=0 +convention=coordinate_frame "
       "+exact +inv"},
      {"Molodensky-Badekas", geocent_a, geocent_b, badekas, false,
       "+proj=pipeline +step +proj=molobadekas +x=1 +y=2 +z=3 +rx=0 +ry=0 +rz=0 +s=0 "
       "+convention=position_vector +px=4000000 +py=500000 +pz=4900000.5"},
      {"3D pair: no height guard", grs80_3d, intl_3d, three, false,
       "+proj=pipeline +step +proj=cart +ellps=GRS80 +step " + helmert + " +step +proj=cart +ellps=intl +inv"},
      {"2D to 3D: no height guard", grs80, intl_3d, three, false,
       "+proj=pipeline +step +proj=cart +ellps=GRS80 +step " + helmert + " +step +proj=cart +ellps=intl +inv"},
      {"geocentric pair", geocent_a, geocent_b, three, false, "+proj=pipeline +step " + helmert},
      {"projected source", utm, intl, three, false,
       "+proj=pipeline +step +proj=utm +zone=32 +ellps=GRS80 +inv +step +proj=push +v_3 +step +proj=cart "
       "+ellps=GRS80 +step " +
           helmert + " +step +proj=cart +ellps=intl +inv +step +proj=pop +v_3"},
      {"projected target", grs80, utm, three, false,
       "+proj=pipeline +step +proj=push +v_3 +step +proj=cart +ellps=GRS80 +step " + helmert +
           " +step +proj=cart +ellps=GRS80 +inv +step +proj=pop +v_3 +step +proj=utm +zone=32 +ellps=GRS80"},
      {"prime meridian on both sides", paris, paris, three, false,
       "+proj=pipeline +step +inv +proj=longlat +ellps=clrk80ign +pm=paris +step +proj=push +v_3 +step "
       "+proj=cart +ellps=clrk80ign +step " +
           helmert +
           " +step +proj=cart +ellps=clrk80ign +inv +step +proj=pop +v_3 +step +proj=longlat +ellps=clrk80ign "
           "+pm=paris"},
  };
  for (const auto& c : cases) {
    auto op = build_helmert_op(c.source, c.target, c.record, c.inverse);
    ASSERT_TRUE(op) << c.what;
    EXPECT_EQ(op->transformation.pipeline(), c.pipeline) << c.what;
    EXPECT_EQ(op->name, c.record.name) << c.what;
    // The method reads the same for three and seven parameters, the full matrix, a pivot and an
    // inverse run. The name likewise stays the record's own, with no mark for the direction.
    EXPECT_EQ(op->method, "Helmert") << c.what;
    EXPECT_FALSE(op->is_ballpark) << c.what;
  }
}

// The worked examples of IOGP's guidance for the position-vector and the
// Molodensky-Badekas transformations, between geocentric coordinates.
TEST(HelmertBuilder, GuidanceExamples) {
  const Crs from = crs_from("+proj=geocent +ellps=WGS72");
  const Crs to = crs_from("+proj=geocent +ellps=WGS84");
  HelmertOpRecord pv = helmert_record("1", "WGS 72 to WGS 84", 0, 0, 4.5);
  pv.rz = 0.554;
  // Rotations are in arc-seconds and the scale difference in parts per million. For Y, 0.554
  // arc-seconds of X = 3657660.66 give 9.824 m and 0.219 ppm of 255768.55 gives 0.056 m, which
  // leads to the expected 255778.43.
  pv.scale_difference = 0.219;
  pv.seven_parameter = true;
  HelmertOpRecord mb = helmert_record("2", "La Canoa to REGVEN", -270.933, 115.599, -360.226);
  mb.rx = 5.266;
  mb.ry = 1.238;
  mb.rz = -2.381;
  mb.scale_difference = -5.109;
  mb.seven_parameter = true;
  // Rotation and scale act on the offset from this point, roughly 86, 34 and 80 km here, so they
  // add only metres or less to the translations. For X that is -270.933 - 0.440 + 0.387 + 0.481 =
  // -270.505, against a published difference of -270.498, inside the 2 cm tolerance.
  mb.pivot = std::array<double, 3>{2464351.59, -5783466.61, 974809.81};
  const struct {
    const HelmertOpRecord& record;
    Xyzt in, out;
    double tolerance;
  } cases[] = {
      // The published figures carry the rounding of their intermediate
      // values, up to 1.5 cm; a rotation about the geocentre instead of the
      // pivot would be hundreds of metres away, the other convention metres.
      {pv, {3657660.66, 255768.55, 5201382.11, 0}, {3657660.78, 255778.43, 5201387.75, 0}, 0.01},
      {mb, {2550408.965, -5749912.266, 1054891.114, 0}, {2550138.467, -5749799.862, 1054530.826, 0}, 0.02},
  };
  for (const auto& c : cases) {
    auto op = build_helmert_op(from, to, c.record, false);
    ASSERT_TRUE(op) << c.record.name;
    auto out = op->transformation.transform(c.in);
    ASSERT_TRUE(out) << c.record.name;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*out)[i], c.out[i], c.tolerance) << c.record.name << " axis " << i;
    // The small-angle matrix is inverted by its transpose: second order in
    // the angles, well under a millimetre here.
    auto back = op->transformation.transform_inverse(*out);
    ASSERT_TRUE(back);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*back)[i], c.in[i], 1e-3) << c.record.name;
  }
}

// The full-matrix coordinate-frame methods rotate by R3(rz) R2(ry) R1(rx),
// each an exact rotation of the frame. With large angles the order of the
// product shows: the other order is metres away.
TEST(HelmertBuilder, FullMatrixIsTheCoordinateFrameProduct) {
  const Crs from = crs_from("+proj=geocent +ellps=GRS80");
  const Crs to = crs_from("+proj=geocent +ellps=intl");
  constexpr double kArcSecond = kDeg / 3600;
  // Arc-seconds and parts per million again: 3000 arc-seconds are about 0.83 degrees. At such
  // angles a small-angle matrix would miss the exact one by far more than the micrometre tolerance
  // below, so this also tells the two forms apart.
  const double rx = 3000, ry = -2000, rz = 4000, ds = 1.5;  // the method's own signs
  HelmertOpRecord r = helmert_record("1", "full matrix", 10, -20, 30);
  r.rx = -rx;  // records keep the position-vector signs
  r.ry = -ry;
  r.rz = -rz;
  r.scale_difference = ds;
  r.seven_parameter = true;
  r.full_matrix = true;
  using M = std::array<std::array<double, 3>, 3>;
  const auto product = [](const M& a, const M& b) {
    // The braces zero the matrix, which the += in the loop relies on.
    M c{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
  };
  const double x = rx * kArcSecond, y = ry * kArcSecond, z = rz * kArcSecond;
  // These matrices turn the axes, not the point, which is why the sine is positive above the
  // diagonal here and in r3, and negative there in r2. The position-vector form of each would be
  // its transpose.
  const M r1{{{1, 0, 0}, {0, std::cos(x), std::sin(x)}, {0, -std::sin(x), std::cos(x)}}};
  const M r2{{{std::cos(y), 0, -std::sin(y)}, {0, 1, 0}, {std::sin(y), 0, std::cos(y)}}};
  const M r3{{{std::cos(z), std::sin(z), 0}, {-std::sin(z), std::cos(z), 0}, {0, 0, 1}}};
  // Applied to a column vector, the rightmost factor acts first: the turn about X, then Y, then Z.
  const M m = product(r3, product(r2, r1));
  const Xyzt in{3657660.66, 255768.55, 5201382.11, 0};
  const double t[3] = {10, -20, 30};
  auto op = build_helmert_op(from, to, r, false);
  ASSERT_TRUE(op);
  auto out = op->transformation.transform(in);
  ASSERT_TRUE(out);
  for (int i = 0; i < 3; ++i) {
    // The scale factor multiplies the rotated vector only; the translation is added afterwards,
    // unscaled. Here the factor is 1.0000015, worth about 8 m on the largest coordinate, so
    // leaving it out could not go unnoticed.
    const double want = t[i] + (1 + ds * 1e-6) * (m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2]);
    EXPECT_NEAR((*out)[i], want, 1e-6) << i;
  }
  // Backwards by the same record, the matrix's transpose.
  auto back = build_helmert_op(to, from, r, true);
  ASSERT_TRUE(back);
  auto again = back->transformation.transform(*out);
  ASSERT_TRUE(again);
  // The tolerance can be a micrometre where the small-angle examples allow a millimetre, because
  // the transpose of an exact rotation matrix is its true inverse.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*again)[i], in[i], 1e-6) << i;
}

// Between two CRSs without heights the shift's height change is left out,
// which on the way back moves the point: by 2 cm for a shift of a few
// hundred metres between ellipsoids a kilometre apart. Asked to, the
// inverse direction first finds that height, so there and back is the
// identity, built either way round; the forward direction runs the formula
// as published, and the caller's height comes back as it was.
TEST(HelmertBuilder, TwoDimensionalPairComesBackExactly) {
  const Crs grs80 = crs_from("+proj=longlat +ellps=GRS80");
  const Crs bessel = crs_from("+proj=longlat +ellps=bessel");
  const HelmertOpRecord r = helmert_record("1", "x", -28, 199, 5);
  auto forward = build_helmert_op(grs80, bessel, r, false, true);
  auto backward = build_helmert_op(bessel, grs80, r, true, true);
  auto plain_forward = build_helmert_op(grs80, bessel, r, false);
  ASSERT_TRUE(forward && backward && plain_forward);
  // The steps that find the height are marked +omit_fwd in this build and +omit_inv in the
  // backward one. Both pipelines thus run them on the way from Bessel to GRS80 and skip them on
  // the way from GRS80 to Bessel.
  EXPECT_TRUE(forward->transformation.pipeline().ends_with("+omit_fwd +step +proj=pop +v_3"));
  EXPECT_TRUE(backward->transformation.pipeline().starts_with("+proj=pipeline +step +proj=push +v_3 +step "
                                                                "+proj=push +v_1 +v_2 +omit_inv"));
  for (double z : {0.0, 250.0}) {
    const Xyzt p{-19 * kDeg, 65 * kDeg, z, 0};
    auto there = forward->transformation.transform(p);
    ASSERT_TRUE(there);
    // Exact equality is fair here: the height is set aside by push and put back by pop, not
    // recomputed.
    EXPECT_EQ((*there)[2], z);
    // Shows that the point really moved, by metres at least. Without this, two builds that did
    // nothing would pass every round-trip check below.
    EXPECT_GT(std::fabs((*there)[0] - p[0]), 1e-6);
    // The extra steps are skipped in this direction, so the result must agree with the plain build
    // to the last bit, not just closely.
    EXPECT_EQ(*there, *plain_forward->transformation.transform(p));
    // The other build runs the same two mappings.
    auto there_too = backward->transformation.transform_inverse(p);
    ASSERT_TRUE(there_too);
    EXPECT_EQ((*there_too)[0], (*there)[0]);
    EXPECT_EQ((*there_too)[1], (*there)[1]);
    for (auto back : {forward->transformation.transform_inverse(*there), backward->transformation.transform(*there)}) {
      ASSERT_TRUE(back);
      EXPECT_NEAR((*back)[0], p[0], 1e-13);  // 0.3 mm of longitude
      EXPECT_NEAR((*back)[1], p[1], 1e-13);
      EXPECT_EQ((*back)[2], z);
    }
  }
  // Without the height found first the way back misses by centimetres,
  // which is what the drift estimate tells.
  const Xyzt p{-19 * kDeg, 65 * kDeg, 0, 0};
  auto there = plain_forward->transformation.transform(p);
  auto back = plain_forward->transformation.transform_inverse(*there);
  // The longitude difference is shrunk by the cosine of the latitude, so that both components are
  // arcs of the same sphere, and the semi-major axis then turns radians into metres.
  const double missed = std::hypot(((*back)[0] - p[0]) * std::cos(p[1]), (*back)[1] - p[1]) * 6378137.0;
  EXPECT_GT(missed, 0.015);
  const HelmertLeg leg[] = {{&r, false}};
  // The leg pairs a pointer to the record with its inverse flag, so the record has to stay alive
  // during the call. The size follows from similar triangles: about 650 m of dropped height times
  // a sideways shift of about 198 m, over an Earth radius of 6378 km, is 2 cm.
  EXPECT_NEAR(dropped_height_drift(grs80, bessel, leg, -19, 65), missed, 0.002);
  // Between two nearly equal ellipsoids only the shift's own height part is dropped, about 34 m at
  // this point. By the same sum that is some 1 mm, under the limit.
  EXPECT_LT(dropped_height_drift(grs80, crs_from("+proj=longlat +ellps=WGS84"), leg, -19, 65), 0.002);
}

TEST(HelmertBuilder, CopiesRecordFieldsAndCrss) {
  const Crs source = crs_from("+proj=longlat +ellps=GRS80", "4019");
  const Crs target = crs_from("+proj=longlat +ellps=intl", "4022");
  HelmertOpRecord r = helmert_record("1234", "A to B", 1, 2, 3, 2.5);
  r.extent_code = "1262";
  auto op = build_helmert_op(source, target, r, false);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->accuracy, 2.5);
  EXPECT_EQ(op->extent_code, "1262");
  EXPECT_TRUE(op->grids.empty());
  EXPECT_TRUE(op->steps.empty());
  // The builder gets no database, so it can hand on the extent code but has no box to put here; a
  // caller that needs the area has to resolve the code itself.
  EXPECT_FALSE(op->area);
  EXPECT_EQ(op->transformation.source_crs(), source);
  EXPECT_EQ(op->transformation.target_crs(), target);
}

// A record's translations applied forwards must move points exactly as
// the same shift written into the target's towgs84 and run inverse.
TEST(HelmertBuilder, RunsLikeTheDatabaseFreeShift) {
  // On WGS 84's ellipsoid, where a datum without a shift is WGS 84.
  const Crs source = crs_from("+proj=longlat +ellps=WGS84");
  const Crs target = crs_from("+proj=longlat +ellps=intl");
  const Crs target_towgs84 = crs_from("+proj=longlat +ellps=intl +towgs84=-87,-98,-121");
  // A towgs84 leads from its own CRS to WGS 84, and the target carries it here, so going to the
  // target means the opposite signs: 87, 98, 121 run forwards. The next operation says the same
  // with the towgs84 signs and the inverse flag.
  auto record_op = build_helmert_op(source, target, helmert_record("1", "x", 87, 98, 121), false);
  auto inverse_op = build_helmert_op(source, target, helmert_record("1", "x", -87, -98, -121), true);
  auto free_op = create_operation(source, target_towgs84);
  ASSERT_TRUE(record_op && inverse_op && free_op);
  const Xyzt p{10 * kDeg, 50 * kDeg, 0, 0};
  auto a = record_op->transformation.transform(p);
  auto b = inverse_op->transformation.transform(p);
  auto c = free_op->transform(p);
  ASSERT_TRUE(a && b && c);
  EXPECT_NEAR((*a)[0], (*c)[0], 1e-12);
  EXPECT_NEAR((*a)[1], (*c)[1], 1e-12);
  EXPECT_NEAR((*b)[0], (*c)[0], 1e-12);
  EXPECT_NEAR((*b)[1], (*c)[1], 1e-12);
  // The height guard hands the input height back untouched.
  EXPECT_EQ((*a)[2], 0.0);
  // Agreement alone would also hold if none of the three shifted anything, so the longitude must
  // differ from the input by more than about half a metre.
  EXPECT_GT(std::fabs((*a)[0] - p[0]), 1e-7);
}

TEST(GridAndOtherBuilders, Texts) {
  const Crs a = crs_from("+proj=longlat +ellps=GRS80");
  const Crs b = crs_from("+proj=longlat +ellps=intl");

  GridOpRecord g;
  g.name = "grid op";
  g.accuracy = 0.5;
  g.grids = {"g1.tif", "g2.tif"};
  g.proj_string = "+proj=pipeline +step +proj=affine +xoff=1";
  g.extent_code = "7";
  auto grid = build_grid_op(a, b, g);
  ASSERT_TRUE(grid);
  // The record's text is used as it stands, without being wrapped again. The grid names are simply
  // copied from the record; this text does not mention them.
  EXPECT_EQ(grid->transformation.pipeline(), g.proj_string);
  EXPECT_EQ(grid->method, "Grid-based shift");
  EXPECT_EQ(grid->grids, g.grids);
  EXPECT_EQ(grid->accuracy, 0.5);
  EXPECT_EQ(grid->extent_code, "7");
  // Text that PROJ cannot compile gives an empty result instead of an error to catch, so one bad
  // record need not stop the others from being tried.
  g.proj_string = "+proj=nonesuch";
  EXPECT_FALSE(build_grid_op(a, b, g));

  OtherOpRecord o;
  o.name = "other op";
  o.method_name = "Geographic2D offsets";
  o.proj_string = "+proj=affine +xoff=1";
  o.grids = {"x.gtx"};
  auto fwd = build_other_op(a, b, o, false);
  auto inv = build_other_op(a, b, o, true);
  ASSERT_TRUE(fwd && inv);
  // Unlike the grid builder, this one puts the text behind a pipeline head, even for a single
  // step. For the inverse it places +inv ahead of the step's own text.
  EXPECT_EQ(fwd->transformation.pipeline(), "+proj=pipeline +step +proj=affine +xoff=1");
  EXPECT_EQ(inv->transformation.pipeline(), "+proj=pipeline +step +inv +proj=affine +xoff=1");
  EXPECT_EQ(inv->name, "other op");
  EXPECT_EQ(inv->method, "Geographic2D offsets");
  EXPECT_EQ(inv->grids, o.grids);
  EXPECT_EQ(inv->transformation.transform({5, 6, 0, 0}).value()[0], 4.0);

  o.proj_string.clear();
  EXPECT_FALSE(build_other_op(a, b, o, false));
}

// An operation of several steps runs backwards as a whole.
TEST(GridAndOtherBuilders, StepsAndDirection) {
  const Crs a = crs_from("+proj=longlat +ellps=GRS80");
  const Crs b = crs_from("+proj=longlat +ellps=intl");
  OtherOpRecord o;
  // Forwards 5 becomes 6 by the offset and 12 by the scale. Backwards the steps must be undone
  // last one first, 12 to 6 to 5; undoing them in written order would give 11 and then 5.5.
  o.proj_string = "+proj=affine +xoff=1 +step +proj=affine +s11=2 +s22=2";
  auto fwd = build_other_op(a, b, o, false);
  auto inv = build_other_op(b, a, o, true);
  ASSERT_TRUE(fwd && inv);
  EXPECT_EQ(fwd->transformation.transform({5, 6, 0, 0}).value()[0], 12.0);
  EXPECT_EQ(inv->transformation.transform({12, 6, 0, 0}).value()[0], 5.0);
}

// A record with a probe is built only where it agrees with the ballpark at
// the probe: a small shift passes; a doubled scale, or an offset that puts
// the point far away, does not. Backwards, the probe is taken on the
// record's source side.
TEST(GridAndOtherBuilders, ProbeAgainstTheBallpark) {
  const Crs a = crs_from("+proj=longlat +ellps=GRS80");
  const Crs b = crs_from("+proj=longlat +ellps=intl");
  const Crs utm = crs_from("+proj=utm +zone=32 +ellps=intl");
  OtherOpRecord o;
  o.probe = std::array<double, 3>{9 * kDeg, 50 * kDeg, 1e-4};
  // The second row nearly cancels its doubled scale at the probe: 2 x 0.15708 - 0.157 = 0.15716
  // for the longitude, and 0.87233 instead of 0.87266 for the latitude. It must be refused even
  // though the point itself moves by less than 0.0004 radians. The last row swaps the axes.
  const struct {
    const char* text;
    bool built;
  } cases[] = {
      {"+proj=affine +xoff=1e-6 +yoff=-2e-6", true},
      {"+proj=affine +s11=2 +s22=2 +xoff=-0.157 +yoff=-0.873", false},
      {"+proj=affine +xoff=0.01", false},
      {"+proj=affine +s11=0 +s12=1 +s21=1 +s22=0", false},
  };
  for (const auto& c : cases) {
    o.proj_string = c.text;
    EXPECT_EQ(build_other_op(a, b, o, false).has_value(), c.built) << c.text;
    // The CRSs are swapped together with the flag, so this is the same record seen from the other
    // end, and the verdict has to be the same.
    EXPECT_EQ(build_other_op(b, a, o, true).has_value(), c.built) << c.text;
  }
  // Projected coordinates out of geographic ones: a unit mix-up is caught.
  o.proj_string = "+proj=utm +zone=32 +ellps=intl";
  EXPECT_TRUE(build_other_op(a, utm, o, false));
  // At 9 degrees east, the central meridian of zone 32, the easting is 500000 m. The extra step
  // makes it 152400, far from the ballpark's result, and shrinks the northing alike.
  o.proj_string = "+proj=utm +zone=32 +ellps=intl +step +proj=affine +s11=0.3048 +s22=0.3048";
  EXPECT_FALSE(build_other_op(a, utm, o, false));
}

TEST(PivotBuilder, LegsAndAccuracy) {
  const Crs a = geographic_3d("+proj=longlat +ellps=GRS80");
  const Crs b = geographic_3d("+proj=longlat +ellps=intl");
  const struct {
    // An unknown accuracy counts as nothing in the sum, so unknown and 2 give 2. Only when both
    // legs are unknown does the result stay unknown instead of becoming zero.
    std::optional<double> first, second, sum;
  } cases[] = {{std::nullopt, 2.0, 2.0}, {1.0, 2.0, 3.0}, {1.0, std::nullopt, 1.0}, {std::nullopt, std::nullopt, {}}};
  for (const auto& c : cases) {
    FakeAuthorityDatabase db;
    db.helmert_by_code["10"] = helmert_record("10", "A to WGS 84", 1, 2, 3, c.first);
    db.helmert_by_code["20"] = helmert_record("20", "B to WGS 84", 4, 5, 6, c.second);
    // Both records lead to the hub, so the second leg is run backwards and its helmert step ends
    // in +inv. The legs meet in geocentric coordinates, which is why the text has no cart step for
    // the hub's ellipsoid. The empty members leave the records and the area to be looked up.
    auto op = build_pivot_op(a, b, PivotRecord{"4326", "10", "20", {}, {}, {}}, db);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->accuracy, c.sum);
    EXPECT_EQ(op->name, "A to WGS 84 + B to WGS 84 (via hub 4326)");
    EXPECT_EQ(op->method, "Helmert");
    EXPECT_EQ(op->transformation.pipeline(),
              "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=helmert +x=1 +y=2 +z=3 +step "
              "+proj=helmert +x=4 +y=5 +z=6 +inv +step +proj=cart +ellps=intl +inv");
  }
  FakeAuthorityDatabase db;
  db.helmert_by_code["10"] = helmert_record("10", "A", 1, 2, 3);
  EXPECT_FALSE(build_pivot_op(a, b, PivotRecord{"4326", "10", "99", {}, {}, {}}, db));
  EXPECT_FALSE(build_pivot_op(a, b, PivotRecord{"4326", "99", "10", {}, {}, {}}, db));
  // The log shows the order of the lookups and where they stop: the first route asks for both legs
  // and misses the second, while the other route gives up after its first leg and never asks for
  // 10.
  EXPECT_EQ(db.log, (std::vector<std::string>{"helmert_op_by_code(10)", "helmert_op_by_code(99)",
                                              "helmert_op_by_code(99)"}));
}

TEST(PivotBuilder, RouteHoldsWhereBothLegsDo) {
  const Crs a = crs_from("+proj=longlat +ellps=GRS80");
  const Crs b = crs_from("+proj=longlat +ellps=intl");
  FakeAuthorityDatabase db;
  db.helmert_by_code["10"] = helmert_record("10", "A to WGS 84", 1, 2, 3, 1.0);
  db.helmert_by_code["10"].extent_code = "e10";
  db.helmert_by_code["20"] = helmert_record("20", "B to WGS 84", 4, 5, 6, 2.0);
  db.helmert_by_code["20"].extent_code = "e20";
  db.helmert_by_code["30"] = helmert_record("30", "C to WGS 84", 4, 5, 6, 2.0);
  db.helmert_by_code["30"].extent_code = "e30";
  db.extents = {{"e10", {-10, 30, 20, 60}}, {"e20", {0, 40, 40, 70}}, {"e30", {100, 0, 120, 10}}};
  auto op = build_pivot_op(a, b, PivotRecord{"4326", "10", "20", {}, {}, {}}, db);
  ASSERT_TRUE(op);
  ASSERT_TRUE(op->area);
  // Boxes are west, south, east, north. The common part takes the larger west and south, 0 and 40,
  // and the smaller east and north, 20 and 60.
  EXPECT_EQ((GeoBox{op->area->west, op->area->south, op->area->east, op->area->north}), (GeoBox{0, 40, 20, 60}));
  // Legs that hold nowhere together make no route.
  EXPECT_FALSE(build_pivot_op(a, b, PivotRecord{"4326", "10", "30", {}, {}, {}}, db));

  // Records and area handed over with the route: nothing is looked up.
  db.log.clear();
  // The same two legs were refused just above because their extents do not meet. With an area
  // handed over, that area is taken as given and the legs' own extents are not compared.
  const PivotRecord given{"4326", "10", "30", db.helmert_by_code["10"], db.helmert_by_code["30"], GeoBox{1, 2, 3, 4}};
  op = build_pivot_op(a, b, given, db);
  ASSERT_TRUE(op);
  EXPECT_TRUE(db.log.empty());
  EXPECT_EQ(op->name, "A to WGS 84 + C to WGS 84 (via hub 4326)");
  EXPECT_EQ(op->area->north, 4.0);
}

TEST(PivotBuilder, IntersectBoxes) {
  const struct {
    GeoBox a, b;
    // A box whose west is greater than its east runs across the antimeridian, so 170 to -170 is 20
    // degrees wide. Boxes that merely touch still meet, in a box of no width or height, and so
    // differ from boxes that lie apart.
    std::optional<GeoBox> meet;
  } cases[] = {
      {{-10, 30, 20, 60}, {0, 40, 40, 70}, GeoBox{0, 40, 20, 60}},
      {{-10, 30, 20, 60}, {30, 30, 40, 60}, std::nullopt},  // apart in longitude
      {{-10, 30, 20, 60}, {-10, 61, 20, 70}, std::nullopt},  // apart in latitude
      {{-10, 30, 20, 60}, {20, 60, 30, 70}, GeoBox{20, 60, 20, 60}},  // touching corners
      // Across the antimeridian: with a box on one side, on both sides, and
      // with another box across it.
      {{170, -20, -170, 20}, {175, -30, 179, 30}, GeoBox{175, -20, 179, 20}},
      {{170, -20, -170, 20}, {-180, -30, 180, 30}, GeoBox{170, -20, -170, 20}},
      {{170, -20, -170, 20}, {175, -30, -175, 30}, GeoBox{175, -20, -175, 20}},
      {{170, -20, -170, 20}, {0, -30, 100, 30}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intersect_boxes(c.a, c.b), c.meet) << c.b.west << " " << c.b.east;
    // The intersection must not depend on the order of its arguments, so each row is run both
    // ways; this matters most where only one of the boxes crosses the antimeridian.
    EXPECT_EQ(intersect_boxes(c.b, c.a), c.meet) << c.b.west << " " << c.b.east;
  }
}

TEST(FactoryStepWriters, MakePipeline) {
  // Step writers answer with an empty string when a CRS needs no such step, so callers can list
  // every possible step and leave the dropping to this function. If nothing remains, a noop keeps
  // the pipeline valid.
  const std::vector<std::string> empty{"", ""};
  EXPECT_EQ(make_pipeline(empty), "+proj=pipeline +step +proj=noop");
  EXPECT_EQ(make_pipeline({}), "+proj=pipeline +step +proj=noop");
  const std::vector<std::string> some{"", "+proj=a", "", "+proj=b"};
  EXPECT_EQ(make_pipeline(some), "+proj=pipeline +step +proj=a +step +proj=b");
  // Only a truly empty string is dropped. A single space counts as a step and is written out
  // unchanged, hence the two spaces at the end.
  const std::vector<std::string> blank{" "};
  EXPECT_EQ(make_pipeline(blank), "+proj=pipeline +step  ");
}

TEST(FactoryStepWriters, SidesOfEachKind) {
  const Crs geog = crs_from("+proj=longlat +ellps=GRS80");
  const Crs geocent = crs_from("+proj=geocent +ellps=GRS80");
  const Crs utm = crs_from("+proj=utm +zone=32 +ellps=GRS80");
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  const Crs bound = BoundCrs{"b", utm, geog, std::nullopt, std::nullopt};

  EXPECT_EQ(cart_step(geog), "+proj=cart +ellps=GRS80");
  EXPECT_EQ(cart_step_inv(geog), "+proj=cart +ellps=GRS80 +inv");
  EXPECT_EQ(cart_step(utm), "+proj=cart +ellps=GRS80");
  // Geocentric coordinates are already cartesian, and a vertical CRS has no ellipsoid to convert
  // on, so in both cases there is nothing to write.
  EXPECT_EQ(cart_step(geocent), "");
  EXPECT_EQ(cart_step_inv(geocent), "");
  EXPECT_EQ(cart_step(vertical), "");
  EXPECT_EQ(unproj_step(utm), "+proj=utm +zone=32 +ellps=GRS80 +inv");
  EXPECT_EQ(proj_step(utm), "+proj=utm +zone=32 +ellps=GRS80");
  EXPECT_EQ(unproj_step(geog), "");
  EXPECT_EQ(proj_step(geocent), "");
  // A bound CRS takes part with its source's coordinates.
  EXPECT_EQ(unproj_step(bound), "+proj=utm +zone=32 +ellps=GRS80 +inv");
  EXPECT_EQ(cart_step(bound), "+proj=cart +ellps=GRS80");

  // A derived projected CRS: its base projection, then its own conversion.
  const auto& projected = *utm.get_if<ProjectedCrs>();
  Conversion shift{"Affine", "affine", {}, {{"xoff", "100"}}};
  const Crs derived = DerivedProjectedCrs{"d", projected, shift, CoordinateSystem::cartesian_2d_en_metre(), {}, {}};
  EXPECT_EQ(proj_step(derived), "+proj=utm +zone=32 +ellps=GRS80 +step +proj=affine +xoff=100");
  // Undoing two steps reverses their order as well as each step: the affine shift was applied
  // last, so it is taken off first, and every step carries its own +inv.
  EXPECT_EQ(unproj_step(derived), "+proj=affine +xoff=100 +inv +step +proj=utm +zone=32 +ellps=GRS80 +inv");

  const Crs paris = crs_from("+proj=longlat +ellps=clrk80ign +pm=paris");
  EXPECT_EQ(source_pm_step(paris), "+inv +proj=longlat +ellps=clrk80ign +pm=paris");
  EXPECT_EQ(target_pm_step(paris), "+proj=longlat +ellps=clrk80ign +pm=paris");
  EXPECT_EQ(source_pm_step(geog), "");
  // A projected CRS carries its prime meridian inside its projection step.
  const Crs utm_paris = crs_from("+proj=utm +zone=31 +ellps=clrk80ign +pm=paris");
  EXPECT_EQ(source_pm_step(utm_paris), "");
  EXPECT_EQ(proj_step(utm_paris), "+proj=utm +zone=31 +ellps=clrk80ign +pm=paris");
}

TEST(GeocentricConversions, DatumShifts) {
  const Crs geog = crs_from("+proj=longlat +ellps=GRS80");
  const Crs geocent = crs_from("+proj=geocent +ellps=GRS80");
  const Crs geog_shifted = crs_from("+proj=longlat +ellps=intl +towgs84=-87,-98,-121");
  const Crs geog_other = crs_from("+proj=longlat +ellps=intl");

  auto same = create_geographic_to_geocentric_op(geog, geocent);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->transformation.pipeline(), "+proj=pipeline +step +proj=cart +ellps=GRS80");
  // A pure change of coordinate form is exact, so its accuracy is zero. Once a datum shift takes
  // part, as in the next operation, the accuracy is left unset, meaning unknown, because a towgs84
  // does not state one.
  EXPECT_EQ(same->accuracy, 0.0);
  EXPECT_EQ(same->name, "Geographic to geocentric conversion");
  EXPECT_EQ(same->method, "Geographic to geocentric");

  // Through WGS 84: the shifted side's WGS 84 position, which a datum
  // without a shift keeps, on the target's own ellipsoid.
  auto shifted = create_geographic_to_geocentric_op(geog_shifted, geocent);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=intl +step +proj=helmert +x=-87 +y=-98 +z=-121 "
            "+step +proj=cart +ellps=WGS84 +inv +step +proj=cart +ellps=GRS80");
  EXPECT_FALSE(shifted->accuracy);

  // Neither shifts: the latitude, longitude and height are kept, on the
  // geocentric CRS's own ellipsoid.
  auto unshifted = create_geographic_to_geocentric_op(geog_other, geocent);
  ASSERT_TRUE(unshifted);
  EXPECT_EQ(unshifted->transformation.pipeline(), "+proj=pipeline +step +proj=cart +ellps=GRS80");
  EXPECT_EQ(unshifted->accuracy, 0.0);

  const Crs utm = crs_from("+proj=utm +zone=32 +ellps=GRS80");
  auto projected = create_geographic_to_geocentric_op(utm, geocent);
  ASSERT_TRUE(projected);
  EXPECT_EQ(projected->transformation.pipeline(),
            "+proj=pipeline +step +proj=utm +zone=32 +ellps=GRS80 +inv +step +proj=cart +ellps=GRS80");

  // Back: the way there undone.
  auto back = create_geocentric_to_geographic_op(geocent, geog_shifted);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->transformation.pipeline(),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +inv +step +proj=cart +ellps=WGS84 "
            "+step +proj=helmert +x=-87 +y=-98 +z=-121 +inv +step +proj=cart +ellps=intl +inv");
  EXPECT_FALSE(back->accuracy);
  EXPECT_EQ(back->name, "Geocentric to geographic conversion");
  EXPECT_EQ(back->method, "Geocentric to geographic");
  auto back_unshifted = create_geocentric_to_geographic_op(geocent, geog_other);
  ASSERT_TRUE(back_unshifted);
  EXPECT_EQ(back_unshifted->transformation.pipeline(), "+proj=pipeline +step +proj=cart +ellps=GRS80 +inv");
  EXPECT_EQ(back_unshifted->accuracy, 0.0);

  // The conversion and its reverse round-trip a point.
  const Xyzt p{10 * kDeg, 50 * kDeg, 100, 0};
  auto xyz = same->transformation.transform(p);
  ASSERT_TRUE(xyz);
  auto plh = create_geocentric_to_geographic_op(geocent, geog)->transformation.transform(*xyz);
  ASSERT_TRUE(plh);
  EXPECT_NEAR((*plh)[0], p[0], 1e-14);
  EXPECT_NEAR((*plh)[1], p[1], 1e-14);
  EXPECT_NEAR((*plh)[2], p[2], 1e-8);

  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  EXPECT_FALSE(create_geographic_to_geocentric_op(vertical, geocent));
  EXPECT_FALSE(create_geocentric_to_geographic_op(geocent, vertical));
  // Geocentric to geocentric has no cart step to start from.
  EXPECT_FALSE(create_geographic_to_geocentric_op(geocent, geocent));
}

TEST(Ballpark, FromTheCrssAlone) {
  const Crs a = crs_from("+proj=longlat +datum=WGS84");
  const Crs b = crs_from("+proj=longlat +ellps=intl +towgs84=-87,-98,-121");
  auto op = ballpark_op(a, b);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->name, "Ballpark geographic offset via WGS 84 geocentric hub");
  EXPECT_EQ(op->method, "Ballpark geocentric hub");
  EXPECT_TRUE(op->is_ballpark);
  EXPECT_FALSE(op->accuracy);
  // The text must equal that of the operation made without a database, so the ballpark adds a
  // name, a method and a flag but no mathematics of its own.
  EXPECT_EQ(op->transformation.pipeline(), create_operation(a, b)->pipeline());
}

// Heights of a vertical CRS are taken over as they are: in metres, upwards.
TEST(Ballpark, VerticalTakesTheHeightsOver) {
  const Crs geog = crs_from("+proj=longlat +datum=WGS84");
  const Crs metres = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  const Crs feet_depth =
      VerticalCrs{"d", {}, CoordinateSystem::vertical_depth({"foot", 0.3048, UnitKind::Linear}), {}, {}};
  struct Case {
    const Crs* source;
    const Crs* target;
    const char* pipeline;
  };
  const Case cases[] = {
      {&geog, &metres, "+proj=pipeline +step +proj=noop"},
      {&metres, &geog, "+proj=pipeline +step +proj=noop"},
      {&metres, &feet_depth, "+proj=pipeline +step +inv +proj=axisswap +order=1,2,-3 +step +inv +proj=unitconvert "
                             "+z_in=0.3048 +z_out=m"},
      {&feet_depth, &metres, "+proj=pipeline +step +proj=unitconvert +z_in=0.3048 +z_out=m +step +proj=axisswap "
                             "+order=1,2,-3"},
  };
  for (const Case& c : cases) {
    auto op = ballpark_op(*c.source, *c.target);
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->is_ballpark);
    EXPECT_EQ(op->transformation.pipeline(), c.pipeline);
  }
  auto op = ballpark_op(feet_depth, metres);
  // Ten feet of depth become 3.048 m by the unit step, then -3.048 by the axis flip, since heights
  // count upwards. Towards a depth in feet, the same two steps appear in reverse order, each
  // inverted.
  auto r = op->transformation.transform({0.1, 0.2, 10.0, 0.0});
  ASSERT_TRUE(r);
  EXPECT_NEAR((*r)[2], -3.048, 1e-12);
  EXPECT_EQ((*r)[0], 0.1);
}

TEST(CompoundWrapper, SavesTheHeight) {
  const Crs geog = crs_from("+proj=longlat +ellps=GRS80");
  const Crs intl = crs_from("+proj=longlat +ellps=intl");
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  const Crs compound = Crs::compound("c", geog, vertical);

  auto noop = ballpark_op(geog, geog);
  ASSERT_TRUE(noop);
  EXPECT_EQ(noop->transformation.pipeline(), "+proj=pipeline +step +proj=noop");
  // The last argument says whether the vertical part is only a ballpark. True adds to the name,
  // changes the method and sets the flag; false, as used further down, leaves the inner
  // operation's name, accuracy, extent, area and grids as they were.
  auto wrapped = wrap_horizontal_for_compound(compound, compound, *noop, true);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->transformation.pipeline(),
            "+proj=pipeline +step +proj=push +v_3 +step +proj=noop +step +proj=pop +v_3");
  EXPECT_EQ(wrapped->name, "Ballpark geographic offset via WGS 84 geocentric hub + ballpark vertical transformation");
  EXPECT_EQ(wrapped->method, "Compound (horizontal + ballpark vertical)");
  EXPECT_TRUE(wrapped->is_ballpark);
  EXPECT_EQ(wrapped->transformation.source_crs(), compound);

  HelmertOpRecord r = helmert_record("1", "h op", 1, 2, 3, 4.0);
  r.extent_code = "9";
  auto inner = build_helmert_op(geog, intl, r, false);
  ASSERT_TRUE(inner);
  inner->area = AreaOfUse{std::nullopt, std::nullopt, 1, 2, 3, 4};
  inner->grids = {"g"};
  auto plain = wrap_horizontal_for_compound(compound, compound, *inner, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "h op");
  EXPECT_FALSE(plain->is_ballpark);
  EXPECT_EQ(plain->accuracy, 4.0);
  EXPECT_EQ(plain->extent_code, "9");
  EXPECT_EQ(plain->area, inner->area);
  EXPECT_EQ(plain->grids, inner->grids);
  // The first 14 characters are the inner text's "+proj=pipeline". Cutting them off leaves its
  // steps, each with its leading +step, to be placed between the push and the pop. The inner
  // operation keeps its own height guard, so the two pairs are nested.
  EXPECT_EQ(plain->transformation.pipeline(),
            "+proj=pipeline +step +proj=push +v_3" + inner->transformation.pipeline().substr(14) +
                " +step +proj=pop +v_3");

  // A text that is not a pipeline becomes one step of the wrapper.
  GridOpRecord g;
  g.proj_string = "+proj=affine +xoff=1 +zoff=5";
  auto single = build_grid_op(geog, geog, g);
  ASSERT_TRUE(single);
  auto w = wrap_horizontal_for_compound(compound, compound, *single, true);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->transformation.pipeline(),
            "+proj=pipeline +step +proj=push +v_3 +step +proj=affine +xoff=1 +zoff=5 +step +proj=pop +v_3");
  // The height comes back as it went in, whatever the wrapped step did to it.
  auto out = w->transformation.transform({1, 2, 30, 0});
  ASSERT_TRUE(out);
  // The wrapped step adds 1 to the first coordinate and 5 to the height; the first shows that it
  // ran, while the height is 30 and not 35.
  EXPECT_EQ((*out)[0], 2.0);
  EXPECT_EQ((*out)[2], 30.0);

  // The height set aside still changes unit and direction between the sides:
  // a depth in feet, a height in metres, and the side without heights.
  const Crs depth_ft = Crs::compound(
      "d", geog, VerticalCrs{"d", {}, CoordinateSystem::vertical_depth({"foot", 0.3048, UnitKind::Linear}), {}, {}});
  // Heights are in the unit and direction of their own side: 3.048 m upwards is a depth of -10
  // feet, and 10 feet of depth is -3.048 m. A side without a vertical part is treated as metres
  // upwards, and a bare vertical CRS works as a source too.
  const struct {
    const Crs* source;
    const Crs* target;
    double height, expected;
  } heights[] = {
      {&compound, &depth_ft, 3.048, -10.0},
      {&depth_ft, &compound, 10.0, -3.048},
      {&depth_ft, &geog, 10.0, -3.048},
      {&vertical, &depth_ft, 3.048, -10.0},
  };
  for (const auto& h : heights) {
    auto op = wrap_horizontal_for_compound(*h.source, *h.target, *noop, true);
    ASSERT_TRUE(op);
    auto there = op->transformation.transform({0.1, 0.2, h.height, 0});
    ASSERT_TRUE(there);
    EXPECT_NEAR((*there)[2], h.expected, 1e-12) << op->transformation.pipeline();
    EXPECT_EQ((*there)[0], 0.1);
    auto back = op->transformation.transform_inverse(*there);
    ASSERT_TRUE(back);
    EXPECT_NEAR((*back)[2], h.height, 1e-12);
  }
}

TEST(CoordinateOperation, Recompiling) {
  const Crs a = crs_from("+proj=longlat +ellps=GRS80", "4019");
  const Crs b = crs_from("+proj=longlat +ellps=intl", "4022");
  auto op = build_helmert_op(a, b, helmert_record("1", "x", 1, 2, 3), false);
  ASSERT_TRUE(op);
  // The copy is compiled anew from the same text and CRSs, so a point must come out identical to
  // the last bit.
  auto again = op->recompiled_transformation();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pipeline(), op->transformation.pipeline());
  EXPECT_EQ(again->source_crs(), a);
  EXPECT_EQ(again->target_crs(), b);
  const Xyzt p{0.1, 0.8, 0, 0};
  EXPECT_EQ(again->transform(p).value()[0], op->transformation.transform(p).value()[0]);

  // The text is copied out first, because the next line moves from the operation and its contents
  // may not be relied on afterwards.
  const std::string pipeline = op->transformation.pipeline();
  Transformation t = std::move(*op).into_transformation();
  EXPECT_EQ(t.pipeline(), pipeline);
}

}  // namespace
}  // namespace tervane_crs
