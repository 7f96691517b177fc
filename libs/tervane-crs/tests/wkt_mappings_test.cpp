/*
 * Checks the tables that translate projection method and parameter names between WKT1, WKT2, PROJ
 * tokens and EPSG codes. A lookup takes one text key and yields an optional, with nullopt for a
 * miss, so EXPECT_EQ can compare it directly with a plain value. WKT names match whatever their
 * letter case, while PROJ parameter keys must match exactly. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "tervane_crs/wkt/mappings.hpp"

namespace {

using namespace tervane_crs::wkt::mappings;
using std::nullopt;

TEST(WktMappings, MethodTableFirstRowWins) {
  EXPECT_EQ(wkt1_to_wkt2_method("Mercator_1SP"), "Mercator (variant A)");
  EXPECT_EQ(wkt1_to_wkt2_method("mercator_1sp"), "Mercator (variant A)");
  EXPECT_EQ(wkt1_proj_name_to_proj_token("MERCATOR_1SP"), "merc");
  // Translation need not round-trip: this method becomes Mercator_1SP, which line by line above
  // leads back to variant A, so row order in the table matters.
  EXPECT_EQ(wkt2_method_to_wkt1_name("Popular Visualisation Pseudo Mercator"), "Mercator_1SP");
  EXPECT_EQ(wkt2_method_to_proj_token("popular visualisation pseudo mercator"), "webmerc");
  EXPECT_EQ(proj_token_to_wkt2_method("merc"), "Mercator (variant A)");
  // Only the token is passed in, so standard parallels in a PROJ string cannot influence which lcc
  // variant comes back.
  EXPECT_EQ(proj_token_to_wkt2_method("lcc"), "Lambert Conic Conformal (1SP)");
  EXPECT_EQ(proj_token_to_wkt2_method("utm"), nullopt);
  EXPECT_EQ(proj_token_to_wkt2_method("longlat"), nullopt);
  EXPECT_EQ(wkt1_to_wkt2_method("TRANSVERSE_MERCATOR"), "Transverse Mercator");
  EXPECT_EQ(wkt1_to_wkt2_method("transverse_mercator"), "Transverse Mercator");
  // Folding covers letter case only; a space does not stand in for the underscore of a WKT1 name.
  EXPECT_EQ(wkt1_to_wkt2_method("Transverse Mercator"), nullopt);
  EXPECT_EQ(wkt2_method_to_wkt1_name("Transverse Mercator"), "Transverse_Mercator");
  EXPECT_EQ(wkt2_method_to_proj_token("Hotine Oblique Mercator (variant A)"), "omerc");
  EXPECT_EQ(wkt1_proj_name_to_proj_token("Equirectangular"), "eqc");
  // Adding or removing a table row means updating this count.
  EXPECT_EQ(method_mappings().size(), 12u);
}

TEST(WktMappings, ParameterNames) {
  EXPECT_EQ(wkt_param_to_proj_key("False Easting"), "x_0");
  EXPECT_EQ(wkt_param_to_proj_key("FALSE_EASTING"), "x_0");
  EXPECT_EQ(wkt_param_to_proj_key("Longitude of natural origin"), "lon_0");
  EXPECT_EQ(wkt_param_to_proj_key("Angle from Rectified to Skew Grid"), "gamma");
  // Near misses: spaces for underscores, and a leading or trailing blank, which shows that keys
  // are not trimmed.
  for (const char* miss : {"scale factor", "central meridian", "latitude of projection centre", " azimuth", "",
                           "fAlse_eAsting "}) {
    EXPECT_EQ(wkt_param_to_proj_key(miss), nullopt) << miss;
  }
  EXPECT_EQ(proj_key_to_wkt1_param("k_0"), "scale_factor");
  // A PROJ key is matched as a step reads it: K_0 is no k_0.
  EXPECT_EQ(proj_key_to_wkt1_param("K_0"), nullopt);
  EXPECT_EQ(proj_key_to_wkt2_param("Lat_0"), nullopt);
  EXPECT_EQ(proj_key_to_wkt1_param("k"), nullopt);
  auto p = proj_key_to_wkt2_param("gamma");
  // Stops the test here on a miss, before the optional is dereferenced below.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Angle from Rectified to Skew Grid");
  EXPECT_EQ(p->unit_kind, "angle");
  EXPECT_EQ(proj_key_to_wkt2_param("x_0")->unit_kind, "length");
  EXPECT_EQ(proj_key_to_wkt2_param("k_0")->unit_kind, "scale");
  EXPECT_EQ(proj_key_to_wkt2_param("units"), nullopt);
}

TEST(WktMappings, EpsgCodes) {
  EXPECT_EQ(param_name_to_epsg_code("Latitude of projection centre"), 8811u);
  EXPECT_EQ(param_name_to_epsg_code("longitude of projection centre"), 8812u);
  EXPECT_EQ(param_name_to_epsg_code("False easting"), 8806u);
  EXPECT_EQ(param_name_to_epsg_code("Scale difference"), 8611u);
  // The parameter lookup above accepts this WKT1 spelling, but the EPSG lookup knows only the
  // spaced form.
  EXPECT_EQ(param_name_to_epsg_code("false_easting"), nullopt);
  EXPECT_EQ(method_name_to_epsg_code("Transverse Mercator"), 9807u);
  EXPECT_EQ(method_name_to_epsg_code("Position Vector transformation (geog2D domain)"), 9606u);
  EXPECT_EQ(method_name_to_epsg_code("Geographic3D offsets"), 9660u);
  EXPECT_EQ(method_name_to_epsg_code("utm"), nullopt);
}

TEST(WktMappings, EmptyAndNonAsciiKeysMiss) {
  EXPECT_EQ(wkt1_to_wkt2_method(""), nullopt);
  EXPECT_EQ(wkt2_method_to_wkt1_name(""), nullopt);
  EXPECT_EQ(wkt1_proj_name_to_proj_token(""), nullopt);
  EXPECT_EQ(wkt2_method_to_proj_token(""), nullopt);
  EXPECT_EQ(proj_token_to_wkt2_method(""), nullopt);
  EXPECT_EQ(wkt_param_to_proj_key(""), nullopt);
  EXPECT_EQ(proj_key_to_wkt1_param(""), nullopt);
  EXPECT_EQ(proj_key_to_wkt2_param(""), nullopt);
  EXPECT_EQ(param_name_to_epsg_code(""), nullopt);
  EXPECT_EQ(method_name_to_epsg_code(""), nullopt);
  // Only A-Z fold: a non-ASCII letter never matches another byte sequence.
  EXPECT_EQ(wkt1_to_wkt2_method("\xC3\x89quirectangular"), nullopt);
}

}  // namespace
