// GeoTIFF grids: the container (header, directory chain, entry values) and
// the raster decoding of one directory.

#include "tervane_grids/geotiff.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "pellor_lzw/decoder.hpp"
#include "tiff_files.hpp"

namespace tervane_grids::geotiff {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tervane_core::ProjError;
using namespace test_files;

GridTiffSpec three_by_two() {
  GridTiffSpec s;
  s.samples = {1, 2, 3, 4, 5, 6};
  return s;
}

// An unexpected success is recorded as a failure here and returned as Other, so that error() is
// not called on a result that holds a grid. A caller must not expect Other itself, or that success
// would match its comparison.
ProjError::Kind kind_of(const tervane_core::ProjResult<GridSet>& r) {
  EXPECT_FALSE(r);
  return r ? ProjError::Other : r.error().kind();
}

// ---- Container ----

TEST(GeoTiffContainer, HeaderErrors) {
  // The good file is read first, so that the seven-byte prefix below fails for its length and not
  // for something else in the file.
  Bytes good = grid_tiff_file(three_by_two());
  ASSERT_TRUE(read_geotiff(good, "g"));
  // In order: a header one byte short of eight, an unknown byte order mark, 43 in place of 42, and
  // a big-endian mark in front of a 42 stored little-endian, which then reads as 0x2A00.
  for (const Bytes& bad : {Bytes(good.begin(), good.begin() + 7), Bytes{'I', 'M', 42, 0, 8, 0, 0, 0},
                           Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}, Bytes{'M', 'M', 42, 0, 0, 0, 0, 8}}) {
    EXPECT_EQ(kind_of(read_geotiff(bad, "g")), ProjError::FileNotFoundOrInvalid);
    EXPECT_FALSE(read_geotiff_all(bad, "g"));
  }
  // A first offset of 0 ends the chain at once.
  EXPECT_EQ(read_geotiff_all(Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}, "g").error(), ProjError::FileNotFoundOrInvalid);
}

TEST(GeoTiffContainer, DirectoryBounds) {
  // Two entries announced, one present: nothing is read.
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
  // The buffer is now 22 bytes long: header, entry count and 12 bytes of entry. Two entries from
  // byte 10 would end at byte 34.
  b.insert(b.end(), 12, 0);
  EXPECT_EQ(parse_ifd_entries(b, 8, false).error(), ProjError::FileNotFoundOrInvalid);
  // The directory starts on the last byte, so even its two-byte entry count does not fit.
  EXPECT_EQ(parse_ifd_entries(b, static_cast<std::uint32_t>(b.size() - 1), false).error(),
            ProjError::FileNotFoundOrInvalid);
  // One entry, and the next pointer cut off by the end of the file.
  b[8] = 1;
  // One byte of the four-byte next pointer is present. The entry is still usable, and the pointer
  // counts as 0, the end of the chain, instead of being put together from a part.
  b.push_back(7);
  auto ifd = parse_ifd_entries(b, 8, false);
  ASSERT_TRUE(ifd);
  EXPECT_EQ(ifd->entries.size(), 1u);
  EXPECT_EQ(ifd->next_offset, 0u);
}

