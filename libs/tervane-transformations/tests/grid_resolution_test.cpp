/*
 * Checks the lookup that turns grid names into file bytes, and the choice of the bands a
 * horizontal or vertical shift reads. The lookup tests share a fixture that lays out a small
 * directory tree and points PROJ_DATA at it; each file holds a distinct text, so the bytes
 * returned show which copy was found. An engine context passed as the registry is asked before the
 * directories. The band tests need no files: they build grid sets that carry only band semantics
 * and a source, and compare the outcome with the expected plan or band.
 */
#include "tervane_transformations/grid_resolution.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "env_guard.hpp"
#include "tervane_engine/context.hpp"
#include "tervane_grids/refusal.hpp"

namespace tervane_transformations::transformations::gridshift {
namespace {

namespace fs = std::filesystem;
using tervane_core::ProjError;
using tervane_grids::BandPositive;
using tervane_grids::BandRole;
using tervane_grids::BandSemantics;
using tervane_grids::BandUnit;
using tervane_grids::GridBand;
using tervane_grids::GridSet;
using tervane_grids::GridSource;
using tervane_grids::testing_env::EnvGuard;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class GridResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's tree, which
    // TearDown deletes whole.
    dir_ = fs::temp_directory_path() / ("tervane_grid_resolution_" + std::to_string(::getpid()));
    second_ = dir_ / "second";
    fs::create_directories(dir_ / "first");
    fs::create_directories(second_ / "adir");
    write(dir_ / "first" / "a.gtx", "first a");
    write(second_ / "a.gtx", "second a");
    write(second_ / "b.gsb", "second b");
    write(second_ / "empty.gtx", "");
    fs::create_symlink(second_ / "b.gsb", second_ / "link.gsb");
    // The order matters: `a.gtx` is in both real directories, and "first a" is expected because
    // `first` precedes `second`. The leading directory is never created, so a search has to pass
    // over it and go on.
    env_.set("PROJ_DATA", (dir_ / "missing").string() + ":" + (dir_ / "first").string() + ":" + second_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // test looks for it.
  static void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

  EnvGuard env_;
  fs::path dir_, second_;
};

TEST_F(GridResolution, BytesComeFromTheRegistryThenTheFirstDirectoryHoldingTheFile) {
  // An entry registered with no bytes counts as found and gives empty contents, just as the empty
  // file `empty.gtx` does.
  tervane_engine::Context ctx({{"a.gtx", bytes_of("registered a")}, {"reg-empty", {}}});
  struct Case {
    const tervane_core::GridRegistry* registry;
    std::string name;
    // nullopt stands for a lookup that must fail with FileNotFoundOrInvalid; an empty string is a
    // successful lookup of zero bytes.
    std::optional<std::string> contents;
  };
  const std::string absolute = (second_ / "b.gsb").string();
  const Case cases[] = {
      {&ctx, "a.gtx", "registered a"},  // registry wins over a file of the same name
      {nullptr, "a.gtx", "first a"},
      {&ctx, "b.gsb", "second b"},
      {&ctx, "reg-empty", ""},
      {nullptr, "empty.gtx", ""},
      {nullptr, "link.gsb", "second b"},
      {nullptr, absolute, "second b"},
      {&ctx, " a.gtx", std::nullopt},  // no trimming here
      {nullptr, "adir", std::nullopt},  // a directory is no grid
      {nullptr, "nope.gtx", std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = resolve_grid_bytes(c.registry, c.name);
    if (c.contents) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, bytes_of(*c.contents));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), ProjError::FileNotFoundOrInvalid);
    }
  }
}

TEST_F(GridResolution, NoSearchDirectoryFindsNothingButTheRegistry) {
  // Needed after SetUp has set PROJ_DATA: with that setting in force the absolute path below would
  // resolve, as the previous test shows. An absolute name thus depends on a search directory too,
  // while registered names do not.
  EnvGuard bare;
  tervane_engine::Context ctx({{"x", bytes_of("x")}});
  EXPECT_FALSE(resolve_grid_bytes(nullptr, (second_ / "b.gsb").string()).has_value());
  EXPECT_TRUE(resolve_grid_bytes(&ctx, "x").has_value());
}

