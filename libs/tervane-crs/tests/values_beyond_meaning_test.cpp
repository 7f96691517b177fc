// Values that mean nothing are refused on every road, and the values at the
// edge of meaning still build.
//
// For every projection key, and for the conversions that read a latitude or
// a unit, a configuration that builds is taken, and one parameter at a time
// is replaced by a value beyond its meaning: a latitude beyond a pole, a
// scale factor of zero or below or not a number, a unit or datum name that
// no table holds. Each such string must be refused, with an error naming the
// parameter, as a single step, as a global parameter of a pipeline around
// the step, and as a CRS read from the PROJ string; the projections that
// have a WKT method name are also read from WKT2 and WKT1 with the parameter
// set beyond its meaning. The same configurations with exactly +-90
// degrees, longitudes beyond 180 degrees, a tiny positive scale factor,
// every unit of the linear unit table and to_meter numbers must build as
// they did before.
//
// Every number that a configuration's step reads (its builder's own
// parameters, found by building it once, and those the engine reads for
// every step) is also given a value that is no number of its kind: not a
// number, infinite, a word, a flag or an empty value (a number with a unit
// behind it, and the words a builder reads on purpose, still build), a
// fraction for an integer, a word or an empty item in a list; targets and
// factors that cannot exist, and two defining points that are equal or
// antipodal, are refused likewise. At the boundary values of its
// parameters each projection either refuses the build or builds a map
// whose Jacobian keeps its rank, within use, somewhere; and a latitude
// closing in on a pole that the key takes closes in on the map at the pole,
// which places some sampled point within reach. A CRS read from a WKT text
// of the test's own making for each projection key (the key as the method,
// each parameter under its key) refuses all that its step refuses, naming
// the parameter the step names, and builds what the step builds.
//
// What each key reads is listed here on its own, not taken from the engine:
// the check must not share the rule it judges (only the names a builder
// asks for are taken from it; what becomes of their values is judged
// here). TERVANE_BEYOND_SHOW sets how many offending cases are listed (25
// by default); TERVANE_BEYOND_RECORD=1 prints the edge cases that the
// engine refuses as rows of the table of those refused at a pole.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_crs/crs.hpp"
#include "tervane_engine/create.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_engine/setup.hpp"
#include "tervane_projections/build.hpp"
#include "tervane_transformations/build.hpp"

namespace {

using tervane_crs::Crs;

// ---- parameter lists -----------------------------------------------------------

struct Param {
  std::string key;
  std::optional<std::string> value;  // none for a flag
};
using Params = std::vector<Param>;

Params parse(std::string_view text) {
  Params out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    std::string_view token = text.substr(i, j - i);
    i = j;
    if (token.empty()) continue;
    if (token.front() == '+') token.remove_prefix(1);
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos)
      out.push_back({std::string(token), std::nullopt});
    else
      out.push_back({std::string(token.substr(0, eq)), std::string(token.substr(eq + 1))});
  }
  return out;
}

std::string render(const Params& params) {
  std::string out;
  for (const auto& p : params) {
    out += " +" + p.key;
    if (p.value) out += "=" + *p.value;
  }
  return out;
}

std::string shown(const std::optional<std::string>& value) {
  if (!value) return "(flag)";
  if (value->empty()) return "(blank)";
  return *value;
}

// ---- what the keys read ----------------------------------------------------------

// One valid configuration of a key: what it needs besides the ellipsoid, and
// the parameters of its own that are latitudes (of origin, standard or true-
// scale parallels, points, poles, centres). The parameters every projection
// step reads (lat_0, k_0, k, units, vunits, datum) are added for every
// projection key.
struct Config {
  const char* label;  // the key, or the key and the form of its configuration
  const char* key;
  const char* params;
  const char* latitudes = "";
  bool projection = true;  // false for the conversions of the transformation family
  // Points that the map is defined by, as latitude and longitude keys in
  // turn: two of them equal or antipodal define nothing.
  const char* points = "";
};

