// hgridshift, vgridshift, xyzgridshift and the generic gridshift step over
// small NTv2, GTX and GeoTIFF grids held in an engine context.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "grid_fixtures.hpp"
#include "tervane_grids/refusal.hpp"
#include "tervane_engine/create.hpp"
#include "tervane_transformations/gridshift.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::testing {
namespace {

using transformations::gridshift::decimal_year_of_days;
using transformations::gridshift::Interpolation;
using transformations::gridshift::parse_time_gate;
using transformations::gridshift::sample_with;

// Shifts that vary over the grid, so that the inverse has to iterate.
std::pair<float, float> varying_shift(double lat, double lon) {
  return {static_cast<float>(1.0 + 0.5 * lat), static_cast<float>(-2.0 + 0.25 * lon + 0.1 * lat)};
}

const Lattice kNtv2{0, 0, 0.5, 5, 5};  // 0..2 degrees both ways

// An NTv2 file whose parent (0..2 degrees) moves points 36" north and whose
// child over the northern half moves them 108".
Bytes parent_and_steeper_child() {
  namespace tf = tervane_grids::test_files;
  tf::Ntv2SubGridSpec parent, child;
  parent.name = "P";
  parent.n_lat = 7200;
  parent.e_long = -7200;
  parent.w_long = 0;
  parent.nodes.assign(9, {36.f, 0.f});
  child.name = "C";
  child.parent = "P";
  child.s_lat = 3600;
  child.n_lat = 7200;
  child.e_long = -7200;
  child.w_long = 0;
  child.nodes.assign(6, {108.f, 0.f});
  return tf::ntv2({parent, child});
}

TEST(HGridShift, NTv2ForwardAndInverse) {
  const Files files{{"a.gsb", ntv2_file(kNtv2, varying_shift)}};
  const auto step = build_with("hgridshift", "grids=a.gsb", files);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->left, IoUnits::Radians);

  // On a node the shift is that node's value.
  const auto on_node = *run_deg(*step, true, 1.0, 0.5, 7, 2000);
  const auto [dlat, dlon] = varying_shift(0.5, 1.0);
  EXPECT_NEAR(on_node[0], 1.0 * kDeg + dlon * kArcSec, 1e-15);
  EXPECT_NEAR(on_node[1], 0.5 * kDeg + dlat * kArcSec, 1e-15);
  EXPECT_EQ(on_node[2], 7);
  EXPECT_EQ(on_node[3], 2000);

  const auto fwd = *run_deg(*step, true, 1.3, 1.7);
  const auto back = *step->op->inverse_4d(fwd);
  EXPECT_NEAR(back[0], 1.3 * kDeg, 1e-12);
  EXPECT_NEAR(back[1], 1.7 * kDeg, 1e-12);

  EXPECT_EQ(run_deg(*step, true, 3, 1).error(), ProjError::OutsideGrid);
  EXPECT_EQ(run_deg(*step, false, 1, -0.5).error(), ProjError::OutsideGrid);
  // The three-dimensional entries are not provided.
  EXPECT_EQ(step->op->forward_3d({0, 0, 0}).error(), ProjError::InvalidOperation);
  EXPECT_EQ(step->op->inverse_3d({0, 0, 0}).error(), ProjError::NoInverse);
}

TEST(HGridShift, SearchesTheGridsInOrder) {
  const Lattice second{10, 10, 1, 3, 3};
  const Files files{{"a.gsb", ntv2_file(kNtv2, varying_shift)},
                    {"b.gsb", ntv2_file(second, [](double, double) { return std::pair{3.0f, 4.0f}; })}};
  const auto step = build_with("hgridshift", "grids=a.gsb,b.gsb", files);
  ASSERT_TRUE(step.has_value());
  const auto p = *run_deg(*step, true, 11, 11);
  EXPECT_NEAR(p[0], 11 * kDeg + 4 * kArcSec, 1e-15);
  EXPECT_NEAR(p[1], 11 * kDeg + 3 * kArcSec, 1e-15);
  const auto back = *step->op->inverse_4d(p);
  EXPECT_NEAR(back[0], 11 * kDeg, 1e-15);

  // Optional grids that are missing leave nothing to apply.
  const auto none = build_with("hgridshift", "grids=@x.gsb,,@y.gsb", files);
  ASSERT_TRUE(none.has_value());
  const Xyzt c{-3.0, 1.0, 2.0, 3.0};
  EXPECT_EQ(*none->op->forward_4d(c), c);
  EXPECT_EQ(*none->op->inverse_4d(c), c);
}