TEST(GeoTiffContainer, EntryValueReaders) {
  // Big-endian file: a SHORT ImageWidth stored inline as 01 00 00 00 is 256.
  const Bytes file = {'M', 'M', 0, 42, 0, 0, 0, 8,
                      // out-of-line area from byte 8
                      0, 1, 0, 2, 0, 3,                    // three SHORTs at 8
                      0, 0, 0, 1, 0, 0, 0, 2,              // RATIONAL 1/2 at 14
                      0, 0, 0, 3, 0, 0, 0, 0,              // RATIONAL 3/0 at 22
                      'a', 'b', 'c', 0xE9, 0, 'x'};         // ASCII at 30
  // The tag is left at 0 because the readers under test go by type, count and value bytes alone.
  // The four value bytes are given as they lie in the file, so they are either the value itself or
  // a big-endian offset.
  auto entry = [](std::uint16_t type, std::uint32_t count, std::array<std::uint8_t, 4> v) {
    return IfdEntry{count, v, 0, type};
  };
  EXPECT_EQ(*entry(kShort, 1, {1, 0, 0, 0}).scalar_u32(file, true), 256u);
  // Three SHORTs take 6 bytes and do not fit the four value bytes, so these are the offset 8. The
  // scalar reader then returns the first element there, 1.
  EXPECT_EQ(*entry(kShort, 3, {0, 0, 0, 8}).scalar_u32(file, true), 1u);
  EXPECT_EQ(*entry(kByte, 4, {9, 8, 7, 6}).scalar_u32(file, true), 9u);
  // A FLOAT comes back as its bit pattern, not converted to an integer: 1.0 gives 0x3F800000.
  EXPECT_EQ(*entry(kFloat, 1, {0x3F, 0x80, 0, 0}).scalar_u32(file, true), 0x3F800000u);
  EXPECT_EQ(*entry(kLong, 1, {0, 0, 1, 0}).scalar_u32(file, true), 256u);
  // The scalar reader takes a BYTE or a FLOAT only when it is stored inline, so five BYTEs and two
  // FLOATs fail although offset 8 lies within the file. ASCII, DOUBLE, RATIONAL and type 7 fail
  // whatever their count.
  for (auto [type, count] : std::vector<std::pair<int, int>>{{kByte, 5}, {kAscii, 1}, {kDouble, 1}, {kRational, 1}, {kFloat, 2}, {7, 1}})
    EXPECT_FALSE(entry(static_cast<std::uint16_t>(type), static_cast<std::uint32_t>(count), {0, 0, 0, 8}).scalar_u32(file, true)) << type;
  // The file is 36 bytes long, so offset 36 is the first position past its end. This pins the
  // bound to the byte.
  EXPECT_FALSE(entry(kLong, 2, {0, 0, 0, 36}).scalar_u32(file, true));  // offset + 4 beyond the file

  EXPECT_EQ(*entry(kShort, 2, {0, 5, 0, 6}).read_u32_array(file, true), (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(*entry(kShort, 3, {0, 0, 0, 8}).read_u32_array(file, true), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(*entry(kLong, 1, {0, 0, 0, 9}).read_u32_array(file, true), (std::vector<std::uint32_t>{9}));
  // An array without elements is valid for a known type, even one whose values this reader could
  // not return. The next line shows that type 8 is refused at count 0 too, so the type is looked
  // at before the count.
  EXPECT_TRUE(entry(kDouble, 0, {}).read_u32_array(file, true)->empty());
  EXPECT_FALSE(entry(8, 0, {}).read_u32_array(file, true));
  EXPECT_FALSE(entry(kByte, 1, {}).read_u32_array(file, true));
  EXPECT_FALSE(entry(kShort, 100, {0, 0, 0, 8}).read_u32_array(file, true));
  // The size would be 0x40000000 times 4, or 2^32, which is 0 in 32-bit arithmetic and would pass
  // a bounds check. The multiplication has to be done wider than that.
  EXPECT_FALSE(entry(kLong, 0x40000000, {0, 0, 0, 8}).read_u32_array(file, true)) << "lying count";

  EXPECT_EQ(*entry(kRational, 1, {0, 0, 0, 14}).read_f64_array(file, true), (std::vector<double>{0.5}));
  // The second pair is the 3/0 at byte 22. One bad element fails the whole array, and the valid
  // 1/2 before it is not returned alone.
  EXPECT_FALSE(entry(kRational, 2, {0, 0, 0, 14}).read_f64_array(file, true)) << "zero denominator";
  EXPECT_FALSE(entry(kFloat, 1, {0x3F, 0x80, 0, 0}).read_f64_array(file, true)) << "inline values are not read";
  // Unlike read_u32_array, this reader treats an empty array as an error.
  EXPECT_FALSE(entry(kDouble, 0, {}).read_f64_array(file, true));
  EXPECT_FALSE(entry(kLong, 2, {0, 0, 0, 8}).read_f64_array(file, true));
  // Four doubles take 32 bytes, which from byte 8 would end at 40, past the 36 bytes of the file.
  EXPECT_FALSE(entry(kDouble, 4, {0, 0, 0, 8}).read_f64_array(file, true));

  // The text ends at the NUL although the count of 6 also covers the 'x' behind it. The byte E9 is
  // no valid UTF-8 by itself and is converted as Latin-1 to C3 A9.
  EXPECT_EQ(*entry(kAscii, 6, {0, 0, 0, 30}).read_ascii(file, true), "abc\xC3\xA9");
  EXPECT_EQ(*entry(kAscii, 2, {'h', 'i', 0, 0}).read_ascii(file, true), "hi");
  EXPECT_EQ(*entry(kAscii, 0, {'h', 'i', 0, 0}).read_ascii(file, true), "");
  // Seven bytes from byte 30 end at 37, one past the file. The count is checked as a whole, even
  // though a NUL comes earlier.
  EXPECT_FALSE(entry(kAscii, 7, {0, 0, 0, 30}).read_ascii(file, true));
  EXPECT_FALSE(entry(kByte, 2, {'h', 'i', 0, 0}).read_ascii(file, true));
}

// The chain has four directories: a grid, one without a pixel scale, a grid, and one that holds
// only a width. The reader has to step over the second and fourth without an error, keep file
// order, and stop when the last points back at itself.
TEST(GeoTiffContainer, DirectoryChain) {
  TiffFile f(false);
  GridTiffSpec a = three_by_two();
  grid_tiff(f, a);
  GridTiffSpec mask = three_by_two();
  mask.omit = {33550};  // an overview or mask without ModelPixelScale
  grid_tiff(f, mask);
  GridTiffSpec c = three_by_two();
  c.tiepoint = {0, 0, 0, 20, 60, 0};
  grid_tiff(f, c);
  f.link(f.directory({f.longs(256, {1})}));  // a last directory, no grid, that points at itself
  auto all = read_geotiff_all(f.bytes(), "chain.tif");
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].bands[0].extent.ll_lon, 10);
  EXPECT_EQ((*all)[1].bands[0].extent.ll_lon, 20);
  // The path given to the reader is recorded in each grid, not just in the first.
  EXPECT_EQ(std::get<GridSource::GeoTiff>((*all)[1].source.value).path, "chain.tif");

  // A first directory that is not a grid: read_geotiff fails, the chain reader
  // finds the grid behind it.
  TiffFile g(true);
  // The same specs are written again, now into a big-endian file, so the chain is followed in both
  // byte orders.
  grid_tiff(g, mask);
  grid_tiff(g, c);
  EXPECT_EQ(kind_of(read_geotiff(g.bytes(), "x")), ProjError::FileNotFoundOrInvalid);
  auto second = read_geotiff_all(g.bytes(), "x");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].bands[0].extent.ll_lon, 20);
}