const std::vector<Config>& configs() {
  static const std::vector<Config> kConfigs = {
      // cylindrical
      {"cc", "cc", ""},
      {"cea", "cea", "+lat_ts=30", "lat_ts"},
      {"eqc", "eqc", "+lat_ts=30", "lat_ts"},
      {"tcc", "tcc", ""},
      {"utm", "utm", "+zone=32"},
      {"cass", "cass", ""},
      {"gall", "gall", ""},
      {"merc", "merc", "+lat_ts=30", "lat_ts"},
      {"mill", "mill", ""},
      {"ocea", "ocea", "+lonc=0 +alpha=45"},
      {"ocea two points", "ocea", "+lat_1=20 +lon_1=-10 +lat_2=50 +lon_2=30", "lat_1 lat_2", true,
       "lat_1 lon_1 lat_2 lon_2"},
      {"tcea", "tcea", ""},
      {"omerc", "omerc", "+lat_0=45 +lonc=10 +alpha=30"},
      {"omerc two points", "omerc", "+lat_0=45 +lat_1=30 +lon_1=0 +lat_2=60 +lon_2=20", "lat_1 lat_2", true,
       "lat_1 lon_1 lat_2 lon_2"},
      {"times", "times", ""},
      {"tmerc", "tmerc", "+lat_0=49 +lon_0=-2 +k_0=0.9996012717"},
      {"comill", "comill", ""},
      {"etmerc", "etmerc", ""},
      {"somerc", "somerc", "+lat_0=46.95"},
      {"tobmerc", "tobmerc", ""},
      {"webmerc", "webmerc", ""},
      {"patterson", "patterson", ""},
      // conic
      {"aea", "aea", "+lat_1=30 +lat_2=60", "lat_1 lat_2"},
      {"lcc", "lcc", "+lat_1=30 +lat_2=60 +lat_0=45", "lat_1 lat_2"},
      {"bipc", "bipc", ""},
      {"ccon", "ccon", "+lat_1=45", "lat_1"},
      {"eqdc", "eqdc", "+lat_1=30 +lat_2=60", "lat_1 lat_2"},
      {"lcca", "lcca", "+lat_0=45"},
      {"leac", "leac", "+lat_1=30", "lat_1"},
      {"poly", "poly", ""},
      {"bonne", "bonne", "+lat_1=45", "lat_1"},
      {"rpoly", "rpoly", "+lat_ts=30", "lat_ts"},
      {"euler", "euler", "+lat_1=30 +lat_2=60", "lat_1 lat_2"},
      {"murd1", "murd1", "+lat_1=30 +lat_2=60", "lat_1 lat_2"},
      {"murd2", "murd2", "+lat_1=30 +lat_2=60", "lat_1 lat_2"},
      {"murd3", "murd3", "+lat_1=30 +lat_2=60", "lat_1 lat_2"},
      {"vitk1", "vitk1", "+lat_1=30 +lat_2=60", "lat_1 lat_2"},
      {"pconic", "pconic", "+lat_1=30 +lat_2=60", "lat_1 lat_2"},
      {"tissot", "tissot", "+lat_1=30 +lat_2=60", "lat_1 lat_2"},
      {"krovak", "krovak", ""},
      {"mod_krovak", "mod_krovak", ""},
      {"col_urban", "col_urban", "+lat_0=4.68 +lon_0=-74.08 +h_0=2550"},
      // azimuthal
      {"ups", "ups", ""},
      {"stere", "stere", "+lat_0=90 +lat_ts=71", "lat_ts"},
      {"sterea", "sterea", "+lat_0=52"},
      {"laea", "laea", "+lat_0=52"},
      {"aeqd", "aeqd", "+lat_0=40"},
      {"gnom", "gnom", "+lat_0=40"},
      {"ortho", "ortho", "+lat_0=40"},
      {"nsper", "nsper", "+h=3000000"},
      {"tpers", "tpers", "+h=3000000 +tilt=10 +azi=20"},
      {"geos", "geos", "+h=35785831"},
      {"airy", "airy", "+lat_b=45", "lat_b"},
      {"rouss", "rouss", "+lat_0=45"},
      {"hammer", "hammer", ""},
      {"aitoff", "aitoff", ""},
      {"wintri", "wintri", "+lat_1=50", "lat_1"},
      {"wag7", "wag7", ""},
      // pseudocylindrical
      {"oea", "oea", "+m=2 +n=3"},
      {"moll", "moll", ""},
      {"sinu", "sinu", ""},
      {"eck1", "eck1", ""},
      {"eck2", "eck2", ""},
      {"eck3", "eck3", ""},
      {"wag6", "wag6", ""},
      {"kav7", "kav7", ""},
      {"eck4", "eck4", ""},
      {"eck5", "eck5", ""},
      {"eck6", "eck6", ""},
      {"wag2", "wag2", ""},
      {"wag3", "wag3", "+lat_ts=30", "lat_ts"},
      {"wag4", "wag4", ""},
      {"wag5", "wag5", ""},
      {"urm5", "urm5", "+n=0.9 +alpha=2 +q=4"},
      {"wag1", "wag1", ""},
      {"kav5", "kav5", ""},
      {"fouc", "fouc", ""},
      {"nell", "nell", ""},
      {"robin", "robin", ""},
      {"putp1", "putp1", ""},
      {"wink1", "wink1", "+lat_ts=30", "lat_ts"},
      {"wink2", "wink2", "+lat_1=40", "lat_1"},
      {"weren", "weren", ""},
      {"boggs", "boggs", ""},
      {"collg", "collg", ""},
      {"crast", "crast", ""},
      {"denoy", "denoy", ""},
      {"fahey", "fahey", ""},
      {"loxim", "loxim", "+lat_1=40", "lat_1"},
      {"mbt_s", "mbt_s", ""},
      {"putp2", "putp2", ""},
      {"putp3", "putp3", ""},
      {"putp5", "putp5", ""},
      {"putp6", "putp6", ""},
      {"urmfps", "urmfps", "+n=0.5"},
      {"hatano", "hatano", ""},
      {"mbtfpp", "mbtfpp", ""},
      {"mbtfpq", "mbtfpq", ""},
      {"nell_h", "nell_h", ""},
      {"mbtfps", "mbtfps", ""},
      {"fouc_s", "fouc_s", ""},
      {"putp3p", "putp3p", ""},
      {"putp4p", "putp4p", ""},
      {"putp5p", "putp5p", ""},
      {"putp6p", "putp6p", ""},
      {"eqearth", "eqearth", ""},
      {"qua_aut", "qua_aut", ""},
      {"foucaut", "foucaut", ""},
      {"mbt_fps", "mbt_fps", ""},
      {"gn_sinu", "gn_sinu", "+m=1 +n=2"},
      {"natearth", "natearth", ""},
      {"natearth2", "natearth2", ""},
      {"foucaut_s", "foucaut_s", ""},
      // miscellaneous world maps
      {"larr", "larr", ""},
      {"lask", "lask", ""},
      {"vandg", "vandg", ""},
      {"bacon", "bacon", ""},
      {"apian", "apian", ""},
      {"ortel", "ortel", ""},
      {"nicol", "nicol", ""},
      {"gins8", "gins8", ""},
      {"vandg2", "vandg2", ""},
      {"vandg3", "vandg3", ""},
      {"vandg4", "vandg4", ""},
      {"august", "august", ""},
      {"calcofi", "calcofi", ""},
      {"bertin1953", "bertin1953", ""},
      // modified stereographic
      {"mil_os", "mil_os", ""},
      {"lee_os", "lee_os", ""},
      {"gs48", "gs48", ""},
      {"gs50", "gs50", ""},
      {"alsk", "alsk", ""},
      // elliptic conformal
      {"guyou", "guyou", ""},
      {"peirce_q", "peirce_q", ""},
      {"adams_hemi", "adams_hemi", ""},
      {"adams_ws1", "adams_ws1", ""},
      {"adams_ws2", "adams_ws2", ""},
      {"lagrng", "lagrng", "+lat_1=20", "lat_1"},
      // special
      {"nzmg", "nzmg", ""},
      {"tpeqd", "tpeqd", "+lat_1=0 +lon_1=0 +lat_2=45 +lon_2=45", "lat_1 lat_2", true, "lat_1 lon_1 lat_2 lon_2"},
      {"chamb", "chamb", "+lat_1=0 +lon_1=0 +lat_2=45 +lon_2=45 +lat_3=10 +lon_3=80", "lat_1 lat_2 lat_3", true,
       "lat_1 lon_1 lat_2 lon_2 lat_3 lon_3"},
      {"labrd", "labrd", "+lat_0=-18.9 +lon_0=44.1 +azi=18.9 +k_0=0.9995"},
      {"ob_tran pole", "ob_tran", "+o_proj=merc +o_lat_p=45 +o_lon_p=10", "o_lat_p"},
      {"ob_tran centre", "ob_tran", "+o_proj=merc +o_alpha=30 +o_lon_c=10 +o_lat_c=40", "o_lat_c"},
      {"ob_tran two points", "ob_tran", "+o_proj=merc +o_lon_1=0 +o_lat_1=20 +o_lon_2=40 +o_lat_2=50",
       "o_lat_1 o_lat_2", true, "o_lat_1 o_lon_1 o_lat_2 o_lon_2"},
      {"gstmerc", "gstmerc", ""},
      {"spilhaus", "spilhaus", ""},
      {"spilhaus centre", "spilhaus", "+o_lon_c=60 +o_lat_c=-40", "o_lat_c"},
      // polyhedral and global grids
      {"s2", "s2", ""},
      {"qsc", "qsc", ""},
      {"isea", "isea", ""},
      {"healpix", "healpix", ""},
      {"rhealpix", "rhealpix", ""},
      {"airocean", "airocean", ""},
      // interrupted
      {"goode", "goode", ""},
      {"igh", "igh", ""},
      {"igh_o", "igh_o", ""},
      {"imoll", "imoll", ""},
      {"imoll_o", "imoll_o", ""},
      {"imw_p", "imw_p", "+lat_1=30 +lat_2=40", "lat_1 lat_2"},
      // satellite tracking
      {"som", "som", "+inc_angle=98 +ps_rev=0.06 +asc_lon=64"},
      {"lsat", "lsat", "+lsat=5 +path=1"},
      {"misrsom", "misrsom", "+path=1"},
      {"sch", "sch", "+plat_0=45 +plon_0=0 +phdg_0=0", "plat_0"},
      {"sch on a sphere", "sch", "+plat_0=30 +plon_0=10 +phdg_0=20 +R=6378137", "plat_0"},
      // conversions that read a latitude or the step's units
      {"topocentric", "topocentric", "+lon_0=5 +lat_0=52 +h_0=100", "lat_0", false},
      {"vertoffset", "vertoffset", "+lon_0=5 +lat_0=50 +dh=1 +slope_lat=1 +slope_lon=1", "lat_0", false},
      {"cart", "cart", "", "", false},
      {"geocent", "geocent", "", "", false},
      {"geoc", "geoc", "", "", false},
      {"noop", "noop", "", "", false},
      {"axisswap", "axisswap", "+order=2,1", "", false},
      {"unitconvert", "unitconvert", "+xy_in=m +xy_out=km", "", false},
      {"set", "set", "+v_3=5", "", false},
      // transformations
      {"helmert", "helmert", "+x=1 +y=2 +z=3 +rx=0.1 +ry=0.2 +rz=0.3 +s=1.5 +convention=position_vector", "", false},
      {"helmert four parameters", "helmert", "+x=1 +y=2 +theta=10 +s=1.001", "", false},
      {"helmert towgs84", "helmert", "+towgs84=1,2,3,0.1,0.2,0.3,1.5 +convention=position_vector", "", false},
      {"molobadekas", "molobadekas",
       "+x=1 +y=2 +z=3 +rx=0.1 +ry=0.2 +rz=0.3 +s=1.5 +px=4000000 +py=1000000 +pz=4700000 "
       "+convention=coordinate_frame",
       "", false},
      {"molodensky", "molodensky", "+dx=84.87 +dy=96.49 +dz=116.95 +da=251 +df=1.41927e-05", "", false},
      {"molodensky abridged", "molodensky", "+dx=84.87 +dy=96.49 +dz=116.95 +da=251 +df=1.41927e-05 +abridged", "",
       false},
      {"affine", "affine", "+xoff=1 +yoff=2 +zoff=3 +s11=2 +s12=0.5 +s22=3 +s33=1 +tscale=1 +toff=1", "", false},
      {"geogoffset", "geogoffset", "+dlon=1 +dlat=2 +dh=3", "", false},
      {"horner", "horner", "+deg=1 +fwd_u=0,1,0 +fwd_v=0,0,1 +fwd_origin=0,0 +range=1000", "", false},
      {"horner complex", "horner", "+deg=1 +fwd_c=0,0,1,0 +inv_c=0,0,1,0", "", false},
  };
  return kConfigs;
}

std::vector<std::string> words(const char* list) {
  std::vector<std::string> out;
  for (const auto& p : parse(list)) out.push_back(p.key);
  return out;
}

// Longitudes, which wrap: a configuration's longitude plus or minus a turn
// is the same configuration.
const std::set<std::string> kLongitudes = {"lon_0", "lon_1", "lon_2", "lon_3", "lonc", "o_lon_p",
                                           "o_lon_c", "o_lon_1", "o_lon_2", "plon_0", "asc_lon"};

// ---- values ---------------------------------------------------------------------

using Value = std::optional<std::string>;  // none for a flag

// Beyond a pole, in decimal degrees, with an exponent, with unit and
// hemisphere marks, in degrees and minutes, in radians.
const std::vector<Value> kLatitudesBeyond = {"90.0000001", "-90.0000001", "95", "-100", "180",
                                             "9.5e1",      "95d",         "91d30'N", "100S", "1.6r"};
// Zero, below zero, not a number; 0x1 reads as its leading 0.
const std::vector<Value> kScalesBeyond = {"0", "-0", "-1", "-0.5", "nan", "-inf", "0x1"};
// Names the unit table does not hold (it has ft and m), a flag, a blank.
const std::vector<Value> kUnitsBeyond = {"feet", "meters", "FT", std::nullopt, ""};

// At the poles exactly, in several spellings; pi/2 in radians reads back as
// 90 degrees up to rounding.
const std::vector<Value> kLatitudeEdges = {"90", "-90", "90d", "90S", "1.5707963267948966r"};
const std::vector<Value> kLongitudesBeyond180 = {"190", "-200", "540", "200dE"};

// The linear unit table.
const std::vector<std::string> kUnitTable = {"km",   "m",     "dm",    "cm",    "mm",    "kmi",    "in",
                                             "ft",   "yd",    "mi",    "fath",  "ch",    "link",   "us-in",
                                             "us-ft", "us-yd", "us-ch", "us-mi", "ind-yd", "ind-ft", "ind-ch"};
const std::vector<std::string> kToMeter = {"0.3048", "1/3.28084", "1200/3937", "2"};

// ---- cases and roads ---------------------------------------------------------------

enum class Road { Step, PipelineStep, Global, ProjCrs, Wkt2, Wkt1 };

// The roads of a PROJ string.
constexpr Road kProjRoads[] = {Road::Step, Road::PipelineStep, Road::Global, Road::ProjCrs};

const char* road_name(Road r) {
  switch (r) {
    case Road::Step: return "single step";
    case Road::PipelineStep: return "pipeline step";
    case Road::Global: return "pipeline global";
    case Road::ProjCrs: return "CRS from PROJ string";
    case Road::Wkt2: return "CRS from WKT2";
    case Road::Wkt1: return "CRS from WKT1";
  }
  return "?";
}

// One parameter of a configuration replaced (or added).
struct Change {
  std::string param;
  Value value;
  // Further parameters to drop: a scale factor is given alone, since k_0
  // hides k.
  std::vector<std::string> drop = {};
  // Further parameters given with it, in place of the configuration's (a
  // point is its latitude and longitude).
  Params also = {};
};

struct Case {
  const Config* config;
  Change change;
};

Params changed(const Config& c, const Change& ch) {
  Params out;
  for (auto& p : parse(c.params)) {
    if (p.key == ch.param) continue;
    bool dropped = false;
    for (const auto& d : ch.drop) dropped = dropped || p.key == d;
    for (const auto& a : ch.also) dropped = dropped || p.key == a.key;
    if (!dropped) out.push_back(std::move(p));
  }
  return out;
}