TEST(HGridShift, InverseFollowsThePointIntoAnotherSubGrid) {  // and the generic grid shift
  // The parent (0..2 degrees) moves points 36" north, its child over the
  // northern half 108". A point just south of the child lands in it; going
  // back, the shift must be the parent's, where the point came from.
  const Files files{{"a.gsb", parent_and_steeper_child()}};
  for (const char* name : {"hgridshift", "gridshift"}) {
    const auto step = build_with(name, "grids=a.gsb", files);
    ASSERT_TRUE(step.has_value()) << name;
    const auto q = *run_deg(*step, true, 0.5, 0.995);
    EXPECT_NEAR(q[1], 1.005 * kDeg, 1e-15) << name;
    const auto back = step->op->inverse_4d(q);
    ASSERT_TRUE(back.has_value()) << name;
    EXPECT_NEAR((*back)[1], 0.995 * kDeg, 1e-12) << name;
    EXPECT_NEAR((*back)[0], 0.5 * kDeg, 1e-15) << name;
  }
}

// A file whose sub-grids disagree at their borders by hundreds of metres, a
// target near such a border and a point whose forward shift is the target
// (to 1e-12 degrees), which lies in the sub-grid next to the one holding the
// target. Before, the inverse ended 30 m and 110 m off, by following each
// estimate's sub-grid back and forth across the border.
TEST(HGridShift, InverseMapsBackWhereSubGridsDisagreeAtTheirBorders) {  // and the generic grid shift
  struct Case {
    const char* file;  // NTv2 with nested children; GeoTIFF with a parent and a child image
    double lon, lat, pre_lon, pre_lat;
  };
  const Case cases[] = {
      {"nested_be.gsb", -2.6413015459351885, -12.167618038315286, -2.640459630485878, -12.166666666667656},
      {"parent_child.tif", -28.515310164101397, 65.33429954884204, -28.514571058980597, 65.33525514539453},
      // Strips with a horizontal predictor; the preimage lies on the child's
      // northern edge, the target north of the child, in the parent alone.
      {"parent_child_strips.tif", -12.12106895754408, 27.88652679907131, -12.120982527762697, 27.88559059653197},
  };
  for (const Case& c : cases) {
    std::ifstream in(std::string(TERVANE_TRANSFORMATIONS_TEST_DATA) + "/" + c.file, std::ios::binary);
    ASSERT_TRUE(in) << c.file;
    const Files files{{c.file, Bytes(std::istreambuf_iterator<char>(in), {})}};
    for (const char* name : {"hgridshift", "gridshift"}) {
      const auto step = build_with(name, std::string("grids=") + c.file, files);
      ASSERT_TRUE(step.has_value()) << name << " " << c.file;
      const auto image = *run_deg(*step, true, c.pre_lon, c.pre_lat);
      EXPECT_NEAR(image[0], c.lon * kDeg, 1e-12 * kDeg) << name << " " << c.file;
      EXPECT_NEAR(image[1], c.lat * kDeg, 1e-12 * kDeg) << name << " " << c.file;
      const auto back = *run_deg(*step, false, c.lon, c.lat);
      EXPECT_NEAR(back[0], c.pre_lon * kDeg, 1e-9 * kDeg) << name << " " << c.file;
      EXPECT_NEAR(back[1], c.pre_lat * kDeg, 1e-9 * kDeg) << name << " " << c.file;
      const auto there = *step->op->forward_4d(back);
      EXPECT_NEAR(there[0], c.lon * kDeg, 1e-9 * kDeg) << name << " " << c.file;
      EXPECT_NEAR(there[1], c.lat * kDeg, 1e-9 * kDeg) << name << " " << c.file;
    }
  }
}

TEST(HGridShift, InverseRefusesTheGapBetweenDisagreeingSubGrids) {  // and the generic grid shift
  // The parent (0..2 degrees) moves points 36" north, its child over the
  // northern half 108": the parent's part goes to latitudes below 1.01, the
  // child to 1.03 and above. Nothing maps between, and the inverse says so
  // (before, 1.015 came back as the child's southern edge, whose forward
  // lands 0.015 degrees off); on either side of the gap it maps back.
  const Files files{{"a.gsb", parent_and_steeper_child()}};
  for (const char* name : {"hgridshift", "gridshift"}) {
    const auto step = build_with(name, "grids=a.gsb", files);
    ASSERT_TRUE(step.has_value()) << name;
    for (const double lat : {1.0101, 1.015, 1.0299}) {
      const auto back = run_deg(*step, false, 0.5, lat);
      ASSERT_FALSE(back.has_value()) << name << " " << lat << ": " << (*back)[1] / kDeg;
      EXPECT_EQ(back.error(), ProjError::OutsideGrid) << name << " " << lat;
    }
    for (const auto& [lat, pre] : {std::pair{1.0099, 0.9999}, {1.0301, 1.0001}}) {
      const auto back = run_deg(*step, false, 0.5, lat);
      ASSERT_TRUE(back.has_value()) << name << " " << lat;
      EXPECT_NEAR((*back)[1], pre * kDeg, 1e-12) << name << " " << lat;
    }
  }
}

