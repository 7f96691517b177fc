/*
 * Writes NTv2 files with test_files::ntv2 and checks what read_ntv2 makes of them: one GridSet per
 * sub-grid, in degrees, positive east and north row first, with deeper sub-grids ahead of their
 * parents. The helpers parse_fixed_str and compute_ntv2_depths are also tested directly, because
 * odd bytes and odd hierarchies are easier to state without a whole file. Most fixtures derive
 * from two_by_three, whose numbered nodes make a change of order visible.
 */
#include "tervane_grids/ntv2.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "grid_files.hpp"

namespace tervane_grids {
namespace {

using tervane_core::ProjError;
using test_files::Ntv2SubGridSpec;

// 2 rows x 3 columns: latitude 0..1, longitude -2..0 (west 7200", east 0").
Ntv2SubGridSpec two_by_three(std::string name = "SUB", std::string parent = "NONE") {
  // The spacings keep their default of 3600, so the bounds give 3600 / 3600 + 1 = 2 rows and 7200
  // / 3600 + 1 = 3 columns, matching the six nodes added below.
  Ntv2SubGridSpec s;
  s.name = std::move(name);
  s.parent = std::move(parent);
  s.s_lat = 0;
  s.n_lat = 3600;
  s.e_long = 0;
  s.w_long = 7200;
  // Record k: latitude shift k, longitude shift 10 + k (positive west).
  for (int k = 0; k < 6; ++k) s.nodes.push_back({float(k), float(10 + k)});
  return s;
}

std::vector<std::string> sub_grid_names(const std::vector<GridSet>& grids) {
  std::vector<std::string> names;
  // std::get throws if a source is not NTv2, which fails the calling test.
  for (const auto& g : grids) names.push_back(std::get<GridSource::NTv2>(g.source.value).sub_grid);
  return names;
}

TEST(Ntv2, ReadsOneSubGridInEitherByteOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const auto file = test_files::ntv2({two_by_three()}, big);
    // Bytes 8 to 11 hold the first count, 11, right after its 8-byte label: 0 0 0 11 in
    // big-endian, 11 0 0 0 in little-endian. This proves the fixture really differs, as read_ntv2
    // is not told the byte order.
    EXPECT_EQ(file[8] == 0 && file[11] == 11, big);
    const auto r = read_ntv2(file, "grids/a.gsb");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const GridSet& g = (*r)[0];
    EXPECT_EQ(g.source, GridSource{(GridSource::NTv2{"grids/a.gsb", "SUB"})});
    ASSERT_EQ(g.bands.size(), 2u);
    // Arc-seconds are divided by 3600 and longitudes change sign: west 7200 becomes -2.
    const GridExtent want{0, -2, 1, 0, 1, 1};
    for (const auto& b : g.bands) {
      EXPECT_EQ(b.extent, want);
      EXPECT_EQ(b.semantics, BandSemantics{});
    }
    // The first record (south-east corner) lands at the last index, the
    // last (north-west) at index 0; longitude shifts turn positive east.
    EXPECT_EQ(g.bands[0].values, (std::vector<float>{5, 4, 3, 2, 1, 0}));
    // Record k lands at index 5 - k with its longitude shift 10 + k negated, so record 5 gives -15
    // at index 0.
    EXPECT_EQ(g.bands[1].values, (std::vector<float>{-15, -14, -13, -12, -11, -10}));
  }
}

TEST(Ntv2, LongitudeShiftSignBitIsFlipped) {
  Ntv2SubGridSpec s = two_by_three();
  s.nodes[0] = {0.f, 0.f};
  s.nodes[1] = {0.f, 1.5f};
  s.nodes[2] = {0.f, -0.f};
  const auto r = read_ntv2(test_files::ntv2({s}), "x");
  ASSERT_TRUE(r.has_value());
  const auto& lon = (*r)[0].bands[1].values;
  // -0 equals 0, so the sign bit is tested as well. Computing 0 - x would give +0 here; only a
  // real negation turns 0 into -0 and, for record 2 at index 3, -0 into +0.
  EXPECT_TRUE(std::signbit(lon[5]) && lon[5] == 0);
  EXPECT_EQ(lon[4], -1.5f);
  EXPECT_TRUE(!std::signbit(lon[3]) && lon[3] == 0);
}

TEST(Ntv2, HeaderDetails) {
  // GS_TYPE: only the first seven bytes count.
  EXPECT_TRUE(read_ntv2(test_files::ntv2({two_by_three()}, false, "SECONDSX"), "x").has_value());
  // Bytes after the last sub-grid are ignored.
  auto file = test_files::ntv2({two_by_three()});
  file.insert(file.end(), 100, 0xEE);
  EXPECT_TRUE(read_ntv2(file, "x").has_value());
  // Name fields cut at the first blank or NUL; eight letters stay whole.
  auto r = read_ntv2(test_files::ntv2({two_by_three("SUB 1"), two_by_three("ABCDEFGH"), two_by_three(std::string("AB\0CD", 5))}),
                     "x");
  ASSERT_TRUE(r.has_value());
  // All three have the parent NONE and thus equal depth, so they stay in file order.
  EXPECT_EQ(sub_grid_names(*r), (std::vector<std::string>{"SUB", "ABCDEFGH", "AB"}));
}

TEST(Ntv2, FixedTextIsDecodedLossily) {
  // The array is zeroed first, so a shorter list ends in a NUL that stops the text. It must not
  // hold more than 8 bytes.
  auto text = [](std::initializer_list<std::uint8_t> b) {
    std::array<std::uint8_t, 8> a{};
    std::copy(b.begin(), b.end(), a.begin());
    return parse_fixed_str(a);
  };
  EXPECT_EQ(text({'A', 'B', 'C'}), "ABC");
  EXPECT_EQ(text({'Z', 0xC3, 0xA9, 'X'}), "Z\xC3\xA9X");
  // The literal is split because B is a hex digit and would otherwise join the escape before it.
  EXPECT_EQ(text({'A', 0xFF, 'B'}), "A\xEF\xBF\xBD" "B");
  // A truncated three-byte sequence is one invalid sequence.
  EXPECT_EQ(text({'A', 0xE2, 0x82, 'B'}), "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(text({0xE2, 0x82, 0xAC, 'x'}), "\xE2\x82\xAC" "x");
  // 0xED cannot be followed by 0xA0 in UTF-8, so no two of these bytes belong together and each
  // one gets its own replacement character.
  EXPECT_EQ(text({0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(text({' ', 'A'}), "");
}

TEST(Ntv2, SubGridsComeDeepestFirst) {
  Ntv2SubGridSpec a = two_by_three("A", "NONE"), b = two_by_three("B", "A"), c = two_by_three("C", "B"),
                  d = two_by_three("D", "none");
  const auto r = read_ntv2(test_files::ntv2({a, b, c, d}), "x");
  ASSERT_TRUE(r.has_value());
  // Depths are 0, 1, 2 and 0 in file order. A and D tie and keep their order.
  EXPECT_EQ(sub_grid_names(*r), (std::vector<std::string>{"C", "B", "A", "D"}));
}

TEST(Ntv2, DepthsOfUnusualHierarchies) {
  auto sg = [](std::string n, std::string p) { return Ntv2SubGrid{std::move(n), std::move(p), {}}; };
  struct Case {
    const char* what;
    std::vector<Ntv2SubGrid> subs;
    std::vector<std::size_t> depths;
  };
  // A chain without a cycle is at most one shorter than the number of sub-grids. Names in a cycle,
  // or leading into one, get that number itself: 3 of 3, 1 of 1, 4 of 4. A parent that names no
  // sub-grid gives depth 0, and a child may come before its parent.
  const std::vector<Case> cases = {
      {"chain", {sg("A", "NONE"), sg("B", "A"), sg("C", "B"), sg("D", "none")}, {0, 1, 2, 0}},
      {"child before parent", {sg("C", "B"), sg("B", "A"), sg("A", "")}, {2, 1, 0}},
      {"unknown parent", {sg("A", "X"), sg("B", "A")}, {0, 1}},
      {"NoNe", {sg("A", "NoNe"), sg("B", "A")}, {0, 1}},
      {"two-cycle", {sg("A", "B"), sg("B", "A"), sg("C", "NONE")}, {3, 3, 0}},
      {"self parent", {sg("A", "A")}, {1}},
      {"into a cycle", {sg("X", "A"), sg("A", "B"), sg("B", "A"), sg("Y", "X")}, {4, 4, 4, 4}},
      // A shared name: the later sub-grid's parent counts for both.
      {"duplicate names", {sg("P", "NONE"), sg("A", "NONE"), sg("A", "P")}, {0, 1, 1}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compute_ntv2_depths(c.subs), c.depths);
  }
}

TEST(Ntv2, RefusesMalformedFiles) {
  // two_by_three supplies its nodes, so the writer does not work out a count from the damaged
  // bounds or spacings.
  auto with = [](auto edit) {
    Ntv2SubGridSpec s = two_by_three();
    edit(s);
    return test_files::ntv2({s});
  };
  auto cut = [](std::vector<std::uint8_t> f, std::size_t n) {
    f.resize(n);
    return f;
  };
  const auto good = test_files::ntv2({two_by_three()});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  };
  // The file header and one sub-grid header take 11 x 16 = 176 bytes each, so 351 is one short of
  // both. The six nodes make GS_COUNT 5 and 7 wrong by one. The infinite quotient is 3600 /
  // 1e-320, beyond the largest double.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"351 bytes", cut(good, 351)},
      {"MINUTES", test_files::ntv2({two_by_three()}, false, "MINUTES")},
      {"NUM_FILE 0", test_files::ntv2({two_by_three()}, false, "SECONDS", 0)},
      {"NUM_FILE beyond the file", test_files::ntv2({two_by_three()}, false, "SECONDS", 2)},
      {"NUM_FILE huge", test_files::ntv2({two_by_three()}, true, "SECONDS", 0x7FFFFFFF)},
      {"nodes truncated", cut(good, good.size() - 1)},
      {"GS_COUNT one short", with([](auto& s) { s.gs_count = 5; })},
      {"GS_COUNT one over", with([](auto& s) { s.gs_count = 7; })},
      {"GS_COUNT negative", with([](auto& s) { s.gs_count = -2; })},
      {"NaN latitude", with([](auto& s) { s.s_lat = std::numeric_limits<double>::quiet_NaN(); })},
      {"infinite spacing", with([](auto& s) { s.long_inc = std::numeric_limits<double>::infinity(); })},
      {"zero spacing", with([](auto& s) { s.lat_inc = 0; })},
      {"negative spacing", with([](auto& s) { s.long_inc = -3600; })},
      {"west equals east", with([](auto& s) { s.w_long = 0; })},
      {"south above north", with([](auto& s) { s.s_lat = 7200; })},
      // 1e8 + 1 intervals: refused before any count or size check.
      {"too many columns", with([](auto& s) { s.w_long = 3600.0 * 100000001; })},
      // A tiny spacing makes the quotient infinite.
      {"infinite quotient", with([](auto& s) { s.lat_inc = 1e-320; })},
      // Counts that agree with each other but not with the file's size.
      {"lying count", with([](auto& s) {
         // 9999 intervals make 10000 columns, and two rows make 20000 nodes, as the count says.
         // They would need 320000 bytes, while the file holds 96 bytes of nodes.
         s.w_long = 3600.0 * 9999;
         s.gs_count = 2 * 10000;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = read_ntv2(c.file, "bad.gsb");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ProjError::FileNotFoundOrInvalid);
  }
}

}  // namespace
}  // namespace tervane_grids
