// Every proper prefix of a valid file is refused, and a file with a few
// bytes changed gives a grid or ProjError::FileNotFoundOrInvalid. Under the
// sanitizers this also shows that no read leaves the buffer.

#include <gtest/gtest.h>

#include <random>

#include "grid_files.hpp"
#include "tervane_grids/gtx.hpp"
#include "tervane_grids/ntv2.hpp"

namespace tervane_grids {
namespace {

using tervane_core::ProjError;

template <class Read>
void check_damaged_copies(const std::vector<std::uint8_t>& good, Read read) {
  ASSERT_TRUE(read(good).has_value());
  for (std::size_t n = 0; n < good.size(); ++n) {
    // Copied into a buffer of exactly n bytes so that ASan sees any overrun.
    const std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    const auto r = read(prefix);
    ASSERT_FALSE(r.has_value()) << n;  // every node is needed, so no proper prefix reads
    EXPECT_EQ(r.error(), ProjError::FileNotFoundOrInvalid) << n;
  }
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<std::uint8_t> f = good;
    const int edits = 1 + trial % 4;
    for (int k = 0; k < edits; ++k) f[rng() % f.size()] = static_cast<std::uint8_t>(rng());
    const auto r = read(f);
    if (!r) {
      EXPECT_EQ(r.error(), ProjError::FileNotFoundOrInvalid);
    }
  }
}

TEST(MalformedFiles, DamagedNtv2FilesAreRefusedCleanly) {
  test_files::Ntv2SubGridSpec a{"A", "NONE", 0, 7200, 0, 7200, 3600, 3600, {}, {}};
  test_files::Ntv2SubGridSpec b{"B", "A", 0, 3600, 0, 3600, 3600, 3600, {}, {}};
  for (bool big : {false, true}) {
    check_damaged_copies(test_files::ntv2({a, b}, big), [](const auto& f) { return read_ntv2(f, "d.gsb"); });
  }
}

TEST(MalformedFiles, DamagedGtxFilesAreRefusedCleanly) {
  check_damaged_copies(test_files::gtx(10, 20, 0.5, 0.5, 3, 2, {1, 2, 3, 4, 5, 6}),
                       [](const auto& f) { return read_gtx(f, "d.gtx"); });
}

}  // namespace
}  // namespace tervane_grids