// The hand-made grid of 3 x 3 nodes over 0..2 degrees, every node moving
// points 36" (0.01 degrees) north: its northern edge lands 0.01 degrees
// north of the grid, and every input there, off the grid, has its preimage
// on it (before, the inverse refused them all, as it still refuses inputs
// that no point of the grid reaches).
TEST(HGridShift, InverseAnswersOffTheGridWhereItsEdgeLands) {  // and the generic grid shift
  std::ifstream in(std::string(TERVANE_TRANSFORMATIONS_TEST_DATA) + "/edge_north_shift.gsb", std::ios::binary);
  ASSERT_TRUE(in);
  const Files files{{"edge_north_shift.gsb", Bytes(std::istreambuf_iterator<char>(in), {})}};
  for (const char* name : {"hgridshift", "gridshift"}) {
    const auto step = build_with(name, "grids=edge_north_shift.gsb", files);
    ASSERT_TRUE(step.has_value()) << name;
    const auto image = *run_deg(*step, true, 1.0, 1.995);
    EXPECT_NEAR(image[1], 2.005 * kDeg, 1e-15) << name;
    for (const double lat : {2.005, 2.0, 2.0000001, 2.0099999, 2.01}) {
      const auto back = run_deg(*step, false, 1.0, lat);
      ASSERT_TRUE(back.has_value()) << name << " " << lat << ": " << back.error().message();
      EXPECT_NEAR((*back)[0], 1.0 * kDeg, 1e-15) << name << " " << lat;
      EXPECT_NEAR((*back)[1], (lat - 0.01) * kDeg, 1e-14) << name << " " << lat;
    }
    // North of what the northern edge reaches, south of the grid, and in
    // the band along the southern edge that no point lands in.
    for (const auto& [lon, lat] : {std::pair{1.0, 2.0100001}, {1.0, 2.5}, {1.0, -0.001}, {1.0, 0.005}, {2.5, 1.0}}) {
      const auto back = run_deg(*step, false, lon, lat);
      ASSERT_FALSE(back.has_value()) << name << " " << lon << " " << lat << ": " << (*back)[1] / kDeg;
      EXPECT_EQ(back.error(), ProjError::OutsideGrid) << name << " " << lon << " " << lat;
    }
  }
}

TEST(HGridShift, BuildErrors) {
  const Files files{{"a.gsb", ntv2_file(kNtv2, varying_shift)},
                    {"junk", text_bytes("not a grid file at all, not even close")},
                    {"one.gtx", gtx_file(kNtv2, [](double, double) { return 1.0f; })}};
  EXPECT_EQ(build_error_with("hgridshift", "", files), ProjError::MissingParameter);
  EXPECT_EQ(build_error_with("hgridshift", "grids=a.gsb,missing.gsb", files), ProjError::FileNotFoundOrInvalid);
  // The missing grid of a list is named.
  EXPECT_EQ(tervane_engine::create::create("+proj=vgridshift +grids=@a.gsb, missing.gtx").error().message(),
            "file not found or with invalid content: missing.gtx");
  EXPECT_EQ(build_error_with("hgridshift", "grids=a.gsb,one.gtx", files), ProjError::FileNotFoundOrInvalid);
  // A file found that does not read is refused by name and reason, in every
  // format, unlike one that is not there.
  for (const auto& [step, list, message] :
       {std::tuple{"hgridshift", "junk", "junk: the file is text, in none of the horizontal-shift grid formats read "
                                         "(NTv2, NADCON, GeoTIFF)"},
        {"vgridshift", "@junk", "junk: the file is text, in none of the vertical grid formats read (GTX, GeoTIFF)"},
        {"hgridshift", "one.gtx", "one.gtx: the file is shorter than an overview and a sub-grid header"}}) {
    const auto r = build_with(step, std::string("grids=") + list, files);
    ASSERT_FALSE(r.has_value()) << list;
    EXPECT_TRUE(tervane_grids::is_file_refusal(r.error())) << list;
    EXPECT_EQ(r.error().message(), std::string("file not found or with invalid content: ") + message);
  }
  const auto missing = build_with("hgridshift", "grids=missing.gsb", files);
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(tervane_grids::is_file_refusal(missing.error()));
}

