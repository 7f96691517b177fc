// The deformation-model step: master files written by hand, component
// grids by the test writers, all held in an engine context.

#include <gtest/gtest.h>

#include <cmath>

#include "grid_fixtures.hpp"

namespace tervane_transformations::testing {
namespace {

// Nothing is escaped, so s must not hold quotes or backslashes.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The corners go in as west, south, east, north. std::to_string writes six decimals, so -10
// becomes -10.000000, which is still a JSON number.
std::string bbox(double w, double s, double e, double n) {
  return R"({"type": "bbox", "parameters": {"bbox": [)" + std::to_string(w) + ", " + std::to_string(s) + ", " +
         std::to_string(e) + ", " + std::to_string(n) + "]}}";
}

// displacement, filename and interpolation are plain words that get their quotes here, while
// time_function and extent are spliced in as raw JSON. The optional arguments are positional: a
// caller that wants another interpolation has to spell out the time function as well.
std::string component(const std::string& displacement, const std::string& filename,
                      const std::string& time_function = R"({"type": "constant"})",
                      const std::string& interpolation = "bilinear", const std::string& extent = bbox(-10, -10, 10, 10)) {
  return R"({"extent": )" + extent + R"(, "displacement_type": )" + quoted(displacement) +
         R"(, "uncertainty_type": "none", "spatial_model": {"type": "GeoTIFF", "interpolation_method": )" +
         quoted(interpolation) + R"(, "filename": )" + quoted(filename) + R"(}, "time_function": )" + time_function +
         "}";
}

// A master file; unit and method members hold raw JSON, empty for absent.
struct Master {
  // The quotes are part of the value, which lets a test put a bare number here and so write a
  // member of the wrong JSON type.
  std::string h_unit = quoted("metre");
  std::string v_unit = quoted("metre");
  std::string h_method = quoted("addition");
  // Plain text, unlike the members above: text() adds the quotes. The default equals the
  // source_crs that text() writes, and the build requires that match.
  std::string definition_crs = "EPSG:7789";
  std::string extent = bbox(-10, -10, 10, 10);
  // One complete JSON object per entry, as component() returns it. An empty list is a valid model.
  std::vector<std::string> components;