TEST(GeoTiffContainer, ReducedResolutionImagesAreSkipped) {
  // Overviews and masks marked by NewSubfileType are no grids, even with
  // georeferencing of their own: a half-size overview over the same corner
  // lies strictly inside its grid and would otherwise answer first there.
  for (std::uint32_t subfile : {1u, 4u, 5u}) {
    // The middle value is written big-endian and the others little-endian, which runs the
    // NewSubfileType check in both byte orders. The value 5 combines the bits 1 and 4.
    TiffFile f(subfile == 4);
    grid_tiff(f, three_by_two());
    GridTiffSpec overview;
    overview.width = 2;
    overview.height = 1;
    overview.samples = {100, 300};
    // The spacing is twice that of the grid in both directions and the tie point is the default
    // one. The single row covers longitude 10 to 11 at latitude 50, where its 100 and 300 would
    // replace the grid's 1 and 3.
    overview.pixel_scale = {1, 0.5, 0};
    overview.extra = {f.longs(254, {subfile})};
    grid_tiff(f, overview);
    auto h = read_geotiff_hierarchy(f.bytes(), "ov.tif");
    ASSERT_TRUE(h) << h.error();
    ASSERT_EQ(h->size(), 1u) << subfile;
    EXPECT_EQ((*h)[0].bands[0].values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  }
  // Another sub-file kind (a page of a multi-page image) is still a grid.
  TiffFile f(false);
  grid_tiff(f, three_by_two());
  GridTiffSpec page = three_by_two();
  page.tiepoint = {0, 0, 0, 20, 60, 0};
  // The value 2 has neither the bit 1 nor the bit 4 set, so the page stays a grid. A check for any
  // non-zero value would wrongly drop it.
  page.extra = {f.longs(254, {2})};
  grid_tiff(f, page);
  auto all = read_geotiff_all(f.bytes(), "pages.tif");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
}

// The child has half the parent's spacing from the same corner: longitude 10 to 10.5, latitude
// 49.875 to 50. A directory without a pixel scale is passed over, but one that is a grid with an
// unknown unit fails the whole chain.
TEST(GeoTiffContainer, AChildThatCannotSayWhatItsValuesMeanRefusesTheFile) {
  // Passed over, the child would leave its area to the parent's values.
  TiffFile f(false);
  grid_tiff(f, three_by_two());
  GridTiffSpec child = three_by_two();
  child.pixel_scale = {0.25, 0.125, 0};
  child.metadata = "<GDALMetadata><Item name='UNITTYPE' sample='0'>furlong</Item></GDALMetadata>";
  grid_tiff(f, child);
  auto all = read_geotiff_all(f.bytes(), "family.tif");
  ASSERT_FALSE(all);
  // The full text is compared because it has to name the file, the band and the rejected unit for
  // a user to find the cause.
  EXPECT_EQ(all.error().message(),
            "file not found or with invalid content: family.tif: band 0: UNITTYPE \"furlong\" is no unit of the unit "
            "tables");
  EXPECT_TRUE(read_geotiff(f.bytes(), "family.tif")) << "the first image alone says what it means";
  EXPECT_FALSE(read_geotiff_hierarchy(f.bytes(), "family.tif"));
}

TEST(GeoTiffContainer, FirstImageAndChainAgree) {
  // What read_geotiff takes from the first directory, read_geotiff_all
  // takes too, and puts first: an overview or a mask is no grid on either
  // road. Before, a file whose first (or only) directory was an overview
  // read as a grid alone and not at all as a chain (a fuzzer finding,
  // whose NewSubfileType was a SHORT).
  enum class Kind { Grid, Page, Overview, OverviewShort, Mask, OverviewMask, NoScale, None };
  // The longitude of the tie point tells the directories apart afterwards: 10 for the first, 20
  // for the second. Entries for NewSubfileType are made through the same TiffFile that the
  // directory goes into.
  const auto add = [](TiffFile& f, Kind kind, double lon) {
    GridTiffSpec s = three_by_two();
    s.tiepoint = {0, 0, 0, lon, 50, 0};
    switch (kind) {
      case Kind::Page: s.extra = {f.longs(254, {2})}; break;
      case Kind::Overview: s.extra = {f.longs(254, {1})}; break;
      case Kind::OverviewShort: s.extra = {f.shorts(254, {1})}; break;
      case Kind::Mask: s.extra = {f.longs(254, {4})}; break;
      case Kind::OverviewMask: s.extra = {f.longs(254, {5})}; break;
      case Kind::NoScale: s.omit = {33550}; break;
      case Kind::Grid: break;
      // Returns before grid_tiff, so no second directory is written and the file holds the first
      // one only.
      case Kind::None: return;
    }
    grid_tiff(f, s);
  };
  // This is the expectation for both readers: a page counts as a grid, while overviews, masks and
  // images without a scale do not.
  const auto is_grid = [](Kind k) { return k == Kind::Grid || k == Kind::Page; };
  const Kind firsts[] = {Kind::Grid, Kind::Page,         Kind::Overview, Kind::OverviewShort,
                         Kind::Mask, Kind::OverviewMask, Kind::NoScale};
  int cases = 0;
  for (const bool big : {false, true})
    for (const Kind first : firsts)
      for (const Kind second : {Kind::None, Kind::Grid, Kind::Overview}) {
        TiffFile f(big);
        add(f, first, 10);
        add(f, second, 20);
        const auto alone = read_geotiff(f.bytes(), "t");
        const auto chain = read_geotiff_all(f.bytes(), "t");
        const std::string what = std::to_string(static_cast<int>(first)) + "/" +
                                 std::to_string(static_cast<int>(second)) + (big ? " MM" : " II");
        ++cases;
        EXPECT_EQ(alone.has_value(), is_grid(first)) << what;
        if (!alone) {
          EXPECT_EQ(alone.error().kind(), ProjError::FileNotFoundOrInvalid) << what;
        }
        // The chain must fail exactly when this is 0, and otherwise hold this many grids. An
        // overview followed by a grid gives 1, with the chain reading and read_geotiff failing.
        const std::size_t grids = (is_grid(first) ? 1 : 0) + (is_grid(second) ? 1 : 0);
        ASSERT_EQ(chain.has_value(), grids > 0) << what;
        // Without a grid there is no front element to compare. The failure itself has been checked
        // above.
        if (!chain) continue;
        EXPECT_EQ(chain->size(), grids) << what;
        // If the first directory is no grid, the second must be the one that leads, since the
        // chain was read.
        const double lead = is_grid(first) ? 10 : 20;
        EXPECT_EQ(chain->front().bands[0].extent.ll_lon, lead) << what;
        if (alone) {
          EXPECT_EQ(alone->bands[0].extent, chain->front().bands[0].extent) << what;
          EXPECT_EQ(alone->bands[0].values, chain->front().bands[0].values) << what;
        }
      }
  // Two byte orders, seven first directories and three second ones make 42. The count guards
  // against a loop that silently runs over fewer combinations.
  EXPECT_EQ(cases, 2 * 7 * 3);
}

TEST(GeoTiffContainer, LoopsAndDamagedChains) {
  TiffFile f(false);
  grid_tiff(f, three_by_two());
  grid_tiff(f, three_by_two());
  // Point the second directory's next field back at the first directory.
  const Bytes& b = f.bytes();
  // Bytes 4 to 7 of the header hold the offset of the first directory, put together here in
  // little-endian order to match the file.
  const std::uint32_t first_ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (b[7] << 24);
  f.link(first_ifd);
  auto all = read_geotiff_all(f.bytes(), "loop");
  ASSERT_TRUE(all);
  // Each directory is read once: the walk ends when it meets an offset it has already visited, and
  // that is not an error.
  EXPECT_EQ(all->size(), 2u);

  // A next pointer into nowhere cuts the chain after the grids read so far.
  TiffFile d(false);
  grid_tiff(d, three_by_two());
  // The offset lies far beyond the end of this small file. Damage behind a readable grid does not
  // cost the grids in front of it.
  d.link(0xFFFFFF00u);
  auto cut = read_geotiff_all(d.bytes(), "cut");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 1u);
}

