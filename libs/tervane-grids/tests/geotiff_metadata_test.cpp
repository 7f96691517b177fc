// GDAL metadata: the Item scan, attribute reading, lookups and band meanings.

#include <gtest/gtest.h>

#include <cmath>

#include "tervane_grids/geotiff.hpp"
#include "tervane_grids/geotiff/metadata.hpp"
#include "tiff_files.hpp"

namespace tervane_grids::geotiff::metadata {
namespace {

using tervane_core::ProjError;

// Seven elements go in and five come out: the one with spaces around the equals sign after name
// and the unclosed one are dropped.
TEST(GdalMetadata, ParsesItems) {
  const auto md = GdalMetadata::parse(
      "<GDALMetadata>\n"
      "  <Item name=\"TYPE\">HORIZONTAL_OFFSET</Item>\n"
      "  <Item name='DESCRIPTION' sample='0' role='description'>  latitude_offset \n</Item>\n"
      "  <Item name = \"DROPPED\">x</Item>\n"
      "  <Item name=\"D\" domain=\"\" sample=\" 1 \" role=\"\">a &amp; <b>b</b></Item>\n"
      "  <Item name=\"S\" sample=\"one\">v</Item>\n"
      "  <ItemX name=\"LONGER\" domain=\"dom\">y</Item>\n"
      "  <Item name=\"UNCLOSED\">never closed\n"
      "</GDALMetadata>");
  const auto& items = md.items();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], (GdalMetadataItem{"TYPE", "HORIZONTAL_OFFSET", std::nullopt, std::nullopt, std::nullopt}));
  // Text and sample number are trimmed, and single quotes work like double ones. The fields run
  // name, value, domain, role, sample.
  EXPECT_EQ(items[1], (GdalMetadataItem{"DESCRIPTION", "latitude_offset", std::nullopt, "description", 0}));
  // The value is the raw text up to the closing tag: entities stay encoded and inner markup is
  // kept. An empty domain reads as absent, while an empty role stays an empty string.
  EXPECT_EQ(items[2], (GdalMetadataItem{"D", "a &amp; <b>b</b>", std::nullopt, "", 1}));
  // A sample that is not a number is treated as absent, but the item itself is kept.
  EXPECT_EQ(items[3].sample, std::nullopt);
  // An element whose name merely starts with "Item" counts; the unclosed one
  // at the end is dropped.
  EXPECT_EQ(items[4].name, "LONGER");
  EXPECT_EQ(items[4].value, "y");
  EXPECT_EQ(items[4].domain, "dom");
  // The tag never reaches its closing bracket, so there is no item at all.
  EXPECT_TRUE(GdalMetadata::parse("no items <Item name='x'").empty());
}

TEST(GdalMetadata, ExtractAttr) {
  EXPECT_EQ(GdalMetadata::extract_attr("<Item name=\"a\"", "name"), "a");
  // The value ends at the same kind of quote that opened it, so the other kind may appear inside.
  EXPECT_EQ(GdalMetadata::extract_attr("<Item name='a\"b'", "name"), "a\"b");
  // A value without quotes, cut off after the equals sign, or missing its closing quote counts as
  // no attribute.
  EXPECT_EQ(GdalMetadata::extract_attr("<Item name=a", "name"), std::nullopt);
  EXPECT_EQ(GdalMetadata::extract_attr("<Item name=", "name"), std::nullopt);
  EXPECT_EQ(GdalMetadata::extract_attr("<Item name=\"open", "name"), std::nullopt);
  // The first occurrence anywhere in the tag counts, also inside another name.
  EXPECT_EQ(GdalMetadata::extract_attr("<Item xname=\"1\" name=\"2\"", "name"), "1");
}