// The change itself, or nothing for the configuration as it stands.
Params given(const Change& ch) {
  if (ch.param.empty()) return {};
  Params out = {{ch.param, ch.value}};
  out.insert(out.end(), ch.also.begin(), ch.also.end());
  return out;
}

// The change comes last wherever it can: a blank value takes the next
// parameter for its value.
std::string step_text(const Config& c, const Change& ch) {
  return "+proj=" + std::string(c.key) + " +ellps=WGS84" + render(changed(c, ch)) + render(given(ch));
}

std::string pipeline_step_text(const Config& c, const Change& ch) { return "+proj=pipeline +step " + step_text(c, ch); }

std::string global_text(const Config& c, const Change& ch) {
  return "+proj=pipeline" + render(given(ch)) + " +step +proj=" + c.key + " +ellps=WGS84" + render(changed(c, ch));
}

std::string crs_text(const Config& c, const Change& ch) {
  return "+proj=" + std::string(c.key) + " +type=crs +ellps=WGS84" + render(changed(c, ch)) + render(given(ch));
}

// Only projections and geocentric CRSs are read as CRSs; the conversions
// take the step's units only as cart and geocent.
bool reads_as_crs(const Config& c) { return c.projection || std::string_view(c.key) == "geocent"; }
bool reads_units(const Config& c) {
  return c.projection || std::string_view(c.key) == "cart" || std::string_view(c.key) == "geocent";
}

// Whether the text names the parameter as a word of its own.
bool names(const std::string& message, std::string_view param) {
  const auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
  for (std::size_t at = message.find(param); at != std::string::npos; at = message.find(param, at + 1)) {
    const bool before = at == 0 || !word(message[at - 1]);
    const std::size_t end = at + param.size();
    if (before && (end == message.size() || !word(message[end]))) return true;
  }
  return false;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// What came of one attempt: built, or refused with this message.
struct Outcome {
  bool built = false;
  std::string message;
};

template <class R>
Outcome outcome_of(const R& r) {
  if (r.has_value()) return {true, {}};
  return {false, r.error().message()};
}

std::string text_for(Road road, const Config& c, const Change& ch) {
  switch (road) {
    case Road::Step: return step_text(c, ch);
    case Road::PipelineStep: return pipeline_step_text(c, ch);
    case Road::Global: return global_text(c, ch);
    default: return crs_text(c, ch);
  }
}

Outcome run(Road road, const Config& c, const Change& ch) {
  const std::string text = text_for(road, c, ch);
  if (road == Road::ProjCrs) return outcome_of(Crs::from_proj_string(text));
  return outcome_of(tervane_engine::create::create(text));
}

// ---- tallies ----------------------------------------------------------------------

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
}

struct Tally {
  std::size_t cases = 0, refused = 0, unnamed = 0, built = 0;
};

// Counts of one sweep by road and by parameter, and the first offenders.
class Report {
 public:
  explicit Report(std::string title) : title_(std::move(title)), show_(env_count("TERVANE_BEYOND_SHOW", 25)) {}

  // A value beyond meaning: it must be refused, naming one of `names` (any
  // refusal will do when there are none).
  void beyond(Road road, const std::string& param, const std::string& what, const Outcome& o,
              const std::vector<std::string>& accepted_names) {
    Tally& r = by_road_[road_name(road)];
    Tally& p = by_param_[param];
    ++r.cases, ++p.cases;
    if (o.built) {
      ++r.built, ++p.built;
      offend("built: " + what);
      return;
    }
    ++r.refused, ++p.refused;
    bool named = accepted_names.empty();
    for (const auto& n : accepted_names) named = named || names(lower(o.message), lower(n));
    if (!named) {
      ++r.unnamed, ++p.unnamed;
      offend("refused without naming " + param + " (\"" + o.message + "\"): " + what);
    }
  }

  // A value at the edge of meaning: it must build.
  void edge(Road road, const std::string& param, const std::string& what, const Outcome& o) {
    Tally& r = by_road_[road_name(road)];
    Tally& p = by_param_[param];
    ++r.cases, ++p.cases;
    if (o.built) return;
    ++r.refused, ++p.refused;
    offend("refused (\"" + o.message + "\"): " + what);
  }

  void configurations(std::size_t n) { configurations_ = n; }
  std::size_t offences() const { return offences_; }

  std::string summary(bool edges) const {
    std::ostringstream os;
    os << title_ << ": " << configurations_ << " configurations\n";
    const auto table = [&](const char* head, const std::map<std::string, Tally>& m) {
      os << "  by " << head << ":\n";
      for (const auto& [name, t] : m) {
        os << "    " << name << ": " << t.cases << (edges ? " edge cases, " : " mutations, ") << t.refused
           << " refused";
        if (edges)
          os << " (should build)";
        else
          os << " (" << t.unnamed << " without naming the parameter), " << t.built << " built (should fail)";
        os << "\n";
      }
    };
    table("road", by_road_);
    table("parameter", by_param_);
    if (!first_.empty()) {
      os << "  first " << first_.size() << " of " << offences_ << " offending cases:\n";
      for (const auto& f : first_) os << "    " << f << "\n";
    }
    return os.str();
  }

 private:
  void offend(std::string line) {
    if (first_.size() < show_) first_.push_back(std::move(line));
    ++offences_;
  }

  std::string title_;
  std::size_t show_;
  std::size_t configurations_ = 0;
  std::size_t offences_ = 0;
  std::map<std::string, Tally> by_road_, by_param_;
  std::vector<std::string> first_;
};

// ---- the mutations ------------------------------------------------------------------

// Every value beyond meaning of every parameter a configuration reads.
std::vector<Case> beyond_cases() {
  std::vector<Case> out;
  for (const Config& c : configs()) {
    std::vector<std::string> latitudes = words(c.latitudes);
    if (c.projection) latitudes.insert(latitudes.begin(), "lat_0");
    for (const auto& param : latitudes)
      for (const auto& v : kLatitudesBeyond) out.push_back({&c, {param, v}});
    if (c.projection) {
      for (const char* k : {"k_0", "k"})
        for (const auto& v : kScalesBeyond) out.push_back({&c, {k, v, {"k_0", "k"}}});
    }
    if (reads_units(c)) {
      for (const char* u : {"units", "vunits"})
        for (const auto& v : kUnitsBeyond) out.push_back({&c, {u, v}});
    }
    if (c.projection) out.push_back({&c, {"datum", std::string("foo")}});
  }
  return out;
}

// Whether a value written before another pair takes that pair into it: a
// blank value, or one ending in a comma (white space after '=' and ','
// joins the next token).
bool joins_next(const Value& v) {
  if (!v) return false;
  const std::size_t end = v->find_last_not_of(' ');
  return end == std::string::npos || (*v)[end] == ',';
}

// The road of a case: a datum is not a global parameter of a pipeline, and a
// global value that joins the next pair would take the first step into it.
bool applies(Road road, const Case& k) {
  if (road == Road::Global) return k.change.param != "datum" && !joins_next(k.change.value);
  if (road == Road::ProjCrs) return reads_as_crs(*k.config);
  return true;
}

// Runs each case that applies to the road, reporting it as a value that
// must be refused naming its parameter.
void sweep(Road road, Report& report, const std::vector<Case>& cases) {
  std::set<const Config*> seen;
  for (const Case& k : cases) {
    if (!applies(road, k)) continue;
    seen.insert(k.config);
    const Outcome o = run(road, *k.config, k.change);
    report.beyond(road, k.change.param, text_for(road, *k.config, k.change), o, {k.change.param});
  }
  report.configurations(seen.size());
}

// ---- the edges ----------------------------------------------------------------------

// Edge cases that the projection refuses for reasons of its own: at this
// pole the cone, the line, the centre or the scale along the standard
// parallel of the configuration degenerates. They are not judged, but must
// still be refused on every road (a CRS builds its projection once), so
// that the list shrinks when one of them starts to build.
struct Known {
  const char* label;
  const char* param;
  char pole;  // 'N', 'S', or 'B' for both
};
const std::vector<Known> kRefusedAtThePole = {
    {"merc", "lat_ts", 'B'},              // no Mercator true to scale at a pole
    {"lcc", "lat_1", 'B'},                // no cone on a polar parallel
    {"lcc", "lat_2", 'B'},                //
    {"leac", "lat_1", 'S'},               // the parallel at the opposite pole
    {"pconic", "lat_0", 'S'},             // the origin a quarter turn from the mean parallel
    {"krovak", "lat_0", 'S'},             // no conformal sphere for that origin
    {"mod_krovak", "lat_0", 'S'},         //
    {"omerc", "lat_0", 'B'},              // no central line through a pole
    {"omerc two points", "lat_0", 'B'},   //
    {"omerc two points", "lat_1", 'B'},   //
    {"omerc two points", "lat_2", 'B'},   //
    {"ob_tran centre", "o_lat_c", 'B'},   //
    {"ob_tran two points", "o_lat_1", 'B'},
    {"ob_tran two points", "o_lat_2", 'B'},
    {"wintri", "lat_1", 'B'},             // a standard parallel of zero length
    {"loxim", "lat_1", 'B'},              //
    {"lagrng", "lat_1", 'B'},             //
    {"cea", "lat_ts", 'B'},               //
    {"eqc", "lat_ts", 'B'},               //
    {"wag3", "lat_ts", 'B'},              //
    {"col_urban", "lat_0", 'B'},          // the parallels' curvature tan(lat_0)
    {"rouss", "lat_0", 'B'},              // series in powers of tan(lat_0)
    {"lcc", "lat_0", 'S'},                // the origin at the pole opposite the apex
};

char pole_of(const std::string& latitude) {
  return latitude.starts_with('-') || latitude.ends_with('S') ? 'S' : 'N';
}

bool refused_at_the_pole(const Case& k) {
  if (!k.change.value) return false;
  const char pole = pole_of(*k.change.value);
  for (const auto& r : kRefusedAtThePole)
    if (k.config->label == std::string_view(r.label) && k.change.param == r.param && (r.pole == 'B' || r.pole == pole))
      return true;
  return false;
}

// ---- numbers that are no numbers ---------------------------------------------------