TEST_F(GridResolution, ListsSkipEmptyAndMissingOptionalEntries) {
  tervane_engine::Context ctx({{"mem", bytes_of("m")}});
  struct Case {
    std::string list;
    std::vector<std::pair<std::string, std::string>> grids;  // empty with `fails` set: the error
    bool fails = false;
  };
  // Entries are split at commas, trimmed, and dropped when nothing is left. For " a.gtx ,, @
  // b.gsb" the middle entry vanishes, the '@' and the blank after it are removed, and `a.gtx` and
  // `b.gsb` remain in list order. A list that leaves no grids is a success with an empty result,
  // not an error.
  const std::vector<Case> cases = {
      {"", {}},
      {" , ,", {}},
      {"@x.gtx,@y.gtx", {}},
      {"@ ,@", {}},
      {" a.gtx ,, @ b.gsb", {{"a.gtx", "first a"}, {"b.gsb", "second b"}}},
      {"@ missing.gtx, mem,\u00A0b.gsb\u2003", {{"mem", "m"}, {"b.gsb", "second b"}}},  // Unicode blanks trimmed
      {"@adir,a.gtx", {{"a.gtx", "first a"}}},
      {"a.gtx,missing.gtx,@b.gsb", {}, true},  // a required name that is missing fails the list
      {"missing.gtx,@b.gsb", {}, true},
      {"a@b", {}, true},  // '@' marks an optional name only at its start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const auto r = resolve_grid_list(&ctx, c.list);
    if (c.fails) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), ProjError::FileNotFoundOrInvalid);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), c.grids.size());
    for (std::size_t i = 0; i < r->size(); ++i) {
      EXPECT_EQ((*r)[i].name, c.grids[i].first);
      EXPECT_EQ((*r)[i].contents, bytes_of(c.grids[i].second));
    }
  }
}

// A file that is there but does not read (as root, permissions stop no
// read: the kernel's image of the process's memory is a regular file whose
// first page is never mapped) is refused by name, also as an optional
// entry: only a file that is not there lets a list or a search go on.
TEST_F(GridResolution, AFileFoundThatDoesNotReadIsRefusedByName) {
  const std::string unreadable = "/proc/self/mem";
  // Without this the test could pass or fail for another reason: a path that is not a regular file
  // may be treated like the directory `adir`, as simply not found.
  ASSERT_TRUE(fs::is_regular_file(unreadable));
  // Runs the same checks on a direct lookup and on an optional list entry. The lambda gives the
  // list's error the type of the first result; should the list succeed, it returns empty bytes,
  // which then fail the ASSERT_FALSE.
  for (const auto& r : {resolve_grid_bytes(nullptr, unreadable), [&]() -> ProjResult<std::vector<std::uint8_t>> {
                          auto list = resolve_grid_list(nullptr, "@" + unreadable);
                          if (!list) return tervane_core::fail(std::move(list).error());
                          return std::vector<std::uint8_t>();
                        }()}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(tervane_grids::is_file_refusal(r.error()));
    EXPECT_EQ(r.error().message(), "file not found or with invalid content: /proc/self/mem: the file cannot be read");
  }
  // A missing file gives the plain error kind, not a file refusal, and this difference separates
  // "go on" from "stop".
  EXPECT_FALSE(tervane_grids::is_file_refusal(resolve_grid_bytes(nullptr, "nope.gtx").error()));

  // Errors of a reader that do not name the file are made to.
  const ProjError bare = refusal_of(ProjError::NotSupported, "x.tif");
  EXPECT_TRUE(tervane_grids::is_file_refusal(bare));
  EXPECT_EQ(bare.message(), "file not found or with invalid content: x.tif: operation not supported");
  const ProjError own = tervane_grids::file_refusal("y.gtx", "why");
  // An error that already names a file passes through unchanged, so it keeps `y.gtx` and is not
  // wrapped a second time.
  EXPECT_EQ(refusal_of(own, "x.tif"), own);
}

// The first two fields of each band stay empty, since the functions tested with these sets are
// checked on semantics and source alone.
GridSet grid_of(std::initializer_list<BandSemantics> bands) {
  GridSet g;
  for (const auto& s : bands) g.bands.push_back(GridBand{{}, {}, s});
  g.source = GridSource{GridSource::GeoTiff{"g.tif"}};
  return g;
}

