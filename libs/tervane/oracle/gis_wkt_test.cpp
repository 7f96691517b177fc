// The generator of WKT texts as GIS data carries them (gis_wkt.cpp): its
// texts against real ones, every text it writes read back by a small reader
// of this test's own and compared with the dataset, and the names the
// dataset gives a datum.

#include "gis_wkt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "sweep.hpp"

namespace oracle::gis {
namespace {

// Checks the WKT1 and WKT2 texts that wkt1 and wkt2 build from the EPSG dataset. Some tests
// compare a text character by character with a fixed expected string; others pass it to parse,
// which runs a Reader over it and returns a tree of Node. The tests then pick elements out of that
// tree by keyword and compare their numbers with the dataset's, after converting units. The last
// test does this for the whole set of covered codes and option combinations. The tests share only
// this read-only dataset and constant strings, so they can run in any order.
const Dataset& dataset() { return epsg_dataset(); }

// --- A WKT reader just strict enough to tell a well-formed text:
// element := KEYWORD '[' item {',' item} ']'; item := "text" (quotes
// doubled inside) | number | KEYWORD | element.
struct Node {
  // For a text the outer quotes are gone and a doubled quote is reduced to one, so it compares
  // directly with a plain name.
  std::string word;  // keyword, text or number as written
  // element() relies on the default and never sets the kind itself; only item() changes it, for
  // the three other kinds.
  enum Kind { Element, Text, Number, Enum } kind = Element;
  // Set only for the kind Number. It stays 0 otherwise, so reading it from a quoted code such as
  // "4807" yields 0; compare word there.
  double number = 0.0;
  // Items in the order of the text. Pointers handed out by child and children point into this
  // vector, so they hold only while the tree lives unchanged.
  std::vector<Node> args;

  // Looks at direct items only, which keeps the angular UNIT inside GEOGCS apart from the linear
  // UNIT of PROJCS. Returns the first match, or null when there is none.
  const Node* child(std::string_view keyword) const {
    for (const Node& n : args)
      if (n.kind == Element && n.word == keyword) return &n;
    return nullptr;
  }
  // Direct items again, in text order; the tests depend on that order when they address a
  // parameter by its position.
  std::vector<const Node*> children(std::string_view keyword) const {
    std::vector<const Node*> out;
    for (const Node& n : args)
      if (n.kind == Element && n.word == keyword) out.push_back(&n);
    return out;
  }
  // Searches at any depth below this node, but doesn't test the node's own keyword. Quoted texts
  // and bare words never match, so a name that happens to read "ID" isn't taken for an element.
  bool contains(std::string_view keyword) const {
    for (const Node& n : args)
      if (n.kind == Element && (n.word == keyword || n.contains(keyword))) return true;
    return false;
  }
};

// A recursive descent reader: element() and item() call each other and share the position i_,
// which each moves past what it has accepted. White space between tokens isn't skipped, so a text
// containing it there is refused. The reader keeps only a view, so the text must outlive it, and
// one reader serves one read.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // The element the whole text is, or none with the reason in `error`.
  std::optional<Node> read() {
    Node n;
    if (!element(n)) return std::nullopt;
    // A complete element followed by more characters, such as one closing bracket too many, is
    // refused here.
    if (i_ != s_.size()) {
      fail("text after the element");
      return std::nullopt;
    }
    return n;
  }
  // Holds the first failure: once fail() has run, the callers return false straight away without
  // overwriting it. The position in the message is a byte offset.
  std::string error;