  // Splices the members into one JSON object. The two CRS codes and the time extent, 2000 to 2030,
  // are fixed here, so tests of the time limits depend on this text.
  std::string text() const {
    std::string out = R"({"file_type": "deformation_model_master_file", "format_version": "1.0",
      "source_crs": "EPSG:7789", "target_crs": "EPSG:7912", "definition_crs": )" +
                      quoted(definition_crs);
    // An empty member drops its key together with the comma before it, so the text stays valid
    // JSON and the reader sees the key as absent, not as an empty string.
    if (!h_unit.empty()) out += R"(, "horizontal_offset_unit": )" + h_unit;
    if (!v_unit.empty()) out += R"(, "vertical_offset_unit": )" + v_unit;
    if (!h_method.empty()) out += R"(, "horizontal_offset_method": )" + h_method;
    out += R"(, "extent": )" + extent +
           R"(, "time_extent": {"first": "2000-01-01T00:00:00Z", "last": "2030-01-01T00:00:00Z"}, "components": [)";
    for (std::size_t i = 0; i < components.size(); ++i) out += (i ? ", " : "") + components[i];
    return out + "]}";
  }
};

// Five nodes 5 degrees apart run from -10 to 10, so the grid covers exactly the default extent of
// the model and its components.
const Lattice kGrid{-10, -10, 5, 5, 5};

// East 1, north 2, up 3 (metres or degrees), constant.
Bytes enu_tiff() {
  // Bands count from 0, so b + 1 gives 1, 2 and 3. The values differ so that a mixed-up band order
  // shows in the results.
  return tiff_file(kGrid, 3, [](std::uint32_t b, double, double) { return b + 1.0; });
}

// Returns a new map on each call, which a test may extend or overwrite without touching the
// others. Component file names must be among these keys unless the test adds its own file or wants
// the lookup to fail.
Files with_master(const Master& m) {
  return Files{{"model.json", text_bytes(m.text())},
               {"one.gtx", gtx_file(kGrid, [](double, double) { return 1.0f; })},
               {"enu.tif", enu_tiff()},
               {"junk.bin", text_bytes("not a grid")}};
}

// Hands back the result unchecked, because the error tests need the failure itself. Tests that go
// on to use the step check it first.
ProjResult<TransBuild> model(const Master& m, const Ellipsoid& ell = grs80()) {
  return build_with("defmodel", "model=model.json", with_master(m), ell);
}

TEST(DefmodelStep, ModelWithoutDisplacementPassesPointsThrough) {
  Master m;
  // The named grid is not among the registered files and the build must still succeed: a component
  // that displaces nothing does not need its file. A vertical component with a missing file fails,
  // as BuildErrors shows.
  m.components = {component("none", "not_registered.tif")};
  const auto step = model(m);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->left, IoUnits::Radians);
  // The first and last values are the ends of the time extent, which belong to it.
  for (const double t : {2000.0, 2015.0, 2030.0}) {
    // Compared exactly: with nothing to add, the coordinates must come back without even a
    // rounding error, in both directions.
    EXPECT_EQ(*run_deg(*step, true, 5, 5, 10, t), (Xyzt{5 * kDeg, 5 * kDeg, 10, t}));
    EXPECT_EQ(*run_deg(*step, false, 5, 5, 10, t), (Xyzt{5 * kDeg, 5 * kDeg, 10, t}));
  }
  // A hundredth of a year beyond either end is already refused, so times are not clamped to the
  // extent.
  EXPECT_EQ(run_deg(*step, true, 5, 5, 10, 1999.99).error(), ProjError::GenericTransformError);
  EXPECT_EQ(run_deg(*step, true, 5, 5, 10, 2030.01).error(), ProjError::GenericTransformError);
  // A time that is not finite counts as absent and has its own error, distinct from a time outside
  // the extent.
  EXPECT_EQ(run_deg(*step, true, 5, 5, 10, NAN).error(), ProjError::MissingTime);
  EXPECT_EQ(run_deg(*step, false, 5, 5, 10, INFINITY).error(), ProjError::MissingTime);
  // Latitude 11 lies beyond the north edge at 10. Latitudes have no turns to remove, so this is
  // simply outside.
  EXPECT_EQ(run_deg(*step, true, 5, 11, 10, 2015).error(), ProjError::GenericTransformError);
  // A longitude one turn away is brought into the model; the result keeps
  // the longitude as given. Longitudes that no number of turns brings
  // back are outside.
  EXPECT_EQ((*run_deg(*step, true, 365, 5, 0, 2015))[0], 365 * kDeg);
  // At this size one turn is far smaller than the gap between neighbouring doubles, so subtracting
  // 360 degrees changes nothing, and a loop that removed turns one by one would never end.
  EXPECT_EQ(run_deg(*step, true, 1e300, 5, 0, 2015).error(), ProjError::GenericTransformError);
  EXPECT_EQ(run_deg(*step, true, INFINITY, 5, 0, 2015).error(), ProjError::GenericTransformError);
  EXPECT_EQ(run_deg(*step, true, NAN, 5, 0, 2015).error(), ProjError::GenericTransformError);
}

