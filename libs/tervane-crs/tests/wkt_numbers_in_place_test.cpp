// Every number a WKT element reads is a number.
//
// CRSs from PROJ strings of every projection key, on datums that bring
// shifts, prime meridians, units other than the metre and vertical CRSs into
// the text (so that TOWGS84, bound and compound CRSs, PRIMEM and unit factors
// are written as well as the parameters), are written as WKT2:2019,
// WKT2:2015 and WKT1 and read back with one number at a time replaced by a
// word, nan, inf, a number too large for a float, or the number itself in
// quotes. Each must be refused with an error naming the element that holds
// the number, by its keyword or its name. The one exception is valid WKT: an
// identifier's code may be written in quotes, and reads back as the same CRS.
// The unchanged texts must still read back and transform as before.
//
// The numbers are found by a scanner of this file's own, not by the reader's
// tokenizer. TERVANE_BEYOND_SHOW sets how many offending cases are listed
// (25 by default).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tervane_crs/crs.hpp"
#include "tervane_crs/operation.hpp"

namespace {

using tervane_crs::Crs;

constexpr double kDeg = 0.017453292519943295;

// ---- configurations --------------------------------------------------------------

struct Projection {
  const char* key;
  const char* params;
};

// One valid configuration of every projection key.
const std::vector<Projection>& projections() {
  static const std::vector<Projection> kProjections = {
      {"cc", ""},
      {"cea", "+lat_ts=30"},
      {"eqc", "+lat_ts=30"},
      {"tcc", ""},
      {"utm", "+zone=32"},
      {"cass", ""},
      {"gall", ""},
      {"merc", "+lat_ts=30"},
      {"mill", ""},
      {"ocea", "+lonc=0 +alpha=45"},
      {"ocea", "+lat_1=20 +lon_1=-10 +lat_2=50 +lon_2=30"},
      {"tcea", ""},
      {"omerc", "+lat_0=45 +lonc=10 +alpha=30"},
      {"omerc", "+lat_0=45 +lat_1=30 +lon_1=0 +lat_2=60 +lon_2=20"},
      {"times", ""},
      {"tmerc", "+lat_0=49 +lon_0=-2 +k_0=0.9996012717"},
      {"comill", ""},
      {"etmerc", ""},
      {"somerc", "+lat_0=46.95"},
      {"tobmerc", ""},
      {"webmerc", ""},
      {"patterson", ""},
      {"aea", "+lat_1=30 +lat_2=60"},
      {"lcc", "+lat_1=30 +lat_2=60 +lat_0=45"},
      {"bipc", ""},
      {"ccon", "+lat_1=45"},
      {"eqdc", "+lat_1=30 +lat_2=60"},
      {"lcca", "+lat_0=45"},
      {"leac", "+lat_1=30"},
      {"poly", ""},
      {"bonne", "+lat_1=45"},
      {"rpoly", "+lat_ts=30"},
      {"euler", "+lat_1=30 +lat_2=60"},
      {"murd1", "+lat_1=30 +lat_2=60"},
      {"murd2", "+lat_1=30 +lat_2=60"},
      {"murd3", "+lat_1=30 +lat_2=60"},
      {"vitk1", "+lat_1=30 +lat_2=60"},
      {"pconic", "+lat_1=30 +lat_2=60"},
      {"tissot", "+lat_1=30 +lat_2=60"},
      {"krovak", ""},
      {"mod_krovak", ""},
      {"col_urban", "+lat_0=4.68 +lon_0=-74.08 +h_0=2550"},
      {"ups", ""},
      {"stere", "+lat_0=90 +lat_ts=71"},
      {"sterea", "+lat_0=52"},
      {"laea", "+lat_0=52"},
      {"aeqd", "+lat_0=40"},
      {"gnom", "+lat_0=40"},
      {"ortho", "+lat_0=40"},
      {"nsper", "+h=3000000"},
      {"tpers", "+h=3000000 +tilt=10 +azi=20"},
      {"geos", "+h=35785831"},
      {"airy", "+lat_b=45"},
      {"rouss", "+lat_0=45"},
      {"hammer", ""},
      {"aitoff", ""},
      {"wintri", "+lat_1=50"},
      {"wag7", ""},
      {"oea", "+m=2 +n=3"},
      {"moll", ""},
      {"sinu", ""},
      {"eck1", ""},
      {"eck2", ""},
      {"eck3", ""},
      {"wag6", ""},
      {"kav7", ""},
      {"eck4", ""},
      {"eck5", ""},
      {"eck6", ""},
      {"wag2", ""},
      {"wag3", "+lat_ts=30"},
      {"wag4", ""},
      {"wag5", ""},
      {"urm5", "+n=0.9 +alpha=2 +q=4"},
      {"wag1", ""},
      {"kav5", ""},
      {"fouc", ""},
      {"nell", ""},
      {"robin", ""},
      {"putp1", ""},
      {"wink1", "+lat_ts=30"},
      {"wink2", "+lat_1=40"},
      {"weren", ""},
      {"boggs", ""},
      {"collg", ""},
      {"crast", ""},
      {"denoy", ""},
      {"fahey", ""},
      {"loxim", "+lat_1=40"},
      {"mbt_s", ""},
      {"putp2", ""},
      {"putp3", ""},
      {"putp5", ""},
      {"putp6", ""},
      {"urmfps", "+n=0.5"},
      {"hatano", ""},
      {"mbtfpp", ""},
      {"mbtfpq", ""},
      {"nell_h", ""},
      {"mbtfps", ""},
      {"fouc_s", "+n=0.5"},
      {"putp3p", ""},
      {"putp4p", ""},
      {"putp5p", ""},
      {"putp6p", ""},
      {"eqearth", ""},
      {"qua_aut", ""},
      {"foucaut", ""},
      {"mbt_fps", ""},
      {"gn_sinu", "+m=1 +n=2"},
      {"natearth", ""},
      {"natearth2", ""},
      {"foucaut_s", ""},
      {"larr", ""},
      {"lask", ""},
      {"vandg", ""},
      {"bacon", ""},
      {"apian", ""},
      {"ortel", ""},
      {"nicol", ""},
      {"gins8", ""},
      {"vandg2", ""},
      {"vandg3", ""},
      {"vandg4", ""},
      {"august", ""},
      {"calcofi", ""},
      {"bertin1953", ""},
      {"mil_os", ""},
      {"lee_os", ""},
      {"gs48", ""},
      {"gs50", ""},
      {"alsk", ""},
      {"guyou", ""},
      {"peirce_q", ""},
      {"adams_hemi", ""},
      {"adams_ws1", ""},
      {"adams_ws2", ""},
      {"lagrng", "+lat_1=20 +W=1.5"},
      {"nzmg", ""},
      {"tpeqd", "+lat_1=0 +lon_1=0 +lat_2=45 +lon_2=45"},
      {"chamb", "+lat_1=0 +lon_1=0 +lat_2=45 +lon_2=45 +lat_3=10 +lon_3=80"},
      {"labrd", "+lat_0=-18.9 +lonc=44.1 +azi=18.9 +k_0=0.9995"},
      {"ob_tran", "+o_proj=merc +o_lat_p=45 +o_lon_p=10"},
      {"ob_tran", "+o_proj=merc +o_alpha=30 +o_lon_c=10 +o_lat_c=40"},
      {"ob_tran", "+o_proj=merc +o_lon_1=0 +o_lat_1=20 +o_lon_2=40 +o_lat_2=50"},
      {"gstmerc", ""},
      {"spilhaus", ""},
      {"spilhaus", "+o_lon_c=60 +o_lat_c=-40"},
      {"s2", ""},
      {"qsc", ""},
      {"isea", ""},
      {"healpix", "+rot_xy=10"},
      {"rhealpix", "+north_square=1 +south_square=2"},
      {"airocean", ""},
      {"goode", ""},
      {"igh", ""},
      {"igh_o", ""},
      {"imoll", ""},
      {"imoll_o", ""},
      {"imw_p", "+lat_1=30 +lat_2=40"},
      {"som", "+inc_angle=98 +ps_rev=0.06 +asc_lon=64"},
      {"lsat", "+lsat=5 +path=1"},
      {"misrsom", "+path=1"},
      {"sch", "+plat_0=45 +plon_0=0 +phdg_0=0"},
      {"longlat", ""},
      {"geocent", ""},
  };
  return kProjections;
}

// The datums and options the configurations take in turn: shifts of three
// and seven parameters (a bound CRS in WKT2, TOWGS84 in WKT1), prime
// meridians off Greenwich, lengths in feet, and vertical units (a compound
// CRS).
const std::vector<std::string> kDatums = {
    "+ellps=WGS84",
    "+datum=WGS84",
    "+ellps=intl +towgs84=-87,-98,-121",
    "+ellps=bessel +towgs84=565.417,50.3319,465.552,-0.398957,0.343988,-1.8774,4.0725 +pm=paris",
    "+ellps=GRS80 +units=us-ft +vunits=ft",
    "+a=6378137 +rf=298.257223563 +pm=2.5 +units=ft",
    "+ellps=clrk80ign +towgs84=-168,-60,320 +pm=paris +vunits=m",
    "+R=6371000 +pm=ferro",
};

// A CRS of a projection key on one of the datums, with a false easting and
// northing for every projection; a geocentric CRS takes no vertical unit,
// nor a unit of its own.
std::string crs_text(const Projection& p, const std::string& datum) {
  std::string d = datum;
  if (std::string_view(p.key) == "geocent" || std::string_view(p.key) == "longlat") {
    for (const char* option : {" +units=us-ft", " +units=ft"})
      if (const auto at = d.find(option); at != std::string::npos) d.erase(at, std::string_view(option).size());
    if (std::string_view(p.key) == "geocent")
      for (const char* option : {" +vunits=ft", " +vunits=m"})
        if (const auto at = d.find(option); at != std::string::npos) d.erase(at, std::string_view(option).size());
  }
  std::string out = "+proj=" + std::string(p.key);
  if (*p.params) out += " " + std::string(p.params);
  if (std::string_view(p.key) != "geocent" && std::string_view(p.key) != "longlat") out += " +x_0=1000 +y_0=-2000";
  return out + " " + d + " +type=crs";
}

// ---- the numbers of a WKT text ------------------------------------------------------

// One number of the text: where it stands, and the element that holds it.
struct NumberAt {
  std::size_t begin, end;
  std::string keyword;
  std::optional<std::string> name;  // the element's first quoted value, when it comes before the number
  std::string parent;               // the keyword of the element around it
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<NumberAt> numbers_of(const std::string& text) {
  struct Open {
    std::string keyword;
    std::optional<std::string> name;
    bool first_value = true;
  };
  std::vector<NumberAt> out;
  std::vector<Open> open;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      std::string s;
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"' && (i + 1 >= text.size() || text[i + 1] != '"')) break;
        if (text[i] == '"') ++i;
        s += text[i];
      }
      ++i;
      if (!open.empty() && open.back().first_value) open.back().name = s;
      if (!open.empty()) open.back().first_value = false;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t j = i;
      while (j < text.size() && word_char(text[j])) ++j;
      std::size_t k = j;
      while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
      if (k < text.size() && (text[k] == '[' || text[k] == '(')) {
        if (!open.empty()) open.back().first_value = false;
        open.push_back({text.substr(i, j - i), std::nullopt, true});
        i = k + 1;
      } else {
        if (!open.empty()) open.back().first_value = false;
        i = j;
      }
    } else if (c == ']' || c == ')') {
      if (!open.empty()) open.pop_back();
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
      std::size_t j = i + 1;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
                                 ((text[j] == '-' || text[j] == '+') && (text[j - 1] == 'e' || text[j - 1] == 'E'))))
        ++j;
      if (!open.empty()) {
        out.push_back({i, j, open.back().keyword, open.back().name,
                       open.size() > 1 ? open[open.size() - 2].keyword : std::string()});
        open.back().first_value = false;
      }
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

