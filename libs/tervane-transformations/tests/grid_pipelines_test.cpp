// PROJ strings whose datum options name grids (nadgrids, geoidgrids)
// compile through the engine into grid-shift pipelines that find their
// files in the directory named by PROJ_DATA.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "env_guard.hpp"
#include "grid_fixtures.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_transformations::testing {
namespace {

namespace fs = std::filesystem;

class GridPipelines : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tervane_grid_pipelines_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    write("shift.gsb", ntv2_file({44, 4, 1, 8, 10}, [](double, double) { return std::pair{2.0f, -3.0f}; }));
    write("geoid.gtx", gtx_file({44, 4, 1, 8, 10}, [](double lat, double) { return static_cast<float>(lat); }));
    env_.set("PROJ_DATA", dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const char* name, const Bytes& bytes) {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
  }

  static tervane_engine::Pj compile(std::string_view text) {
    auto r = tervane_engine::create::create(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
    return std::move(r).value();
  }

  tervane_grids::testing_env::EnvGuard env_;
  fs::path dir_;
};

TEST_F(GridPipelines, NadgridsShiftBeforeProjecting) {
  const auto shifted = compile("+proj=utm +zone=32 +ellps=intl +nadgrids=shift.gsb");
  const auto plain = compile("+proj=utm +zone=32 +ellps=intl");
  const Xyzt in{9.2 * kDeg, 47.4 * kDeg, 0, 0};
  // The grid carries the datum's coordinates to WGS 84; the pipeline runs it
  // backwards, from WGS 84 to the datum.
  const Xyzt local{in[0] + 3 * kArcSec, in[1] - 2 * kArcSec, 0, 0};
  const Xyzt got = *shifted.forward(in);
  const Xyzt want = *plain.forward(local);
  EXPECT_NEAR(got[0], want[0], 1e-6);
  EXPECT_NEAR(got[1], want[1], 1e-6);
  const Xyzt back = *shifted.inverse(got);
  EXPECT_NEAR(back[0], in[0], 1e-12);
  EXPECT_NEAR(back[1], in[1], 1e-12);

  EXPECT_EQ(shifted.forward({20 * kDeg, 47 * kDeg, 0, 0}).error(), ProjError::OutsideGrid);
  EXPECT_EQ(tervane_engine::create::create("+proj=utm +zone=32 +nadgrids=absent.gsb").error(),
            ProjError::FileNotFoundOrInvalid);
  // Optional grids that are absent leave the datum unshifted.
  const Xyzt unshifted = *compile("+proj=utm +zone=32 +ellps=intl +nadgrids=@absent.gsb").forward(in);
  EXPECT_EQ(unshifted, *plain.forward(in));
}

TEST_F(GridPipelines, GeoidgridsTurnEllipsoidalIntoGravityHeights) {
  const auto pj = compile("+proj=utm +zone=32 +geoidgrids=geoid.gtx");
  const Xyzt in{9.5 * kDeg, 47.25 * kDeg, 500, 0};
  const Xyzt got = *pj.forward(in);
  EXPECT_NEAR(got[2], 500 - 47.25, 1e-9);
  EXPECT_EQ(got[0], (*compile("+proj=utm +zone=32").forward(in))[0]);
  EXPECT_NEAR((*pj.inverse(got))[2], 500, 1e-9);

  // Both options together: the horizontal shift comes first.
  const auto both = compile("+proj=utm +zone=32 +ellps=intl +nadgrids=shift.gsb +geoidgrids=geoid.gtx");
  EXPECT_NEAR((*both.forward(in))[2], 500 - (47.25 - 2 / 3600.0), 1e-9);
}

}  // namespace
}  // namespace tervane_transformations::testing
