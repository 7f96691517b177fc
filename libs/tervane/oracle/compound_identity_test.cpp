// Every current compound CRS of the dataset, written by the library in
// WKT2:2019 without its own identifier, in WKT2:2019 and WKT2:2015 without
// any identifier and in WKT1 without any AUTHORITY, is read back and
// identified: the code answered (to_epsg()'s, at its default confidence) is
// the CRS's code, or the lower code of another current compound CRS of the
// dataset that is the same CRS twice (components on the same datums, per
// the dataset, and equal CRSs). What the registry is asked is checked against
// the dataset file itself, read apart from the registry image:
//
// - a compound CRS of a horizontal and a vertical CRS of the dataset of
//   which the dataset has no current compound CRS answers no code;
// - so does each compound CRS with a component changed: its vertical datum
//   renamed (to a name no datum has), its projection's false easting moved
//   by a metre.
//
// The counts are printed; COMPOUND_IDENTITY_VERBOSE=1 prints every miss.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sweep.hpp"
#include "tervane/crs.hpp"

namespace oracle {
namespace {

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 29;
#else
constexpr std::size_t kStride = 1;
#endif

// The index just past the bracket that closes the element whose opening
// bracket is at `open`, quotes respected; npos when it is not closed.
std::size_t element_end(std::string_view text, std::size_t open) {
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;  // a doubled quote turns it off and on again
    } else if (!quoted && (c == '[' || c == '(')) {
      ++depth;
    } else if (!quoted && (c == ']' || c == ')')) {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// The text without the elements of keyword `keyword` (with the comma and
// blanks before them); only the root's own ones when `root_only`.
std::string without_elements(std::string_view text, std::string_view keyword, bool root_only) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '[' || c == '(')) ++depth;
    if (!quoted && (c == ']' || c == ')')) --depth;
    const bool starts = !quoted && c == ',' && (!root_only || depth == 1);
    if (starts) {
      std::size_t k = i + 1;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\n' || text[k] == '\t' || text[k] == '\r')) ++k;
      const bool is_keyword = text.substr(k, keyword.size()) == keyword && k + keyword.size() < text.size() &&
                              (text[k + keyword.size()] == '[' || text[k + keyword.size()] == '(');
      if (is_keyword) {
        const std::size_t end = element_end(text, k + keyword.size());
        if (end != std::string_view::npos) {
          i = end;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string without_ids(std::string_view wkt) {
  return without_elements(without_elements(wkt, "ID", false), "AUTHORITY", false);
}

struct Figures {
  int compounds = 0, texts = 0, own = 0, twins = 0, negatives = 0;
  std::map<std::string, int> not_written;  // by reason
  std::vector<std::string> misses, wrong, unread, negative_answered;
};

class Check {
 public:
  explicit Check(const Dataset& ds) : ds_(ds) {
    for (const auto& [code, c] : ds_.crss)
      if (!c.deprecated && c.kind == "compound") components_.insert({c.horizontal, c.vertical});
  }

  const tervane_crs::Crs* registry(int code) {
    auto it = built_.find(code);
    if (it == built_.end()) {
      auto c = tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(code));
      it = built_.emplace(code, c ? std::optional<tervane_crs::Crs>(c->value()) : std::nullopt).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  // Whether the dataset has a current compound CRS of these two components.
  bool has_compound(int horizontal, int vertical) const { return components_.contains({horizontal, vertical}); }

  // The code a text answers, or why it answers none.
  std::optional<std::uint32_t> answer(const std::string& text, std::string* unread) {
    auto c = tervane::crs::Crs::from_wkt(text);
    if (!c) {
      if (unread) *unread = c.error().message();
      return std::nullopt;
    }
    const auto candidates = tervane::crs::identify(c->value());
    return tervane::crs::best_epsg_code(candidates, 70);
  }

  // Whether compound CRS `other` is compound CRS `code` twice.
  bool twin(int code, int other) {
    const Crs* a = ds_.crs(code);
    const Crs* b = ds_.crs(other);
    if (a == nullptr || b == nullptr || b->deprecated || b->kind != "compound") return false;
    const Crs* ah = ds_.crs(a->horizontal);
    const Crs* bh = ds_.crs(b->horizontal);
    const Crs* av = ds_.crs(a->vertical);
    const Crs* bv = ds_.crs(b->vertical);
    if (!ah || !bh || !av || !bv || ds_.geodetic_datum(*ah) != ds_.geodetic_datum(*bh) || av->datum != bv->datum)
      return false;
    const tervane_crs::Crs* x = registry(code);
    const tervane_crs::Crs* y = registry(other);
    return x && y && x->is_equivalent(*y);
  }

  void compound(int code) {
    const Crs& c = *ds_.crs(code);
    const tervane_crs::Crs* crs = registry(code);
    if (crs == nullptr) {
      ++f_.not_written["not built: " + std::to_string(code)];
      return;
    }
    ++f_.compounds;
    const tervane::crs::Crs wrapped(*crs);
    std::vector<std::pair<std::string, std::string>> texts;
    const auto add = [&](std::uint8_t version, const char* what, auto strip) {
      auto w = wrapped.to_wkt(version);
      if (!w) {
        ++f_.not_written[std::string(what) + ": " + w.error().message()];
        return;
      }
      texts.emplace_back(what, strip(*w));
    };
    add(0, "WKT2:2019 without its identifier",
        [](const std::string& w) { return without_elements(w, "ID", true); });
    add(0, "WKT2:2019 without identifiers", [](const std::string& w) { return without_ids(w); });
    add(1, "WKT2:2015 without identifiers", [](const std::string& w) { return without_ids(w); });
    add(2, "WKT1 without AUTHORITY", [](const std::string& w) { return without_ids(w); });
    for (const auto& [what, text] : texts) {
      ++f_.texts;
      std::string unread;
      const std::optional<std::uint32_t> got = answer(text, &unread);
      const std::string label = std::to_string(code) + " " + c.name + ", " + what;
      if (!unread.empty()) {
        f_.unread.push_back(label + ": " + unread);
      } else if (!got) {
        f_.misses.push_back(label + ": no code\n" + text);
      } else if (static_cast<int>(*got) == code) {
        ++f_.own;
      } else if (static_cast<int>(*got) < code && twin(code, static_cast<int>(*got))) {
        ++f_.twins;
      } else {
        f_.wrong.push_back(label + ": " + std::to_string(*got));
      }
    }
    negatives(code, c);
  }

  // The compound CRS with a vertical CRS the dataset joins to its
  // horizontal CRS in no compound CRS, and with a component changed.
  void negatives(int code, const Crs& c) {
    const tervane_crs::Crs* h = registry(c.horizontal);
    const tervane_crs::Crs* v = registry(c.vertical);
    if (h == nullptr || v == nullptr) return;
    const auto wkt = [](const tervane_crs::Crs& x) -> std::optional<std::string> {
      auto w = x.to_wkt(0);
      return w ? std::optional<std::string>(without_ids(*w)) : std::nullopt;
    };
    const std::optional<std::string> hw = wkt(*h), vw = wkt(*v);
    if (!hw || !vw) return;
    const auto compound = [](const std::string& a, const std::string& b) {
      return "COMPOUNDCRS[\"x\"," + a + "," + b + "]";
    };
    std::vector<std::pair<std::string, std::string>> cases;
    // The vertical CRS of the next compound CRS in code order whose
    // vertical CRS the dataset joins to this horizontal CRS in none.
    for (auto it = ds_.crss.upper_bound(code); it != ds_.crss.end(); ++it) {
      const Crs& other = it->second;
      if (other.deprecated || other.kind != "compound" || has_compound(c.horizontal, other.vertical)) continue;
      const tervane_crs::Crs* ov = registry(other.vertical);
      if (ov == nullptr) continue;
      if (const std::optional<std::string> ow = wkt(*ov))
        cases.emplace_back("with the vertical CRS " + std::to_string(other.vertical), compound(*hw, *ow));
      break;
    }
    static const std::regex vdatum(R"re(((?:VDATUM|ENSEMBLE)\[)"[^"]*")re");
    cases.emplace_back("its vertical datum renamed",
                       compound(*hw, std::regex_replace(*vw, vdatum, "$1\"No such height datum\"")));
    static const std::regex easting(R"re((PARAMETER\["False easting",)(-?[0-9.]+(E[-+]?[0-9]+)?))re");
    std::smatch m;
    if (std::regex_search(*hw, m, easting)) {
      const double moved = std::stod(m[2].str()) + 1.0;
      char number[64];
      std::snprintf(number, sizeof number, "%.17g", moved);
      const std::string changed = m.prefix().str() + m[1].str() + number + m.suffix().str();
      cases.emplace_back("its false easting moved", compound(changed, *vw));
    }
    for (const auto& [what, text] : cases) {
      ++f_.negatives;
      std::string unread;
      const std::optional<std::uint32_t> got = answer(text, &unread);
      if (got)
        f_.negative_answered.push_back(std::to_string(code) + " " + what + ": " + std::to_string(*got) + "\n" + text);
    }
  }

  const Figures& figures() const { return f_; }

 private:
  const Dataset& ds_;
  std::set<std::pair<int, int>> components_;
  std::map<int, std::optional<tervane_crs::Crs>> built_;
  Figures f_;
};

void print_list(const char* title, const std::vector<std::string>& list) {
  if (list.empty()) return;
  const bool verbose = std::getenv("COMPOUND_IDENTITY_VERBOSE") != nullptr;
  std::printf("%s: %zu\n", title, list.size());
  for (std::size_t i = 0; i < list.size() && (verbose || i < 5); ++i) std::printf("  %s\n", list[i].c_str());
}

TEST(CompoundIdentity, EveryCompoundCrsWithoutIdentifiersIsItsCode) {
  const Dataset& ds = epsg_dataset();
  Check check(ds);
  std::size_t index = 0;
  for (const auto& [code, c] : ds.crss) {
    if (c.deprecated || c.kind != "compound") continue;
    if (index++ % kStride != 0) continue;
    check.compound(code);
  }
  const Figures& f = check.figures();
  std::printf("%d compound CRSs, %d texts: %d answer their code, %d the same CRS's other code; %zu no code, "
              "%zu another code, %zu not read; %d negative cases, %zu answered\n",
              f.compounds, f.texts, f.own, f.twins, f.misses.size(), f.wrong.size(), f.unread.size(), f.negatives,
              f.negative_answered.size());
  for (const auto& [why, n] : f.not_written) std::printf("  not written (%d): %s\n", n, why.c_str());
  print_list("no code", f.misses);
  print_list("another code", f.wrong);
  print_list("not read", f.unread);
  print_list("negative cases answered", f.negative_answered);
  EXPECT_GT(f.own, 0);
  EXPECT_TRUE(f.misses.empty() && f.wrong.empty() && f.unread.empty() && f.negative_answered.empty());
}

}  // namespace
}  // namespace oracle
