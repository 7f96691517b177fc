/*
 * Writes NADCON pairs with test_files::nadcon and reads them back through read_nadcon, which joins
 * a latitude file and a longitude file into one grid of two bands. Most fixtures start from
 * spec_of, a valid 3 x 24 grid, and the refusal cases change one property of it. Other tests cover
 * how a file name yields its partner's name and how the mark in the header identifies the format.
 */
#include "tervane_grids/nadcon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grid_files.hpp"
#include "tervane_grids/refusal.hpp"

namespace tervane_grids {
namespace {

using test_files::NadconSpec;

// 24 columns (the fewest whose record holds the header) by 3 rows from
// (-150, 70) at 0.25 degrees; value(row from the south, column).
NadconSpec spec_of(float (*value)(int, int)) {
  // Records are 4 x 25 = 100 bytes, so the 96-byte header is followed by 4 bytes of padding.
  // Origin and spacing are exact in binary, which lets the tests compare extents with ==.
  NadconSpec s;
  s.columns = 24;
  s.rows = 3;
  s.west = -150;
  s.lon_inc = 0.25f;
  s.south = 70;
  s.lat_inc = 0.25f;
  // South row first and west to east, the order in which nadcon() writes the values.
  for (int r = 0; r < s.rows; ++r)
    for (int c = 0; c < s.columns; ++c) s.values.push_back(value(r, c));
  return s;
}

// Each node gets its own value, since c stays below 100: row 2, column 5 gives 205 here and -1205
// in lon_value. A swapped row, column or file therefore shows up as a mismatch.
float lat_value(int r, int c) { return static_cast<float>(100 * r + c); }
float lon_value(int r, int c) { return static_cast<float>(-(1000 + 100 * r + c)); }

TEST(Nadcon, ReadsThePairAsOneGridNorthFirst) {
  const auto las = test_files::nadcon(spec_of(lat_value));
  const auto los = test_files::nadcon(spec_of(lon_value));
  // 4 records x 25 floats x 4 bytes = 400.
  ASSERT_EQ(las.size(), 4u * 25u * 4u);  // header record and three rows
  const auto g = read_nadcon(las, "d/alaska.las", los, "d/alaska.los");
  ASSERT_TRUE(g.has_value()) << g.error();
  ASSERT_EQ(g->bands.size(), 2u);
  // North is 70 + 2 x 0.25 = 70.5, east is -150 + 23 x 0.25 = -144.25.
  const GridExtent want{70, -150, 70.5, -144.25, 0.25, 0.25};
  for (const GridBand& b : g->bands) {
    EXPECT_EQ(b.extent, want);
    ASSERT_EQ(b.values.size(), 72u);
  }
  // Row 0 of the grid is the file's last (northernmost) row; longitude
  // shifts change sign (positive west in the file, east in the grid).
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 24; ++c) {
      // File row 0, the southernmost, starts at index 48 of the band; file row 2 starts at index
      // 0.
      const std::size_t at = static_cast<std::size_t>((2 - r) * 24 + c);
      EXPECT_EQ(g->bands[0].values[at], lat_value(r, c)) << r << " " << c;
      EXPECT_EQ(g->bands[1].values[at], -lon_value(r, c)) << r << " " << c;
    }
  }
  EXPECT_EQ(g->bands[0].semantics, (BandSemantics{BandRole::LatitudeOffset, BandUnit::ArcSecond, BandPositive::Unknown}));
  EXPECT_EQ(g->bands[1].semantics, (BandSemantics{BandRole::LongitudeOffset, BandUnit::ArcSecond, BandPositive::East}));
  EXPECT_EQ(g->source, (GridSource{GridSource::Nadcon{"d/alaska.las", "d/alaska.los"}}));
  EXPECT_EQ(source_path(g->source), "d/alaska.las");
  EXPECT_EQ(g->source.debug(), "Nadcon { lat_path: \"d/alaska.las\", lon_path: \"d/alaska.los\" }");
}