// What a configuration's builder asks of its parameters, found by building
// it once through a view that notes each question. It only finds the
// parameters to change; whether a change is refused is judged on the roads.
struct Reads {
  std::set<std::string> angles, numbers, integers;
};

class Recorder final : public tervane_projections::ProjParamLookup,
                       public tervane_transformations::TransParamLookup {
 public:
  explicit Recorder(const tervane_engine::ParamList& list) : view_(list) {}

  std::optional<double> get_dms(std::string_view name) const override {
    reads_.angles.emplace(name);
    return view_.get_dms(name);
  }
  std::optional<double> get_f64(std::string_view name) const override {
    reads_.numbers.emplace(name);
    return view_.get_f64(name);
  }
  std::optional<std::int64_t> get_int(std::string_view name) const override {
    reads_.integers.emplace(name);
    return view_.get_int(name);
  }
  std::optional<std::string_view> get_str(std::string_view name) const override { return view_.get_str(name); }
  bool get_bool(std::string_view name) const override { return view_.get_bool(name); }
  bool exists(std::string_view name) const override { return view_.exists(name); }

  const Reads& reads() const { return reads_; }

 private:
  tervane_engine::ParamView view_;
  mutable Reads reads_;
};

const Reads& reads_of(const Config& c) {
  static std::map<const Config*, Reads> cache;
  if (const auto it = cache.find(&c); it != cache.end()) return it->second;
  const tervane_engine::ParamList list = tervane_engine::params::parse(step_text(c, {"", std::nullopt}));
  const tervane_core::Ellipsoid ellipsoid = *tervane_core::Ellipsoid::named("WGS84");
  const Recorder recorder(list);
  const double phi0 = list.get_dms("lat_0").value_or(0.0);
  const double k0 = list.get_f64("k_0").value_or(list.get_f64("k").value_or(1.0));
  const auto built = tervane_projections::build(c.key, {ellipsoid, recorder, phi0, k0});
  if (!built && built.error().kind() == tervane_core::ProjError::InvalidOperation)
    (void)tervane_transformations::build(c.key, {ellipsoid, recorder, nullptr});
  return cache[&c] = recorder.reads();
}

