// The deformation (velocity grid), tinshift and defmodel steps.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "env_guard.hpp"
#include "grid_fixtures.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::testing {
namespace {

using internal::Xyz;

// Velocities in mm/year: up 3, east 20, north -10, in bands described in
// the order up, east, north.
Bytes velocity_tiff(const std::string& unit = "millimetres per year", std::uint32_t bands = 3) {
  // The nodes run from -2 to 2 degrees. Only the east band carries the unit under test, and with
  // two bands the north velocity is missing. Since up comes first, a reader that went by position
  // instead of description would take 3 mm for the east velocity.
  return tiff_file({-2, -2, 1, 5, 5}, bands,
                   [](std::uint32_t b, double, double) { return b == 0 ? 3.0 : b == 1 ? 20.0 : -10.0; },
                   gdal_metadata({}, {{"up_velocity", "", ""}, {"east_velocity", unit, ""}, {"north_velocity", "", ""}}));
}

TEST(Deformation, MovesAlongTheVelocityGrid) {
  const Files files{{"v.tif", velocity_tiff()}};
  const Ellipsoid& ell = grs80();
  // Here X is the semi-major axis and Y and Z are zero, so each velocity component shows up in one
  // coordinate of its own.
  const Xyz p = internal::geodetic_to_cartesian(0, 0, 0, ell);  // on the equator at Greenwich

  // With t_epoch alone the span comes from each coordinate: 2020 - 2010 = 10 years. At 20 mm a
  // year that is 0.2 m east, with 0.03 m up and 0.1 m south.
  const auto own_time = build_with("deformation", "grids=v.tif t_epoch=2010", files);
  ASSERT_TRUE(own_time.has_value());
  EXPECT_EQ(own_time->left, IoUnits::Cartesian);
  // At (0, 0) east is +Y, north +Z and up +X.
  const auto moved = *own_time->op->forward_4d({p[0], p[1], p[2], 2020});
  EXPECT_NEAR(moved[0], p[0] + 0.03, 1e-9);
  EXPECT_NEAR(moved[1], p[1] + 0.2, 1e-9);
  EXPECT_NEAR(moved[2], p[2] - 0.1, 1e-9);
  EXPECT_EQ(moved[3], 2020);
  const auto back = *own_time->op->inverse_4d(moved);
  EXPECT_NEAR(back[0], p[0], 1e-8);
  EXPECT_NEAR(back[1], p[1], 1e-8);
  EXPECT_NEAR(back[2], p[2], 1e-8);
  // The span cannot be formed without a time. The 3D calls carry none, so they report the same
  // error instead of assuming a span of zero.
  EXPECT_EQ(own_time->op->forward_4d({p[0], p[1], p[2], NAN}).error(), ProjError::MissingTime);
  EXPECT_EQ(own_time->op->forward_3d(p).error(), ProjError::MissingTime);
  EXPECT_EQ(own_time->op->inverse_3d(p).error(), ProjError::MissingTime);

  // A fixed span from t_obs - t_epoch, whatever the coordinate's time.
  const auto fixed = build_with("deformation", "grids=v.tif t_obs=2020 t_epoch=2010", files);
  // The NaN that failed above is accepted here, because the span of 10 years is already fixed by
  // the parameters.
  EXPECT_NEAR((*fixed->op->forward_4d({p[0], p[1], p[2], NAN}))[1], p[1] + 0.2, 1e-9);
  EXPECT_NEAR((*fixed->op->forward_3d(p))[1], p[1] + 0.2, 1e-9);
  // dt gives the span directly in years and may be negative: one year back moves the point 20 mm
  // west.
  const auto dt = build_with("deformation", "grids=v.tif dt=-1", files);
  EXPECT_NEAR((*dt->op->forward_3d(p))[1], p[1] - 0.02, 1e-9);

  // Longitude 30 lies far past the grid's edge at 2 degrees, and a point off the grid is an error,
  // not a zero shift.
  const Xyz far = internal::geodetic_to_cartesian(30 * kDeg, 0, 0, ell);
  EXPECT_EQ(fixed->op->forward_3d(far).error(), ProjError::OutsideGrid);
}

TEST(Deformation, BuildErrors) {
  // A unit the tables hold but no velocity is refused by the step; one they
  // do not hold already by the grid reader.
  const Files files{{"v.tif", velocity_tiff()},
                    {"bad_unit.tif", velocity_tiff("metre")},
                    {"no_unit.tif", velocity_tiff("metres per year")},
                    {"two.tif", velocity_tiff("", 2)}};
  struct Case {
    const char* params;
    ProjError::Kind kind;
  };
  // A time span needs dt or t_epoch: t_obs without t_epoch is incomplete, and dt excludes t_epoch.
  // The file with two bands opens as a grid but has no north velocity, so it is refused as a
  // parameter error, unlike a file that is absent.
  const Case cases[] = {
      {"t_epoch=2010", ProjError::MissingParameter},
      {"grids=v.tif dt=1 t_epoch=2010", ProjError::MutuallyExclusiveArguments},
      {"grids=v.tif", ProjError::MissingParameter},
      {"grids=v.tif t_obs=2020", ProjError::MissingParameter},
      {"grids=bad_unit.tif t_epoch=2010", ProjError::IllegalParameterValue},
      {"grids=no_unit.tif t_epoch=2010", ProjError::FileNotFoundOrInvalid},
      {"grids=two.tif t_epoch=2010", ProjError::IllegalParameterValue},
      {"grids=none.tif t_epoch=2010", ProjError::FileNotFoundOrInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error_with("deformation", c.params, files), c.kind) << c.params;
}

// All three vertices move by (100, 200), so the horizontal part is a plain shift that is easy to
// check, while the height offsets 1, 2 and 3 differ to bring out the interpolation.
constexpr std::string_view kTin = R"({
  "file_type": "triangulation_file", "format_version": "1.0",
  "transformed_components": ["horizontal", "vertical"],
  "vertices_columns": ["source_x", "source_y", "target_x", "target_y", "offset_z"],
  "triangles_columns": ["idx_vertex1", "idx_vertex2", "idx_vertex3"],
  "vertices": [[0, 0, 100, 200, 1], [10, 0, 110, 200, 2], [0, 10, 100, 210, 3]],
  "triangles": [[0, 1, 2]]
})";