TEST(GeoTiffContainer, HierarchyOrdersChildrenFirst) {
  TiffFile f(false);
  // With a spacing of 1 the tie point is the north-west node, so the grid reaches from lon to lon
  // + w - 1 and from lat down to lat - h + 1. B, for example, covers longitude 2 to 6 and latitude
  // 4 to 8. All nodes share one value, by which the order is read off below.
  auto grid = [&](double lon, double lat, std::uint32_t w, std::uint32_t h, double value) {
    GridTiffSpec s;
    s.width = w;
    s.height = h;
    s.samples.assign(std::size_t{w} * h, value);
    s.pixel_scale = {1, 1, 0};
    s.tiepoint = {0, 0, 0, lon, lat, 0};
    grid_tiff(f, s);
  };
  grid(0, 10, 11, 11, 1);  // A: lon 0..10, lat 0..10
  grid(2, 8, 5, 5, 2);     // B inside A
  grid(3, 7, 2, 2, 3);     // C inside B
  grid(3, 7, 2, 2, 4);     // D equal to C: same depth, chain order kept
  auto h = read_geotiff_hierarchy(f.bytes(), "h");
  ASSERT_TRUE(h);
  std::vector<float> order;
  for (const auto& g : *h) order.push_back(g.bands[0].values[0]);
  // C and D lie inside both B and A, B inside A only. The deepest come first, so a lookup that
  // takes the first hit gets the finest nesting. C and D have equal extents and neither counts as
  // inside the other.
  EXPECT_EQ(order, (std::vector<float>{3, 4, 2, 1}));

  // The first set has no bands and so no extent to compare, and the second has a default one.
  // Ordering must cope with both and must not drop either.
  std::vector<GridSet> with_empty(2);
  with_empty[1].bands.push_back(GridBand{});
  EXPECT_EQ(order_child_first(with_empty).size(), 2u);
}

// ---- Raster ----

TEST(GeoTiffRaster, ExtentAndValues) {
  GridTiffSpec s = three_by_two();
  auto g = read_geotiff(grid_tiff_file(s), "small.tif");
  ASSERT_TRUE(g) << g.error();
  ASSERT_EQ(g->bands.size(), 1u);
  const GridExtent& e = g->bands[0].extent;
  // The fields are southern latitude, western longitude, northern latitude, eastern longitude,
  // latitude step and longitude step. Three columns span two steps of 0.5, hence 10 to 11.
  EXPECT_EQ(e, (GridExtent{49.75, 10, 50, 11, 0.25, 0.5}));
  EXPECT_EQ(g->bands[0].values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(g->source.value, GridSource(GridSource{GridSource::GeoTiff{"small.tif"}}).value);

  // The tie point now ties column 1, row 1 to (10, 50). The north-west node lies one step further
  // out: 10 - 0.5 = 9.5 and 50 + 0.25 = 50.25.
  s.tiepoint = {1, 1, 0, 10, 50, 0};
  auto moved = read_geotiff(grid_tiff_file(s), "small.tif");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->bands[0].extent.ll_lon, 9.5);
  EXPECT_EQ(moved->bands[0].extent.ur_lat, 50.25);
}

TEST(GeoTiffRaster, RasterTypeSetsTheNodes) {
  // GeoKeys: version 1.1.0, then GTModelType geographic, GTRasterType, and
  // GeographicType 4326. The tie point (0, 0) -> (10, 50) is a pixel's
  // north-west corner with pixel-is-area (1), its centre with
  // pixel-is-point (2) or without the key.
  const struct {
    const char* name;
    std::optional<std::uint16_t> raster_type;
    GridExtent extent;
  } cases[] = {
      {"pixel-is-area", 1, {49.625, 10.25, 49.875, 11.25, 0.25, 0.5}},
      {"pixel-is-point", 2, {49.75, 10, 50, 11, 0.25, 0.5}},
      {"no raster type", std::nullopt, {49.75, 10, 50, 11, 0.25, 0.5}},
  };
  for (const auto& c : cases) {
    for (bool big : {false, true}) {
      TiffFile f(big);
      GridTiffSpec s = three_by_two();
      // The first four numbers are the version and the count of keys. Each key then takes four
      // numbers: its id, 0 for a value stored in place, a count of 1, and the value.
      std::vector<std::uint16_t> keys{1, 1, 0, 2, 1024, 0, 1, 2, 2048, 0, 1, 4326};
      // The raster type is the third key, so the count in the header rises from 2 to 3, and it
      // goes in between the others to keep the ids ascending.
      if (c.raster_type) keys = {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, *c.raster_type, 2048, 0, 1, 4326};
      s.extra = {f.shorts(34735, keys)};
      grid_tiff(f, s);
      auto g = read_geotiff(f.bytes(), "reg.tif");
      ASSERT_TRUE(g) << c.name;
      // Pixel-is-area moves the nodes half a step inwards: 10 + 0.25 = 10.25 and 50 - 0.125 =
      // 49.875. Two rows down to 49.625 then keep the step of 0.25.
      EXPECT_EQ(g->bands[0].extent, c.extent) << c.name;
    }
  }
}