// Not a number, infinite, or beyond the largest double (which reads as
// infinite), alone or leading a text that a number reader takes the front of.
const std::vector<Value> kNotNumbers = {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e999", "-1e999", "1e999m"};
// No number at all: words, a number that does not lead its text, a point,
// a sign or an exponent alone, a flag and an empty value. A text that starts
// with a number reads as that number ("10m" is 10, see the edges).
const std::vector<Value> kNoNumbers = {"abc", "x1", ".", "-", "e5", std::nullopt, ""};
// The three every number meets: a word, a flag, an empty value.
const std::vector<Value> kWordFlagBlank = {"abc", std::nullopt, ""};

// Values that read no number but that a step reads on purpose: set's v_1 to
// v_4 without a value are the flags that push and pop read (a pipeline's
// global flags reach every step), and set leaves the component alone. (The
// grid shifts' t_final=now is tested with their grids.)
bool read_on_purpose(const Config& c, const std::string& key, const Value& v) {
  return std::string_view(c.key) == "set" && key.starts_with("v_") && (!v || v->empty());
}

// The edges every configuration must keep (here, since they take the
// numbers each configuration's builder reads).
std::vector<Case> edge_cases() {
  std::vector<Case> out;
  std::size_t i = 0;
  for (const Config& c : configs()) {
    std::vector<std::string> latitudes = words(c.latitudes);
    if (c.projection) latitudes.insert(latitudes.begin(), "lat_0");
    for (const auto& param : latitudes)
      for (const auto& v : kLatitudeEdges) out.push_back({&c, {param, v}});
    if (c.projection) {
      for (const auto& v : kLongitudesBeyond180) out.push_back({&c, {"lon_0", v}});
      for (const auto& p : parse(c.params)) {
        if (!kLongitudes.count(p.key) || !p.value) continue;
        const double v = std::stod(*p.value);
        for (const double turn : {360.0, -360.0}) {
          char buf[32];
          const auto r = std::to_chars(buf, buf + sizeof buf, v + turn);
          out.push_back({&c, {p.key, std::string(buf, r.ptr)}});
        }
      }
      for (const char* k : {"k_0", "k"}) out.push_back({&c, {k, std::string("1e-9"), {"k_0", "k"}}});
    }
    // A number with a unit behind it reads as the number it starts with, as
    // it always has: the builder's own numbers, the false origin.
    for (const auto& p : parse(c.params))
      if (p.value && reads_of(c).numbers.count(p.key)) out.push_back({&c, {p.key, *p.value + "m"}});
    out.push_back({&c, {"x_0", std::string("10m")}});
    out.push_back({&c, {"y_0", std::string("-2.5e1ft")}});
    // Values without a number that the step reads on purpose.
    for (const auto& key : reads_of(c).numbers)
      if (read_on_purpose(c, key, std::nullopt)) out.push_back({&c, {key, std::nullopt}});
    if (reads_units(c)) {
      // Each configuration a unit of the table, in turn, and to_meter numbers.
      out.push_back({&c, {"units", kUnitTable[i % kUnitTable.size()]}});
      out.push_back({&c, {"vunits", kUnitTable[(i + 7) % kUnitTable.size()]}});
      out.push_back({&c, {"to_meter", kToMeter[i % kToMeter.size()]}});
      ++i;
    }
  }
  // Every unit of the table on one key.
  for (const Config& c : configs())
    if (std::string_view(c.label) == "tmerc")
      for (const auto& u : kUnitTable) {
        out.push_back({&c, {"units", u}});
        out.push_back({&c, {"vunits", u}});
      }
  return out;
}
// The same as angles, with unit and hemisphere marks.
const std::vector<Value> kNotAngles = {"nan", "NaN", "inf", "-inf", "1e999", "-1e999", "1e999d", "-1e999r", "1e999dN"};
// No integer: a fraction, no number, an integer with text behind it, a
// flag, a blank, and one beyond 64 bits.
const std::vector<Value> kNotIntegers = {"2.5", "-0.5", "nan", "inf", "1e999", "3x", std::nullopt, "",
                                         "99999999999999999999"};
// Integers outside the range that the parameter counts in.
const std::map<std::string, std::vector<Value>> kIntegersOutside = {
    {"zone", {"0", "61", "-1"}}, {"north_square", {"4", "-1"}}, {"south_square", {"4", "-1"}}, {"deg", {"0", "-1"}}};

// The parameters the engine reads for every step, besides the latitudes,
// scale factors and units of the sweep above: as numbers, as angles.
const std::vector<std::string> kCommonNumbers = {"x_0", "y_0", "z_0", "to_meter", "vto_meter",
                                                 "R",   "a",   "rf",  "f",        "es", "e", "b"};
const std::vector<std::string> kCommonAngles = {"lon_0", "lon_wrap", "pm"};
const std::vector<std::string> kLatitudeKeys = {"lat_0",   "lat_1",   "lat_2",   "lat_3",   "lat_ts",
                                                "lat_b",   "plat_0",  "o_lat_p", "o_lat_c", "o_lat_1",
                                                "o_lat_2", "R_lat_a", "R_lat_g"};

// Lists of numbers, with the value each configuration gives them (a
// projection step's towgs84 option when the configuration gives none).
const std::vector<std::string> kNumberLists = {"towgs84", "fwd_u", "fwd_v", "fwd_c", "inv_c", "fwd_origin"};
const std::string kSevenParameters = "1,2,3,0.1,0.2,0.3,1.5";

// The list with its item `at` replaced.
std::string with_item(const std::string& list, std::size_t at, const std::string& item) {
  std::vector<std::string> items;
  std::stringstream ss(list);
  for (std::string piece; std::getline(ss, piece, ',');) items.push_back(piece);
  items[at % items.size()] = item;
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}

// Every number a configuration's step reads, given a value that is no
// number of its kind; and the targets and factors that cannot exist. The
// parameters the engine reads for every step take two of their values in
// turn, so that each value meets each of them across the configurations;
// the builder's own parameters take every value.
std::vector<Case> number_cases() {
  std::vector<Case> out;
  std::size_t turn = 0;
  const auto some = [&turn](const std::vector<Value>& values, std::size_t n) {
    std::vector<Value> picked;
    for (std::size_t i = 0; i < n; ++i) picked.push_back(values[(turn + i) % values.size()]);
    turn += n;
    return picked;
  };
  for (const Config& c : configs()) {
    const Reads& reads = reads_of(c);
    const Params given_params = parse(c.params);
    std::set<std::string> own;
    for (const auto& key : reads.angles)
      if (own.insert(key).second)
        for (const auto& v : kNotAngles) out.push_back({&c, {key, v}});
    for (const auto& key : reads.numbers)
      if (own.insert(key).second) {
        for (const auto& v : kNotNumbers) out.push_back({&c, {key, v}});
        for (const auto& v : kNoNumbers)
          if (!read_on_purpose(c, key, v)) out.push_back({&c, {key, v}});
      }
    for (const auto& key : reads.integers) {
      if (!own.insert(key).second) continue;
      for (const auto& v : kNotIntegers) out.push_back({&c, {key, v}});
      if (const auto range = kIntegersOutside.find(key); range != kIntegersOutside.end())
        for (const auto& v : range->second) out.push_back({&c, {key, v}});
    }
    // A radius hides the other shape parameters, which no step reads then.
    const bool sphere =
        std::any_of(given_params.begin(), given_params.end(), [](const Param& p) { return p.key == "R"; });
    for (const auto& key : kCommonNumbers)
      if (!own.count(key) && !(sphere && tervane_engine::is_ellipsoid_key(key))) {
        for (const auto& v : some(kNotNumbers, 2)) out.push_back({&c, {key, v}});
        for (const auto& v : kWordFlagBlank) out.push_back({&c, {key, v}});
      }
    for (const auto& key : kCommonAngles)
      if (!own.count(key))
        for (const auto& v : some(kNotAngles, 2)) out.push_back({&c, {key, v}});
    // A latitude is held to the rule whether the step reads it or not.
    for (const auto& key : kLatitudeKeys)
      if (!own.count(key))
        for (const auto& v : some(kNotAngles, 2)) out.push_back({&c, {key, v}});
    for (const auto& key : kNumberLists) {
      std::optional<std::string> list;
      for (const auto& p : given_params)
        if (p.key == key && p.value) list = *p.value;
      if (!list && key == "towgs84" && c.projection) list = kSevenParameters;
      if (!list) continue;
      for (const char* item : {"nan", "inf", "-1e999", "abc", "", " "})
        out.push_back({&c, {key, with_item(*list, turn++, item)}});
      // A list that holds no list: a flag, an empty value.
      for (const Value& v : {Value(), Value("")}) out.push_back({&c, {key, v}});
      // A scale of -1000000 ppm or below makes the factor zero or negative.
      if (key == "towgs84")
        for (const char* scale : {"-1000000", "-2000000"})
          out.push_back({&c, {key, with_item(kSevenParameters, 6, scale)}});
    }
    // Targets and factors that cannot exist: the scale factor of a
    // Helmert step, a Molodensky target ellipsoid whose axis is not
    // above 0 or whose flattening is not from 0 to below 1.
    const std::string_view key = c.key;
    if ((key == "helmert" && !reads.numbers.count("theta")) || key == "molobadekas")
      for (const char* s : {"-1000000", "-2000000", "-1e300"}) out.push_back({&c, {"s", std::string(s)}});
    if (key == "molodensky") {
      for (const char* da : {"-6378137", "-7000000"}) out.push_back({&c, {"da", std::string(da)}});
      for (const char* df : {"1", "0.9966471893352525", "-0.0034", "2"}) out.push_back({&c, {"df", std::string(df)}});
    }
  }
  return out;
}

// ---- degenerate maps -------------------------------------------------------------

// A map is degenerate where its Jacobian has lost a rank: its smaller
// singular value is below 1e-9 of its larger one, or the larger is below
// 1e-10 of the semi-major axis (metres per radian: a point; the rounding
// of the differences below stays under 1e-11 of it); or where it stretches
// every direction beyond use, its smaller singular value above a million
// semi-major axes (a metre on the ground a thousand kilometres on the
// map). A build whose every sampled point is degenerate sends a region to
// a line or a point, or answers numbers that place nothing, and must be
// refused.
constexpr double kRankLost = 1e-9;
constexpr double kScaleLost = 1e-10;
constexpr double kStretchedBeyondUse = 1e6;

enum class Sample { Regular, Degenerate, NoImage };

// The map's Jacobian at (lam, phi), in radians, by central differences.
Sample sample(const tervane_engine::Pj& pj, double lam, double phi) {
  constexpr double h = 1e-5;
  const auto at = [&](double l, double p) -> std::optional<std::array<double, 2>> {
    const auto r = pj.forward({l, p, 0.0, 0.0});
    if (!r || !std::isfinite((*r)[0]) || !std::isfinite((*r)[1])) return std::nullopt;
    return std::array<double, 2>{(*r)[0], (*r)[1]};
  };
  const auto e = at(lam + h, phi), w = at(lam - h, phi), n = at(lam, phi + h), s = at(lam, phi - h);
  if (!e || !w || !n || !s) return Sample::NoImage;
  const double a = ((*e)[0] - (*w)[0]) / (2 * h), b = ((*n)[0] - (*s)[0]) / (2 * h);
  const double c = ((*e)[1] - (*w)[1]) / (2 * h), d = ((*n)[1] - (*s)[1]) / (2 * h);
  const double sum = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  if (!std::isfinite(sum) || !std::isfinite(det)) return Sample::NoImage;
  // smaller / larger singular value = |det| / larger^2
  const double larger2 = 0.5 * (sum + std::sqrt(std::max(0.0, sum * sum - 4 * det * det)));
  const double scale = kScaleLost * pj.ellipsoid.a;
  if (larger2 <= scale * scale || std::fabs(det) / larger2 < kRankLost) return Sample::Degenerate;
  if (std::fabs(det) / std::sqrt(larger2) > kStretchedBeyondUse * pj.ellipsoid.a) return Sample::Degenerate;
  return Sample::Regular;
}

constexpr double kDeg = 0.017453292519943295;

// Where a map is sampled, in degrees: next to the configuration's centre
// first (a view from a metre up sees a few kilometres), then a grid over
// the globe.
std::vector<std::array<double, 2>> sample_points(const Config& c) {
  std::vector<std::array<double, 2>> points;
  double lon0 = 0, lat0 = 0;
  for (const auto& p : parse(c.params)) {
    if (p.key == "lon_0" && p.value) lon0 = std::stod(*p.value);
    if (p.key == "lat_0" && p.value) lat0 = std::stod(*p.value);
  }
  for (const double off : {0.01, 0.5}) points.push_back({lon0 + off, std::clamp(lat0, -85.0, 85.0) + off});
  for (double lat = -75; lat <= 75; lat += 30)
    for (double lon = -165; lon <= 165; lon += 30) points.push_back({lon, lat});
  return points;
}

// Whether every sampled point of the map that has an image is degenerate
// (none, when no point has one).
std::optional<bool> degenerate_everywhere(const tervane_engine::Pj& pj, const Config& c) {
  bool any = false;
  for (const auto& p : sample_points(c)) {
    switch (sample(pj, p[0] * kDeg, p[1] * kDeg)) {
      case Sample::Regular: return false;
      case Sample::Degenerate: any = true; break;
      case Sample::NoImage: break;
    }
  }
  if (!any) return std::nullopt;
  return true;
}

// The boundary values of every parameter a configuration's builder reads:
// latitudes at the poles and the equator, other angles at the quarter and
// half turns, numbers at zero, one and below zero, heights at the Earth's
// centre (where the sphere of a configuration on the sphere has no radius);
// and the standard parallels of a cone placed symmetrically about the
// equator.
std::vector<Case> boundary_cases() {
  std::vector<Case> out;
  for (const Config& c : configs()) {
    if (!c.projection) continue;
    const Reads& reads = reads_of(c);
    std::set<std::string> angles = reads.angles;
    angles.insert("lat_0");
    for (const auto& key : angles) {
      const bool latitude = std::find(kLatitudeKeys.begin(), kLatitudeKeys.end(), key) != kLatitudeKeys.end();
      const std::vector<Value> values =
          latitude ? std::vector<Value>{"90", "-90", "0"} : std::vector<Value>{"0", "90", "-90", "180", "-180"};
      for (const auto& v : values) out.push_back({&c, {key, v}});
    }
    for (const auto& key : reads.numbers) {
      if (key == "k_0" || key == "k") continue;  // the scale factor's edges are judged above
      for (const char* v : {"0", "1", "-1"}) out.push_back({&c, {key, std::string(v)}});
      if (key == "h" || key == "h_0") out.push_back({&c, {key, std::string("-6378137")}});
    }
    const auto lats = words(c.latitudes);
    if (std::find(lats.begin(), lats.end(), "lat_1") != lats.end() &&
        std::find(lats.begin(), lats.end(), "lat_2") != lats.end())
      for (const auto& p : parse(c.params))
        if (p.key == "lat_1" && p.value) out.push_back({&c, {"lat_2", "-" + *p.value}});
  }
  return out;
}

std::string decimal(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Where a key takes a latitude at a pole, the maps at latitudes closing in
// on the pole close in on the map at the pole: a millionth of a degree away
// a sampled image lies no farther from its image at the pole than a tenth
// of its distance a thousandth of a degree away (or within a metre), as a
// map that moves smoothly, or even with the square root of the change,
// does.
struct NearPole {
  const Config* config;
  std::string param;
  std::string sign;
};

// Jumps found by the test that mean something: they are reported, and must
// still jump, so that the list shrinks when one goes.
const std::vector<Known> kKnownJumps = {
    {"stere", "lat_0", 'B'},  // lat_ts scales the polar aspect alone, by design
};

bool known_jump(const NearPole& k) {
  const char pole = k.sign.empty() ? 'N' : 'S';
  for (const auto& j : kKnownJumps)
    if (k.config->label == std::string_view(j.label) && k.param == j.param && (j.pole == 'B' || j.pole == pole))
      return true;
  return false;
}

std::vector<NearPole> near_pole_cases() {
  std::vector<NearPole> out;
  for (const Config& c : configs()) {
    if (!c.projection) continue;
    std::set<std::string> angles = reads_of(c).angles;
    angles.insert("lat_0");
    for (const auto& key : angles)
      if (std::find(kLatitudeKeys.begin(), kLatitudeKeys.end(), key) != kLatitudeKeys.end())
        for (const std::string sign : {"", "-"}) out.push_back({&c, key, sign});
  }
  return out;
}

// Two defining points equal or antipodal, in several spellings: each pair
// of a configuration's points.
std::vector<Case> point_cases() {
  std::vector<Case> out;
  for (const Config& c : configs()) {
    const auto keys = words(c.points);
    const Params given_params = parse(c.params);
    const auto value = [&](const std::string& key) {
      for (const auto& p : given_params)
        if (p.key == key && p.value) return std::stod(*p.value);
      return 0.0;
    };
    for (std::size_t i = 0; i + 1 < keys.size(); i += 2)
      for (std::size_t j = i + 2; j + 1 < keys.size(); j += 2) {
        const double lat = value(keys[i]), lon = value(keys[i + 1]);
        const auto point = [&](double la, double lo) {
          return Change{keys[j], decimal(la), {}, {{keys[j + 1], decimal(lo)}}};
        };
        out.push_back({&c, point(lat, lon)});                // the same point
        out.push_back({&c, point(lat, lon + 360)});          // the same, a turn away
        out.push_back({&c, point(-lat, lon + 180)});         // antipodal
        out.push_back({&c, point(-lat, lon - 180)});         //
        if (lat == 0) out.push_back({&c, point(0, lon + 180 + 1e-12)});
      }
  }
  return out;
}

// ---- the tests of numbers and geometries -----------------------------------------------

// A latitude closing in on a pole closes in on the map at the pole.
TEST(ValuesBeyondMeaning, NoJumpsNextToThePoles) {
  std::size_t cases = 0, compared = 0, known = 0, on_cuts = 0;
  std::vector<std::string> jumps, out_of_reach;
  for (const NearPole& k : near_pole_cases()) {
    ++cases;
    const auto at = [&](const char* v) {
      return tervane_engine::create::create(step_text(*k.config, {k.param, k.sign + v}));
    };
    const auto pole = at("90"), far = at("89.999"), near = at("89.999999");
    if (!pole || !far || !near) continue;
    ++compared;
    // Next to a point the map sends to infinity any change is large.
    const double far_out = 20 * pole->ellipsoid.a;
    const auto within_reach = [far_out](const tervane_core::Xyzt& r) { return std::hypot(r[0], r[1]) < far_out; };
    double worst = 0;
    bool any_within_reach = false;
    for (const auto& p : sample_points(*k.config)) {
      const tervane_core::Xyzt in{p[0] * kDeg, p[1] * kDeg, 0.0, 0.0};
      const auto rp = pole->forward(in), rf = far->forward(in), rn = near->forward(in);
      if (rp && within_reach(*rp)) any_within_reach = true;
      if (!rp || !rf || !rn) continue;
      // A point the maps closing in on the pole send ever farther out while
      // the map at the pole keeps it near has jumped from infinity.
      if (within_reach(*rp) && !within_reach(*rf) && !within_reach(*rn)) worst = HUGE_VAL;
      if (!(within_reach(*rp) && within_reach(*rf))) continue;
      // A point on a cut of the map at the pole (where the map itself jumps:
      // an interruption, or chamb's mirror line through two control points)
      // lands on either side of it under any change: it says nothing of the
      // parameter.
      bool on_cut = false;
      constexpr double kNudge = 1e-11;  // radians: 0.06 mm on the ground
      for (const auto& [dl, dp] : {std::pair{kNudge, 0.0}, {-kNudge, 0.0}, {0.0, kNudge}, {0.0, -kNudge}}) {
        const auto moved = pole->forward({in[0] + dl, in[1] + dp, 0.0, 0.0});
        on_cut = on_cut || !moved || std::hypot((*moved)[0] - (*rp)[0], (*moved)[1] - (*rp)[1]) > 1;
      }
      if (on_cut) {
        ++on_cuts;
        continue;
      }
      const double df = std::hypot((*rf)[0] - (*rp)[0], (*rf)[1] - (*rp)[1]);
      const double dn = std::hypot((*rn)[0] - (*rp)[0], (*rn)[1] - (*rp)[1]);
      if (std::isfinite(dn) && dn > 1 && dn > 0.1 * df) worst = std::max(worst, dn);
    }
    const std::string text = step_text(*k.config, {k.param, k.sign + "89.999999"});
    // A map at the pole that places no sampled point within reach answers
    // numbers that place nothing.
    if (!any_within_reach) out_of_reach.push_back(step_text(*k.config, {k.param, k.sign + "90"}));
    if (known_jump(k)) {
      ++known;
      EXPECT_GT(worst, 0) << "no longer jumps, drop it from the list: " << text;
    } else if (worst > 0) {
      jumps.push_back(text + ": " + (std::isfinite(worst) ? std::to_string(worst / 1000) + " km" : "infinitely far") +
                      " from the map at the pole");
    }
  }
  std::cout << "latitudes closing in on the poles: " << cases << " parameters, " << compared
            << " that take the pole compared, " << jumps.size() << " jumps (should be none), " << known
            << " known jumps not judged, " << on_cuts << " sampled points on a cut not judged, "
            << out_of_reach.size() << " maps at the pole with no sampled point within reach (should be none)\n";
  for (const auto& j : jumps) std::cout << "    " << j << "\n";
  for (const auto& t : out_of_reach) std::cout << "    out of reach: " << t << "\n";
  EXPECT_TRUE(jumps.empty()) << "the jumps are listed above";
  EXPECT_TRUE(out_of_reach.empty()) << "the maps out of reach are listed above";
}

// The cases on one road, reported under `title`: each must be refused
// naming its parameter.
void expect_refused(const std::string& title, const std::vector<Case>& cases, Road road) {
  Report report(title + ", " + road_name(road));
  sweep(road, report, cases);
  std::cout << report.summary(false);
  EXPECT_EQ(report.offences(), 0u) << "the offending cases are listed above";
}

void expect_numbers_refused(Road road) {
  expect_refused("numbers that are no numbers, targets and factors", number_cases(), road);
}

TEST(ValuesBeyondMeaning, NoNumbersRefusedInSingleSteps) { expect_numbers_refused(Road::Step); }
TEST(ValuesBeyondMeaning, NoNumbersRefusedInPipelineSteps) { expect_numbers_refused(Road::PipelineStep); }
TEST(ValuesBeyondMeaning, NoNumbersRefusedAsGlobalParametersOfPipelines) { expect_numbers_refused(Road::Global); }
TEST(ValuesBeyondMeaning, NoNumbersRefusedInCrsFromProjString) { expect_numbers_refused(Road::ProjCrs); }

// Two equal or antipodal points define no map, on any road.
TEST(ValuesBeyondMeaning, EqualOrAntipodalPointsRefused) {
  Report report("equal or antipodal points");
  std::set<const Config*> seen;
  for (const Case& k : point_cases()) {
    seen.insert(k.config);
    // omerc refuses every geometry it cannot build as an invalid operation,
    // which names nothing.
    std::vector<std::string> keys = words(k.config->points);
    if (std::string_view(k.config->key) == "omerc") keys.clear();
    for (Road road : kProjRoads) {
      if (road == Road::ProjCrs && !reads_as_crs(*k.config)) continue;
      const Outcome o = run(road, *k.config, k.change);
      report.beyond(road, k.config->label, text_for(road, *k.config, k.change), o, keys);
    }
  }
  report.configurations(seen.size());
  std::cout << report.summary(false);
  EXPECT_EQ(report.offences(), 0u) << "the offending cases are listed above";
}

// At the boundary values of its parameters a key either refuses the build
// or builds a map that keeps both dimensions somewhere.
TEST(ValuesBeyondMeaning, DegenerateMapsRefused) {
  std::size_t cases = 0, refused = 0, regular = 0, no_image = 0;
  std::set<const Config*> seen;
  std::vector<std::string> degenerate, imageless;
  for (const Case& k : boundary_cases()) {
    seen.insert(k.config);
    ++cases;
    const std::string text = step_text(*k.config, k.change);
    const auto pj = tervane_engine::create::create(text);
    if (!pj) {
      ++refused;
      continue;
    }
    const std::optional<bool> everywhere = degenerate_everywhere(*pj, *k.config);
    if (!everywhere) {
      ++no_image;
      imageless.push_back(text);
    } else if (*everywhere) {
      degenerate.push_back(text);
    } else {
      ++regular;
    }
  }
  std::cout << "degenerate maps: " << seen.size() << " configurations, " << cases << " boundary values: " << refused
            << " refused, " << regular << " regular maps, " << degenerate.size()
            << " degenerate maps built (should fail), " << no_image
            << " built without an image at any sampled point (should fail)\n";
  for (const auto& t : degenerate) std::cout << "    degenerate: " << t << "\n";
  for (const auto& t : imageless) std::cout << "    no image: " << t << "\n";
  EXPECT_TRUE(degenerate.empty()) << "the degenerate maps are listed above";
  // A step that answers no point is a failure reported as success.
  EXPECT_TRUE(imageless.empty()) << "the maps without an image are listed above";
}

// ---- WKT ------------------------------------------------------------------------

// The methods that have a WKT name, each with a valid definition: parameters
// by their WKT2 and WKT1 names, the PROJ key they map to (empty when none),
// the value and its kind ('a' angle, 's' scale, 'l' length). Latitudes are
// the angles whose names say so.
struct WktParam {
  const char* wkt2;
  const char* wkt1;
  const char* key;
  double value;
  char kind;
};
struct WktMethod {
  const char* wkt2;
  const char* wkt1;
  std::vector<WktParam> params;
  bool airy = false;  // on OSGB 1936 (Airy 1830) rather than WGS 84
};

const std::vector<WktMethod>& wkt_methods() {
  static const std::vector<WktMethod> kMethods = {
      {"Transverse Mercator",
       "Transverse_Mercator",
       {{"Latitude of natural origin", "latitude_of_origin", "lat_0", 49, 'a'},
        {"Longitude of natural origin", "central_meridian", "lon_0", -2, 'a'},
        {"Scale factor at natural origin", "scale_factor", "k_0", 0.9996012717, 's'},
        {"False easting", "false_easting", "x_0", 400000, 'l'},
        {"False northing", "false_northing", "y_0", -100000, 'l'}},
       true},
      {"Mercator (variant A)",
       "Mercator_1SP",
       {{"Latitude of natural origin", "latitude_of_origin", "lat_0", 0, 'a'},
        {"Longitude of natural origin", "central_meridian", "lon_0", 0, 'a'},
        {"Scale factor at natural origin", "scale_factor", "k_0", 1, 's'},
        {"False easting", "false_easting", "x_0", 0, 'l'},
        {"False northing", "false_northing", "y_0", 0, 'l'}}},
      {"Mercator (variant B)",
       "Mercator_2SP",
       {{"Latitude of 1st standard parallel", "standard_parallel_1", "lat_1", 30, 'a'},
        {"Longitude of natural origin", "central_meridian", "lon_0", 0, 'a'},
        {"False easting", "false_easting", "x_0", 0, 'l'},
        {"False northing", "false_northing", "y_0", 0, 'l'}}},
      {"Popular Visualisation Pseudo Mercator",
       "Mercator_1SP",
       {{"Latitude of natural origin", "latitude_of_origin", "lat_0", 0, 'a'},
        {"Longitude of natural origin", "central_meridian", "lon_0", 0, 'a'},
        {"False easting", "false_easting", "x_0", 0, 'l'},
        {"False northing", "false_northing", "y_0", 0, 'l'}}},
      {"Lambert Conic Conformal (1SP)",
       "Lambert_Conformal_Conic_1SP",
       {{"Latitude of natural origin", "latitude_of_origin", "lat_0", 46.8, 'a'},
        {"Longitude of natural origin", "central_meridian", "lon_0", 2.337229167, 'a'},
        {"Scale factor at natural origin", "scale_factor", "k_0", 0.99987742, 's'},
        {"False easting", "false_easting", "x_0", 600000, 'l'},
        {"False northing", "false_northing", "y_0", 2200000, 'l'}}},
      {"Lambert Conic Conformal (2SP)",
       "Lambert_Conformal_Conic_2SP",
       {{"Latitude of false origin", "latitude_of_origin", "lat_0", 46.5, 'a'},
        {"Longitude of false origin", "central_meridian", "lon_0", 3, 'a'},
        {"Latitude of 1st standard parallel", "standard_parallel_1", "lat_1", 49, 'a'},
        {"Latitude of 2nd standard parallel", "standard_parallel_2", "lat_2", 44, 'a'},
        {"Easting at false origin", "false_easting", "x_0", 700000, 'l'},
        {"Northing at false origin", "false_northing", "y_0", 6600000, 'l'}}},
      {"Albers Equal Area",
       "Albers_Conic_Equal_Area",
       {{"Latitude of false origin", "latitude_of_center", "lat_0", 23, 'a'},
        {"Longitude of false origin", "longitude_of_center", "lon_0", -96, 'a'},
        {"Latitude of 1st standard parallel", "standard_parallel_1", "lat_1", 29.5, 'a'},
        {"Latitude of 2nd standard parallel", "standard_parallel_2", "lat_2", 45.5, 'a'},
        {"Easting at false origin", "false_easting", "x_0", 0, 'l'},
        {"Northing at false origin", "false_northing", "y_0", 0, 'l'}}},
      {"Oblique Stereographic",
       "Oblique_Stereographic",
       {{"Latitude of natural origin", "latitude_of_origin", "lat_0", 52.15616055555555, 'a'},
        {"Longitude of natural origin", "central_meridian", "lon_0", 5.38763888888889, 'a'},
        {"Scale factor at natural origin", "scale_factor", "k_0", 0.9999079, 's'},
        {"False easting", "false_easting", "x_0", 155000, 'l'},
        {"False northing", "false_northing", "y_0", 463000, 'l'}}},
      {"Polar Stereographic (variant A)",
       "Polar_Stereographic",
       {{"Latitude of natural origin", "latitude_of_origin", "lat_0", 90, 'a'},
        {"Longitude of natural origin", "central_meridian", "lon_0", 0, 'a'},
        {"Scale factor at natural origin", "scale_factor", "k_0", 0.994, 's'},
        {"False easting", "false_easting", "x_0", 2000000, 'l'},
        {"False northing", "false_northing", "y_0", 2000000, 'l'}}},
      {"Lambert Azimuthal Equal Area",
       "Lambert_Azimuthal_Equal_Area",
       {{"Latitude of natural origin", "latitude_of_center", "lat_0", 52, 'a'},
        {"Longitude of natural origin", "longitude_of_center", "lon_0", 10, 'a'},
        {"False easting", "false_easting", "x_0", 4321000, 'l'},
        {"False northing", "false_northing", "y_0", 3210000, 'l'}}},
      {"Equidistant Cylindrical",
       "Equirectangular",
       {{"Latitude of 1st standard parallel", "standard_parallel_1", "lat_1", 0, 'a'},
        {"Longitude of natural origin", "central_meridian", "lon_0", 0, 'a'},
        {"False easting", "false_easting", "x_0", 0, 'l'},
        {"False northing", "false_northing", "y_0", 0, 'l'}}},
      {"Hotine Oblique Mercator (variant A)",
       "Hotine_Oblique_Mercator",
       {{"Latitude of projection centre", "latitude_of_center", "lat_0", 4, 'a'},
        {"Longitude of projection centre", "longitude_of_center", "", 115, 'a'},
        {"Azimuth of initial line", "azimuth", "alpha", 53.31582047222222, 'a'},
        {"Angle from Rectified to Skew Grid", "rectified_grid_angle", "gamma", 53.13010236111111, 'a'},
        {"Scale factor on initial line", "scale_factor", "k_0", 0.99984, 's'},
        {"False easting", "false_easting", "x_0", 0, 'l'},
        {"False northing", "false_northing", "y_0", 0, 'l'}}},
  };
  return kMethods;
}

bool is_latitude(const WktParam& p) { return p.kind == 'a' && std::string_view(p.wkt2).starts_with("Latitude"); }

std::string number(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

const std::string kDegree = R"~(ANGLEUNIT["degree",0.0174532925199433])~";
const std::string kGrad = R"~(ANGLEUNIT["grad",0.015707963267949])~";

// The parameter `changed` of the method given `value` (and, for an angle,
// `angle_unit`, the text of a WKT2 ANGLEUNIT); the others as defined.
std::string wkt2_text(const WktMethod& m, std::size_t changed, const std::string& value,
                      const std::string& angle_unit) {
  std::string s = "PROJCRS[\"test\",BASEGEOGCRS[";
  s += m.airy ? R"~("OSGB36",DATUM["Ordnance Survey of Great Britain 1936",)~"
                R"~(ELLIPSOID["Airy 1830",6377563.396,299.3249646,LENGTHUNIT["metre",1]]])~"
              : R"~("WGS 84",DATUM["World Geodetic System 1984",)~"
                R"~(ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]])~";
  s += ",PRIMEM[\"Greenwich\",0," + kDegree + "]],CONVERSION[\"test\",METHOD[\"" + m.wkt2 + "\"]";
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const WktParam& p = m.params[i];
    s += ",PARAMETER[\"" + std::string(p.wkt2) + "\"," + (i == changed ? value : number(p.value)) + ",";
    if (p.kind == 'a')
      s += i == changed ? angle_unit : kDegree;
    else if (p.kind == 's')
      s += R"~(SCALEUNIT["unity",1])~";
    else
      s += R"~(LENGTHUNIT["metre",1])~";
    s += "]";
  }
  s += R"~(],CS[Cartesian,2],AXIS["easting (E)",east,ORDER[1],LENGTHUNIT["metre",1]],)~"
       R"~(AXIS["northing (N)",north,ORDER[2],LENGTHUNIT["metre",1]]])~";
  return s;
}

std::string wkt1_text(const WktMethod& m, std::size_t changed, const std::string& value) {
  std::string s = "PROJCS[\"test\",GEOGCS[";
  s += m.airy ? R"~("OSGB 1936",DATUM["OSGB_1936",SPHEROID["Airy 1830",6377563.396,299.3249646]])~"
              : R"~("WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]])~";
  s += R"~(,PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION[")~" + std::string(m.wkt1) + "\"]";
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const WktParam& p = m.params[i];
    s += ",PARAMETER[\"" + std::string(p.wkt1) + "\"," + (i == changed ? value : number(p.value)) + "]";
  }
  return s + R"~(,UNIT["metre",1]])~";
}