TEST(HShiftPlan, FromBandRolesUnitsAndDirections) {
  using R = BandRole;
  using U = BandUnit;
  using P = BandPositive;
  constexpr double kDeg = 0.017453292519943295;
  // Radians per arc-second, kDeg / 3600. The debug text expected at the end of this test spells
  // out the same digits, so the two must change together.
  constexpr double kSec = 4.84813681109536e-06;
  struct Case {
    const char* what;
    GridSet grid;
    std::optional<HShiftPlan> plan;
  };
  // Band roles decide the indices: with longitude in band 0 and latitude in band 2 the plan starts
  // {2, 0}. Bands 0 and 1 are taken as latitude and longitude in arc-seconds only when the roles
  // are unknown; a lone latitude or a vertical role gives no plan. In the "later band" case the
  // metre latitude in band 0 does no harm because band 2 replaces it. Only West makes the
  // longitude count westwards; Up and Unknown leave it positive east.
  const std::vector<Case> cases = {
      {"degrees, west", grid_of({{R::LatitudeOffset, U::Degree, P::Unknown}, {R::LongitudeOffset, U::Degree, P::West}}),
       HShiftPlan{0, 1, kDeg, false}},
      {"unknown bands", grid_of({{}, {}, {}}), HShiftPlan{0, 1, kSec, true}},
      {"swapped, radians",
       grid_of({{R::LongitudeOffset, U::Radian, P::East}, {R::VerticalOffset, U::Metre, P::Up},
                {R::LatitudeOffset, U::Radian, P::Unknown}}),
       HShiftPlan{2, 0, 1.0, true}},
      {"later band of a role wins",
       grid_of({{R::LatitudeOffset, U::Metre, P::Unknown}, {R::LongitudeOffset, U::ArcSecond, P::Up},
                {R::LatitudeOffset, U::ArcSecond, P::Unknown}}),
       HShiftPlan{2, 1, kSec, true}},
      {"latitude without longitude", grid_of({{R::LatitudeOffset, U::Degree, P::Unknown}, {}}), std::nullopt},
      {"vertical roles only", grid_of({{R::GeoidUndulation, U::Metre, P::Up}, {}}), std::nullopt},
      {"latitude in metres",
       grid_of({{R::LatitudeOffset, U::Metre, P::Unknown}, {R::LongitudeOffset, U::Metre, P::East}}), std::nullopt},
      {"unknown bands in metres", grid_of({{R::Unknown, U::Metre, P::Unknown}, {}}), std::nullopt},
      {"one band", grid_of({{}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resolve_hshift_plan(c.grid), c.plan);
  }
  // The parentheses around the plan are required, as the preprocessor would otherwise split the
  // macro's arguments at the commas inside the braces. The factor is printed in full decimals,
  // without an exponent.
  EXPECT_EQ((HShiftPlan{0, 1, kSec, true}).debug(),
            "HShiftPlan { idx_lat: 0, idx_long: 1, conv_factor_to_rad: 0.00000484813681109536, positive_east: true }");
}

// Geoid undulation and vertical offset rank equally, so position decides: of {unknown, offset,
// geoid} band 1 is kept. With no vertical role at all band 0 is kept, whatever its role. This is
// the reverse of the horizontal plan, where a later band of the same role wins.
TEST(VerticalGridset, KeepsTheFirstVerticalBand) {
  const BandSemantics geoid{BandRole::GeoidUndulation, BandUnit::Metre, BandPositive::Up};
  const BandSemantics offset{BandRole::VerticalOffset, BandUnit::Metre, BandPositive::Up};
  struct Case {
    GridSet grid;
    BandSemantics kept;
  };
  const Case cases[] = {
      {grid_of({{}, geoid}), geoid},
      {grid_of({{}, offset, geoid}), offset},
      {grid_of({{BandRole::LatitudeOffset, BandUnit::Degree, BandPositive::Unknown}, {}}),
       {BandRole::LatitudeOffset, BandUnit::Degree, BandPositive::Unknown}},
      {grid_of({geoid}), geoid},
  };
  for (const Case& c : cases) {
    auto r = vertical_gridset(c.grid);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->bands.size(), 1u);
    EXPECT_EQ(r->bands[0].semantics, c.kept);
    EXPECT_EQ(r->source, c.grid.source);
  }
  // A set without bands has not even a band 0 to fall back on, so it is an error and not an empty
  // result.
  const auto empty = vertical_gridset(GridSet{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), ProjError::FileNotFoundOrInvalid);
}

}  // namespace
}  // namespace tervane_transformations::transformations::gridshift