 private:
  // Returns false whatever happens, so that a parsing step can record the reason and give up in
  // one return statement.
  bool fail(const std::string& what) {
    error = what + " at " + std::to_string(i_);
    return false;
  }
  static bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  // Digits count only after the first character, so TOWGS84 is one word while 84 yields an empty
  // one. With an empty result the position hasn't moved.
  std::string word() {
    const std::size_t b = i_;
    while (i_ < s_.size() && (letter(s_[i_]) || (i_ > b && s_[i_] >= '0' && s_[i_] <= '9'))) ++i_;
    return std::string(s_.substr(b, i_ - b));
  }
  bool element(Node& n) {
    n.word = word();
    // The bounds test must come before s_[i_], since the word may end the text.
    if (n.word.empty() || i_ >= s_.size() || s_[i_] != '[') return fail("element expected");
    ++i_;
    for (;;) {
      // The reference stays valid during item(a), because nested calls append to a.args and not to
      // n.args. The next round may move the vector's contents, so a fresh reference is taken
      // there.
      Node& a = n.args.emplace_back();
      // At least one item is needed, and one after each comma: in A[] or A[1,] the item starts at
      // the closing bracket, where no number can be read.
      if (!item(a)) return false;
      if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
      if (i_ < s_.size() && s_[i_] == ']') { ++i_; return true; }
      return fail("',' or ']' expected");
    }
  }
  bool item(Node& n) {
    if (i_ >= s_.size()) return fail("item expected");
    if (s_[i_] == '"') {
      n.kind = Node::Text;
      for (++i_; i_ < s_.size(); ++i_) {
        if (s_[i_] != '"') { n.word += s_[i_]; continue; }
        // A doubled quote stands for one quote. The position steps to the second quote here and
        // the loop steps past it, so "a""b" is read as a"b. A single quote ends the text instead.
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') { n.word += '"'; ++i_; continue; }
        ++i_;
        return true;
      }
      return fail("unclosed text");
    }
    if (letter(s_[i_])) {
      // Looks ahead over the word to see whether a bracket follows, then goes back, because
      // element() reads its keyword itself. In AXIS["Easting",EAST] the word EAST is followed by a
      // closing bracket and becomes an Enum.
      const std::size_t b = i_;
      word();
      const bool nested = i_ < s_.size() && s_[i_] == '[';
      i_ = b;
      if (nested) return element(n);
      n.kind = Node::Enum;
      n.word = word();
      return true;
    }
    // from_chars doesn't depend on the locale and stops at the first character that can't belong
    // to the number. Anything odd after it, as in 12x, is then refused by element(), which wants a
    // comma or a bracket.
    const auto res = std::from_chars(s_.data() + i_, s_.data() + s_.size(), n.number);
    if (res.ec != std::errc()) return fail("number expected");
    n.kind = Node::Number;
    n.word = std::string(s_.substr(i_, res.ptr - (s_.data() + i_)));
    i_ = res.ptr - s_.data();
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The tree owns copies of its strings, so it may outlive the text. The caller's error string is
// written only on failure.
std::optional<Node> parse(const std::string& text, std::string* error = nullptr) {
  Reader r(text);
  auto n = r.read();
  if (!n && error) *error = r.error;
  return n;
}

// The relative part allows for the rounding of written digits and of unit conversions: about
// 6.4e-7 at 6378137. The small absolute part lets zero match a value within 1e-15 of it, where the
// relative part alone would shrink away.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-13 * std::max(std::fabs(a), std::fabs(b)) + 1e-15; }

// The real .prj text of EPSG:27572, as GIS tools write it.
const std::string k27572 =
    R"w(PROJCS["NTF (Paris) / Lambert zone II",GEOGCS["NTF (Paris)",DATUM["Nouvelle_Triangulation_Francaise_Paris",)w"
    R"w(SPHEROID["Clarke 1880 (IGN)",6378249.2,293.466021293627,AUTHORITY["EPSG","7011"]],AUTHORITY["EPSG","6807"]],)w"
    R"w(PRIMEM["Paris",2.33722917,AUTHORITY["EPSG","8903"]],)w"
    R"w(UNIT["grad",0.01570796326794897,AUTHORITY["EPSG","9105"]],)w"
    R"w(AUTHORITY["EPSG","4807"]],PROJECTION["Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",52],)w"
    R"w(PARAMETER["central_meridian",0],PARAMETER["scale_factor",0.99987742],PARAMETER["false_easting",600000],)w"
    R"w(PARAMETER["false_northing",2200000],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],)w"
    R"w(AXIS["Northing",NORTH],AUTHORITY["EPSG","27572"]])w";

// Removes all matches, not just the first, so the expected variants come from one full text. A
// pattern that matches nothing leaves the text as it was.
std::string without(const std::string& text, const char* pattern) {
  return std::regex_replace(text, std::regex(pattern), "");
}

TEST(GisWkt, OgcTextOfNtfParisLambertZoneII) {
  // NTF (Paris) has no Helmert transformation to WGS 84 (only a
  // concatenated operation through NTF), so no option adds TOWGS84.
  const auto t = wkt1(dataset(), 27572, Wkt1Options{});
  // Stops the test on an empty result, which must not be dereferenced below.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->wkt, k27572);
  EXPECT_EQ(t->towgs84_count, 0);
  EXPECT_FALSE(t->towgs84_operation);
  EXPECT_EQ(t->datum, "Nouvelle_Triangulation_Francaise_Paris");

  struct Case {
    Wkt1Options options;
    std::string expected;
  };
  // Each case changes one option from its default. Turning towgs84 off changes nothing, as there
  // is no transformation to write. With meridian_in_degrees off, the Paris meridian appears in the
  // unit of the GEOGCS: 2.5969213 grad, and 2.5969213 * 0.9 = 2.33722917 degrees.
  const Case cases[] = {
      {{.towgs84 = false}, k27572},
      {{.authority = false}, without(k27572, R"w(,AUTHORITY\["EPSG","\d+"\])w")},
      {{.axis = false}, without(k27572, R"w(,AXIS\["\w+",\w+\])w")},
      {{.meridian_in_degrees = false}, std::regex_replace(k27572, std::regex("2\\.33722917"), "2.5969213")},
  };
  for (const Case& c : cases) {
    const auto v = wkt1(dataset(), 27572, c.options);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->wkt, c.expected);
  }
}

TEST(GisWkt, EsriTexts) {
  // The desktop GIS's own texts; where it abbreviates names the dataset
  // spells otherwise, the expected text has the dataset's spelling:
  // ETRS_1989_LAEA / GCS_ETRS_1989 / D_ETRS_1989 for 3035.
  struct Case {
    int code;
    std::string expected;
  };
  // The comparison is by character, so it also fixes the number format: whole numbers carry ".0"
  // and angles such as 24.8333333333333 have 15 significant digits.
  const Case cases[] = {
      {3035,
       R"w(PROJCS["ETRS89_extended_LAEA_Europe",GEOGCS["GCS_ETRS89",)w"
       R"w(DATUM["D_European_Terrestrial_Reference_System_1989",)w"
       R"w(SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)w"
       R"w(PROJECTION["Lambert_Azimuthal_Equal_Area"],PARAMETER["False_Easting",4321000.0],)w"
       R"w(PARAMETER["False_Northing",3210000.0],PARAMETER["Central_Meridian",10.0],)w"
       R"w(PARAMETER["Latitude_Of_Origin",52.0],UNIT["Meter",1.0]])w"},
      {4326,
       R"w(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],)w"
       R"w(PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]])w"},
      // The Krovak East-North form; the desktop GIS writes its angles with
      // 16 digits (30.28813975277778, 24.83333333333333).
      {5514,
       R"w(PROJCS["S_JTSK_Krovak_East_North",GEOGCS["GCS_S_JTSK",)w"
       R"w(DATUM["D_System_of_the_Unified_Trigonometrical_Cadastral_Network",SPHEROID["Bessel_1841",6377397.155,)w"
       R"w(299.1528128]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Krovak"],)w"
       R"w(PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],)w"
       R"w(PARAMETER["Pseudo_Standard_Parallel_1",78.5],)w"
       R"w(PARAMETER["Scale_Factor",0.9999],PARAMETER["Azimuth",30.2881397527778],)w"
       R"w(PARAMETER["Longitude_Of_Center",24.8333333333333],PARAMETER["Latitude_Of_Center",49.5],)w"
       R"w(PARAMETER["X_Scale",-1.0],PARAMETER["Y_Scale",1.0],PARAMETER["XY_Plane_Rotation",90.0],)w"
       R"w(UNIT["Meter",1.0]])w"},
      // A south polar stereographic (variant B), and a Mercator (variant A)
      // at scale 1 whose standard parallel is the equator.
      {3031,
       R"w(PROJCS["WGS_84_Antarctic_Polar_Stereographic",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",)w"
       R"w(SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)w"
       R"w(PROJECTION["Stereographic_South_Pole"],PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],)w"
       R"w(PARAMETER["Central_Meridian",0.0],PARAMETER["Standard_Parallel_1",-71.0],UNIT["Meter",1.0]])w"},
      {3395,
       R"w(PROJCS["WGS_84_World_Mercator",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",)w"
       R"w(SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)w"
       R"w(PROJECTION["Mercator"],PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],)w"
       R"w(PARAMETER["Central_Meridian",0.0],PARAMETER["Standard_Parallel_1",0.0],UNIT["Meter",1.0]])w"},
  };
  for (const Case& c : cases) {
    const auto t = wkt1(dataset(), c.code, {.style = Style::Esri});
    ASSERT_TRUE(t) << c.code;
    EXPECT_EQ(t->wkt, c.expected) << c.code;
  }
  // Mercator (variant A) at scale 0.997 (Makassar / NEIEZ): the parallel
  // where the scale is 0.997, cos(phi) = k0 sqrt((1 - e2) / (1 - k0^2 e2)).
  const auto t = wkt1(dataset(), 3002, {.style = Style::Esri});
  ASSERT_TRUE(t);
  const auto n = parse(t->wkt);
  ASSERT_TRUE(n);
  // Flattening of the Bessel 1841 ellipsoid, and the squared eccentricity that follows from it.
  const double f = 1 / 299.1528128, e2 = f * (2 - f), k0 = 0.997;
  // Comes from setting k0 sqrt(1 - e2 sin^2(phi)) / cos(phi) to 1 and solving for cos(phi). With
  // k0 = 0.997 this gives about 4.45 degrees.
  const double phi = std::acos(k0 * std::sqrt((1 - e2) / (1 - k0 * k0 * e2))) * 180 / std::numbers::pi;
  // Position 3 is Standard_Parallel_1, after the two false coordinates and the central meridian,
  // as in the text for 3395 above. Item 0 of a PARAMETER is its name and item 1 its value.
  EXPECT_NEAR(n->children("PARAMETER").at(3)->args.at(1).number, phi, 1e-12);
}