TEST(TinShiftStep, ReadsItsFileFromTheRegistryOnly) {
  const Files files{{"tin.json", text_bytes(kTin)}, {"bad.json", text_bytes("{}")}};
  const auto step = build_with("tinshift", "file=tin.json", files);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->left, IoUnits::Whatever);
  // The point (2, 3) has the weights 0.2 and 0.3 for the second and third vertices and the
  // remaining 0.5 for the first. The height offset is therefore 0.5 + 0.4 + 0.9 = 1.8.
  const auto p = *step->op->forward_4d({2, 3, 10, 2020});
  EXPECT_NEAR(p[0], 102, 1e-12);
  EXPECT_NEAR(p[1], 203, 1e-12);
  EXPECT_NEAR(p[2], 10 + (0.5 * 1 + 0.2 * 2 + 0.3 * 3), 1e-12);
  EXPECT_EQ(p[3], 2020);
  // The inverse is given target coordinates, so it has to find the triangle among the target
  // vertices and take off the same 1.8.
  const auto back = *step->op->inverse_4d(p);
  EXPECT_NEAR(back[0], 2, 1e-12);
  EXPECT_NEAR(back[1], 3, 1e-12);
  EXPECT_NEAR(back[2], 10, 1e-12);
  // Inside the triangle x + y is at most 10, so (20, 20) belongs to no triangle.
  EXPECT_EQ(step->op->forward_4d({20, 20, 0, 0}).error(), ProjError::OutsideGrid);
  // Unlike the deformation step, this one has no 3D form, even for a point inside the triangle.
  EXPECT_EQ(step->op->forward_3d({2, 3, 0}).error(), ProjError::InvalidOperation);
  // grids wins over file.
  EXPECT_TRUE(build_with("tinshift", "grids=tin.json file=bad.json", files).has_value());

  EXPECT_EQ(build_error_with("tinshift", "", files), ProjError::MissingParameter);
  // Valid JSON without the members of a triangulation is a parameter error; a name the registry
  // does not hold is a file error.
  EXPECT_EQ(build_error_with("tinshift", "grids=bad.json", files), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error_with("tinshift", "file=other.json", files), ProjError::FileNotFoundOrInvalid);
  EXPECT_EQ(build_error("tinshift", "file=tin.json"), ProjError::FileNotFoundOrInvalid);  // no registry

  // A file in the grid search directories is not looked at.
  tervane_grids::testing_env::EnvGuard env;
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("tervane_tin_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the step is built. It is the same text that builds from the registry, so a failure below comes
  // from the lookup and not from the content.
  std::ofstream(dir / "disk.json") << kTin;
  env.set("PROJ_DATA", dir.string());
  // EXPECT rather than ASSERT, so that the directory is removed even when this check fails.
  EXPECT_EQ(build_error_with("tinshift", "file=disk.json", files), ProjError::FileNotFoundOrInvalid);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tervane_transformations::testing