// A WKT value and, for WKT2, the unit it is given in.
struct WktValue {
  std::string value;
  std::string unit;
};

const std::vector<WktValue> kWktLatitudesBeyond = {
    {"90.0000001", kDegree}, {"-90.0000001", kDegree}, {"95", kDegree}, {"-100", kDegree}, {"180", kDegree},
    {"101", kGrad}};
const std::vector<WktValue> kWktScalesBeyond = {{"0", ""}, {"-1", ""}, {"-0.5", ""}};
const std::vector<WktValue> kWktLatitudeEdges = {{"90", kDegree}, {"-90", kDegree}, {"100", kGrad}};

std::string wkt_label(const WktMethod& m, const WktParam& p, const WktValue& v) {
  return std::string(m.wkt2) + ", " + p.wkt2 + " = " + v.value + (v.unit == kGrad ? " grad" : "");
}

// Runs every method's latitudes and scale factors through `values` on both
// WKT roads; `judge` takes the road, the method, the parameter, the value,
// the label and the outcome.
template <class Judge>
std::size_t sweep_wkt(const std::vector<WktValue>& latitudes, const std::vector<WktValue>& scales, Judge judge) {
  std::size_t methods = 0;
  for (const WktMethod& m : wkt_methods()) {
    ++methods;
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const WktParam& p = m.params[i];
      const std::vector<WktValue>* values = is_latitude(p) ? &latitudes : p.kind == 's' ? &scales : nullptr;
      if (values == nullptr) continue;
      for (const WktValue& v : *values) {
        judge(Road::Wkt2, m, p, v, wkt_label(m, p, v) + "\n      " + wkt2_text(m, i, v.value, v.unit),
              outcome_of(Crs::from_wkt(wkt2_text(m, i, v.value, v.unit))));
        if (v.unit == kGrad) continue;  // WKT1 angles are in the base CRS's unit
        judge(Road::Wkt1, m, p, v, wkt_label(m, p, v) + "\n      " + wkt1_text(m, i, v.value),
              outcome_of(Crs::from_wkt(wkt1_text(m, i, v.value))));
      }
    }
  }
  return methods;
}