// Each case damages one thing in a file that otherwise reads. To replace a tag, a case lists it in
// omit, so that grid_tiff does not write its own, and puts the new entry in extra.
TEST(GeoTiffRaster, TagErrors) {
  struct Case {
    const char* what;
    std::function<void(GridTiffSpec&, TiffFile&)> edit;
    ProjError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"ModelTransformation wins over a missing width",
       [](GridTiffSpec& s, TiffFile& f) {
         // Both faults are present at once. NotSupported shows that the transformation is looked
         // at before the width, whose absence alone would give FileNotFoundOrInvalid, as the next
         // case shows.
         s.omit = {256};
         s.extra = {f.doubles(34264, std::vector<double>(16, 0))};
       },
       ProjError::NotSupported},
      {"no width", [](GridTiffSpec& s, TiffFile&) { s.omit = {256}; }, ProjError::FileNotFoundOrInvalid},
      {"8-bit samples", [](GridTiffSpec& s, TiffFile&) { s.bits = 8, s.sample_format = 1; }, ProjError::NotSupported},
      {"16-bit floats", [](GridTiffSpec& s, TiffFile&) { s.bits = 16; }, ProjError::NotSupported},
      {"SampleFormat 4", [](GridTiffSpec& s, TiffFile&) { s.sample_format = 4; }, ProjError::NotSupported},
      {"samples per pixel 0",
       [](GridTiffSpec& s, TiffFile& f) {
         s.omit = {277};
         s.extra = {f.shorts(277, {0})};
       },
       ProjError::FileNotFoundOrInvalid},
      {"planar configuration 3",
       [](GridTiffSpec& s, TiffFile& f) {
         s.omit = {284};
         s.extra = {f.shorts(284, {3})};
       },
       ProjError::FileNotFoundOrInvalid},
      {"no pixel scale", [](GridTiffSpec& s, TiffFile&) { s.omit = {33550}; }, ProjError::FileNotFoundOrInvalid},
      {"zero pixel scale", [](GridTiffSpec& s, TiffFile&) { s.pixel_scale = {0.5, 0, 0}; }, ProjError::FileNotFoundOrInvalid},
      {"NaN pixel scale", [](GridTiffSpec& s, TiffFile&) { s.pixel_scale = {NAN, 1}; }, ProjError::FileNotFoundOrInvalid},
      {"one scale value",
       [](GridTiffSpec& s, TiffFile& f) {
         s.omit = {33550};
         s.extra = {f.doubles(33550, {0.5})};
       },
       ProjError::FileNotFoundOrInvalid},
      {"rational scale with a zero denominator",
       [](GridTiffSpec& s, TiffFile& f) {
         // The first scale, 1/2, is valid, and the second has a zero denominator. It must fail in
         // the value reader and not turn into an infinite spacing.
         s.omit = {33550};
         s.extra = {f.rationals(33550, {{1, 2}, {1, 0}})};
       },
       ProjError::FileNotFoundOrInvalid},
      {"short tie point", [](GridTiffSpec& s, TiffFile&) { s.tiepoint = {0, 0, 0, 10, 50}; }, ProjError::FileNotFoundOrInvalid},
      {"JPEG", [](GridTiffSpec& s, TiffFile&) { s.compression = 7; }, ProjError::FileNotFoundOrInvalid},
      {"predictor 4", [](GridTiffSpec& s, TiffFile&) { s.predictor = 4; }, ProjError::NotSupported},
      {"coordinates too large for the spacing",
       [](GridTiffSpec& s, TiffFile&) { s.tiepoint = {0, 0, 0, 1e20, 50, 0}; }, ProjError::FileNotFoundOrInvalid},
      {"strip beyond the file",
       [](GridTiffSpec& s, TiffFile& f) {
         s.omit = {273};
         s.extra = {f.longs(273, {0xFFFFFF00u})};
       },
       ProjError::FileNotFoundOrInvalid},
  };
  for (const Case& c : cases) {
    TiffFile f(false);
    GridTiffSpec s = three_by_two();
    // The edit gets the TiffFile as well and runs before grid_tiff, because the entries it adds
    // are made by the file they will be written to.
    c.edit(s, f);
    grid_tiff(f, s);
    EXPECT_EQ(kind_of(read_geotiff(f.bytes(), "t")), c.kind) << c.what;
  }
}

TEST(GeoTiffRaster, SampleTypes) {
  EXPECT_EQ(*SampleType::resolve(2, 32), SampleType::I32);
  EXPECT_EQ(*SampleType::resolve(1, 32), SampleType::U32);
  // Without SampleFormat and BitsPerSample: unsigned 32-bit.
  {
    TiffFile f(false);
    GridTiffSpec s = three_by_two();
    s.sample_format = 1;
    s.samples = {0, 1, 2, 3, 4, 4294967295.0};
    // Leaves out BitsPerSample and SampleFormat, though the data is still written as unsigned
    // 32-bit. The largest value tells the types apart: read as signed it would be -1.
    s.omit = {258, 339};
    grid_tiff(f, s);
    auto g = read_geotiff(f.bytes(), "u32");
    ASSERT_TRUE(g) << g.error();
    // 4294967295 has no exact float and rounds up to 2^32.
    EXPECT_EQ(g->bands[0].values.back(), 4294967296.0f);
  }
  struct Case {
    std::uint16_t format, bits;
    double raw;
    float want;
  };
  // The raw value is what goes into the file and want is the float it must become. -2147483647
  // rounds to -2^31 for lack of float precision, and the double 1e300 overflows to infinity
  // without being an error.
  const Case cases[] = {
      {2, 16, -32768, -32768.0f}, {1, 16, 65535, 65535.0f},          {2, 32, -2147483647.0, -2147483648.0f},
      {3, 32, 0.1f, 0.1f},        {3, 64, 0.1, static_cast<float>(0.1)}, {3, 64, 1e300, INFINITY},
  };
  for (bool big : {false, true}) {
    for (const Case& c : cases) {
      GridTiffSpec s = three_by_two();
      s.sample_format = c.format;
      s.bits = c.bits;
      s.samples.assign(6, c.raw);
      auto g = read_geotiff(grid_tiff_file(s, big), "t");
      ASSERT_TRUE(g) << g.error();
      EXPECT_EQ(g->bands[0].values[5], c.want) << c.format << "/" << c.bits << (big ? " BE" : " LE");
    }
  }
  // The index counts samples, not bytes. Four bytes hold the 16-bit samples 0 and 1, so index 2 is
  // past the end, and index 1 in big-endian order is 02 00, or 512.
  EXPECT_EQ(decode_sample(Bytes{1, 0, 2, 0}, 2, SampleType::U16, false).error(), ProjError::FileNotFoundOrInvalid);
  EXPECT_EQ(*decode_sample(Bytes{1, 0, 2, 0}, 1, SampleType::U16, true), 512.0f);
}

// Every layout with every compression and predictor, in both byte orders,
// with two samples per pixel and edge tiles that stick out of the image.
TEST(GeoTiffRaster, LayoutsCompressionsAndPredictors) {
  // A planar value of 2 stores the bands one after the other, 1 interleaves them. A tile width of
  // 0 selects strips.
  struct Layout {
    const char* name;
    std::uint16_t planar;
    std::uint32_t rows_per_strip, tile_width, tile_length;
  };
  const Layout layouts[] = {
      {"one strip", 1, 0, 0, 0},        {"strips of 2 rows", 1, 2, 0, 0}, {"separate strips", 2, 3, 0, 0},
      {"tiles 16x16", 1, 0, 16, 16},    {"separate tiles", 2, 0, 16, 32},
  };
  struct Type {
    std::uint16_t format, bits;
  };
  for (const Layout& l : layouts) {
    for (std::uint16_t compression : {1, 5, 8}) {
      for (std::uint16_t pred : {1, 2, 3}) {
        for (Type t : {Type{3, 32}, Type{2, 16}, Type{3, 64}}) {
          for (bool big : {false, true}) {
            GridTiffSpec s;
            // A width of 19 needs two tiles of 16 across, the second with only 3 columns of image.
            // Five rows leave every tile mostly padding below, and strips of 2 rows end in a strip
            // of one.
            s.width = 19;
            s.height = 5;
            s.spp = 2;
            s.sample_format = t.format;
            s.bits = t.bits;
            // Each node gets its own value and the two bands run in opposite directions, so a
            // swapped band, a shifted row or padding taken for data shows up. The values start at
            // -40 to cover the sign, and the halves are for floats only.
            for (std::uint32_t i = 0; i < s.width * s.height; ++i) {
              s.samples.push_back(static_cast<double>(i) * (t.format == 3 ? 0.5 : 1) - 40);
              s.samples.push_back(1000.0 - i * 3);
            }
            s.compression = compression;
            s.predictor = pred;
            s.planar = l.planar;
            s.rows_per_strip = l.rows_per_strip;
            s.tile_width = l.tile_width;
            s.tile_length = l.tile_length;
            auto g = read_geotiff(grid_tiff_file(s, big), "t");
            const std::string what = std::string(l.name) + " compression " + std::to_string(compression) +
                                     " predictor " + std::to_string(pred) + " bits " + std::to_string(t.bits) +
                                     (big ? " BE" : " LE");
            ASSERT_TRUE(g) << what << ": " << g.error();
            ASSERT_EQ(g->bands.size(), 2u) << what;
            // The samples are interleaved in the spec, so node j has its bands at 2j and 2j + 1
            // whatever the layout in the file. ASSERT stops at the first wrong node instead of
            // reporting each one.
            for (std::size_t j = 0; j < std::size_t{s.width} * s.height; ++j) {
              ASSERT_EQ(g->bands[0].values[j], static_cast<float>(s.samples[2 * j])) << what << " node " << j;
              ASSERT_EQ(g->bands[1].values[j], static_cast<float>(s.samples[2 * j + 1])) << what << " node " << j;
            }
          }
        }
      }
    }
  }
}