TEST(HGridShift, TimeGate) {
  const Files files{{"a.gsb", ntv2_file(kNtv2, varying_shift)}};
  const auto gated = build_with("hgridshift", "grids=a.gsb t_epoch=2010 t_final=2020", files);
  ASSERT_TRUE(gated.has_value());
  EXPECT_NE((*run_deg(*gated, true, 1, 1, 0, 2005))[0], 1 * kDeg);
  EXPECT_EQ((*run_deg(*gated, true, 1, 1, 0, 2015))[0], 1 * kDeg);
  EXPECT_EQ((*run_deg(*gated, false, 1, 1, 0, 2015))[0], 1 * kDeg);
  EXPECT_EQ((*run_deg(*gated, true, 1, 1, 0, NAN))[0], 1 * kDeg);
  // Outside the grid but gated off: no error.
  EXPECT_TRUE(run_deg(*gated, true, 50, 50, 0, 2015).has_value());
  const auto open = build_with("hgridshift", "grids=a.gsb t_epoch=2010", files);
  EXPECT_NE((*run_deg(*open, true, 1, 1, 0, 2015))[0], 1 * kDeg);

  const auto gate = [](std::string_view text) { return parse_time_gate(StepParams(text)); };
  EXPECT_EQ(gate("t_final=0 t_epoch=5").t_final, 0.0);
  EXPECT_EQ(gate("t_final=Now").t_final, 0.0);
  EXPECT_EQ(gate("t_epoch=x").t_epoch, 0.0);
  const auto now = std::chrono::system_clock::now();
  const int year = static_cast<int>(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
  const double t_final = gate("t_final=now").t_final;
  EXPECT_GE(t_final, year);
  EXPECT_LT(t_final, year + 1);

  // Compiled, "now" is the word the gate reads on purpose; any other value
  // that reads no number is refused by name, on a step and as a pipeline's
  // global, rather than leaving the gate open.
  const Files gtx{{"one.gtx", gtx_file(kNtv2, [](double, double) { return 1.0f; })}};
  for (const char* name : {"hgridshift +grids=a.gsb", "vgridshift +grids=one.gtx"}) {
    const Files& grids = std::string_view(name).starts_with('h') ? files : gtx;
    const auto compile = [&](const std::string& text) {
      return tervane_engine::create::create_single(tervane_engine::params::parse(text), tervane_engine::Context(grids));
    };
    const auto pipeline = [&](const std::string& globals) {
      const std::string text = "+proj=pipeline " + globals + " +step +proj=" + name;
      return tervane_engine::create::create_pipeline(tervane_engine::params::parse(text), tervane_engine::Context(grids));
    };
    for (const char* ok : {"+t_epoch=2010 +t_final=now", "+t_epoch=2010 +t_final=2020", "+t_final=0 +t_epoch=5",
                           "+t_epoch=2010y +t_final=2020.5y"}) {
      EXPECT_TRUE(compile(std::string("+proj=") + name + " " + ok)) << name << " " << ok;
      EXPECT_TRUE(pipeline(ok)) << name << " " << ok;
    }
    for (const auto& [bad, key] : {std::pair{"+t_epoch=2010 +t_final=Now", "t_final"},
                                   {"+t_epoch=2010 +t_final=tomorrow", "t_final"},
                                   {"+t_epoch=2010 +t_final", "t_final"},
                                   {"+t_epoch=2010 +t_final=", "t_final"},
                                   {"+t_epoch=x +t_final=now", "t_epoch"},
                                   {"+t_epoch +t_final=2020", "t_epoch"}}) {
      const auto r = compile(std::string("+proj=") + name + " " + bad);
      ASSERT_FALSE(r) << name << " " << bad;
      EXPECT_EQ(r.error(), ProjError::illegal_parameter_value(key)) << name << " " << bad << ": " << r.error().message();
      // A blank global would take the next pair for its value.
      if (std::string_view(bad).ends_with('=')) continue;
      const auto g = pipeline(bad);
      ASSERT_FALSE(g) << name << " " << bad;
      EXPECT_EQ(g.error(), ProjError::illegal_parameter_value(key)) << name << " " << bad << ": " << g.error().message();
    }
  }

  EXPECT_EQ(decimal_year_of_days(0), 1970.0);
  EXPECT_EQ(decimal_year_of_days(59), 1970 + 59 / 365.0);              // 1 March 1970
  EXPECT_EQ(decimal_year_of_days(10957 + 59), 2000 + 59 / 365.0);      // 29 February 2000
  EXPECT_EQ(decimal_year_of_days(10957 + 365), 2001.0);                // 31 December 2000: day 365 / 365
  EXPECT_EQ(decimal_year_of_days(19723), 2024.0);
}

// A horizontal GeoTIFF: latitude and longitude offsets in degrees, the
// longitude one positive west.
Bytes horizontal_tiff(const std::string& lon_positive = "west", const std::string& lat_unit = "degree") {
  return tiff_file(kNtv2, 2, [](std::uint32_t b, double lat, double lon) { return b == 0 ? 0.001 * lat : 0.002 + 0.001 * lon; },
                   gdal_metadata({{"TYPE", "HORIZONTAL_OFFSET"}},
                                 {{"latitude_offset", lat_unit, ""}, {"longitude_offset", "degree", lon_positive}}));
}

TEST(HGridShift, GeoTiffGridsFollowTheirBandPlan) {
  const Files files{{"h.tif", horizontal_tiff()},
                    {"lat_only.tif", tiff_file(kNtv2, 2, [](std::uint32_t, double, double) { return 0.0; },
                                               gdal_metadata({}, {{"latitude_offset", "degree", ""}, {}}))},
                    {"metres.tif", horizontal_tiff("west", "metre")}};
  const auto step = build_with("hgridshift", "grids=h.tif", files);
  ASSERT_TRUE(step.has_value());
  const auto p = *run_deg(*step, true, 1, 1);
  // Band values are 32-bit floats: compare at their precision.
  EXPECT_NEAR(p[0], (1 - 0.003) * kDeg, 1e-11);  // positive west: subtracted
  EXPECT_NEAR(p[1], (1 + 0.001) * kDeg, 1e-11);
  const auto back = *step->op->inverse_4d(p);
  EXPECT_NEAR(back[0], 1 * kDeg, 1e-12);
  EXPECT_NEAR(back[1], 1 * kDeg, 1e-12);

  // Bands that do not say which shift they hold refuse the file by name.
  for (const char* name : {"lat_only.tif", "metres.tif"}) {
    const auto r = build_with("hgridshift", std::string("grids=") + name, files);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), std::string("file not found or with invalid content: ") + name +
                                       ": the DESCRIPTION and UNITTYPE of its bands give no latitude and longitude "
                                       "offsets in an angle unit");
  }
}