// The methods' edge cases refused as the engine's at a pole above (the
// parameter each becomes in brackets): the CRS builds its projection when it
// is read.
struct KnownWkt {
  const char* method;
  const char* param;
  char pole;
};
const std::vector<KnownWkt> kWktRefusedAtThePole = {
    {"Mercator (variant B)", "Latitude of 1st standard parallel", 'B'},                 // (merc lat_ts)
    {"Equidistant Cylindrical", "Latitude of 1st standard parallel", 'B'},              // (eqc lat_ts)
    {"Lambert Conic Conformal (1SP)", "Latitude of natural origin", 'B'},               // (lcc lat_1)
    {"Lambert Conic Conformal (2SP)", "Latitude of 1st standard parallel", 'B'},        // (lcc lat_1)
    {"Lambert Conic Conformal (2SP)", "Latitude of 2nd standard parallel", 'B'},        // (lcc lat_2)
    {"Lambert Conic Conformal (2SP)", "Latitude of false origin", 'S'},                 // (lcc lat_0)
    {"Hotine Oblique Mercator (variant A)", "Latitude of projection centre", 'B'},      // (omerc lat_0)
};

bool wkt_refused_at_the_pole(const WktMethod& m, const WktParam& p, const WktValue& v) {
  const char pole = v.value.starts_with('-') ? 'S' : 'N';
  for (const auto& r : kWktRefusedAtThePole)
    if (std::string_view(m.wkt2) == r.method && std::string_view(p.wkt2) == r.param &&
        (r.pole == 'B' || r.pole == pole))
      return true;
  return false;
}