// The factor is read off the height. The grid holds 1 metre everywhere, so a point at height 100
// comes out at 100 plus the factor, wherever it lies in the grid.
TEST(DefmodelStep, TimeFunctions) {
  // Two entries share the epoch 2015, which makes the factor jump from 1 to 2 there. The fragment
  // starts with a comma and closes both the parameters and the function object, so it fits only
  // behind the text that the lambda below writes.
  const std::string piecewise_model = R"(, "model": [{"epoch": "2010-01-01T00:00:00Z", "scale_factor": 0},
      {"epoch": "2015-01-01T00:00:00Z", "scale_factor": 1}, {"epoch": "2015-01-01T00:00:00Z", "scale_factor": 2}]}})";
  const auto piecewise = [&](const char* before, const char* after) {
    return std::string(R"({"type": "piecewise", "parameters": {"before_first": ")") + before +
           R"(", "after_last": ")" + after + "\"" + piecewise_model;
  };
  const std::string exponential =
      R"({"type": "exponential", "parameters": {"reference_epoch": "2010-01-01T00:00:00Z", "end_epoch": "2014-01-01T00:00:00Z",
          "relaxation_constant": 2, "before_scale_factor": 0.5, "initial_scale_factor": 0, "final_scale_factor": 1}})";
  struct Case {
    std::string time_function;
    double t;
    double factor;
  };
  // Piecewise in 2013 gives (2013 - 2010) / 5 = 0.6. The last epoch itself already follows
  // after_last: 0 for zero, 2 for constant. Linear before the first epoch continues the slope of
  // 0.2 a year, so 2005 gives -1; linear after the last finds two entries at one epoch, hence no
  // slope, and stays at 2. The exponential in 2012 is 1 - exp(-(2012 - 2010) / 2), and from 2014
  // on the exponent stays at -4 / 2. Both step functions change at the step epoch itself.
  const Case cases[] = {
      {R"({"type": "constant"})", 2001, 1},
      {R"({"type": "velocity", "parameters": {"reference_epoch": "2010-01-01T00:00:00Z"}})", 2010, 0},
      {R"({"type": "velocity", "parameters": {"reference_epoch": "2010-01-01T00:00:00Z"}})", 2012.5, 2.5},
      {R"({"type": "step", "parameters": {"step_epoch": "2010-01-01T00:00:00Z"}})", 2009, 0},
      {R"({"type": "step", "parameters": {"step_epoch": "2010-01-01T00:00:00Z"}})", 2010, 1},
      {R"({"type": "reverse_step", "parameters": {"step_epoch": "2010-01-01T00:00:00Z"}})", 2009, -1},
      {R"({"type": "reverse_step", "parameters": {"step_epoch": "2010-01-01T00:00:00Z"}})", 2010, 0},
      {piecewise("zero", "zero"), 2013, 0.6},
      {piecewise("zero", "zero"), 2015, 0},
      {piecewise("zero", "constant"), 2015, 2},
      {piecewise("zero", "linear"), 2020, 2},
      {piecewise("zero", "linear"), 2005, 0},
      {piecewise("constant", "linear"), 2005, 0},
      {piecewise("linear", "linear"), 2005, -1},
      {exponential, 2009, 0.5},
      {exponential, 2012, 1 - std::exp(-1.0)},
      {exponential, 2020, 1 - std::exp(-2.0)},  // held at the end epoch
  };
  for (const Case& c : cases) {
    Master m;
    m.components = {component("vertical", "one.gtx", c.time_function)};
    const auto step = model(m);
    ASSERT_TRUE(step.has_value()) << c.time_function;
    // The point lies inside a cell, not on a node, so interpolation takes part; between equal
    // values it still gives 1.
    const auto p = run_deg(*step, true, 1, 1, 100, c.t);
    ASSERT_TRUE(p.has_value()) << c.time_function << " " << c.t;
    EXPECT_NEAR((*p)[2], 100 + c.factor, 1e-12) << c.time_function << " " << c.t;
  }
}