// A NADCON pair over 24 x 3 nodes of a shift linear in latitude and
// longitude, which bilinear interpolation gives exactly.
TEST(HGridShift, NadconPairNamedByEitherFileOrBoth) {
  const Lattice g{70, -150, 0.25, 3, 24};
  const auto shift = [](double lat, double lon) {
    return std::pair{static_cast<float>(2 + 4 * (lat - 70)), static_cast<float>(-3 + 2 * (lon + 150))};
  };
  const auto [las, los] = nadcon_files(g, shift);
  const Files files{{"ak.las", las}, {"ak.los", los}, {"ak.dat", las}, {"lone.las", las}};
  for (const char* list : {"ak.las", "ak.los", "ak.las,ak.los", "ak.los, ak.las"}) {
    SCOPED_TRACE(list);
    const auto step = build_with("hgridshift", std::string("grids=") + list, files);
    ASSERT_TRUE(step.has_value()) << step.error();
    // One grid, however many of its two files the list names.
    const std::string debug = step->op->debug();
    EXPECT_EQ(debug.find("Nadcon {"), debug.rfind("Nadcon {"));
    const auto p = *run_deg(*step, true, -149.3, 70.2);
    EXPECT_NEAR(p[0], -149.3 * kDeg + (-3 + 2 * 0.7) * kArcSec, 1e-15);
    EXPECT_NEAR(p[1], 70.2 * kDeg + (2 + 4 * 0.2) * kArcSec, 1e-15);
    const auto back = *step->op->inverse_4d(p);
    EXPECT_NEAR(back[0], -149.3 * kDeg, 1e-14);
    EXPECT_NEAR(back[1], 70.2 * kDeg, 1e-14);
  }
  // The other file of a pair that is not there is a grid not found, named
  // alone; a NADCON file whose name tells neither shift is refused.
  const auto lone = build_with("hgridshift", "grids=lone.las", files);
  ASSERT_FALSE(lone.has_value());
  EXPECT_EQ(lone.error().message(), "file not found or with invalid content: lone.los");
  EXPECT_FALSE(tervane_grids::is_file_refusal(lone.error()));
  const auto dat = build_with("hgridshift", "grids=ak.dat", files);
  ASSERT_FALSE(dat.has_value());
  EXPECT_TRUE(tervane_grids::is_file_refusal(dat.error()));
  EXPECT_NE(dat.error().message().find("ak.dat: a NADCON file is named .las"), std::string::npos);
}