TEST(GdalMetadata, LookupsAndBandSemantics) {
  const auto md = GdalMetadata::parse(
      "<Item name='grid_name'>with sample</Item>"  // no sample
      "<Item name='X' sample='0'>x0</Item><Item name='X'>x</Item>"
      "<Item name='description' sample='0'>latitude_offset</Item>"
      "<Item name='DESCRIPTION' sample='1'>longitude_offset</Item>"
      "<Item name='UNITTYPE' sample='1' domain='other'>arc-second</Item>"
      "<Item name='UNITTYPE' sample='1'>metre</Item>"
      "<Item name='positive_value' sample='1'>east</Item>"
      "<Item name='SCALE' sample='1' role='scale'>not a number</Item>"
      "<Item name='SCALE' sample='1' role='scale'>2</Item>"
      "<Item name='OFFSET' sample='1' role='offset'> -5 </Item>");
  // get() ignores the sample and returns the first item with the name, here the one for sample 0.
  EXPECT_EQ(md.get("X"), "x0");
  // metadata_item() matches the sample exactly: nullopt finds only an item without one, and sample
  // 1 below does not fall back to it.
  EXPECT_EQ(md.metadata_item("X", std::nullopt), "x");
  EXPECT_EQ(md.metadata_item("X", 0), "x0");
  EXPECT_EQ(md.metadata_item("X", 1), std::nullopt);
  EXPECT_EQ(md.get("absent"), std::nullopt);

  const auto b0 = md.band_semantics(0);
  EXPECT_EQ(b0.description, std::nullopt) << "names are case-sensitive";
  // No other item belongs to sample 0, so the result equals a default-constructed value.
  EXPECT_EQ(b0.to_band_semantics(), BandSemantics{});

  const auto b1 = md.band_semantics(1);
  EXPECT_EQ(b1.description, "longitude_offset");
  EXPECT_EQ(b1.unit_type, "arc-second") << "the first item decides, whatever its domain";
  ASSERT_TRUE(b1.scale);
  // NaN keeps a scale that is present but unreadable apart from a missing one, which would be
  // nullopt.
  EXPECT_TRUE(std::isnan(*b1.scale)) << "the first scale item does not parse, later ones are not tried: no number";
  // The blanks around -5 are trimmed before the number is read.
  EXPECT_EQ(b1.offset, -5.0);
  EXPECT_EQ(b1.to_band_semantics(),
            (BandSemantics{BandRole::LongitudeOffset, BandUnit::ArcSecond, BandPositive::East}));
}

// The rows pin down how loosely each text is matched. The unit accepts "arc-seconds per year" as
// ArcSecond and both "metre" and "meter", yet the plural "metres" gives the default. Descriptions
// and directions are case-sensitive, so "Latitude_offset" and "East" stay Unknown, as does "down".
TEST(GdalMetadata, BandMeaningTable) {
  struct Case {
    const char* description;
    const char* unit;
    const char* positive;
    BandSemantics want;
  };
  const Case cases[] = {
      {"latitude_offset", "arc-seconds per year", "west", {BandRole::LatitudeOffset, BandUnit::ArcSecond, BandPositive::West}},
      {"geoid_undulation", "metre", "up", {BandRole::GeoidUndulation, BandUnit::Metre, BandPositive::Up}},
      {"vertical_offset", "meter", "down", {BandRole::VerticalOffset, BandUnit::Metre, BandPositive::Unknown}},
      {"other", "degree", "East", {BandRole::Unknown, BandUnit::Degree, BandPositive::Unknown}},
      {"Latitude_offset", "radian", "", {BandRole::Unknown, BandUnit::Radian, BandPositive::Unknown}},
      {"", "metres", "", {}},
  };
  for (const Case& c : cases) {
    // The first two fields stay empty, so the expected meaning has to come from the three texts
    // alone.
    GeoTiffBandSemantics s{std::nullopt, std::nullopt, c.description, c.unit, c.positive};
    EXPECT_EQ(s.to_band_semantics(), c.want) << c.description;
  }
}

TEST(GdalMetadata, FromFiles) {
  using namespace test_files;
  GridTiffSpec layout;
  layout.samples = {1, 2, 3, 4, 5, 6};
  layout.metadata = "<GDALMetadata><Item name=\"TYPE\">HORIZONTAL_OFFSET</Item></GDALMetadata>";
  const auto file = grid_tiff_file(layout, true);
  auto md = read_geotiff_gdal_metadata(file);
  ASSERT_TRUE(md);
  // Two layers are checked: the outer result says the file could be read, the inner optional that
  // it carries metadata.
  ASSERT_TRUE(md->has_value());
  EXPECT_EQ((*md)->get("TYPE"), "HORIZONTAL_OFFSET");

  // A readable file without metadata is a success holding an empty optional, not an error.
  layout.metadata.reset();
  auto none = read_geotiff_gdal_metadata(grid_tiff_file(layout));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Stored as BYTE: the grid loads without metadata, the file-level reader fails.
  TiffFile f(false);
  // 42112 is the GDAL_METADATA tag. Since layout.metadata was reset above, this BYTE entry is the
  // only metadata in the file.
  layout.extra = {f.ascii(42112, "<Item name='TYPE'>X</Item>", kByte)};
  grid_tiff(f, layout);
  EXPECT_EQ(read_geotiff_gdal_metadata(f.bytes()).error(), ProjError::FileNotFoundOrInvalid);
  auto grid = read_geotiff(f.bytes(), "g.tif");
  ASSERT_TRUE(grid) << grid.error();
  // The item text is not used, so the band keeps default semantics while the grid itself still
  // loads.
  EXPECT_EQ(grid->bands[0].semantics, BandSemantics{});
  // Three bytes are shorter than the 8-byte TIFF header, so a truncated file reports the same
  // error as unusable metadata.
  EXPECT_EQ(read_geotiff_gdal_metadata(std::vector<std::uint8_t>{'I', 'I', 42}).error(), ProjError::FileNotFoundOrInvalid);
}

}  // namespace
}  // namespace tervane_grids::geotiff::metadata
