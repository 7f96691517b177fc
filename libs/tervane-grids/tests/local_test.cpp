/*
 * Checks how environment variables decide where grids are looked for and cached, and which names
 * then count as available. Each test that reads the environment holds an EnvGuard and sets
 * variables through it; the availability tests also need real files, which a fixture creates in a
 * temporary directory. The last test covers a per-thread flag and does its work in threads of its
 * own.
 */
#include "tervane_grids/local.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "env_guard.hpp"
#include "tervane_grids/disk_cache.hpp"

namespace tervane_grids {
namespace {

using testing_env::EnvGuard;
namespace fs = std::filesystem;

// Text keeps the spelling of each path: fs::path compares "/grids/" and "/grids//" as equal, so
// comparing paths would not show which of the two was kept.
std::vector<std::string> dirs_as_text() {
  std::vector<std::string> out;
  for (const auto& p : resource_dirs()) out.push_back(p.string());
  return out;
}

// Expected order: entries of PROJ_DATA, then of PROJ_LIB, then the user directory. The latter is
// PROJ_USER_WRITABLE_DIRECTORY, else the unsplit PROJ_DATA or PROJ_LIB value, else a directory
// under XDG_DATA_HOME or HOME; an empty variable counts as unset.
TEST(ResourceDirs, FollowsTheEnvironment) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> vars;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {}},
      // Empty entries dropped, repeats dropped; the whole value as the user
      // directory equals no single entry.
      {{{"PROJ_DATA", "/a::/b:/a"}}, {"/a", "/b", "/a::/b:/a"}},
      // The user directory equal to the only entry is not repeated.
      {{{"PROJ_DATA", "/grids"}}, {"/grids"}},
      {{{"PROJ_DATA", "/grids/"}, {"PROJ_LIB", "/grids//:/lib"}}, {"/grids/", "/lib"}},
      {{{"PROJ_LIB", "/l1:/l2"}, {"PROJ_DATA", "/d"}}, {"/d", "/l1", "/l2"}},
      {{{"PROJ_DATA", "/d"}, {"PROJ_USER_WRITABLE_DIRECTORY", "/user"}}, {"/d", "/user"}},
      {{{"HOME", "/home/u"}}, {"/home/u/.local/share/proj"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, {"/home/u/.local/share/proj"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg"}}, {"/xdg/proj"}},
      {{{"HOME", "/home/u"}, {"PROJ_USER_WRITABLE_DIRECTORY", ""}, {"PROJ_DATA", ""}}, {"/home/u/.local/share/proj"}},
  };
  for (const Case& c : cases) {
    // One guard per case: the expected lists hold only while the variables a case does not name
    // are unset.
    EnvGuard env;
    std::string trace;
    for (const auto& [k, v] : c.vars) {
      env.set(k, v);
      trace += std::string(k) + "=" + v + " ";
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(dirs_as_text(), c.expected);
  }
}

TEST(GridDiskCache, PrefersTheUserDirectoryThenTheWholeDataValue) {
  EnvGuard env;
  EXPECT_FALSE(GridDiskCache::default_dir().has_value());
  env.set("HOME", "/h");
  env.set("PROJ_LIB", "/l1:/l2");
  // The value is taken whole as one path, colon included, and wins over HOME.
  EXPECT_EQ(GridDiskCache::default_dir(), fs::path("/l1:/l2"));
  env.set("PROJ_DATA", "/d");
  EXPECT_EQ(GridDiskCache::default_dir(), fs::path("/d"));
  env.set("PROJ_USER_WRITABLE_DIRECTORY", "/u");
  EXPECT_EQ(GridDiskCache::default_dir(), fs::path("/u"));
}

class GridAvailability : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("tervane_grids_local_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "grid.gtx") << "x";
    fs::create_symlink(dir_ / "grid.gtx", dir_ / "link.gtx");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling.gtx");
  }
  // Needed before another SetUp in the same process, since create_symlink throws when the link
  // already exists. Links are removed themselves, not followed.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(GridAvailability, OnlyRegularFilesInTheSearchDirectoriesCount) {
  EnvGuard env;
  const std::string absolute = (dir_ / "grid.gtx").string();
  // No search directory: even an absolute path to an existing file is not available.
  EXPECT_FALSE(is_grid_available_locally(absolute));

  // The first entry does not exist, so the search has to go on to the second.
  env.set("PROJ_DATA", "/nonexistent-dir:" + dir_.string());
  EXPECT_TRUE(is_grid_available_locally("grid.gtx"));
  EXPECT_TRUE(is_grid_available_locally(absolute));
  EXPECT_TRUE(is_grid_available_locally("link.gtx"));
  EXPECT_FALSE(is_grid_available_locally("dangling.gtx"));
  EXPECT_FALSE(is_grid_available_locally("sub"));
  EXPECT_FALSE(is_grid_available_locally(dir_.string()));
  EXPECT_FALSE(is_grid_available_locally("other.gtx"));
  // Joining an empty name to a directory gives the directory itself, which is not a regular file.
  EXPECT_FALSE(is_grid_available_locally(""));
}

TEST(NetworkBuildAllowed, IsPerThreadAndReturnsThePreviousValue) {
  // A new thread starts with the flag at its default, and the thread running the tests keeps its
  // own value.
  std::thread([] {
    EXPECT_FALSE(set_network_build_allowed(true));
    EXPECT_TRUE(set_network_build_allowed(true));
    // The outer thread has the flag on, yet the inner one finds it off: it is not inherited. The
    // next call still returns true, so the inner change did not leak back.
    std::thread([] { EXPECT_FALSE(set_network_build_allowed(false)); }).join();
    EXPECT_TRUE(set_network_build_allowed(false));
    EXPECT_FALSE(set_network_build_allowed(false));
  }).join();
}

}  // namespace
}  // namespace tervane_grids