TEST(GisWkt, Wkt2) {
  const std::string grad = R"w(ANGLEUNIT["grad",0.01570796326794897])w";
  // Unlike the default WKT1 text, the prime meridian stays in grads here and carries its own unit.
  const std::string expected =
      R"w(PROJCRS["NTF (Paris) / Lambert zone II",BASEGEOGCRS["NTF (Paris)",)w"
      R"w(DATUM["Nouvelle Triangulation Francaise (Paris)",ELLIPSOID["Clarke 1880 (IGN)",6378249.2,293.466021293627,)w"
      R"w(LENGTHUNIT["metre",1],ID["EPSG",7011]],ID["EPSG",6807]],PRIMEM["Paris",2.5969213,)w" +
      grad + R"w(,ID["EPSG",8903]],ID["EPSG",4807]],CONVERSION["Lambert zone II",)w"
             R"w(METHOD["Lambert Conic Conformal (1SP)",ID["EPSG",9801]],PARAMETER["Latitude of natural origin",52,)w" +
      grad + R"w(,ID["EPSG",8801]],PARAMETER["Longitude of natural origin",0,)w" + grad +
      R"w(,ID["EPSG",8802]],PARAMETER["Scale factor at natural origin",0.99987742,SCALEUNIT["unity",1],)w"
      R"w(ID["EPSG",8805]],PARAMETER["False easting",600000,LENGTHUNIT["metre",1],ID["EPSG",8806]],)w"
      R"w(PARAMETER["False northing",2200000,LENGTHUNIT["metre",1],ID["EPSG",8807]],ID["EPSG",18082]],)w"
      R"w(CS[Cartesian,2],AXIS["Easting (X)",east,ORDER[1],LENGTHUNIT["metre",1]],)w"
      R"w(AXIS["Northing (Y)",north,ORDER[2],LENGTHUNIT["metre",1]],USAGE[SCOPE["Engineering survey, topographic )w"
      R"w(mapping."],AREA["France - mainland 45.45°N to 48.15°N. Also all mainland."],)w"
      R"w(BBOX[42.33,-4.87,51.14,8.23]],)w"
      R"w(ID["EPSG",27572]])w";
  EXPECT_EQ(wkt2(dataset(), 27572, true), expected);
  // Without ids both the ID and the USAGE elements go. The USAGE pattern must be lazy: once the
  // IDs are removed the text ends in three brackets, for BBOX, USAGE and PROJCRS, and a greedy
  // match would take the last one too.
  EXPECT_EQ(wkt2(dataset(), 27572, false),
            without(without(expected, R"w(,ID\["EPSG",\d+\])w"), R"w(,USAGE\[.*?\]\])w"));

  // Sexagesimal parameters in degrees; polar axes with their meridians; a
  // datum ensemble with its members.
  const auto krovak = wkt2(dataset(), 5514, false);
  ASSERT_TRUE(krovak);
  // 24 degrees 50 minutes is 24 + 50/60 = 24.8333333333333 degrees.
  EXPECT_NE(krovak->find(R"w(PARAMETER["Longitude of origin",24.8333333333333,ANGLEUNIT["degree",)w"),
            std::string::npos);
  const auto polar = wkt2(dataset(), 3031, false);
  ASSERT_TRUE(polar);
  // Around the south pole the axes point north, so the direction alone can't tell them apart; the
  // meridian does.
  EXPECT_NE(polar->find(R"w(AXIS["Easting (E)",north,MERIDIAN[90,ANGLEUNIT["degree",0.0174532925199433]],ORDER[1])w"),
            std::string::npos);
  const auto wgs84 = wkt2(dataset(), 4326, false);
  ASSERT_TRUE(wgs84);
  // Position 0 means that the text begins with this, so the ensemble stands where a DATUM would
  // otherwise be.
  EXPECT_EQ(wgs84->find(R"w(GEOGCRS["WGS 84",ENSEMBLE["World Geodetic System 1984 ensemble",)w"
                        R"w(MEMBER["World Geodetic System 1984 (Transit)"],)w"),
            0u);
  EXPECT_NE(wgs84->find(R"w(ENSEMBLEACCURACY[2]],PRIMEM["Greenwich",0,ANGLEUNIT)w"), std::string::npos);
}