// ---- judging ----------------------------------------------------------------------------

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether the message names the element: its keyword as a word of its own
// (letter case aside), or its name in quotes.
bool names_element(const std::string& message, const NumberAt& n) {
  const std::string m = upper(message), kw = upper(n.keyword);
  for (std::size_t at = m.find(kw); at != std::string::npos; at = m.find(kw, at + 1)) {
    const std::size_t end = at + kw.size();
    if ((at == 0 || !word_char(m[at - 1])) && (end == m.size() || !word_char(m[end]))) return true;
  }
  return n.name && message.find("\"" + *n.name + "\"") != std::string::npos;
}

bool is_identifier(const NumberAt& n) { return upper(n.keyword) == "ID" || upper(n.keyword) == "AUTHORITY"; }

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
}

struct Tally {
  std::size_t mutations = 0, refused = 0, unnamed = 0, built = 0, kept = 0;
};

class Report {
 public:
  Report() : show_(env_count("TERVANE_BEYOND_SHOW", 25)) {}

  void offend(std::string line) {
    if (first_.size() < show_) first_.push_back(std::move(line));
    ++offences_;
  }

  std::size_t configurations = 0, texts = 0;
  std::map<std::string, Tally> by_version, by_element, by_mutation;
  std::size_t offences() const { return offences_; }