// The ending matches in any letter case but needs its dot. The partner's name swaps only the
// middle letter and keeps that letter's case, so LaS gives LoS.
TEST(Nadcon, NamesTellTheShiftAndThePartner) {
  struct Case {
    const char* name;
    std::optional<bool> latitude;
    const char* partner;
  };
  const Case cases[] = {
      {"conus.las", true, "conus.los"},   {"grids/CONUS.LOS", false, "grids/CONUS.LAS"},
      {"a b (1).LaS", true, "a b (1).LoS"}, {".los", false, ".las"},
      {"conus.gsb", std::nullopt, ""},    {"las", std::nullopt, ""},
      {"conus.lass", std::nullopt, ""},   {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = nadcon_name(c.name);
    ASSERT_EQ(n.has_value(), c.latitude.has_value());
    if (!n) continue;
    EXPECT_EQ(n->latitude, *c.latitude);
    EXPECT_EQ(n->partner, c.partner);
  }
}

TEST(Nadcon, RefusesMalformedFilesNamingThem) {
  const auto good = test_files::nadcon(spec_of(lat_value));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  };
  // Starts from the valid spec each time, so a case differs from a readable file only by its own
  // change.
  const auto with = [](void (*change)(NadconSpec&)) {
    NadconSpec s = spec_of(lat_value);
    change(s);
    return test_files::nadcon(s);
  };
  // Each text is also searched for in the error message, so the two must change together. Clearing
  // the values matters for 0 columns, where nadcon() would otherwise take a remainder by zero; for
  // 22 columns it makes the writer fill in 3 x 22 zeros. South 89.75 is itself valid, but the
  // third row lands on 90.25; a spacing of 16 spans 23 x 16 = 368 degrees.
  std::vector<Case> cases = {
      {"shorter than a NADCON header", std::vector<std::uint8_t>(good.begin(), good.begin() + 95)},
      {"no NADGRD mark", [&] {
         auto b = good;
         // The mark occupies bytes 56 to 61, so this changes its second letter.
         b[57] = 'X';
         return b;
       }()},
      {"number of columns is not positive", with([](NadconSpec& s) { s.columns = 0, s.values = {}; })},
      {"number of rows is not positive", with([](NadconSpec& s) { s.rows = -1, s.values = {}; })},
      {"number of planes is not 1", with([](NadconSpec& s) { s.planes = 2; })},
      {"longitude spacing is not positive", with([](NadconSpec& s) { s.lon_inc = 0; })},
      {"latitude spacing is not a finite number", with([](NadconSpec& s) { s.lat_inc = std::numeric_limits<float>::quiet_NaN(); })},
      {"western column is not a finite number", with([](NadconSpec& s) { s.west = -std::numeric_limits<float>::infinity(); })},
      {"southern row lies beyond 90 degrees", with([](NadconSpec& s) { s.south = -91; })},
      {"place nodes beyond 90 degrees", with([](NadconSpec& s) { s.south = 89.75f; })},
      {"span more than one turn", with([](NadconSpec& s) { s.lon_inc = 16; })},
      // The header is the first record: fewer than 23 columns cannot hold it.
      {"fewer than 23 columns", with([](NadconSpec& s) { s.columns = 22, s.values = {}; })},
      {"fewer rows than the header counts", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Either file of the pair is refused by its own name.
    for (bool latitude : {true, false}) {
      // The other file of the pair is valid, so the name in the message must come from the damaged
      // one.
      const auto g = latitude ? read_nadcon(c.file, "bad.las", good, "good.los")
                              : read_nadcon(good, "good.las", c.file, "bad.los");
      ASSERT_FALSE(g.has_value());
      EXPECT_TRUE(is_file_refusal(g.error()));
      const std::string message = g.error().message();
      EXPECT_NE(message.find(latitude ? "bad.las: " : "bad.los: "), std::string::npos) << message;
      EXPECT_NE(message.find(c.what), std::string::npos) << message;
    }
  }
  // Trailing bytes are not read; a pair whose headers differ is refused.
  auto longer = good;
  longer.resize(good.size() + 10, 0xAB);
  EXPECT_TRUE(read_nadcon(longer, "a.las", good, "a.los").has_value());
  // Readable on its own, but its columns start 0.25 degrees further east than those of the first
  // file. The message names the second file as refused and the first as the reference.
  const auto shifted = with([](NadconSpec& s) { s.west = -149.75f; });
  const auto g = read_nadcon(good, "a.las", shifted, "a.los");
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().message(),
            "file not found or with invalid content: a.los: its header places the nodes otherwise than that of a.las");
}

TEST(Nadcon, OnlyTheMarkMakesAFileNadcon) {
  EXPECT_TRUE(is_nadcon(test_files::nadcon(spec_of(lat_value))));
  test_files::Ntv2SubGridSpec sub;
  sub.name = "S";
  EXPECT_FALSE(is_nadcon(test_files::ntv2({sub})));
  // The mark ends at byte 62, so 61 bytes are one too few to hold it.
  EXPECT_FALSE(is_nadcon(std::vector<std::uint8_t>(61, ' ')));
  EXPECT_FALSE(is_nadcon({}));
}

}  // namespace
}  // namespace tervane_grids