TEST(GeoTiffRaster, StripCoverage) {
  // RowsPerStrip above the height: one strip of the full height.
  GridTiffSpec s = three_by_two();
  s.rows_per_strip = 1000;
  ASSERT_TRUE(read_geotiff(grid_tiff_file(s), "t"));
  // RowsPerStrip 0 and strips that cover only the first row.
  TiffFile f(false);
  GridTiffSpec zero = three_by_two();
  zero.omit = {278};
  zero.extra = {f.longs(278, {0})};
  grid_tiff(f, zero);
  EXPECT_EQ(kind_of(read_geotiff(f.bytes(), "t")), ProjError::FileNotFoundOrInvalid);
  TiffFile g(false);
  GridTiffSpec part = three_by_two();
  part.rows_per_strip = 1;
  // Replaces the strip tables by ones with a single strip of 12 bytes, one row of three floats.
  // With one row per strip the height of 2 needs two strips, so the file is refused instead of
  // leaving the second row unset.
  part.omit = {273, 279};
  part.extra = {g.longs(273, {8}), g.longs(279, {12})};
  grid_tiff(g, part);
  EXPECT_EQ(kind_of(read_geotiff(g.bytes(), "t")), ProjError::FileNotFoundOrInvalid);
}

// A stream of literal LZW codes, 9 bits each, without the end code that
// some writers leave out (short enough for the code width to stay 9).
Bytes lzw_without_end_code(const Bytes& data) {
  Bytes out;
  std::uint32_t acc = 0;
  unsigned n = 0;
  // Codes are packed with the highest bit first. Fewer than 8 bits are left over between calls, so
  // at most 17 are pending here, and older bits shifted out of acc have already been written.
  auto put = [&](unsigned code) {
    acc = (acc << 9) | code;
    n += 9;
    while (n >= 8) out.push_back(static_cast<std::uint8_t>(acc >> (n - 8))), n -= 8;
  };
  // The clear code comes first, so the decoder starts from an empty table with 9-bit codes.
  put(256);
  for (std::uint8_t b : data) put(b);
  // The remaining bits move to the top of the last byte, with zeros below them.
  if (n > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - n)));
  return out;
}