// ---- what a step refuses, from WKT ------------------------------------------------------

// Whether the value has the form of a WKT number.
bool plain_number(std::string_view v) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    return i > from;
  };
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
  bool any = digits();
  if (i < v.size() && v[i] == '.') {
    ++i;
    any = digits() || any;
  }
  if (!any) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
    if (!digits()) return false;
  }
  return i == v.size();
}

std::string wkt_parameters(const Params& params) {
  std::string out;
  for (const auto& p : params) {
    out += ",PARAMETER[\"" + p.key + "\"";
    if (p.value) out += "," + (plain_number(*p.value) ? *p.value : "\"" + *p.value + "\"");
    out += "]";
  }
  return out;
}

// A configuration as a WKT text of its own making: the key as the method,
// each parameter under its key, without a unit (angles in the base CRS's
// degrees, lengths in metres, other values as they are), a number as a
// number, a flag without a value and any other value as a quoted text. So
// written, a projection without a method of the table takes its parameters
// through to the step it is compiled to.
std::string own_wkt_text(Road road, const Config& c, const Change& ch) {
  Params params = changed(c, ch);
  for (auto& p : given(ch)) params.push_back(std::move(p));
  if (road == Road::Wkt1)
    return R"~(PROJCS["test",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)~"
           R"~(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION[")~" +
           std::string(c.key) + "\"]" + wkt_parameters(params) + R"~(,UNIT["metre",1]])~";
  return R"~(PROJCRS["test",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",)~"
         R"~(ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],)~"
         R"~(PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]]],CONVERSION["test",METHOD[")~" +
         std::string(c.key) + "\"]" + wkt_parameters(params) +
         R"~(],CS[Cartesian,2],AXIS["easting (E)",east,ORDER[1],LENGTHUNIT["metre",1]],)~"
         R"~(AXIS["northing (N)",north,ORDER[2],LENGTHUNIT["metre",1]]])~";
}

// The configurations and changes a WKT text of its own making can hold: a
// projection whose parameters leave the ellipsoid to the datum, changed in
// a parameter of its conversion. The ellipsoid, datum, shift, prime
// meridian and units are elements of their own in WKT, judged elsewhere.
bool takes_own_wkt(const Config& c) {
  if (!c.projection) return false;
  for (const auto& p : parse(c.params))
    if (tervane_engine::is_ellipsoid_key(p.key)) return false;
  return true;
}
bool conversion_change(const Change& ch) {
  static const std::set<std::string> kElsewhere = {"towgs84", "pm",       "datum",    "units",
                                                   "vunits",  "to_meter", "vto_meter"};
  return !tervane_engine::is_ellipsoid_key(ch.param) && !kElsewhere.count(ch.param);
}

constexpr Road kWktRoads[] = {Road::Wkt2, Road::Wkt1};

// ---- the tests -----------------------------------------------------------------------

// Each configuration builds as it stands on every road that reads it, so a
// refusal below is the changed parameter's doing.
TEST(ValuesBeyondMeaning, EveryConfigurationBuilds) {
  for (const Config& c : configs()) {
    const Change none{"", std::nullopt};
    for (Road road : kProjRoads) {
      if (road == Road::ProjCrs && !reads_as_crs(c)) continue;
      const Outcome o = run(road, c, none);
      EXPECT_TRUE(o.built) << road_name(road) << ": " << text_for(road, c, none) << ": " << o.message;
    }
  }
  for (const Config& c : configs()) {
    if (!takes_own_wkt(c)) continue;
    const Change none{"", std::nullopt};
    for (Road road : kWktRoads) {
      const Outcome o = outcome_of(Crs::from_wkt(own_wkt_text(road, c, none)));
      EXPECT_TRUE(o.built) << road_name(road) << ": " << own_wkt_text(road, c, none) << ": " << o.message;
    }
  }
  for (const WktMethod& m : wkt_methods()) {
    const std::string none = "no change";
    auto r2 = Crs::from_wkt(wkt2_text(m, m.params.size(), none, kDegree));
    EXPECT_TRUE(r2.has_value()) << m.wkt2 << ": " << r2.error().message();
    auto r1 = Crs::from_wkt(wkt1_text(m, m.params.size(), none));
    EXPECT_TRUE(r1.has_value()) << m.wkt1 << ": " << r1.error().message();
  }
}

// Refusals of values beyond meaning, one road each.
void expect_refused(Road road) { expect_refused("values beyond meaning", beyond_cases(), road); }

TEST(ValuesBeyondMeaning, RefusedInSingleSteps) { expect_refused(Road::Step); }
TEST(ValuesBeyondMeaning, RefusedInPipelineSteps) { expect_refused(Road::PipelineStep); }
TEST(ValuesBeyondMeaning, RefusedAsGlobalParametersOfPipelines) { expect_refused(Road::Global); }
TEST(ValuesBeyondMeaning, RefusedInCrsFromProjString) { expect_refused(Road::ProjCrs); }

TEST(ValuesBeyondMeaning, RefusedInCrsFromWkt) {
  Report report("values beyond meaning, WKT");
  report.configurations(
      sweep_wkt(kWktLatitudesBeyond, kWktScalesBeyond, [&](Road road, const WktMethod&, const WktParam& p,
                                                            const WktValue&, const std::string& what,
                                                            const Outcome& o) {
        std::vector<std::string> accepted = {p.wkt2, p.wkt1};
        if (*p.key) accepted.push_back(p.key);
        report.beyond(road, p.wkt2, what, o, accepted);
      }));
  std::cout << report.summary(false);
  EXPECT_EQ(report.offences(), 0u) << "the offending cases are listed above";
}

// The values at the edge of meaning build on every road as before.
TEST(ValuesBeyondMeaning, EdgesStillBuild) {
  Report report("edges of meaning");
  const bool record = env_count("TERVANE_BEYOND_RECORD", 0) != 0;
  std::set<std::string> recorded;
  std::set<const Config*> seen;
  std::size_t at_the_pole = 0;
  for (const Case& k : edge_cases()) {
    seen.insert(k.config);
    for (Road road : kProjRoads) {
      if (road == Road::ProjCrs && !reads_as_crs(*k.config)) continue;
      // A geocentric CRS has no vertical unit to take.
      if (road == Road::ProjCrs && k.change.param == "vunits" && std::string_view(k.config->key) == "geocent")
        continue;
      const Outcome o = run(road, *k.config, k.change);
      if (refused_at_the_pole(k)) {
        EXPECT_FALSE(o.built) << "now builds, drop it from the list: " << text_for(road, *k.config, k.change);
        ++at_the_pole;
        continue;
      }
      if (record && !o.built)
        recorded.insert("    {\"" + std::string(k.config->label) + "\", \"" + k.change.param + "\", '" +
                        pole_of(*k.change.value) + "'},  // " + shown(k.change.value) + ": " + o.message);
      report.edge(road, k.change.param, text_for(road, *k.config, k.change), o);
    }
  }
  report.configurations(
      seen.size() + sweep_wkt(kWktLatitudeEdges, {{"0.000000001", ""}},
                              [&](Road road, const WktMethod& m, const WktParam& p, const WktValue& v,
                                  const std::string& what, const Outcome& o) {
                                if (wkt_refused_at_the_pole(m, p, v)) {
                                  EXPECT_FALSE(o.built) << "now builds, drop it from the list: " << what;
                                  ++at_the_pole;
                                  return;
                                }
                                report.edge(road, p.wkt2, what, o);
                              }));
  for (const auto& line : recorded) std::cout << line << "\n";
  std::cout << report.summary(true) << "  " << at_the_pole
            << " cases at a pole refused for the projection's own reasons (not judged)\n";
  EXPECT_EQ(report.offences(), 0u) << "the offending cases are listed above";
}

// A CRS from WKT builds its projection when it is read, as a step compiled
// from it would: what the step refuses (a fraction for an integer, a text
// that is no number, two points that name no line, a geometry that leaves
// no map) the WKT roads refuse, naming the parameter the step names; what
// the step builds at the boundary values of its parameters they build.
TEST(ValuesBeyondMeaning, WktRefusesWhatTheStepRefuses) {
  Report report("what the step refuses, from WKT");
  std::set<const Config*> seen;
  std::size_t agreed_builds = 0, unapplied = 0;
  std::vector<Case> cases = number_cases();
  for (auto& k : point_cases()) cases.push_back(std::move(k));
  for (auto& k : boundary_cases()) cases.push_back(std::move(k));
  for (const Case& k : cases) {
    if (!takes_own_wkt(*k.config) || !conversion_change(k.change)) continue;
    seen.insert(k.config);
    const Outcome step = run(Road::Step, *k.config, k.change);
    for (Road road : kWktRoads) {
      const std::string text = own_wkt_text(road, *k.config, k.change);
      const Outcome o = outcome_of(Crs::from_wkt(text));
      const std::string what = step_text(*k.config, k.change) + "\n      " + text;
      if (step.built) {
        // A parameter the step leaves unread (spilhaus's o_lat_c beside a
        // lat_0) builds a step that ignores it; WKT refuses it by name.
        if (o.built) ++agreed_builds;
        else if (o.message.find("it would be left unapplied") != std::string::npos) ++unapplied;
        else report.edge(road, k.change.param, what, o);
        continue;
      }
      // The parameters of the change that the step's error names (none for
      // omerc's invalid operation or lcc's cone: then any refusal will do).
      std::vector<std::string> named;
      for (const auto& p : given(k.change))
        if (names(lower(step.message), lower(p.key))) named.push_back(p.key);
      // A number no double holds is the grammar's to refuse, naming the
      // element.
      if (!named.empty() && k.change.value && plain_number(*k.change.value) &&
          !std::isfinite(std::strtod(k.change.value->c_str(), nullptr)))
        named.push_back("PARAMETER");
      report.beyond(road, k.change.param, what, o, named);
    }
  }
  report.configurations(seen.size());
  std::cout << report.summary(false) << "  " << agreed_builds << " built on both roads, " << unapplied
            << " refused from WKT for a parameter the step leaves unread\n";
  EXPECT_EQ(report.offences(), 0u) << "the offending cases are listed above";
}

}  // namespace
