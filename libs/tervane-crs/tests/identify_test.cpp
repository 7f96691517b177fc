// Registry codes proposed for a CRS.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fake_authority_database.hpp"

namespace tervane_crs {
namespace {

using testing::crs_from;
using testing::FakeAuthorityDatabase;
using testing::geographic_3d;

using Row = std::tuple<std::string, std::string, std::int32_t>;  // code, name, score

// Flattens the candidates into tuples that one comparison can check for code, name, score and
// order together. The authority is not part of a row, so it is checked here; a wrong one fails the
// test but the row is still added.
std::vector<Row> rows(const std::vector<IdentifyCandidate>& list) {
  std::vector<Row> out;
  for (const auto& c : list) {
    EXPECT_EQ(c.authority, "EPSG");
    out.emplace_back(c.code, c.name, c.score);
  }
  return out;
}

// Takes the CRS by value, so the caller's copy keeps its old name.
Crs named(Crs crs, std::string name) {
  crs.set_name(std::move(name));
  return crs;
}

// The CRS on a geodetic datum of that name.
Crs on_datum(Crs crs, std::string datum) {
  // Only the frame's name changes; ellipsoid, identifier and PROJ datum stay. A CRS without a
  // geodetic frame of its own comes back unchanged.
  if (GeodeticReferenceFrame* frame = own_geodetic_frame(crs)) frame->name = std::move(datum);
  return crs;
}

// The array holds three translations, three rotations and the scale difference, in that order. The
// record counts as seven-parameter even when its rotations and scale are zero, and it carries no
// accuracy or CRS codes of its own: the CRS pair is given when it is filed with add_helmert.
HelmertOpRecord seven(std::string code, std::array<double, 7> p) {
  HelmertOpRecord r = testing::helmert_record(std::move(code), "shift", p[0], p[1], p[2]);
  r.rx = p[3];
  r.ry = p[4];
  r.rz = p[5];
  r.scale_difference = p[6];
  r.seven_parameter = true;
  return r;
}

// The datum always gets an EPSG identifier, while the CRS gets one only when `code` is given. That
// lets a test state a known vertical datum under a CRS that has no code.
Crs vertical(std::string name, std::string datum, std::string datum_code, std::optional<std::string> code,
             CoordinateSystem cs = CoordinateSystem::vertical_up_metre()) {
  VerticalCrs v;
  v.name = std::move(name);
  v.datum.name = std::move(datum);
  v.datum.identifier = Identifier{"EPSG", std::move(datum_code)};
  v.cs = std::move(cs);
  if (code) v.identifier = Identifier{"EPSG", *code};
  return Crs(std::move(v));
}

// A registry of a few CRSs, with the DHDN datum's transformations to WGS 84.
struct Registry : FakeAuthorityDatabase {
  // The order matters at the end: the compound CRS copies 4326 and 5703 out of `crss` with at(),
  // which throws if they have not been filed yet.
  Registry() {
    add("4326", "WGS 84", crs_from("+proj=longlat +datum=WGS84"), "6326");
    add("4979", "WGS 84", geographic_3d("+proj=longlat +datum=WGS84"), "6326");
    add("4978", "WGS 84 (geocentric)", crs_from("+proj=geocent +datum=WGS84"), "6326");
    add("32632", "WGS 84 / UTM zone 32N", crs_from("+proj=utm +zone=32 +datum=WGS84"), "6326");
    // The parameters differ slightly from those the test asks with: y_0 is 2000000.0001016 here
    // and 2000000 there, and lat_0 differs in its last digit. The match at score 90 therefore
    // depends on tolerances, not on equal numbers.
    add("2276", "NAD83 / Texas North Central (ftUS)",
        crs_from("+proj=lcc +lat_0=31.66666666666666 +lon_0=-98.5 +lat_1=33.96666666666667 "
                 "+lat_2=32.13333333333333 +x_0=600000 +y_0=2000000.0001016 +datum=NAD83 +units=us-ft"),
        "6269");
    // The string names only an ellipsoid, so on_datum supplies the name by which `datums_of` leads
    // to 6314.
    add("4314", "DHDN", on_datum(crs_from("+proj=longlat +ellps=bessel"), "DHDN"), "6314");
    add("31467", "DHDN / 3-degree Gauss-Kruger zone 3",
        on_datum(crs_from("+proj=tmerc +lon_0=9 +k=1 +x_0=3500000 +ellps=bessel"), "DHDN"), "6314");
    // MGI has a datum code but no CRS here. A CRS coded 4314 on a datum named MGI thus contradicts
    // itself: the code leads to 6314, the name to 6312, and registry_datum gives nothing.
    datums_of = {{"WGS84", {"6326"}}, {"NAD83", {"6269"}}, {"DHDN", {"6314"}}, {"MGI", {"6312"}}};
    // Leads from a datum to the CRSs between which its shifts are filed. The projected 31467 has
    // no Helmert record of its own, but its datum 6314 lists 4314, which has.
    datum_crss = {{"6326", {{"4326"}, {"4979", GeodeticCrsType::Geographic3D}}},
                  {"6314", {{"4314"}}},
                  {"6269", {{"4269"}}}};
    // NAD83 is related to WGS 84 by zeros.
    add_helmert("4269", "4326", seven("1188", {0, 0, 0, 0, 0, 0, 0}));
    add_helmert("4314", "4326", seven("1777", {598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7}));
    // One the other way, reversed by its signs.
    add_helmert("4326", "4314", seven("9001", {-1, -2, -3, 0, 0, 0, 0}));
    // One that no towgs84 states.
    HelmertOpRecord rates = seven("9002", {7, 8, 9, 0, 0, 0, 0});
    // The translations 7, 8, 9 alone would equal the shift asked for in the "a record with rates"
    // case; this rate is what must keep the record from matching.
    rates.rate_tx = 0.1;
    add_helmert("4314", "4326", rates);
    // The vertical and compound CRSs go into `crss` only, not through add(), so they can be found
    // by code but are not offered by identification_candidates.
    crss["5703"] = vertical("NAVD88 height", "North American Vertical Datum 1988", "5103", "5703");
    crss["9705"] = Crs::compound("WGS 84 + NAVD88 height", crss.at("4326"), crss.at("5703"));
    crss["9705"].set_identifier({"EPSG", "9705"});
  }
  // Files the CRS in the three places that lookups use: by code, as a candidate, and with its
  // datum. Without the datum entry identification_candidates would pass over it. The copy into
  // `crss` must come before the move into the candidate list.
  void add(const std::string& code, const std::string& name, Crs crs, const std::string& datum) {
    crs = named(std::move(crs), name);
    crs.set_identifier({"EPSG", code});
    crss[code] = crs;
    registry_crss.push_back({code, std::move(crs)});
    datum_of_crs[code] = datum;
  }
};

// The target is WGS 84 in every case, so `shift` is a shift to WGS 84; nullopt leaves the binding
// without one. The name "b" shows up in expected rows where the CRS's own name is reported.
Crs bound(Crs source, std::optional<DatumShift> shift) {
  return Crs(BoundCrs{"b", std::move(source), crs_from("+proj=longlat +datum=WGS84"), shift, std::nullopt});
}

// The expected scores tell how a code was found. 100 is the CRS's own code, confirmed against the
// registry and listed under the CRS's own name; 95 is the datum code that follows it for the
// geodetic cases. 90 is a registry CRS found by comparison, listed under the registry's name. An
// own code that does not hold up gives no 100: 4326 on a CRS with a height yields 4979 at 90
// instead.
TEST(Identify, OnlyARegistryCrsThatIsTheCrsInFull) {
  const Registry db;
  const Crs wgs84 = crs_from("+proj=longlat +datum=WGS84");
  const Crs dhdn = on_datum(crs_from("+proj=longlat +ellps=bessel"), "DHDN");
  const Crs dhdn_gk3 = on_datum(crs_from("+proj=tmerc +lon_0=9 +k=1 +x_0=3500000 +ellps=bessel"), "DHDN");
  // Dereferences the frame unchecked, so it may only be given a CRS that has a geodetic frame of
  // its own.
  const auto shifted = [](Crs crs, DatumShift shift) {
    own_geodetic_frame(crs)->towgs84 = shift;
    return crs;
  };
  // The same seven numbers as record 1777. The case that changes one rotation from 0.202 to 0.2021
  // must find nothing.
  const DatumShift dhdn_1777{DatumShift::SevenParams, 598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7};
  const Crs navd88 = vertical("h", "North American Vertical Datum 1988", "5103", std::nullopt);
  // Differs from navd88 in its unit alone, so the cases using it show that a matching code and
  // datum are not enough.
  const Crs navd88_ft = vertical("h", "North American Vertical Datum 1988", "5103", std::nullopt,
                                 CoordinateSystem::vertical_with_unit({"foot", 0.3048, UnitKind::Linear}));
  auto with_id = [](Crs crs, const char* code) {
    crs.set_identifier({"EPSG", code});
    return crs;
  };

  // An empty `expected` means that no code at all may be proposed.
  const struct {
    const char* what;
    Crs crs;
    std::vector<Row> expected;
  } cases[] = {
      {"own code and datum code", named(crs_from("+proj=longlat +datum=WGS84", "4326"), "WGS 84"),
       {{"4326", "WGS 84", 100}, {"6326", "WGS 84", 95}}},
      {"own code in a bound CRS's source", bound(with_id(dhdn_gk3, "31467"), dhdn_1777),
       {{"31467", "b", 100}, {"6314", "b", 95}}},
      // An own code whose registry CRS is another CRS: what the CRS is decides.
      {"own code, other unit", crs_from("+proj=geocent +datum=WGS84 +units=km", "4978"), {}},
      {"own code, other axis order", crs_from("+proj=utm +zone=32 +datum=WGS84 +axis=neu", "32632"), {}},
      {"own code, a height", with_id(geographic_3d("+proj=longlat +datum=WGS84"), "4326"),
       {{"4979", "WGS 84", 90}}},
      {"own code, other datum", with_id(on_datum(dhdn, "MGI"), "4314"), {}},
      {"own code, a shift the registry does not have",
       with_id(shifted(dhdn, {DatumShift::ThreeParams, 100, 200, 300}), "4314"), {}},
      {"code the registry does not know", named(crs_from("+proj=longlat +ellps=intl", "4022"), "x"), {}},
      // Without an identifier: the whole CRS must be a registry CRS.
      {"geographic", wgs84, {{"4326", "WGS 84", 90}}},
      {"geographic 3D", geographic_3d("+proj=longlat +datum=WGS84"), {{"4979", "WGS 84", 90}}},
      {"projected, not its geographic base", crs_from("+proj=utm +zone=32 +datum=WGS84"),
       {{"32632", "WGS 84 / UTM zone 32N", 90}}},
      {"the same zone written out", crs_from("+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +datum=WGS84"),
       {{"32632", "WGS 84 / UTM zone 32N", 90}}},
      {"parameters within their tolerances, in US feet",
       crs_from("+proj=lcc +lat_1=33.96666666666667 +lat_2=32.13333333333333 +lat_0=31.66666666666667 "
                "+lon_0=-98.5 +x_0=600000 +y_0=2000000 +datum=NAD83 +units=us-ft"),
       {{"2276", "NAD83 / Texas North Central (ftUS)", 90}}},
      {"the same zone in metres is another CRS",
       crs_from("+proj=lcc +lat_1=33.96666666666667 +lat_2=32.13333333333333 +lat_0=31.66666666666667 "
                "+lon_0=-98.5 +x_0=600000 +y_0=2000000 +datum=NAD83"),
       {}},
      {"another zone", crs_from("+proj=utm +zone=33 +datum=WGS84"), {}},
      {"geocentric", crs_from("+proj=geocent +datum=WGS84"), {{"4978", "WGS 84 (geocentric)", 90}}},
      {"geocentric in km", crs_from("+proj=geocent +datum=WGS84 +units=km"), {}},
      {"another ellipsoid", crs_from("+proj=longlat +ellps=GRS67"), {}},
      {"bound CRS without a transformation", bound(crs_from("+proj=utm +zone=32 +datum=WGS84"), std::nullopt),
       {{"32632", "WGS 84 / UTM zone 32N", 90}}},
      {"lower-case authority", crs_from("+proj=longlat +datum=WGS84", "4022", "epsg"), {{"4326", "WGS 84", 90}}},
      // The shift to WGS 84: none, or one of the registry's of that datum.
      {"a datum without a shift", dhdn, {{"4314", "DHDN", 90}}},
      {"the registry's shift", shifted(dhdn_gk3, dhdn_1777), {{"31467", "DHDN / 3-degree Gauss-Kruger zone 3", 90}}},
      {"the registry's shift as a bound CRS", bound(dhdn_gk3, dhdn_1777),
       {{"31467", "DHDN / 3-degree Gauss-Kruger zone 3", 90}}},
      {"a shift from WGS 84 reversed", shifted(dhdn, {DatumShift::ThreeParams, 1, 2, 3}), {{"4314", "DHDN", 90}}},
      {"another shift", shifted(dhdn, {DatumShift::ThreeParams, 100, 200, 300}), {}},
      {"another shift as a bound CRS", bound(dhdn, DatumShift{DatumShift::ThreeParams, 100, 200, 300}), {}},
      {"a shift off by one of its rotations", shifted(dhdn, {DatumShift::SevenParams, 598.1, 73.7, 418.2, 0.2021, 0.045,
                                                             -2.455, 6.7}),
       {}},
      {"a record with rates", shifted(dhdn, {DatumShift::ThreeParams, 7, 8, 9}), {}},
      {"a shift on WGS 84", crs_from("+proj=longlat +ellps=WGS84 +towgs84=100,200,300"), {}},
      {"a grid", crs_from("+proj=longlat +ellps=bessel +nadgrids=some.gsb"), {}},
      {"zeros on WGS 84", crs_from("+proj=longlat +ellps=WGS84 +towgs84=0,0,0"), {{"4326", "WGS 84", 90}}},
      // Vertical and compound CRSs by their own code.
      {"vertical", with_id(navd88, "5703"), {{"5703", "h", 100}}},
      {"vertical in feet", with_id(navd88_ft, "5703"), {}},
      {"vertical without a code", navd88, {}},
      {"compound", with_id(Crs::compound("c", wgs84, navd88), "9705"), {{"9705", "c", 100}}},
      {"compound with another height unit", with_id(Crs::compound("c", wgs84, navd88_ft), "9705"), {}},
      {"compound with a shift on WGS 84",
       with_id(Crs::compound("c", bound(crs_from("+proj=longlat +ellps=WGS84"), DatumShift{DatumShift::ThreeParams, 1, 2, 3}),
                             navd88),
               "9705"),
       {}},
  };
  // A failed case does not stop the others, and `what` names it in the output.
  for (const auto& c : cases) EXPECT_EQ(rows(identify_crs(c.crs, db)), c.expected) << c.what;
}

// The two CRSs differ only in name and code, so both match in full. The candidates keep the order
// of `registry_crss`, which decides that 32632 gets 90 and 99999 gets 85.
TEST(Identify, EqualRegistryCrssAfterTheFirstScoreLess) {
  FakeAuthorityDatabase db;
  const Crs utm = crs_from("+proj=utm +zone=32 +datum=WGS84");
  db.registry_crss = {{"32632", named(utm, "first")}, {"99999", named(utm, "second")}};
  // Both codes must lie on the datum that `datums_of` gives for WGS84, or
  // identification_candidates would leave them out before any comparison.
  db.datum_of_crs = {{"32632", "6326"}, {"99999", "6326"}};
  db.datums_of = {{"WGS84", {"6326"}}};
  EXPECT_EQ(rows(identify_crs(utm, db)), (std::vector<Row>{{"32632", "first", 90}, {"99999", "second", 85}}));
}

}  // namespace
}  // namespace tervane_crs