TEST(GisWkt, Towgs84) {
  // The one Helmert transformation to WGS 84: forward or reverse, position
  // vector or coordinate frame (rotations' signs turned), 3 or 7 values.
  struct Case {
    int code;
    // Empty when no single transformation can be chosen; values is then empty as well.
    std::optional<int> operation;
    std::vector<double> values;
  };
  // Three zeros for 2154 are a real result and must be written, unlike the empty list of 27700,
  // where several candidates leave no unique choice.
  const Case cases[] = {
      {2154, 1671, {0, 0, 0}},
      {4611, 1825, {-162.619, -276.959, -161.764, 0.067753, -2.243648, -1.158828, -1.094246}},
      {6990, 9189, {23.772, 17.49, 17.859, -0.3132, -1.85274, 1.67299, -5.4262}},
      {27700, std::nullopt, {}},  // six Helmert transformations from OSGB36
      {4326, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto t = wkt1(dataset(), c.code, Wkt1Options{});
    ASSERT_TRUE(t) << c.code;
    EXPECT_EQ(t->towgs84_operation, c.operation) << c.code;
    // The counts must agree before the loop below indexes the values.
    ASSERT_EQ(t->towgs84_count, static_cast<int>(c.values.size())) << c.code;
    std::string towgs84;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(t->towgs84[i], c.values[i]) << c.code << " " << i;
      char buf[32];
      // to_chars gives the shortest digits that read back to the same double and adds no
      // terminating null, hence the string built from the two pointers. For 2154 the result is
      // "0,0,0".
      towgs84 += (i ? "," : "") + std::string(buf, std::to_chars(buf, buf + 32, c.values[i]).ptr);
    }
    if (!c.values.empty()) {
      // Fixes the place as well as the values: after the closing brackets of the SPHEROID and its
      // AUTHORITY, and before the AUTHORITY of the DATUM.
      EXPECT_NE(t->wkt.find("]],TOWGS84[" + towgs84 + "],AUTHORITY"), std::string::npos);
    }
    EXPECT_EQ(wkt1(dataset(), c.code, {.towgs84 = false})->wkt.find("TOWGS84"), std::string::npos);
  }
}