  std::string summary() const {
    std::ostringstream os;
    os << "WKT numbers out of place: " << configurations << " configurations, " << texts << " texts\n";
    const auto table = [&](const char* head, const std::map<std::string, Tally>& m) {
      os << "  by " << head << ":\n";
      for (const auto& [name, t] : m) {
        os << "    " << name << ": " << t.mutations << " mutations, " << t.refused << " refused (" << t.unnamed
           << " without naming the element), " << t.built << " built (should fail)";
        if (t.kept != 0) os << ", " << t.kept << " valid and read back alike";
        os << "\n";
      }
    };
    table("version", by_version);
    table("element", by_element);
    table("mutation", by_mutation);
    if (!first_.empty()) {
      os << "  first " << first_.size() << " of " << offences_ << " offending cases:\n";
      for (const auto& f : first_) os << "    " << f << "\n";
    }
    return os.str();
  }

 private:
  std::size_t show_;
  std::size_t offences_ = 0;
  std::vector<std::string> first_;
};

// The replacements of a number: a word, the words nan and inf, a number no
// float holds, the number in quotes.
struct Mutation {
  const char* label;
  std::string (*of)(const std::string& number);
};
const Mutation kMutations[] = {
    {"word", [](const std::string&) { return std::string("oops"); }},
    {"nan", [](const std::string&) { return std::string("nan"); }},
    {"inf", [](const std::string&) { return std::string("inf"); }},
    {"1e999", [](const std::string&) { return std::string("1e999"); }},
    {"quoted", [](const std::string& number) { return "\"" + number + "\""; }},
};