TEST(GeoTiffRaster, ChunksDecodeToTheSizeTheHeaderGives) {
  // Three rows of three floats in strips of two rows, each strip given as
  // `strips` (stored bytes, Compression).
  auto file = [](const std::vector<std::pair<Bytes, std::uint16_t>>& strips) {
    // Blobs are written before the directory because its StripOffsets entry needs their positions.
    TiffFile f(false);
    std::vector<std::uint32_t> offsets, counts;
    for (const auto& [bytes, compression] : strips) {
      offsets.push_back(f.blob(bytes));
      counts.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    // Compression holds for the whole file, so only that of the first strip is used. Three rows at
    // two per strip make two strips: 2 x 3 x 4 = 24 bytes and 1 x 3 x 4 = 12 bytes.
    f.directory({f.longs(256, {3}), f.longs(257, {3}), f.shorts(258, {32}), f.shorts(259, {strips[0].second}),
                 f.longs(273, offsets), f.longs(278, {2}), f.longs(279, counts), f.shorts(339, {3}),
                 f.doubles(33550, {1, 1, 0}), f.doubles(33922, {0, 0, 0, 10, 50, 0})});
    return std::move(f.bytes());
  };
  auto floats = [](std::vector<float> v) {
    Bytes out;
    for (float x : v) {
      // The bytes are taken from the lowest up because the file is written as little-endian,
      // whatever the order of the host.
      const auto u = std::bit_cast<std::uint32_t>(x);
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
    }
    return out;
  };
  const Bytes top = floats({1, 2, 3, 4, 5, 6}), bottom = floats({7, 8, 9});
  const std::vector<float> want = {1, 2, 3, 4, 5, 6, 7, 8, 9};

  // A last strip written with all its RowsPerStrip rows, and LZW strips
  // without their end code, read as before.
  const Bytes whole_last = floats({7, 8, 9, 0, 0, 0});
  for (const auto& strips : {std::vector<std::pair<Bytes, std::uint16_t>>{{top, 1}, {whole_last, 1}},
                             std::vector<std::pair<Bytes, std::uint16_t>>{{lzw(top), 5}, {lzw(whole_last), 5}},
                             std::vector<std::pair<Bytes, std::uint16_t>>{{lzw_without_end_code(top), 5},
                                                                          {lzw_without_end_code(bottom), 5}}}) {
    auto g = read_geotiff(file(strips), "s.tif");
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->bands[0].values, want);
  }

  // The LZW test encoder writes the end code at the width before the last
  // code's table entry: decoding on reads one more byte, then fails. Such a
  // strip (found by the grid model's random files) reads as its data.
  {
    // 2248 bytes are 281 columns of 2 rows of 4-byte floats, the size the directory below
    // announces.
    Bytes data(2248);
    // The stream depends on where the code width changes, so this exact pattern and length matter.
    // The bytes stay below 53, so no float made from them is a NaN.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * i * 7 + i / 3) % 53);
    // Confirms the premise: asked for one byte more than was encoded, the decoder delivers it. If
    // a change to the encoder ended that, the rest would pass without testing anything.
    const auto on = pellor_lzw::decompress_tiff(lzw(data), data.size() + 1);
    ASSERT_TRUE(on && on->size() == data.size() + 1) << "no longer a stream of that kind";
    TiffFile f(false);
    const std::uint32_t at = f.blob(lzw(data));
    // There is no RowsPerStrip entry, so the image is one strip.
    f.directory({f.longs(256, {281}), f.longs(257, {2}), f.shorts(258, {32}), f.shorts(259, {5}), f.longs(273, {at}),
                 f.longs(279, {static_cast<std::uint32_t>(lzw(data).size())}), f.shorts(339, {3}),
                 f.doubles(33550, {0.01, 0.01, 0}), f.doubles(33922, {0, 0, 0, 10, 50, 0})});
    auto g = read_geotiff(f.bytes(), "s.tif");
    ASSERT_TRUE(g) << g.error();
    // The bytes are compared rather than the floats, to show that each bit of the strip has
    // arrived.
    EXPECT_EQ(std::memcmp(g->bands[0].values.data(), data.data(), data.size()), 0);
  }

  // A strip of another length shows a width, a sample size or rows that do
  // not fit the data, however it is compressed.
  const struct {
    std::vector<std::pair<Bytes, std::uint16_t>> strips;
    const char* message;
  } refused[] = {
      {{{floats({1, 2, 3, 4, 5, 6, 0}), 1}, {bottom, 1}},
       "strip 0 (StripOffsets, StripByteCounts, Compression 1) decodes to 28 bytes where ImageWidth, ImageLength, "
       "RowsPerStrip, SamplesPerPixel and BitsPerSample make 24: they do not fit the data"},
      {{{top, 1}, {floats({7, 8, 9, 0}), 1}},
       "strip 1 (StripOffsets, StripByteCounts, Compression 1) decodes to 16 bytes where ImageWidth, ImageLength, "
       "RowsPerStrip, SamplesPerPixel and BitsPerSample make 12: they do not fit the data"},
      {{{lzw(floats({1, 2, 3, 4, 5, 6, 0, 0})), 5}, {lzw(bottom), 5}},
       "strip 0 (StripOffsets, StripByteCounts, Compression 5) decodes to 32 bytes where ImageWidth, ImageLength, "
       "RowsPerStrip, SamplesPerPixel and BitsPerSample make 24: they do not fit the data"},
      {{{zlib_stored(top), 8}, {zlib_stored(floats({7, 8, 9, 0, 0, 0, 0})), 8}},
       "strip 1 (StripOffsets, StripByteCounts, Compression 8) decodes to 28 bytes where ImageWidth, ImageLength, "
       "RowsPerStrip, SamplesPerPixel and BitsPerSample make 12: they do not fit the data"},
      {{{top, 1}}, "StripOffsets holds 1 strips where ImageLength, RowsPerStrip, SamplesPerPixel and "
                   "PlanarConfiguration make 2"},
      {{{top, 1}, {bottom, 1}, {bottom, 1}}, "StripOffsets holds 3 strips where ImageLength, RowsPerStrip, "
                                             "SamplesPerPixel and PlanarConfiguration make 2"},
  };
  for (const auto& c : refused) {
    auto g = read_geotiff(file(c.strips), "s.tif");
    ASSERT_FALSE(g) << c.message;
    // The message must give both sizes and the tags they come from, since any one of those tags
    // may be the wrong one.
    EXPECT_EQ(g.error().message(), std::string("file not found or with invalid content: s.tif: ") + c.message);
  }
}

// The tile holds 16 x 16 samples, of which only the top left 2 x 2 belong to the image. Each row
// must advance by the tile width of 16, not by the image width of 2.
TEST(GeoTiffRaster, SmallImageInLargeTile) {
  GridTiffSpec s;
  s.width = 2;
  s.height = 2;
  s.samples = {1, 2, 3, 4};
  s.tile_width = 16;
  s.tile_length = 16;
  auto g = read_geotiff(grid_tiff_file(s), "t");
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->bands[0].values, (std::vector<float>{1, 2, 3, 4}));
}

TEST(GeoTiffRaster, SampleCountLimit) {
  // 2^29 samples pass the size check and fail later on the predictor (kind
  // 18); one more fails the size check (kind 5). Every strip is the same
  // small Deflate stream of zeros; only the first is decoded.
  auto file = [](std::uint32_t width, std::uint32_t height) {
    TiffFile f(false);
    Bytes z = {0x78, 0x01};
    std::uint64_t acc = 0;
    unsigned n = 0;
    // Deflate fills each byte from its lowest bit, unlike the LZW packing above.
    auto put = [&](std::uint32_t v, unsigned bits) {
      acc |= std::uint64_t{v} << n;
      n += bits;
      while (n >= 8) z.push_back(static_cast<std::uint8_t>(acc)), acc >>= 8, n -= 8;
    };
    // Huffman codes go out with their highest bit first, so they are put one bit at a time and not
    // as one number.
    auto code = [&](std::uint32_t c, unsigned len) {
      for (unsigned i = len; i-- > 0;) put((c >> i) & 1, 1);
    };
    put(1, 1), put(1, 2);  // final fixed block
    const std::size_t row_bytes = std::size_t{width} * 4;
    code(0x30, 8);  // literal 0
    // One literal must exist before the first match, because a distance of 1 copies the byte just
    // written.
    std::size_t written = 1;
    // Each match adds 258 zeros for 13 bits, which keeps a row of 2^20 floats, 4 MiB, at about 27
    // kB. Literals fill the rest, so that the row comes out at its exact length.
    for (; written + 258 <= row_bytes; written += 258) code(0xC5, 8), code(0, 5);  // length 258, distance 1
    for (; written < row_bytes; ++written) code(0x30, 8);
    code(0, 7);  // end of block
    if (n) put(0, 8 - n);
    // Over zeros the low sum of Adler-32 stays at its start value of 1, and the high sum grows by
    // 1 per byte, giving the length modulo 65521. A wrong checksum would fail the stream before
    // the predictor is reached.
    const std::uint32_t adler = static_cast<std::uint32_t>(row_bytes % 65521) << 16 | 1;  // of zeros
    for (int sh = 24; sh >= 0; sh -= 8) z.push_back(static_cast<std::uint8_t>(adler >> sh));
    const std::uint32_t at = f.blob(z);
    // Each row is a strip of its own and all of them point at the same stream, so the file stays
    // small for a raster of 2 GiB. Predictor 4 gives the accepted size a later failure of a
    // different kind.
    f.directory({f.longs(256, {width}), f.longs(257, {height}), f.shorts(258, {32}), f.shorts(259, {8}),
                 f.longs(273, std::vector<std::uint32_t>(height, at)), f.longs(278, {1}),
                 f.longs(279, std::vector<std::uint32_t>(height, static_cast<std::uint32_t>(z.size()))),
                 f.shorts(317, {4}), f.shorts(339, {3}), f.doubles(33550, {1e-6, 1e-6, 0}),
                 f.doubles(33922, {0, 0, 0, 10, 50, 0})});
    return std::move(f.bytes());
  };
  EXPECT_EQ(kind_of(read_geotiff(file(1u << 20, 512), "t")), ProjError::NotSupported);
  EXPECT_EQ(kind_of(read_geotiff(file(178956971, 3), "t")), ProjError::FileNotFoundOrInvalid);
}