TEST(VGridShift, GtxAndGeoTiff) {
  const auto undulation = [](double lat, double lon) { return static_cast<float>(10 + lat + 2 * lon); };
  const Files files{
      {"g.gtx", gtx_file(kNtv2, undulation)},
      {"g.tif", tiff_file(kNtv2, 2, [](std::uint32_t b, double, double) { return b == 0 ? 99.0 : 5.0; },
                          gdal_metadata({}, {{"", "", ""}, {"geoid_undulation", "metre", ""}}))},
      {"vertconw.gtx", tiff_file(kNtv2, 1, [](std::uint32_t, double, double) { return 0.25; })},
      {"vertcone.gtx", gtx_file(kNtv2, [](double, double) { return 250.0f; })},
  };
  // Without a multiplier the forward step subtracts the undulation.
  const auto step = build_with("vgridshift", "grids=g.gtx", files);
  ASSERT_TRUE(step.has_value());
  const auto p = *run_deg(*step, true, 1.5, 0.5, 100);
  EXPECT_NEAR(p[2], 100 - (10 + 0.5 + 3), 1e-12);
  EXPECT_NEAR((*step->op->inverse_4d(p))[2], 100, 1e-12);
  EXPECT_EQ(run_deg(*step, true, 5, 5, 100).error(), ProjError::OutsideGrid);

  // A GeoTIFF keeps its undulation band, here the second one.
  const auto tif = build_with("vgridshift", "grids=g.tif multiplier=1", files);
  EXPECT_EQ((*run_deg(*tif, true, 1, 1, 100))[2], 105);

  // The millimetre multiplier of the published vertcon grids does not apply
  // to their GeoTIFF conversions.
  EXPECT_EQ((*run_deg(*build_with("vgridshift", "grids=vertconw.gtx multiplier=0.001", files), true, 1, 1))[2], 0.25);
  EXPECT_NEAR((*run_deg(*build_with("vgridshift", "grids=vertcone.gtx multiplier=0.001", files), true, 1, 1))[2], 0.25,
              1e-15);

  EXPECT_EQ(build_error_with("vgridshift", "multiplier=1", files), ProjError::MissingParameter);
  EXPECT_EQ(build_error_with("vgridshift", "grids=nothere.gtx", files), ProjError::FileNotFoundOrInvalid);
}

// Geocentric offsets growing with longitude, so the output-referenced
// direction has a real fixed point to find.
Bytes xyz_tiff(const std::string& unit = "metre") {
  return tiff_file({-2, -2, 1, 5, 5}, 3,
                   [](std::uint32_t b, double, double lon) { return b == 0 ? 100 + 50 * lon : b == 1 ? -20.0 : 7.0; },
                   gdal_metadata({}, {{"x_translation", unit, ""}, {}, {}}));
}

TEST(XyzGridShift, InputAndOutputReferencedGrids) {
  const Files files{{"xyz.tif", xyz_tiff()},
                    {"deg.tif", xyz_tiff("degree")},
                    {"two.tif", tiff_file(kNtv2, 2, [](std::uint32_t, double, double) { return 0.0; })}};
  const Ellipsoid& ell = grs80();
  const auto cart = internal::geodetic_to_cartesian(1 * kDeg, 0.5 * kDeg, 10, ell);

  const auto in = build_with("xyzgridshift", "grids=xyz.tif", files);
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->left, IoUnits::Cartesian);
  const auto p = *in->op->forward_3d(cart);
  EXPECT_NEAR(p[0], cart[0] + 150, 1e-6);
  EXPECT_NEAR(p[1], cart[1] - 20, 1e-9);
  EXPECT_NEAR(p[2], cart[2] + 7, 1e-9);
  const auto back = *in->op->inverse_3d(p);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], cart[k], 1e-4);

  // Referenced to the output: forward solves Q = P + d(Q); the inverse is
  // then the plain Q - d(Q).
  const auto out = build_with("xyzgridshift", "grids=xyz.tif grid_ref=output_crs multiplier=2", files);
  ASSERT_TRUE(out.has_value());
  const auto q = *out->op->forward_3d(cart);
  const auto q_back = *out->op->inverse_3d(q);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(q_back[k], cart[k], 1e-4);
  EXPECT_NEAR(q[1], cart[1] - 40, 1e-9);
  // t passes through the four-dimensional entries.
  EXPECT_EQ((*out->op->forward_4d({cart[0], cart[1], cart[2], 2024.5}))[3], 2024.5);

  const auto far = internal::geodetic_to_cartesian(40 * kDeg, 0, 0, ell);
  EXPECT_EQ(in->op->forward_3d(far).error(), ProjError::OutsideGrid);
  EXPECT_EQ(out->op->forward_3d(far).error(), ProjError::OutsideGrid);

  EXPECT_EQ(build_error_with("xyzgridshift", "grids=xyz.tif grid_ref=input", files), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error_with("xyzgridshift", "grids=deg.tif", files), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error_with("xyzgridshift", "grids=two.tif", files), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error_with("xyzgridshift", "grid_ref=input_crs", files), ProjError::MissingParameter);
}