const char* version_name(std::uint8_t v) { return v == 0 ? "WKT2:2019" : v == 1 ? "WKT2:2015" : "WKT1"; }

// The largest distance between the two CRSs' images of points around the
// world, in the CRS's units; nothing when the first CRS takes none of them.
// Compound CRSs are compared by their horizontal CRSs, and their vertical
// CRSs must be equal.
std::optional<double> transform_difference(const Crs& a, const Crs& b) {
  const auto* ca = a.get_if<tervane_crs::CompoundCrs>();
  const auto* cb = b.get_if<tervane_crs::CompoundCrs>();
  if (ca != nullptr || cb != nullptr) {
    if (ca == nullptr || cb == nullptr || ca->components.size() != 2 || cb->components.size() != 2 ||
        ca->components[1] != cb->components[1])
      return HUGE_VAL;
    return transform_difference(ca->components[0], cb->components[0]);
  }
  static const Crs wgs84 = *Crs::from_proj_string("+proj=longlat +datum=WGS84 +type=crs");
  auto op_a = tervane_crs::create_operation(wgs84, a);
  auto op_b = tervane_crs::create_operation(wgs84, b);
  if (!op_a) return std::nullopt;
  if (!op_b) return HUGE_VAL;
  std::optional<double> worst;
  for (const auto& [lon, lat] : {std::pair{2.5, 1.5}, std::pair{12.0, 48.0}, std::pair{-60.0, -70.0},
                                 std::pair{100.0, 85.0}, std::pair{170.0, -20.0}}) {
    const tervane_core::Xyzt p{lon * kDeg, lat * kDeg, 0, HUGE_VAL};
    auto ra = op_a->transform(p);
    if (!ra || !std::isfinite((*ra)[0]) || !std::isfinite((*ra)[1])) continue;
    auto rb = op_b->transform(p);
    if (!rb) return HUGE_VAL;
    const double d = std::hypot((*ra)[0] - (*rb)[0], (*ra)[1] - (*rb)[1]) + std::fabs((*ra)[2] - (*rb)[2]);
    worst = std::max(worst.value_or(0.0), std::isnan(d) ? HUGE_VAL : d);
  }
  return worst;
}