TEST(DefmodelStep, HorizontalOffsets) {
  const Ellipsoid& ell = grs80();
  const double lon = 1 * kDeg, lat = 2 * kDeg;

  // Metres added through the radii of curvature; the 3d component also
  // moves the height.
  Master addition;
  // Type 3d uses all three bands: 1 m east, 2 m north and 3 m up.
  addition.components = {component("3d", "enu.tif")};
  const auto add = model(addition);
  ASSERT_TRUE(add.has_value());
  const auto p = *add->op->forward_4d({lon, lat, 10, 2020});
  // With w = 1 - es sin²(lat), the radius along the parallel is a cos(lat) / sqrt(w) and that of
  // the meridian is b² / (a w sqrt(w)). Dividing 1 m and 2 m by them gives the two expected
  // shifts.
  const double w = 1 - ell.es * std::sin(lat) * std::sin(lat);
  // The radii are those at the ellipsoid. Adding the height of 10 m to them would change the shift
  // by about 2.5e-13, well above this tolerance.
  EXPECT_NEAR(p[0], lon + 1 * std::sqrt(w) / (ell.a * std::cos(lat)), 1e-15);
  EXPECT_NEAR(p[1], lat + 2 * w * std::sqrt(w) * ell.a / (ell.b * ell.b), 1e-15);
  EXPECT_NEAR(p[2], 13, 1e-12);
  const auto back = *add->op->inverse_4d(p);
  EXPECT_NEAR(back[0], lon, 1e-12);
  EXPECT_NEAR(back[1], lat, 1e-12);
  EXPECT_NEAR(back[2], 10, 1e-9);

  // Through geocentric coordinates the same small offset lands within
  // nanometres; interpolating the node vectors along the cell's chord
  // shortens a uniform offset by about a thousandth over 5-degree cells.
  for (const auto& [interp, tolerance] : {std::pair{"bilinear", 1e-14}, std::pair{"geocentric_bilinear", 1e-9}}) {
    // The result p of the addition method is the reference here, so both methods are tied to the
    // same closed formulas.
    Master geocentric;
    geocentric.h_method = quoted("geocentric");
    // Halfway between nodes 5 degrees apart, the mean of two unit vectors has length cos(2.5°) =
    // 0.99905. That loss on a shift of some 3e-7 radians is about 3e-10, which the wider tolerance
    // allows.
    geocentric.components = {component("horizontal", "enu.tif", R"({"type": "constant"})", interp)};
    const auto geo = model(geocentric);
    ASSERT_TRUE(geo.has_value()) << interp;
    const auto q = *geo->op->forward_4d({lon, lat, 10, 2020});
    EXPECT_NEAR(q[0], p[0], tolerance) << interp;
    EXPECT_NEAR(q[1], p[1], tolerance) << interp;
    // Exact, because a horizontal component must leave the height alone even though the offset
    // passes through geocentric coordinates.
    EXPECT_EQ(q[2], 10) << interp;
    const auto q_back = *geo->op->inverse_4d(q);
    EXPECT_NEAR(q_back[0], lon, 1e-12) << interp;
    EXPECT_NEAR(q_back[1], lat, 1e-12) << interp;
  }

  // Degrees are added as they are. The inverse of a point pushed just out
  // of the model evaluates on the model's edge.
  Master degree;
  degree.h_unit = quoted("degree");
  degree.components = {component("horizontal", "small.tif")};
  Files files = with_master(degree);
  // Two bands are enough for a horizontal component. The values are degrees here, so the
  // metre-sized numbers of enu.tif would move points by whole degrees.
  files["small.tif"] = tiff_file(kGrid, 2, [](std::uint32_t b, double, double) { return b == 0 ? 0.05 : 0.02; });
  const auto deg = build_with("defmodel", "model=model.json", files);
  ASSERT_TRUE(deg.has_value());
  const auto d = *run_deg(*deg, true, 9.5, 1, 0, 2020);
  EXPECT_NEAR(d[0], 9.55 * kDeg, 1e-10);  // band values are 32-bit floats
  EXPECT_NEAR(d[1], 1.02 * kDeg, 1e-10);
  // The forward direction gives no leeway past the edge at 10, although the inverse accepts this
  // same longitude just below.
  EXPECT_EQ(run_deg(*deg, true, 10.03, 1, 0, 2020).error(), ProjError::GenericTransformError);
  // Pushed past the east edge, and past the west edge by a westward model.
  const auto d_back = *deg->op->inverse_4d(*run_deg(*deg, true, 9.98, 1, 0, 2020));
  // 9.98 + 0.05 = 10.03 lies outside the model. The inverse still has to find the offset of 0.05
  // at the edge and return to 9.98.
  EXPECT_NEAR(d_back[0], 9.98 * kDeg, 1e-12);
  EXPECT_NEAR(d_back[1], 1 * kDeg, 1e-12);
  // The leeway of the inverse is limited: 10.2 less 0.05 is 10.15, which is still outside the
  // model, so no point inside could have been moved there.
  EXPECT_EQ(run_deg(*deg, false, 10.2, 1, 0, 2020).error(), ProjError::GenericTransformError);
  // The mirror case: -9.98 - 0.05 = -10.03. The step is built anew from the changed map.
  files["small.tif"] = tiff_file(kGrid, 2, [](std::uint32_t b, double, double) { return b == 0 ? -0.05 : 0.02; });
  const auto west = build_with("defmodel", "model=model.json", files);
  const auto w_back = *west->op->inverse_4d(*run_deg(*west, true, -9.98, 1, 0, 2020));
  EXPECT_NEAR(w_back[0], -9.98 * kDeg, 1e-12);
}