TEST(GeoTiffRaster, NodataScaleAndOffset) {
  GridTiffSpec s = three_by_two();
  s.sample_format = 2;
  s.bits = 16;
  s.samples = {-9999, 1000, 3, -9999, 5, 6};
  // The spaces around the number must be ignored. The value is compared with the raw sample,
  // before scale and offset: afterwards -9999 would be -14.999 and no longer match.
  s.nodata = " -9999 ";
  s.metadata =
      "<GDALMetadata>"
      "<Item name='DESCRIPTION' sample='0' role='description'>geoid_undulation</Item>"
      "<Item name='UNITTYPE' sample='0' role='unittype'>metre</Item>"
      "<Item name='SCALE' sample='0' role='scale'>0.001</Item>"
      "<Item name='OFFSET' sample='0' role='offset'>-5</Item>"
      "</GDALMetadata>";
  auto g = read_geotiff(grid_tiff_file(s), "t");
  ASSERT_TRUE(g) << g.error();
  const auto& v = g->bands[0].values;
  EXPECT_TRUE(std::isnan(v[0]));
  // The offset is added after scaling: -5 + 0.001 x 1000 = -4. Scaling the sum instead would give
  // 0.995.
  EXPECT_EQ(v[1], -4.0f);
  EXPECT_EQ(v[2], static_cast<float>(-5 + 0.001 * 3));
  EXPECT_TRUE(std::isnan(v[3]));
  // The metadata has no item for the positive direction, so it stays Unknown and is not guessed
  // from the role.
  EXPECT_EQ(g->bands[0].semantics, (BandSemantics{BandRole::GeoidUndulation, BandUnit::Metre, BandPositive::Unknown}));

  struct Case {
    const char* text;
    std::optional<float> want;
  };
  // Values out of float range become infinity or zero, while text that is no number gives no
  // nodata value. The last text lies just below the midpoint between the largest float and 2^128,
  // so it must round down. Read as a double first it would become exactly that midpoint, and then
  // round up to infinity.
  const Case cases[] = {{"-9999", -9999.0f}, {"  1e3\n", 1000.0f}, {"+0.1", 0.1f}, {"none", std::nullopt},
                        {"", std::nullopt}, {"1e60", INFINITY}, {"-1e-60", -0.0f}, {"3.4028235677973366e38", 3.4028235e38f}};
  for (const Case& c : cases) {
    TiffFile f(false);
    const std::vector<IfdEntry> entries = {IfdEntry{static_cast<std::uint32_t>(std::strlen(c.text) + 1), {}, 42113, kAscii}};
    Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    file.insert(file.end(), c.text, c.text + std::strlen(c.text) + 1);
    IfdEntry e = entries[0];
    // The count includes the closing NUL. Up to four bytes are stored in the entry itself, here
    // just the empty text, and the others are found at offset 8, right behind the header.
    if (e.count <= 4) std::memcpy(e.value_bytes.data(), c.text, e.count);
    else e.value_bytes = {8, 0, 0, 0};
    EXPECT_EQ(read_nodata(file, std::vector<IfdEntry>{e}, false), c.want) << c.text;
  }
  // A NaN nodata value never matches.
  GridTiffSpec n = three_by_two();
  // NaN compares unequal to itself, so the nodata text matches nothing here. The NaN sample simply
  // stays one, and its neighbours are unchanged.
  n.samples = {NAN, 1, 2, 3, 4, 5};
  n.nodata = "nan";
  auto gn = read_geotiff(grid_tiff_file(n), "t");
  ASSERT_TRUE(gn);
  EXPECT_TRUE(std::isnan(gn->bands[0].values[0]));
  EXPECT_EQ(gn->bands[0].values[1], 1.0f);
}

// The arguments are the stored bytes, the Compression value and the expected size. A longer result
// is cut to that size and a shorter one is an error, whether or not the chunk is compressed.
TEST(GeoTiffRaster, DecompressChunk) {
  const Bytes data = {1, 2, 3, 4, 5};
  EXPECT_EQ(*decompress_chunk(data, 1, 3), (Bytes{1, 2, 3}));
  EXPECT_FALSE(decompress_chunk(data, 1, 6)) << "shorter than expected";
  EXPECT_FALSE(decompress_chunk(Bytes{}, 1, 1));
  EXPECT_TRUE(decompress_chunk(Bytes{}, 1, 0)->empty());
  EXPECT_EQ(*decompress_chunk(lzw(data), 5, 5), data);
  EXPECT_EQ(*decompress_chunk(zlib_stored(data), 8, 4), (Bytes{1, 2, 3, 4})) << "a longer result is cut";
  EXPECT_FALSE(decompress_chunk(zlib_stored(data), 8, 6));
  Bytes bad = zlib_stored(data);
  // Changes the last byte, part of the checksum, while the data still decodes to the right five
  // bytes. The chunk must be refused all the same.
  bad.back() ^= 1;
  EXPECT_FALSE(decompress_chunk(bad, 8, 5));
  // The plain bytes do not begin with a clear code and are no LZW stream of five bytes.
  // Compression 32773 on the next line is not supported.
  EXPECT_FALSE(decompress_chunk(data, 5, 5));
  EXPECT_FALSE(decompress_chunk(data, 32773, 5));
  EXPECT_FALSE(decompress_chunk(data, 1, (std::uint64_t{1} << 31) + 1));
  // Far more output than expected is refused rather than produced.
  const Bytes big(1 << 20, 0);
  // A small surplus is cut, as above, but a chunk that unpacks to 1 MiB where 16 bytes are
  // expected is an error. This bounds the memory that a small file can demand.
  EXPECT_FALSE(decompress_chunk(zlib_stored(big), 8, 16));
}

}  // namespace
}  // namespace tervane_grids::geotiff