TEST(WktNumbersInPlace, EveryNumberOfEveryElementIsANumber) {
  Report report;
  std::set<std::string> keys;
  std::size_t untransformed = 0;
  for (std::size_t i = 0; i < projections().size(); ++i) {
    const Projection& p = projections()[i];
    keys.insert(p.key);
    const std::string text = crs_text(p, kDatums[i % kDatums.size()]);
    auto crs = Crs::from_proj_string(text);
    ASSERT_TRUE(crs) << text << ": " << crs.error().message();
    ++report.configurations;
    for (std::uint8_t version : {0, 1, 2}) {
      auto wkt = crs->to_wkt(version);
      ASSERT_TRUE(wkt) << text << " as " << version_name(version);
      ++report.texts;
      // The text as written reads back, and transforms as the CRS does.
      auto back = Crs::from_wkt(*wkt);
      ASSERT_TRUE(back) << *wkt << "\n" << back.error().message();
      const auto difference = transform_difference(*crs, *back);
      if (!difference) ++untransformed;
      EXPECT_LT(difference.value_or(0.0), 1e-6) << text << " as " << version_name(version);

      for (const NumberAt& n : numbers_of(*wkt)) {
        const std::string number = wkt->substr(n.begin, n.end - n.begin);
        for (const Mutation& m : kMutations) {
          std::string changed = *wkt;
          changed.replace(n.begin, n.end - n.begin, m.of(number));
          const auto r = Crs::from_wkt(changed);
          const std::string what = std::string(version_name(version)) + " of " + text + ": " + n.keyword +
                                   (n.name ? " \"" + *n.name + "\"" : std::string()) + " " + number + " -> " +
                                   m.of(number);
          // Parameters by what holds them: a conversion, a projection or a
          // bound CRS's transformation.
          const std::string element =
              upper(n.keyword) + (upper(n.keyword) == "PARAMETER" ? " of " + upper(n.parent) : std::string());
          Tally* tallies[] = {&report.by_version[version_name(version)], &report.by_element[element],
                              &report.by_mutation[m.label]};
          for (Tally* t : tallies) ++t->mutations;
          // An identifier's code in quotes is valid WKT.
          if (is_identifier(n) && std::string_view(m.label) == "quoted") {
            if (r && *r == *back) {
              for (Tally* t : tallies) ++t->kept;
            } else {
              for (Tally* t : tallies) ++t->built;
              report.offend("read otherwise (" + (r ? std::string("another CRS") : r.error().message()) +
                            "): " + what);
            }
            continue;
          }
          if (r) {
            for (Tally* t : tallies) ++t->built;
            report.offend("built: " + what);
            continue;
          }
          for (Tally* t : tallies) ++t->refused;
          if (!names_element(r.error().message(), n)) {
            for (Tally* t : tallies) ++t->unnamed;
            report.offend("refused without naming " + n.keyword + " (\"" + r.error().message() + "\"): " + what);
          }
        }
      }
    }
  }
  std::cout << report.summary() << "  " << keys.size() << " projection keys\n";
  EXPECT_EQ(report.offences(), 0u) << "the offending cases are listed above";
  EXPECT_EQ(untransformed, 0u) << "texts whose CRS takes none of the test points, read back untried";
}

}  // namespace