TEST(DefmodelStep, BuildErrors) {
  // A successful build becomes nullopt, so a case that unexpectedly builds fails its comparison
  // and the remaining cases still run.
  const auto kind_of = [](const Master& m) -> std::optional<ProjError::Kind> {
    const auto r = model(m);
    if (r) return std::nullopt;
    return r.error().kind();
  };
  // Each case starts from a default master, which builds, and edits just what it is about, so the
  // error can be put down to that edit.
  const auto with = [](auto edit) {
    Master m;
    edit(m);
    return m;
  };
  constexpr auto kIllegal = ProjError::IllegalParameterValue;
  // This is the target CRS of the master, so a definition CRS that differs from the source is
  // refused even when it is otherwise a known code.
  EXPECT_EQ(kind_of(with([](Master& m) { m.definition_crs = "EPSG:7912"; })), kIllegal);
  // The unit is checked even though the model has no components that would use it.
  EXPECT_EQ(kind_of(with([](Master& m) { m.h_unit = quoted("feet"); })), kIllegal);
  EXPECT_EQ(kind_of(with([](Master& m) { m.h_unit = "5"; })), std::nullopt);  // not a string: absent
  // Degrees go with the addition method only; the next case shows that leaving the method out is
  // refused too.
  EXPECT_EQ(kind_of(with([](Master& m) {
              m.h_unit = quoted("degree");
              m.h_method = quoted("geocentric");
            })),
            kIllegal);
  EXPECT_EQ(kind_of(with([](Master& m) {
              m.h_unit = quoted("degree");
              m.h_method = "";
            })),
            kIllegal);
  // Degrees with addition and plain bilinear interpolation build in HorizontalOffsets, so it is
  // the geocentric interpolation that is refused here.
  EXPECT_EQ(kind_of(with([](Master& m) {
              m.h_unit = quoted("degree");
              m.components = {component("horizontal", "enu.tif", R"({"type": "constant"})", "geocentric_bilinear")};
            })),
            kIllegal);
  // With metres the method becomes necessary once a component moves points horizontally.
  EXPECT_EQ(kind_of(with([](Master& m) {
              m.h_method = "";
              m.components = {component("horizontal", "enu.tif")};
            })),
            kIllegal);
  // The same rule for heights: a vertical component needs the vertical unit.
  EXPECT_EQ(kind_of(with([](Master& m) {
              m.v_unit = "";
              m.components = {component("vertical", "one.gtx")};
            })),
            kIllegal);
  EXPECT_EQ(kind_of(with([](Master& m) { m.extent = R"({"type": "bbox", "parameters": {"bbox": [1, 2, 3]}})"; })),
            kIllegal);
  EXPECT_EQ(kind_of(with([](Master& m) { m.components = {component("twisted", "one.gtx")}; })), kIllegal);
  EXPECT_EQ(kind_of(with([](Master& m) {
              m.components = {component("vertical", "one.gtx", R"({"type": "sine"})")};
            })),
            kIllegal);
  // The elapsed time is divided by the relaxation constant, so zero has to be caught when the step
  // is built.
  EXPECT_EQ(kind_of(with([](Master& m) {
              m.components = {component("vertical", "one.gtx",
                                        R"({"type": "exponential", "parameters": {"reference_epoch": "2010-01-01T00:00:00Z",
                                            "relaxation_constant": 0, "before_scale_factor": 0,
                                            "initial_scale_factor": 0, "final_scale_factor": 1}})")};
            })),
            kIllegal);
  // A missing grid is reported at build time, not at the first point, and a file that is there but
  // is no grid gets the same error.
  EXPECT_EQ(kind_of(with([](Master& m) { m.components = {component("vertical", "missing.gtx")}; })),
            ProjError::FileNotFoundOrInvalid);
  EXPECT_EQ(kind_of(with([](Master& m) { m.components = {component("vertical", "junk.bin")}; })),
            ProjError::FileNotFoundOrInvalid);

  const Files files = with_master(Master{});
  EXPECT_EQ(build_error_with("defmodel", "", files), ProjError::MissingParameter);
  EXPECT_EQ(build_error_with("defmodel", "model=other.json", files), ProjError::FileNotFoundOrInvalid);
  EXPECT_EQ(build_error("defmodel", "model=model.json"), ProjError::FileNotFoundOrInvalid);  // no registry
  Files bad = files;
  // The byte 0xFF cannot occur in UTF-8, so this fails as an unreadable file. The two texts below
  // are readable but no valid model, and so give the parameter error instead.
  bad["model.json"].push_back(0xFF);
  EXPECT_EQ(build_error_with("defmodel", "model=model.json", bad), ProjError::FileNotFoundOrInvalid);
  // The object is complete and correct; what is refused is the second value after it.
  bad["model.json"] = text_bytes(Master{}.text() + " []");
  EXPECT_EQ(build_error_with("defmodel", "model=model.json", bad), kIllegal);
  bad["model.json"] = text_bytes("[]");
  EXPECT_EQ(build_error_with("defmodel", "model=model.json", bad), kIllegal);
}

}  // namespace
}  // namespace tervane_transformations::testing