// The translations (7 m up the polar axis among them) carry the points
// along the grid's northern edge north of it, and those along its southern
// edge come from south of it: solving for the point of the grid whose
// translation gives the input starts on the grid next to an input off it,
// as long as the input lies within the translations' reach; beyond it the
// input stays refused.
TEST(XyzGridShift, SolvesForAPointOfTheGridFromAnInputOffIt) {
  using internal::Xyz;
  const Files files{{"xyz.tif", xyz_tiff()}};
  const Ellipsoid& ell = grs80();
  const auto in = build_with("xyzgridshift", "grids=xyz.tif", files);
  const auto out = build_with("xyzgridshift", "grids=xyz.tif grid_ref=output_crs", files);
  ASSERT_TRUE(in.has_value() && out.has_value());
  const auto latitude = [&](const Xyz& p) { return internal::cartesian_to_geodetic(p[0], p[1], p[2], ell)[1] / kDeg; };
  for (const double lon : {-2.0, 0.5, 1.9}) {
    // Referenced to the input: the forward of a point of the northern edge
    // lands north of the grid, and the inverse solves back onto the edge.
    const Xyz north = internal::geodetic_to_cartesian(lon * kDeg, (2 - 1e-9) * kDeg, 10, ell);
    const Xyz landed = *in->op->forward_3d(north);
    EXPECT_GT(latitude(landed), 2.0) << lon;
    const auto back = in->op->inverse_3d(landed);
    ASSERT_TRUE(back.has_value()) << lon << ": " << back.error().message();
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR((*back)[k], north[k], 1e-5) << lon;
    // Referenced to the output: the inverse of a point of the southern
    // edge lies south of the grid, and the forward solves back onto it.
    const Xyz south = internal::geodetic_to_cartesian(lon * kDeg, (-2 + 1e-9) * kDeg, 10, ell);
    const Xyz source = *out->op->inverse_3d(south);
    EXPECT_LT(latitude(source), -2.0) << lon;
    const auto solved = out->op->forward_3d(source);
    ASSERT_TRUE(solved.has_value()) << lon << ": " << solved.error().message();
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR((*solved)[k], south[k], 1e-5) << lon;
  }
  // Beyond the translations' reach: 0.001 degrees (110 m) off the grid.
  const Xyz north = internal::geodetic_to_cartesian(0.5 * kDeg, 2.001 * kDeg, 10, ell);
  const Xyz south = internal::geodetic_to_cartesian(0.5 * kDeg, -2.001 * kDeg, 10, ell);
  EXPECT_EQ(in->op->inverse_3d(north).error(), ProjError::OutsideGrid);
  EXPECT_EQ(out->op->forward_3d(south).error(), ProjError::OutsideGrid);
}

TEST(GridShift, KindFollowsTheFileContents) {
  const Files files{
      // An NTv2 file under a GTX name is still NTv2.
      {"h.gtx", ntv2_file(kNtv2, [](double, double) { return std::pair{1.0f, 2.0f}; })},
      {"v.gtx", gtx_file(kNtv2, [](double, double) { return 4.0f; })},
      {"v.tif", tiff_file(kNtv2, 2, [](std::uint32_t b, double, double) { return b == 0 ? 99.0 : 3.0; },
                          gdal_metadata({{"TYPE", "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL"}},
                                        {{}, {"vertical_offset", "metre", ""}}))},
      {"xyz.tif", tiff_file(kNtv2, 3, [](std::uint32_t b, double, double) { return b == 0 ? 0.5 : b == 1 ? 0.25 : 2.0; })},
  };
  struct Case {
    const char* params;
    Xyzt expected;  // forward of (1 deg, 1 deg, 10, 0)
  };
  const Case cases[] = {
      {"grids=h.gtx", {1 * kDeg + 2 * kArcSec, 1 * kDeg + 1 * kArcSec, 10, 0}},
      {"grids=v.gtx", {1 * kDeg, 1 * kDeg, 14, 0}},
      {"grids=v.tif", {1 * kDeg, 1 * kDeg, 13, 0}},
      {"grids=v.tif no_z_transform", {1 * kDeg, 1 * kDeg, 10, 0}},
      {"grids=xyz.tif", {1.5 * kDeg, 1.25 * kDeg, 12, 0}},
      {"grids=@missing.tif", {1 * kDeg, 1 * kDeg, 10, 0}},
  };
  for (const Case& c : cases) {
    const auto step = build_with("gridshift", c.params, files);
    ASSERT_TRUE(step.has_value()) << c.params;
    const auto p = *run_deg(*step, true, 1, 1, 10);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], c.expected[k], 1e-15) << c.params << " " << k;
    const auto back = *step->op->inverse_4d(p);
    EXPECT_NEAR(back[0], 1 * kDeg, 1e-14) << c.params;
    EXPECT_NEAR(back[1], 1 * kDeg, 1e-14) << c.params;
    EXPECT_NEAR(back[2], 10, 1e-12) << c.params;
  }
}

