// Every projection key, and the geographic identity keys, compile from a
// PROJ string with the fewest parameters each needs, and say truly whether
// they can run backwards.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tervane_engine/create.hpp"

namespace tervane_engine {
namespace {

// Builds one PROJ string per table row, as "+proj=" plus the key, a WGS84 ellipsoid and the row's
// extra parameters, and checks what the engine says about running it backwards. Both tests walk
// the same table and use the forward-only set as the expected answer, so the table and the set
// have to be changed together. The first test compares the reported inverse for the whole table;
// the second actually asks the forward-only keys for an inverse and expects a refusal.
struct KeyCase {
  const char* key;
  const char* params;  // what the key needs besides an ellipsoid
};

// The row {"utm", "+zone=32"} becomes "+proj=utm +ellps=WGS84 +zone=32". A new row also needs the
// count in the first test raised and, if the projection has no inverse with these parameters, an
// entry in kForwardOnly.
const KeyCase kKeys[] = {
    // identity
    {"latlong", ""}, {"longlat", ""}, {"latlon", ""}, {"lonlat", ""},
    // cylindrical
    {"cc", ""}, {"cea", ""}, {"eqc", ""}, {"tcc", ""}, {"utm", "+zone=32"}, {"cass", ""}, {"gall", ""},
    {"merc", ""}, {"mill", ""}, {"ocea", "+lonc=0 +alpha=45"}, {"tcea", ""},
    {"omerc", "+lat_0=45 +lonc=10 +alpha=30"}, {"times", ""}, {"tmerc", ""}, {"comill", ""}, {"etmerc", ""},
    {"somerc", ""}, {"tobmerc", ""}, {"webmerc", ""}, {"patterson", ""},
    // conic
    {"aea", "+lat_1=30 +lat_2=60"}, {"lcc", "+lat_1=30 +lat_2=60"}, {"bipc", ""}, {"ccon", "+lat_1=45"},
    {"eqdc", "+lat_1=30 +lat_2=60"}, {"lcca", "+lat_0=45"}, {"leac", ""}, {"poly", ""}, {"bonne", "+lat_1=45"},
    {"rpoly", ""}, {"euler", "+lat_1=30 +lat_2=60"}, {"murd1", "+lat_1=30 +lat_2=60"},
    {"murd2", "+lat_1=30 +lat_2=60"}, {"murd3", "+lat_1=30 +lat_2=60"}, {"vitk1", "+lat_1=30 +lat_2=60"},
    {"pconic", "+lat_1=30 +lat_2=60"}, {"tissot", "+lat_1=30 +lat_2=60"}, {"krovak", ""}, {"mod_krovak", ""},
    {"col_urban", ""},
    // azimuthal
    {"ups", ""}, {"stere", ""}, {"sterea", ""}, {"laea", ""}, {"aeqd", ""}, {"gnom", ""}, {"ortho", ""},
    {"nsper", "+h=3000000"}, {"tpers", "+h=3000000"}, {"geos", "+h=35785831"}, {"airy", ""}, {"rouss", ""},
    {"hammer", ""}, {"aitoff", ""}, {"wintri", ""}, {"wag7", ""},
    // pseudocylindrical
    {"oea", "+m=2 +n=3"}, {"moll", ""}, {"sinu", ""}, {"eck1", ""}, {"eck2", ""}, {"eck3", ""}, {"wag6", ""},
    {"kav7", ""}, {"eck4", ""}, {"eck5", ""}, {"eck6", ""}, {"wag2", ""}, {"wag3", ""}, {"wag4", ""},
    {"wag5", ""}, {"urm5", "+n=0.9 +alpha=2 +q=4"}, {"wag1", ""}, {"kav5", ""}, {"fouc", ""}, {"nell", ""},
    {"robin", ""}, {"putp1", ""}, {"wink1", ""}, {"wink2", ""}, {"weren", ""}, {"boggs", ""}, {"collg", ""},
    {"crast", ""}, {"denoy", ""}, {"fahey", ""}, {"loxim", ""}, {"mbt_s", ""}, {"putp2", ""}, {"putp3", ""},
    {"putp5", ""}, {"putp6", ""}, {"urmfps", "+n=0.5"}, {"hatano", ""}, {"mbtfpp", ""}, {"mbtfpq", ""},
    {"nell_h", ""}, {"mbtfps", ""}, {"fouc_s", ""}, {"putp3p", ""}, {"putp4p", ""}, {"putp5p", ""},
    {"putp6p", ""}, {"eqearth", ""}, {"qua_aut", ""}, {"foucaut", ""}, {"mbt_fps", ""},
    {"gn_sinu", "+m=1 +n=2"}, {"natearth", ""}, {"natearth2", ""}, {"foucaut_s", ""},
    // miscellaneous world maps
    {"larr", ""}, {"lask", ""}, {"vandg", ""}, {"bacon", ""}, {"apian", ""}, {"ortel", ""}, {"nicol", ""},
    {"gins8", ""}, {"vandg2", ""}, {"vandg3", ""}, {"vandg4", ""}, {"august", ""}, {"calcofi", ""},
    {"bertin1953", ""},
    // modified stereographic
    {"mil_os", ""}, {"lee_os", ""}, {"gs48", ""}, {"gs50", ""}, {"alsk", ""},
    // elliptic conformal
    {"guyou", ""}, {"peirce_q", ""}, {"adams_hemi", ""}, {"adams_ws1", ""}, {"adams_ws2", ""}, {"lagrng", ""},
    // special
    {"nzmg", ""}, {"tpeqd", "+lat_1=0 +lon_1=0 +lat_2=45 +lon_2=45"},
    {"chamb", "+lat_1=0 +lon_1=0 +lat_2=45 +lon_2=45 +lat_3=10 +lon_3=80"},
    {"labrd", "+lat_0=-18.9 +lonc=44.1 +azi=18.9 +k_0=0.9995"},
    {"ob_tran", "+o_proj=merc +o_lat_p=45 +o_lon_p=0"}, {"gstmerc", ""}, {"spilhaus", ""},
    // polyhedral and global grids
    {"s2", ""}, {"qsc", ""}, {"isea", ""}, {"healpix", ""}, {"rhealpix", ""}, {"airocean", ""},
    // interrupted
    {"goode", ""}, {"igh", ""}, {"igh_o", ""}, {"imoll", ""}, {"imoll_o", ""}, {"imw_p", "+lat_1=30 +lat_2=40"},
    // satellite tracking
    {"som", "+inc_angle=98 +ps_rev=0.06 +asc_lon=64"}, {"lsat", "+lsat=5 +path=1"}, {"misrsom", "+path=1"},
    {"sch", "+plat_0=45 +plon_0=0 +phdg_0=0"},
};

// Projections that cannot run backwards with the parameters above: the
// forward-only ones, and the elliptic conformal layouts without an inverse.
const std::set<std::string> kForwardOnly = {
    "larr", "lask",  "nicol", "gins8", "august", "bacon", "apian", "ortel", "vandg2", "vandg3", "vandg4",
    "bertin1953", "boggs", "denoy", "urm5", "chamb", "tcc", "rpoly", "airy", "wag7",
    "guyou", "adams_hemi", "adams_ws1",
};

TEST(AllKeys, EveryKeyCompilesAndReportsItsInverse) {
  // Pins the table's size so that a row lost in an edit fails here; with 23 names in kForwardOnly,
  // the other 140 keys must report an inverse.
  EXPECT_EQ(std::size(kKeys), 163u);
  std::set<std::string> seen;
  for (const auto& k : kKeys) {
    // insert() gives false in second when the key was already there. Without this a repeated row
    // could stand in for a missing one and the count would still be right.
    EXPECT_TRUE(seen.insert(k.key).second) << "duplicate " << k.key;
    const std::string text = std::string("+proj=") + k.key + " +ellps=WGS84 " + k.params;
    auto pj = create::create(text);
    // Stops the test at the first key that does not compile, because the next check dereferences
    // pj.
    ASSERT_TRUE(pj.has_value()) << text << ": " << pj.error().message();
    // count() is 1 for a listed key and 0 otherwise, so "larr" must report false and "merc" true.
    // A mismatch fails either way round: a listed key that gained an inverse is caught as well as
    // an unlisted one that lost it.
    EXPECT_EQ(pj->operation->has_inverse(), !kForwardOnly.count(k.key)) << k.key;
  }
}

// Refusal is checked at two moments: a single step compiles and fails only when run with direction
// -1, while an inverted pipeline step already fails in create.
TEST(AllKeys, ForwardOnlyKeysRefuseToRunBackwards) {
  for (const auto& k : kKeys) {
    if (!kForwardOnly.count(k.key)) continue;
    const std::string text = std::string("+proj=") + k.key + " +ellps=WGS84 " + k.params;
    auto pj = create::create(text);
    ASSERT_TRUE(pj.has_value()) << text;
    // Direction -1 takes projected coordinates, hence metres. The values hardly matter, since the
    // kind checked below must be NoInverse and not an error about the point.
    auto r = create::trans(*pj, -1, {1000.0, 1000.0, 0.0, 0.0});
    ASSERT_FALSE(r.has_value()) << k.key;
    EXPECT_EQ(r.error().kind(), ProjError::NoInverse) << k.key;
    // A pipeline that would run it backwards is refused when it is built.
    auto p = create::create("+proj=pipeline +step +inv " + text);
    // For "larr" the text is "+proj=pipeline +step +inv +proj=larr +ellps=WGS84 ", so nothing has
    // to be transformed for the error to appear.
    ASSERT_FALSE(p.has_value()) << k.key;
    EXPECT_EQ(p.error().kind(), ProjError::NoInverse) << k.key;
  }
}

}  // namespace
}  // namespace tervane_engine