TEST(GisWkt, DatumNames) {
  auto has = [](int datum, const char* name) {
    const auto names = datum_names(dataset(), datum);
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Former names are aliases: "OSGB 1936" (remarked "Name used in EPSG
  // until 2021-02."), "Reseau Geodesique Francais 1993" ("Named used in
  // EPSG until 2021-08."), and the name of ETRS89 before it became an
  // ensemble (no remark; the change log tells of the rename).
  EXPECT_EQ(datum_names(dataset(), 6277).front(), "Ordnance Survey of Great Britain 1936");
  EXPECT_TRUE(has(6277, "OSGB 1936"));
  EXPECT_TRUE(has(6277, "OSGB36"));
  EXPECT_TRUE(has(6171, "Reseau Geodesique Francais 1993 v1"));
  EXPECT_TRUE(has(6171, "Reseau Geodesique Francais 1993"));
  EXPECT_TRUE(has(6171, "RGF93 v1"));
  EXPECT_TRUE(has(6258, "European Terrestrial Reference System 1989"));
  EXPECT_TRUE(has(6258, "ETRS89"));
  EXPECT_TRUE(has(6326, "World Geodetic System 1984"));
  // A code that names no datum gives an empty list.
  EXPECT_TRUE(datum_names(dataset(), 1).empty());

  // The DATUM names written, GIS data's older names among them.
  const std::pair<int, const char*> written[] = {{27700, "OSGB_1936"},
                                                 {2154, "Reseau_Geodesique_Francais_1993"},
                                                 {3035, "European_Terrestrial_Reference_System_1989"},
                                                 {4326, "WGS_1984"},
                                                 {4322, "WGS_1972"},
                                                 {4267, "North_American_Datum_1927"}};
  for (const auto& [code, name] : written) EXPECT_EQ(wkt1(dataset(), code, {})->datum, name) << code;
}

TEST(GisWkt, Spelling) {
  // A run of characters that can't be kept becomes one underscore, and underscores at the ends are
  // dropped. In " (a)--b_ " the leading run vanishes, ")--" turns into one underscore and the tail
  // is cut, leaving a_b. The plus sign is kept, and the two bytes of the accented letter give a
  // single underscore.
  const std::pair<const char*, const char*> cases[] = {
      {"Nouvelle Triangulation Francaise (Paris)", "Nouvelle_Triangulation_Francaise_Paris"},
      {"ETRS89-extended / LAEA Europe", "ETRS89_extended_LAEA_Europe"},
      {" (a)--b_ ", "a_b"},
      {"CH1903+", "CH1903+"},
      {"R\xc3\xa9seau", "R_seau"},
      {"", ""},
      {"--", ""},
  };
  for (const auto& [name, spelled] : cases) EXPECT_EQ(wkt1_spelling(name), spelled) << name;
}

// Every current geographic 2D and projected CRS: the skipped ones by reason,
// and every text of a covered one in each style and option combination read
// back by the reader above and compared with the dataset.
TEST(GisWkt, EveryCoveredCode) {
  const Dataset& ds = dataset();
  const std::vector<int> covered = covered_codes(ds);
  std::map<std::string, int> ogc_skips, esri_skips;
  int candidates = 0, esri = 0;
  for (const auto& [code, c] : ds.crss) {
    if (c.deprecated || (c.kind != "geographic 2d" && c.kind != "projected")) continue;
    ++candidates;
    // Shared by both calls below, but read only right after a refusal has filled it in.
    std::string why;
    if (!wkt1(ds, code, {}, &why)) ++ogc_skips[why];
    if (wkt1(ds, code, {.style = Style::Esri}, &why)) ++esri;
    else ++esri_skips[why];
  }
  std::printf("%d current geographic 2D and projected CRSs: Ogc WKT1 covers %zu, Esri WKT1 %d\n", candidates,
              covered.size(), esri);
  for (const auto& [why, n] : ogc_skips) std::printf("  Ogc skips %4d: %s\n", n, why.c_str());
  for (const auto& [why, n] : esri_skips) std::printf("  Esri skips %4d: %s\n", n, why.c_str());
  int skipped = 0;
  for (const auto& [why, n] : ogc_skips) skipped += n;
  // Ties covered_codes to wkt1: the number of codes it lists must equal the number of candidates
  // that wkt1 accepts with default options.
  EXPECT_EQ(static_cast<int>(covered.size()) + skipped, candidates);

  std::string why;
  EXPECT_FALSE(wkt1(ds, 4979, {}, &why));
  EXPECT_EQ(why, "kind geographic 3d not covered");
  EXPECT_FALSE(wkt2(ds, 4979, true, &why));
  // 104269 serves as a code that the dataset doesn't hold.
  EXPECT_FALSE(wkt1(ds, 4269 + 100000, {}, &why));
  EXPECT_EQ(why, "not in the dataset");

  int texts = 0;
  for (int code : covered) {
    const Crs& c = ds.crss.at(code);
    std::vector<std::pair<std::string, Wkt1Options>> variants;
    // Each of the four bits switches one option, giving all 16 combinations. For example ogc5,
    // binary 0101, has authority and axis on and the other two off.
    for (int bits = 0; bits < 16; ++bits)
      variants.push_back({"ogc" + std::to_string(bits),
                          {.authority = (bits & 1) != 0,
                           .towgs84 = (bits & 2) != 0,
                           .axis = (bits & 4) != 0,
                           .meridian_in_degrees = (bits & 8) != 0}});
    variants.push_back({"esri", {.style = Style::Esri}});
    for (const auto& [label, options] : variants) {
      const auto t = wkt1(ds, code, options);
      // The Esri style may refuse a covered code; the Ogc style may not, whatever the options, so
      // there an empty result fails below.
      if (!t && options.style == Style::Esri) continue;
      ASSERT_TRUE(t) << code << " " << label;
      std::string error;
      const auto n = parse(t->wkt, &error);
      ASSERT_TRUE(n) << code << " " << label << ": " << error << "\n" << t->wkt;
      ++texts;
      const bool projected = c.kind == "projected";
      ASSERT_EQ(n->word, projected ? "PROJCS" : "GEOGCS") << code;
      // A geographic CRS is itself the GEOGCS, so the root is used; in a projected one it is a
      // child.
      const Node* geogcs = projected ? n->child("GEOGCS") : &*n;
      ASSERT_TRUE(geogcs) << code;
      const Node* datum = geogcs->child("DATUM");
      const Node* spheroid = datum ? datum->child("SPHEROID") : nullptr;
      const Node* primem = geogcs->child("PRIMEM");
      const Node* unit = geogcs->child("UNIT");
      // A spheroid that isn't null implies a datum that isn't null, so both can be used from here
      // on.
      ASSERT_TRUE(spheroid && primem && unit) << code << " " << t->wkt;
      EXPECT_EQ(datum->args[0].word, t->datum) << code;
      if (options.style == Style::Esri || !options.authority) {
        EXPECT_FALSE(n->contains("AUTHORITY")) << code << " " << label;
      } else {
        // Only direct items are searched, so this is the CRS's own code and not that of its datum
        // or unit. The code is quoted in WKT1 and is compared as text.
        const Node* a = n->children("AUTHORITY").at(0);
        EXPECT_EQ(a->args.at(1).word, std::to_string(code));
      }
      EXPECT_EQ(n->contains("AXIS"), options.style == Style::Ogc && options.axis) << code;
      if (options.style == Style::Ogc && options.axis) {
        // The axes belong to the outermost element, so a projected CRS has them on PROJCS.
        EXPECT_EQ((projected ? &*n : geogcs)->children("AXIS").size(), 2u) << code;
      }

      // TOWGS84 carries what Text says.
      const Node* towgs84 = datum->child("TOWGS84");
      ASSERT_EQ(towgs84 != nullptr, t->towgs84_count > 0) << code << " " << label;
      if (towgs84) {
        ASSERT_EQ(static_cast<int>(towgs84->args.size()), t->towgs84_count) << code;
        for (int i = 0; i < t->towgs84_count; ++i) EXPECT_EQ(towgs84->args[i].number, t->towgs84[i]) << code;
      }

      // The numbers read back are the dataset's.
      const Crs& geog = projected ? ds.crss.at(c.base) : c;
      const Datum& d = ds.datums.at(geog.datum);
      const Ellipsoid& e = ds.ellipsoids.at(d.ellipsoid);
      EXPECT_TRUE(close(spheroid->args.at(1).number, e.a)) << code;
      const double rf = spheroid->args.at(2).number;
      // A sphere is written with the inverse flattening 0, which stands for a flattening of 0 and
      // must not be divided by.
      EXPECT_TRUE(rf == 0 ? e.f == 0 : close(1 / rf, e.f)) << code;
      const double angular = unit->args.at(1).number;
      // The dataset's meridian is compared in degrees. When the text has it in the angular unit,
      // radians per unit * 180 / pi converts it: for grads the factor is 0.9.
      const double meridian =
          primem->args.at(1).number * (options.meridian_in_degrees ? 1.0 : angular * 180 / std::numbers::pi);
      EXPECT_TRUE(close(meridian, ds.prime_meridians.at(d.prime_meridian))) << code << " " << label;
      // Esri parameters don't line up with the dataset's list (its Krovak form adds X_Scale and
      // Y_Scale, for instance), and a geographic CRS has none.
      if (!projected || options.style == Style::Esri) continue;
      const Operation& op = *ds.operation(c.conversion);
      const auto params = n->children("PARAMETER");
      const auto& order = ds.methods.at(op.method).parameters;
      // Parameters are paired with the method's list by position below, so the counts must match
      // first.
      ASSERT_EQ(params.size(), order.size()) << code;
      // The UNIT directly under PROJCS is the linear one; it gives metres per unit.
      const double linear = n->child("UNIT")->args.at(1).number;
      for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string& type = ds.units.at(op.params.at(order[i]).unit).type;
        // Brings the written value to SI units by the kind of the parameter. For 27572 the
        // latitude 52 grad becomes 52 * 0.01570796 = 0.816814 radians, and a scale factor is left
        // alone.
        const double k = type == "angle" ? angular : type == "length" ? linear : 1.0;
        EXPECT_TRUE(close(params[i]->args.at(1).number * k, *ds.si(op, order[i])))
            << code << " " << params[i]->args.at(0).word << " " << t->wkt;
      }
    }
    // WKT2 both ways.
    for (bool ids : {true, false}) {
      const auto w = wkt2(ds, code, ids);
      ASSERT_TRUE(w) << code;
      std::string error;
      const auto n = parse(*w, &error);
      ASSERT_TRUE(n) << code << ": " << error << "\n" << *w;
      ++texts;
      EXPECT_EQ(n->word, c.kind == "projected" ? "PROJCRS" : "GEOGCRS");
      EXPECT_EQ(n->contains("ID"), ids) << code;
      // A CRS without usages has no USAGE element even when ids are asked for.
      EXPECT_EQ(n->contains("USAGE"), ids && !c.usages.empty()) << code;
      if (ids) {
        // The CRS's own ID must be its last item. Its code is unquoted in WKT2, so it is read as a
        // number.
        EXPECT_EQ(n->args.back().args.at(1).number, code);
      }
    }
  }
  std::printf("%d texts read back\n", texts);
}

}  // namespace
}  // namespace oracle::gis