TEST(GridShift, Geographic3DOffsetRemovesTheHeightAtTheSourcePosition) {
  const Files files{{"g3d.tif", tiff_file(kNtv2, 3,
                                          [](std::uint32_t b, double lat, double lon) {
                                            return b == 0 ? 0.01 : b == 1 ? 0.02 : 100 * lon + 10 * lat;
                                          },
                                          gdal_metadata({{"TYPE", "GEOGRAPHIC_3D_OFFSET"}},
                                                        {{"latitude_offset", "degree", ""},
                                                         {"longitude_offset", "degree", "east"},
                                                         {"vertical_offset", "metre", ""}}))}};
  const auto step = build_with("gridshift", "grids=g3d.tif", files);
  ASSERT_TRUE(step.has_value());
  const auto p = *run_deg(*step, true, 1, 1, 0);
  EXPECT_NEAR(p[0], 1.02 * kDeg, 1e-10);
  EXPECT_NEAR(p[1], 1.01 * kDeg, 1e-10);
  EXPECT_NEAR(p[2], 110, 1e-9);
  // The inverse samples the height at the source (1, 1), not at (1.02, 1.01).
  const auto back = *step->op->inverse_4d(p);
  EXPECT_NEAR(back[2], 0, 1e-9);
}

TEST(GridShift, BiquadraticInterpolation) {
  // A quadratic surface is reproduced exactly between the nodes, where
  // bilinear interpolation is not.
  const Lattice g{0, 0, 1, 6, 6};
  const auto surface = [](double lat, double lon) { return lon * lon + 3 * lat * lat + lat + 0.5 * lon; };
  const Files files{{"q.tif", tiff_file(g, 1, [&](std::uint32_t, double lat, double lon) { return surface(lat, lon); },
                                        gdal_metadata({{"interpolation_method", "biquadratic"}}, {}))},
                    {"bad.tif", tiff_file(g, 1, [](std::uint32_t, double, double) { return 0.0; },
                                          gdal_metadata({{"interpolation_method", "bicubic"}}, {}))}};
  const auto step = build_with("gridshift", "grids=q.tif", files);
  ASSERT_TRUE(step.has_value());
  for (const auto& [lon, lat] : {std::pair{2.3, 1.7}, std::pair{0.2, 0.1}, std::pair{4.9, 4.6}, std::pair{5.0, 5.0}}) {
    EXPECT_NEAR((*run_deg(*step, true, lon, lat, 0))[2], surface(lat, lon), 1e-4) << lon << " " << lat;
  }
  const auto bilinear = build_with("gridshift", "grids=q.tif interpolation=bilinear", files);
  EXPECT_GT(std::abs((*run_deg(*bilinear, true, 2.5, 1.5, 0))[2] - surface(1.5, 2.5)), 0.1);

  const auto& grid_files = files;
  EXPECT_EQ(build_error_with("gridshift", "grids=bad.tif", grid_files), ProjError::IllegalParameterValue);
  EXPECT_TRUE(build_with("gridshift", "grids=bad.tif interpolation=bilinear", grid_files).has_value());
  EXPECT_EQ(build_error_with("gridshift", "grids=q.tif interpolation=cubic", grid_files),
            ProjError::IllegalParameterValue);

  // Bands only two nodes wide are sampled bilinearly.
  tervane_grids::GridSet narrow;
  narrow.bands.push_back({{0, 0, 4, 1, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {}});
  const auto v = sample_with(Interpolation::Biquadratic, narrow, 2.5, 0.25);
  ASSERT_TRUE(v.has_value());
  EXPECT_DOUBLE_EQ((*v)[0], 0.25);
  EXPECT_FALSE(sample_with(Interpolation::Biquadratic, narrow, 2.5, 1.5));
}

TEST(GridShift, BuildErrors) {
  const Files files{{"junk.gtx", text_bytes("neither NTv2 nor GTX, far too short")},
                    {"odd.tif", tiff_file(kNtv2, 1, [](std::uint32_t, double, double) { return 0.0; },
                                          gdal_metadata({{"TYPE", "DEFORMATION_MODEL"}}, {}))},
                    {"lat_only.tif", tiff_file(kNtv2, 2, [](std::uint32_t, double, double) { return 0.0; },
                                               gdal_metadata({}, {{"latitude_offset", "degree", ""}, {}}))}};
  EXPECT_EQ(build_error_with("gridshift", "interpolation=bilinear", files), ProjError::MissingParameter);
  EXPECT_EQ(build_error_with("gridshift", "grids=junk.gtx", files), ProjError::FileNotFoundOrInvalid);
  EXPECT_EQ(build_error_with("gridshift", "grids=none.gtx", files), ProjError::FileNotFoundOrInvalid);
  EXPECT_EQ(build_error_with("gridshift", "grids=odd.tif", files), ProjError::NotSupported);
  EXPECT_EQ(build_error_with("gridshift", "grids=lat_only.tif", files), ProjError::NotSupported);
}

}  // namespace
}  // namespace tervane_transformations::testing
