// The reference evaluator: nested loops over the FROM items, then grouping,
// projection, DISTINCT, compound members, ORDER BY and LIMIT, written from
// the dialect's rules and sharing nothing with the engine.
//
// Where the dialect lets an engine choose (the representative of values
// that are equal under a collation but not identical, the rows a LIMIT keeps
// among ties), the chosen value carries its ambiguity; a later step whose
// answer would depend on the choice makes the query Undetermined.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "oracle.hpp"

namespace oracle {

std::string real_text_exact(double v);

namespace {

using Row = std::vector<Val>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool numeric_aff(Aff a) { return a == Aff::Numeric || a == Aff::Integer || a == Aff::Real; }

// ---- Text and numbers

// The longest numeric prefix of `s` after leading blanks: its length in
// characters (0 when there is none), whether it is written as an integer,
// and its value.
struct Prefix {
  std::size_t end = 0;  // index just past the prefix
  bool integer = true;
  bool any = false;
  double r = 0;
  std::int64_t i = 0;
  bool fits = true;
};

Prefix numeric_prefix(const std::string& s) {
  Prefix p;
  std::size_t k = 0;
  while (k < s.size() && is_space(s[k])) ++k;
  const std::size_t start = k;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  std::size_t digits = 0;
  while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, ++digits;
  std::size_t frac = 0;
  if (k < s.size() && s[k] == '.') {
    std::size_t j = k + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++frac;
    if (digits + frac > 0) {
      k = j;
      p.integer = false;
    }
  }
  if (digits + frac == 0) return p;
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    std::size_t j = k + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t ed = 0;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++ed;
    if (ed > 0) {
      k = j;
      p.integer = false;
    }
  }
  p.any = true;
  p.end = k;
  const std::string body = s.substr(start, k - start);
  p.r = std::strtod(body.c_str(), nullptr);
  if (p.integer) {
    errno = 0;
    long long v = std::strtoll(body.c_str(), nullptr, 10);
    p.fits = errno == 0;
    p.i = v;
  }
  return p;
}

// A text that is a number in full (blanks around allowed).
std::optional<Prefix> whole_number(const std::string& s) {
  Prefix p = numeric_prefix(s);
  if (!p.any) return std::nullopt;
  std::size_t k = p.end;
  while (k < s.size() && is_space(s[k])) ++k;
  if (k != s.size()) return std::nullopt;
  return p;
}

bool integral_in_range(double r) { return std::floor(r) == r && r >= -9.2e18 && r <= 9.2e18; }

// A real as text: 15 significant digits; an exponent form below 1e-4 and
// from 1e15 up, its mantissa without trailing zeros (1e+20, 1.5e-07, and a
// negative exponent always written with one more leading zero: 1e-010);
// one decimal for an integral value; otherwise at most as many decimals as
// the shortest text that reads back as the value has.
std::string real_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  if (v == 0) return "0.0";  // negative zero too
  char buf[64];
  const double a = std::fabs(v);
  if (a < 1e-4 || a >= 1e15) {
    std::snprintf(buf, sizeof buf, "%.14e", v);
    const std::string s = buf;
    const auto e = s.find('e');
    std::string m = s.substr(0, e);
    while (m.back() == '0') m.pop_back();
    if (m.back() == '.') m.pop_back();
    const int x = std::atoi(s.c_str() + e + 1);
    return m + "e" + (x >= 0 ? "+" + std::to_string(x) : "-0" + std::to_string(-x));
  }
  const double t = std::round(v);
  if (std::fabs(v - t) < 1e-14 && std::fabs(t) < 9.2e18) {
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
  }
  // The shortest fixed text that reads back as v.
  std::string shortest;
  for (int d = 0; d <= 40; ++d) {
    std::snprintf(buf, sizeof buf, "%.*f", d, v);
    if (std::strtod(buf, nullptr) == v) {
      shortest = buf;
      break;
    }
  }
  const auto dot = shortest.find('.');
  std::string whole = shortest.substr(0, dot);
  if (!whole.empty() && whole[0] == '-') whole.erase(0, 1);
  const std::string frac = dot == std::string::npos ? "" : shortest.substr(dot + 1);
  const auto zeros = std::min(frac.find_first_not_of('0'), frac.size());
  long p = whole == "0" ? 15 + static_cast<long>(zeros) : 15 - static_cast<long>(whole.size());
  p = std::clamp(p, 0L, static_cast<long>(frac.size()));
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(p), v);
  std::string out = buf;
  if (p > 0) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out += '0';
  }
  return out;
}

// A real as || writes it: the fewest significant digits that read back as
// the value, written out in full without an exponent (1e23 as a 1 and 23
// zeros), no fraction when it is integral.
std::string concat_real_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[40];
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::string s = buf, digits;
  const auto e = s.find('e');
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] >= '0' && s[i] <= '9') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const long point = std::strtol(s.c_str() + e + 1, nullptr, 10) + 1;  // digits before the point
  const long n = static_cast<long>(digits.size());
  std::string out = v < 0 ? "-" : "";
  if (point >= n) return out + digits + std::string(static_cast<std::size_t>(point - n), '0');
  if (point > 0) return out + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
}

std::string to_text(const Val& v) {
  switch (v.t) {
    case Val::T::Int: return std::to_string(v.i);
    case Val::T::Real: return real_text(v.r);
    case Val::T::Text: return v.s;
    default: return "";
  }
}

// A number for arithmetic: a text gives its longest numeric prefix, an
// integer when written as one.
Val to_number(const Val& v) {
  if (v.t != Val::T::Text) return v;
  Prefix p = numeric_prefix(v.s);
  if (!p.any) return Val::integer(0);
  if (p.integer && p.fits) return Val::integer(p.i);
  return Val::real(p.r);
}

double to_double(const Val& v) {
  switch (v.t) {
    case Val::T::Int: return static_cast<double>(v.i);
    case Val::T::Real: return v.r;
    case Val::T::Text: {
      Prefix p = numeric_prefix(v.s);
      return p.any ? p.r : 0.0;
    }
    default: return 0;
  }
}

// Numeric affinity: a text that is a number in full becomes an integer
// (also when written as a real of integral value) or a real.
Val numeric_affinity(const Val& v, bool real_to_int) {
  if (v.t == Val::T::Text) {
    auto p = whole_number(v.s);
    if (!p) return v;
    if (p->integer && p->fits) return Val::integer(p->i);
    if (real_to_int && integral_in_range(p->r)) return Val::integer(static_cast<std::int64_t>(p->r));
    return Val::real(p->r);
  }
  if (real_to_int && v.t == Val::T::Real && integral_in_range(v.r)) return Val::integer(static_cast<std::int64_t>(v.r));
  return v;
}

Val store_affinity(const Val& v, Aff a) {
  switch (a) {
    case Aff::Text: return v.numeric() ? Val::text(to_text(v)) : v;
    case Aff::Numeric:
    case Aff::Integer: return numeric_affinity(v, true);
    case Aff::Real: {
      Val n = numeric_affinity(v, false);
      if (n.t == Val::T::Int) return Val::real(static_cast<double>(n.i));
      return n;
    }
    default: return v;
  }
}

// ---- Comparison

std::string fold(const std::string& s, Coll c) {
  if (c == Coll::NoCase) {
    std::string o = s;
    for (char& ch : o)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return o;
  }
  if (c == Coll::Rtrim) {
    std::size_t n = s.size();
    while (n > 0 && is_space(s[n - 1])) --n;
    return s.substr(0, n);
  }
  return s;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Two non-NULL values: numbers before texts, numbers by value, texts under
// the collation. Sums of reals that come out equal, or nearly, may compare
// either way in another order of summing.
int compare(const Val& a, const Val& b, Coll c) {
  if (a.numeric() && b.numeric()) {
    if (a.amb == kInexact || b.amb == kInexact) {
      const double x = a.as_double(), y = b.as_double();
      if (std::fabs(x - y) <= 1e-9 * std::max({1e-300, std::fabs(x), std::fabs(y)}))
        throw Undetermined{"reals equal within rounding"};
    }
    if (a.t == Val::T::Int && b.t == Val::T::Int) return a.i < b.i ? -1 : a.i > b.i;
    const long double x = a.t == Val::T::Int ? static_cast<long double>(a.i) : a.r;
    const long double y = b.t == Val::T::Int ? static_cast<long double>(b.i) : b.r;
    return x < y ? -1 : x > y;
  }
  if (a.numeric()) return -1;
  if (b.numeric()) return 1;
  return sign(fold(a.s, c).compare(fold(b.s, c)));
}

// NULLs first, then compare().
int order(const Val& a, const Val& b, Coll c) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : a.is_null() ? -1 : 1;
  return compare(a, b, c);
}

std::uint8_t amb_code(Coll c) { return c == Coll::NoCase ? kNoCase : c == Coll::Rtrim ? kRtrim : kDerived; }

// May `v` take part in a comparison under `c`?
void need(const Val& v, Coll c, bool to_text, bool to_number) {
  switch (v.amb) {
    case kExact: return;
    case kNoCase:
    case kRtrim:
      if (amb_code(c) != v.amb) throw Undetermined{"comparison under another collation than the choice"};
      if (to_number && whole_number(v.s)) throw Undetermined{"chosen text converted to a number"};
      return;
    case kNumeric:
      if (to_text) throw Undetermined{"chosen number converted to text"};
      return;
    case kInexact:
      if (to_text) throw Undetermined{"rounded real converted to text"};
      return;
    default: throw Undetermined{"comparison of a value computed from a choice"};
  }
}

// The value that stands for values equal under `c`: the first, marked
// ambiguous unless all are identical.
Val representative(const std::vector<const Val*>& vals, Coll c) {
  Val out = *vals[0];
  bool same = true;
  std::uint8_t amb = out.amb;
  for (const Val* v : vals) {
    if (!v->identical(out)) same = false;
    if (v->amb != amb) amb = kDerived;
  }
  if (same) {
    out.amb = amb;
    return out;
  }
  std::uint8_t code = kDerived;
  if (out.t == Val::T::Text) code = amb_code(c);
  else if (out.numeric()) code = kNumeric;
  for (const Val* v : vals)
    if (v->amb != kExact && v->amb != code) code = kDerived;
  out.amb = code;
  return out;
}

Val boolean(bool b) { return Val::integer(b ? 1 : 0); }

struct ColInfo {
  std::string name;
  Aff aff = Aff::None;
  int kind = 1;  // collation kind as for expressions: 1 column, 2 explicit
  Coll coll = Coll::Binary;
  bool aff_lost = false;     // a subquery column whose affinity the engine does not see
  bool inherited = false;    // a subquery column with a collation other than BINARY
};

using Infos = std::vector<std::vector<ColInfo>>;

struct Frame {
  const Select* sel = nullptr;
  const Infos* infos = nullptr;
  const std::vector<std::size_t>* offsets = nullptr;
  const Row* row = nullptr;                      // row mode
  const std::vector<const Row*>* group = nullptr;  // group mode
  const Frame* outer = nullptr;
};

struct CollOf {
  int kind = 0;  // 0 none, 1 a column's, 2 explicit
  Coll c = Coll::Binary;
};

Coll pick(CollOf l, CollOf r) {
  if (l.kind == 2) return l.c;
  if (r.kind == 2) return r.c;
  if (l.kind == 1) return l.c;
  if (r.kind == 1) return r.c;
  return Coll::Binary;
}

bool has_agg(const Expr& e) {
  if (e.op == Op::Agg) return true;
  for (const Expr& k : e.kids)
    if (has_agg(k)) return true;
  return false;
}

bool has_op(const Expr& e, Op op) {
  if (e.op == op) return true;
  for (const Expr& k : e.kids)
    if (has_op(k, op)) return true;
  return false;
}

// An aggregate whose argument holds a BETWEEN.
bool agg_over_between(const Expr& e) {
  if (e.op == Op::Agg) return has_op(e, Op::Between);
  for (const Expr& k : e.kids)
    if (agg_over_between(k)) return true;
  return false;
}

bool is_aggregate(const Select& s) {
  if (!s.group_by.empty()) return true;
  for (const ResultCol& c : s.cols)
    if (has_agg(c.e)) return true;
  for (const Expr& h : s.having)
    if (has_agg(h)) return true;
  for (const OrderTerm& o : s.order_by)
    if (o.pos == 0 && has_agg(o.e)) return true;
  return false;
}

const Expr& strip_collate(const Expr& e) { return e.op == Op::Collate ? strip_collate(e.kids[0]) : e; }

// The same expression, written the same way. Expressions holding a SELECT
// are never the same (the generator groups by none).
bool same_expr(const Expr& a, const Expr& b) {
  if (a.op != b.op || a.bop != b.bop || a.qual != b.qual || a.name != b.name || a.coll != b.coll ||
      a.paren != b.paren || a.type != b.type || a.fname != b.fname || a.star != b.star || a.negated != b.negated ||
      a.distinct != b.distinct || a.base != b.base || a.kids.size() != b.kids.size() || !a.sub.empty() || !b.sub.empty())
    return false;
  if (a.op == Op::Lit && (!a.lit.identical(b.lit) || a.lit.amb != b.lit.amb)) return false;
  for (std::size_t i = 0; i < a.kids.size(); ++i)
    if (!same_expr(a.kids[i], b.kids[i])) return false;
  return true;
}

struct Result {
  std::vector<Row> rows;
  std::vector<int> tie;
  bool ordered = false;
  std::size_t first = 0, count = 0;
};

void known(const KnownFaults& k, const char* name) {
  if (k.has(name)) throw Undetermined{std::string("known fault: ") + name};
}

class Evaluator {
 public:
  // `scalar_way`: whether a scalar subquery passes its column's affinity
  // (bit 0) and collation (bit 1) on.
  Evaluator(const Case& c, const KnownFaults& k, int scalar_way)
      : case_(c), known_(k), scalar_aff_(scalar_way & 1), scalar_coll_(scalar_way >> 1) {
    for (const Table& t : c.tables) stored_[t.name] = stored_rows(t);
  }

  // Whether the answer read the affinity or collation of a scalar
  // subquery's column.
  bool read_scalar_column() const { return scalar_read_; }

  static bool any_having_between(const Select& s) {
    if (!s.having.empty() && agg_over_between(s.having[0])) return true;
    std::function<bool(const Expr&)> in_expr = [&](const Expr& e) {
      for (const Select& b : e.sub)
        if (any_having_between(b)) return true;
      for (const Expr& k : e.kids)
        if (in_expr(k)) return true;
      return false;
    };
    for (const Cte& w : s.with)
      for (const Select& b : w.body)
        if (any_having_between(b)) return true;
    for (const FromItem& f : s.from) {
      for (const Select& b : f.sub)
        if (any_having_between(b)) return true;
      for (const Expr& o : f.on)
        if (in_expr(o)) return true;
    }
    for (const ResultCol& c : s.cols)
      if (in_expr(c.e)) return true;
    for (const Expr& w : s.where)
      if (in_expr(w)) return true;
    for (const auto& m : s.compound)
      if (any_having_between(m.select)) return true;
    return false;
  }

  Expected top() {
    // Refused when compiled, whether or not the rows reach it.
    bool hb = any_having_between(case_.query);
    for (const View& v : case_.views) hb = hb || any_having_between(v.body);
    if (hb) known(known_, "having-between");
    for (const Cte& w : case_.query.with) {
      if (w.body.size() != 1) throw Invalid{"CTE"};
      ctes_[w.name] = &w.body[0];
    }
    Result r = select(case_.query, nullptr, true);
    Expected e;
    e.rows = std::move(r.rows);
    e.tie = std::move(r.tie);
    e.ordered = r.ordered;
    e.first = r.first;
    e.count = r.count;
    return e;
  }

 private:
  const Case& case_;
  const KnownFaults& known_;
  // The published rules give an expression other than a column, CAST or
  // COLLATE no affinity and no collation, so a scalar subquery none; an
  // engine may pass its column's on. The query is evaluated each way, and
  // undetermined where the answers differ.
  int scalar_aff_ = 0, scalar_coll_ = 0;
  bool scalar_read_ = false;
  bool in_agg_expr_ = false;  // evaluating an expression that holds an aggregate
  std::map<std::string, std::vector<Row>> stored_;
  std::map<std::string, const Select*> ctes_;
  int nesting_ = 0;
  // Expressions evaluated, rows joined and rows read back from subqueries
  // over the whole evaluation: a subquery is joined, read and filtered
  // again for every row that asks for it, which can take hours. Such a
  // query is skipped.
  std::size_t work_ = 0;

  void spend(std::size_t steps) {
    work_ += steps;
    if (work_ > 20000000) throw Undetermined{"more than 20000000 steps to evaluate"};
  }

  // ---- FROM items

  const Select* named_select(const std::string& name) const {
    if (auto it = ctes_.find(name); it != ctes_.end()) return it->second;
    for (const View& v : case_.views)
      if (v.name == name) return &v.body;
    return nullptr;
  }

  const Table* table(const std::string& name) const {
    for (const Table& t : case_.tables)
      if (t.name == name) return &t;
    return nullptr;
  }

  // Column properties depend on the query's text only, and a SELECT that
  // reads no enclosing query gives the same rows wherever it is read: both
  // are kept by the SELECT's address for the evaluation.
  std::map<const Select*, Infos> from_cache_;
  std::map<const Select*, std::vector<ColInfo>> result_cache_;
  std::map<const Select*, bool> correlated_cache_;
  std::map<const Select*, Result> rows_cache_;

  static void aliases(const Select& s, std::vector<std::string>& out, std::vector<const Expr*>& cols) {
    std::function<void(const Expr&)> walk = [&](const Expr& e) {
      if (e.op == Op::Col) cols.push_back(&e);
      for (const Expr& k : e.kids) walk(k);
      for (const Select& b : e.sub) aliases(b, out, cols);
    };
    for (const Cte& w : s.with)
      for (const Select& b : w.body) aliases(b, out, cols);
    for (const FromItem& f : s.from) {
      out.push_back(f.alias);
      for (const Select& b : f.sub) aliases(b, out, cols);
      for (const Expr& o : f.on) walk(o);
    }
    for (const ResultCol& c : s.cols) walk(c.e);
    for (const Expr& x : s.where) walk(x);
    for (const Expr& x : s.group_by) walk(x);
    for (const Expr& x : s.having) walk(x);
    for (const auto& m : s.compound) aliases(m.select, out, cols);
    for (const OrderTerm& o : s.order_by)
      if (o.pos == 0) walk(o.e);
  }

  bool correlated(const Select& s) {
    if (auto it = correlated_cache_.find(&s); it != correlated_cache_.end()) return it->second;
    std::vector<std::string> names;
    std::vector<const Expr*> cols;
    aliases(s, names, cols);
    bool out = false;
    for (const Expr* c : cols)
      if (std::find(names.begin(), names.end(), c->qual) == names.end()) out = true;
    correlated_cache_[&s] = out;
    return out;
  }

  // A nested SELECT's rows, from the cache when it reads no enclosing query.
  const Result& sub_rows(const Select& s, const Frame* outer, Result& scratch) {
    if (correlated(s)) {
      scratch = select(s, outer, false);
      spend(scratch.rows.size());
      return scratch;
    }
    auto it = rows_cache_.find(&s);
    if (it == rows_cache_.end()) it = rows_cache_.emplace(&s, select(s, outer, false)).first;
    spend(it->second.rows.size());
    return it->second;
  }

  Infos from_infos(const Select& s, const Frame* outer) {
    if (auto it = from_cache_.find(&s); it != from_cache_.end()) return it->second;
    Infos out = from_infos_uncached(s, outer);
    from_cache_[&s] = out;
    return out;
  }

  Infos from_infos_uncached(const Select& s, const Frame* outer) {
    Infos out;
    for (const FromItem& f : s.from) {
      if (!f.sub.empty()) {
        out.push_back(result_infos(f.sub[0], outer));
      } else if (const Table* t = table(f.name)) {
        std::vector<ColInfo> cols;
        for (const ColumnDef& c : t->cols)
          cols.push_back({c.name, c.ipk ? Aff::Integer : affinity_of_type(c.type), 1, c.coll.value_or(Coll::Binary)});
        out.push_back(std::move(cols));
      } else if (const Select* v = named_select(f.name)) {
        out.push_back(result_infos(*v, nullptr));
      } else {
        throw Invalid{"no such table " + f.name};
      }
    }
    return out;
  }

  // The columns of a SELECT read as a FROM item: its result columns' names,
  // affinities and collations (a column's own or an explicit COLLATE).
  std::vector<ColInfo> result_infos(const Select& s, const Frame* outer) {
    if (auto it = result_cache_.find(&s); it != result_cache_.end()) return it->second;
    std::vector<ColInfo> out = result_infos_uncached(s, outer);
    result_cache_[&s] = out;
    return out;
  }

  std::vector<ColInfo> result_infos_uncached(const Select& s, const Frame* outer) {
    if (!s.compound.empty()) throw Undetermined{"compound SELECT as a FROM item"};
    Infos infos = from_infos(s, outer);
    std::vector<std::size_t> offsets = offsets_of(infos);
    Frame f{&s, &infos, &offsets, nullptr, nullptr, outer};
    std::vector<ColInfo> out;
    for (const ResultCol& c : s.cols) {
      CollOf k = coll_of(c.e, f);
      const Aff a = aff_of(c.e, f);
      const Coll coll = k.kind ? k.c : Coll::Binary;
      // The engine keeps the affinity of a column read as it is, and no
      // other (CAST, COLLATE).
      bool lost = false;
      if (a != Aff::None) {
        if (c.e.op == Op::Col) {
          const Bound b = bind(c.e, f);
          lost = (*b.frame->infos)[b.src][b.col].aff_lost;
        } else {
          lost = true;
        }
      }
      out.push_back({c.alias, a, 1, coll, lost, coll != Coll::Binary});
    }
    return out;
  }

  static std::vector<std::size_t> offsets_of(const Infos& infos) {
    std::vector<std::size_t> o;
    std::size_t n = 0;
    for (const auto& i : infos) {
      o.push_back(n);
      n += i.size();
    }
    return o;
  }

  std::vector<Row> rows_of(const FromItem& f, const Frame* outer) {
    Result scratch;
    if (!f.sub.empty()) return sub_rows(f.sub[0], outer, scratch).rows;
    if (auto it = stored_.find(f.name); it != stored_.end()) return it->second;
    if (const Select* v = named_select(f.name)) return sub_rows(*v, nullptr, scratch).rows;
    throw Invalid{"no such table " + f.name};
  }

  // ---- Expression properties

  // The level, FROM item and column a name reads: the innermost FROM item
  // of that alias (aliases are unique in a query) and its column of that
  // name.
  struct Bound {
    const Frame* frame;
    std::size_t src, col;
  };

  static Bound bind(const Expr& e, const Frame& f) {
    for (const Frame* g = &f; g != nullptr; g = g->outer) {
      const auto& from = g->sel->from;
      for (std::size_t k = 0; k < from.size() && k < g->infos->size(); ++k) {
        if (from[k].alias != e.qual) continue;
        const auto& cols = (*g->infos)[k];
        for (std::size_t c = 0; c < cols.size(); ++c)
          if (cols[c].name == e.name) return {g, k, c};
        throw Invalid{"no column " + e.qual + "." + e.name};
      }
    }
    throw Invalid{"no FROM item " + e.qual};
  }

  Aff aff_of(const Expr& e, const Frame& f) {
    switch (e.op) {
      case Op::Col: {
        const Bound b = bind(e, f);
        return (*b.frame->infos)[b.src][b.col].aff;
      }
      case Op::Cast: return affinity_of_type(e.type);
      case Op::Collate: return aff_of(e.kids[0], f);
      case Op::Scalar: {
        auto inner = result_infos(e.sub[0], &f);
        if (inner.empty() || inner[0].aff == Aff::None) return Aff::None;
        scalar_read_ = true;
        return scalar_aff_ ? inner[0].aff : Aff::None;
      }
      default: return Aff::None;
    }
  }

  // The collation a value carries: a column its own (also through CAST),
  // COLLATE its own; a function call, aggregate, CASE or operator the
  // explicit one of its leftmost operand that carries one, never a
  // column's; a literal or EXISTS none.
  CollOf coll_of(const Expr& e, const Frame& f) {
    switch (e.op) {
      case Op::Lit:
      case Op::Exists: return {};
      case Op::Collate: return {2, e.coll};
      case Op::Col: {
        const Bound b = bind(e, f);
        return {1, (*b.frame->infos)[b.src][b.col].coll};
      }
      case Op::Cast: return coll_of(e.kids[0], f);
      case Op::Scalar: {
        const Select& s = e.sub[0];
        if (s.cols.empty()) return {};
        Infos infos = from_infos(s, &f);
        std::vector<std::size_t> offsets = offsets_of(infos);
        Frame g{&s, &infos, &offsets, nullptr, nullptr, &f};
        const CollOf inner = coll_of(s.cols[0].e, g);
        if (inner.kind == 0) return {};
        scalar_read_ = true;
        return scalar_coll_ ? inner : CollOf{};
      }
      default:
        // The kids are the operands (of IN (SELECT ...) its left side only).
        for (const Expr& k : e.kids)
          if (const CollOf c = coll_of(k, f); c.kind == 2) return c;
        return {};
    }
  }

  // ---- Expressions

  static bool truth_known(const Val& v, bool& out) {
    if (v.is_null()) return false;
    if (v.amb == kList || v.amb == kDerived) throw Undetermined{"truth of a value computed from a choice"};
    if (v.amb == kInexact && std::fabs(v.as_double()) <= 1e-9) throw Undetermined{"truth of a rounded zero"};
    out = v.t == Val::T::Int ? v.i != 0 : to_double(v) != 0.0;
    return true;
  }

  // 1 true, 0 false, -1 NULL
  int truth(const Expr& e, const Frame& f) {
    bool b = false;
    if (!truth_known(eval(e, f), b)) return -1;
    return b ? 1 : 0;
  }

  // Applies the comparison affinity of two operands; reports which side
  // changed class. Blob affinity (a column declared without a type) counts
  // as none: the other operand's decides. REAL against an operand without
  // affinity reads texts as numbers and then makes reals of integers.
  static void compare_affinity(Aff l, Aff r, Val& a, Val& b, bool& made_text, bool& made_number) {
    if (l == Aff::Blob) l = Aff::None;
    if (r == Aff::Blob) r = Aff::None;
    Aff target = Aff::None;
    if (l != Aff::None && r != Aff::None) {
      if (numeric_aff(l) || numeric_aff(r)) target = Aff::Numeric;
    } else {
      const Aff x = l == Aff::None ? r : l;
      if (x == Aff::Real) target = Aff::Real;
      else if (numeric_aff(x)) target = Aff::Numeric;
      else if (x == Aff::Text) target = Aff::Text;
    }
    made_text = made_number = false;
    if (target == Aff::Numeric || target == Aff::Real) {
      for (Val* v : {&a, &b}) {
        const std::uint8_t amb = v->amb;
        if (v->t == Val::T::Text) {
          Val n = numeric_affinity(*v, false);
          if (n.t != Val::T::Text) made_number = true;
          *v = n;
        }
        if (target == Aff::Real && v->t == Val::T::Int) *v = Val::real(static_cast<double>(v->i));
        v->amb = amb;
      }
    } else if (target == Aff::Text) {
      for (Val* v : {&a, &b})
        if (v->numeric()) {
          const std::uint8_t amb = v->amb;
          *v = Val::text(to_text(*v));
          v->amb = amb;
          made_text = true;
        }
    }
  }

  // Three-valued comparison of two values already read: -1 NULL, else 0/1.
  // `how` names the known faults a conversion here would meet: IN
  // comparisons and operands under COLLATE.
  int compare_op(BinOp op, Val a, Val b, Aff la, Aff ra, Coll c, const char* how = nullptr) {
    bool tt = false, tn = false;
    const std::uint8_t amb_a = a.amb, amb_b = b.amb;
    compare_affinity(la, ra, a, b, tt, tn);
    if (how != nullptr && (tt || tn)) known(known_, how);
    a.amb = amb_a;
    b.amb = amb_b;
    if (op == BinOp::Is || op == BinOp::IsNot) {
      if (a.is_null() || b.is_null()) {
        const bool eq = a.is_null() && b.is_null();
        return (op == BinOp::Is) == eq;
      }
    } else if (a.is_null() || b.is_null()) {
      return -1;
    }
    need(a, c, tt, tn);
    need(b, c, tt, tn);
    const int r = compare(a, b, c);
    switch (op) {
      case BinOp::Eq:
      case BinOp::Is: return r == 0;
      case BinOp::Ne:
      case BinOp::IsNot: return r != 0;
      case BinOp::Lt: return r < 0;
      case BinOp::Le: return r <= 0;
      case BinOp::Gt: return r > 0;
      case BinOp::Ge: return r >= 0;
      default: return -1;
    }
  }

  static Val tri(int v) { return v < 0 ? Val::null() : boolean(v == 1); }

  // l op r of the values a and b already read, under the operands'
  // affinities and collation: as for the operator, and for CASE l WHEN r.
  int comparison(BinOp op, const Expr& l, const Expr& r, const Val& a, const Val& b, const Frame& f) {
    const Coll c = pick(coll_of(l, f), coll_of(r, f));
    const int out = compare_op(op, a, b, aff_of(l, f), aff_of(r, f), c);
    check_affinity_loss(l, r, a, b, op, c, out, f);
    function_collation(l, r, a, b, op, out, f);
    check_inherited(l, r, a, b, op, out, f);
    return out;
  }

  // A result computed from chosen or rounded inputs: a number from rounded
  // numbers is rounded, anything else is unknown.
  static Val derived_if(Val v, std::initializer_list<const Val*> inputs) {
    for (const Val* i : inputs) {
      if (i->amb == kExact) continue;
      v.amb = i->amb == kInexact && v.numeric() && v.amb != kDerived ? kInexact : kDerived;
    }
    return v;
  }

  Val arith(BinOp op, const Val& x, const Val& y) {
    if (x.is_null() || y.is_null()) return Val::null();
    if (op == BinOp::Concat) {
      const auto piece = [](const Val& v) { return v.t == Val::T::Real ? concat_real_text(v.r) : to_text(v); };
      return derived_if(Val::text(piece(x) + piece(y)), {&x, &y});
    }
    const Val a = to_number(x), b = to_number(y);
    // A division or remainder by zero is NULL: whether a divisor computed
    // from a choice (the order of a list, a rounded sum) is zero may depend
    // on the choice, and so may the NULL.
    if ((op == BinOp::Div || op == BinOp::Mod) &&
        (y.amb == kList || y.amb == kDerived || (y.amb == kInexact && std::fabs(b.as_double()) < 1.0 + 1e-9)))
      throw Undetermined{"divisor computed from a choice"};
    Val out;
    if (a.t == Val::T::Int && b.t == Val::T::Int) {
      std::int64_t r = 0;
      switch (op) {
        case BinOp::Add:
          if (__builtin_add_overflow(a.i, b.i, &r)) throw Undetermined{"integer overflow"};
          out = Val::integer(r);
          break;
        case BinOp::Sub:
          if (__builtin_sub_overflow(a.i, b.i, &r)) throw Undetermined{"integer overflow"};
          out = Val::integer(r);
          break;
        case BinOp::Mul:
          if (__builtin_mul_overflow(a.i, b.i, &r)) throw Undetermined{"integer overflow"};
          out = Val::integer(r);
          break;
        case BinOp::Div:
          if (b.i == 0) return derived_if(Val::null(), {&x, &y});
          if (a.i == std::numeric_limits<std::int64_t>::min() && b.i == -1) throw Undetermined{"overflow"};
          out = Val::integer(a.i / b.i);
          break;
        case BinOp::Mod:
          if (b.i == 0) return derived_if(Val::null(), {&x, &y});
          out = Val::integer(b.i == -1 ? 0 : a.i % b.i);
          break;
        default: break;
      }
    } else {
      const double p = a.as_double(), q = b.as_double();
      // Two rounded sums that cancel leave only their rounding: its digits
      // depend on the order in which each was summed.
      if ((op == BinOp::Add || op == BinOp::Sub) && (x.amb == kInexact || y.amb == kInexact) &&
          std::fabs(op == BinOp::Add ? p + q : p - q) <= 1e-9 * std::max(std::fabs(p), std::fabs(q)))
        throw Undetermined{"rounded sums that cancel"};
      switch (op) {
        case BinOp::Add: out = Val::real(p + q); break;
        case BinOp::Sub: out = Val::real(p - q); break;
        case BinOp::Mul: out = Val::real(p * q); break;
        case BinOp::Div:
          if (q == 0) return derived_if(Val::null(), {&x, &y});
          out = Val::real(p / q);
          break;
        case BinOp::Mod: {
          for (const Val* v : {&x, &y})
            if (v->t == Val::T::Text && !numeric_prefix(v->s).integer) known(known_, "mod-text");
          if (std::fabs(p) >= 9e18 || std::fabs(q) >= 9e18) throw Undetermined{"remainder of a large real"};
          const auto ia = static_cast<std::int64_t>(p);
          auto ib = static_cast<std::int64_t>(q);
          if (ib == 0) return derived_if(Val::null(), {&x, &y});
          if (ib == -1) ib = 1;
          out = Val::real(static_cast<double>(ia % ib));
          break;
        }
        default: break;
      }
      if (out.t == Val::T::Real && !std::isfinite(out.r)) throw Undetermined{"infinite real"};
    }
    return derived_if(out, {&x, &y});
  }

  Val cast(const Val& v, const std::string& type) {
    if (v.is_null()) return v;
    Val out;
    switch (affinity_of_type(type)) {
      case Aff::Text: out = Val::text(to_text(v)); break;
      case Aff::Integer:
        if (v.t == Val::T::Int) out = v;
        else if (v.t == Val::T::Real) {
          if (std::fabs(v.r) >= 9e18) throw Undetermined{"cast of a large real"};
          out = Val::integer(static_cast<std::int64_t>(v.r));
        } else {
          std::size_t k = 0;
          while (k < v.s.size() && is_space(v.s[k])) ++k;
          std::size_t j = k;
          if (j < v.s.size() && (v.s[j] == '+' || v.s[j] == '-')) ++j;
          while (j < v.s.size() && std::isdigit(static_cast<unsigned char>(v.s[j]))) ++j;
          if (j - k > 18) throw Undetermined{"long integer text"};
          out = Val::integer(std::strtoll(v.s.substr(k, j - k).c_str(), nullptr, 10));
        }
        break;
      case Aff::Real: out = Val::real(to_double(v)); break;
      case Aff::Numeric:
        if (v.numeric()) out = v;
        else {
          Prefix p = numeric_prefix(v.s);
          if ((p.any && !p.integer && std::floor(p.r) == p.r) || (!p.any && v.s.find('.') != std::string::npos))
            known(known_, "cast-numeric");
          if (!p.any) out = Val::integer(0);
          else if (p.integer && p.fits) out = Val::integer(p.i);
          else if (std::floor(p.r) == p.r && std::fabs(p.r) < 2251799813685248.0)
            out = Val::integer(static_cast<std::int64_t>(p.r));
          else out = Val::real(p.r);
        }
        break;
      default: throw Invalid{"cast to " + type};
    }
    return derived_if(out, {&v});
  }

  Val func(const Expr& e, const Frame& f) {
    std::vector<Val> a;
    for (const Expr& k : e.kids) a.push_back(eval(k, f));
    const std::string& n = e.fname;
    auto arity = [&](std::size_t lo, std::size_t hi) {
      if (a.size() < lo || a.size() > hi) throw Invalid{"arity of " + n};
    };
    if (n == "lower" || n == "upper") {
      arity(1, 1);
      if (a[0].is_null() || a[0].numeric()) return a[0];  // only a text has a case
      std::string s = to_text(a[0]);
      for (char& ch : s) {
        if (n == "lower" && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        if (n == "upper" && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      }
      return derived_if(Val::text(s), {&a[0]});
    }
    if (n == "length") {
      arity(1, 1);
      if (a[0].is_null()) return a[0];
      const std::string s = to_text(a[0]);
      std::int64_t chars = 0;
      for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80) ++chars;
      return derived_if(Val::integer(chars), {&a[0]});
    }
    if (n == "typeof") {
      arity(1, 1);
      static const char* names[] = {"null", "integer", "real", "text"};
      return derived_if(Val::text(names[static_cast<int>(a[0].t)]), {&a[0]});
    }
    if (n == "trim") {
      arity(1, 2);
      // Without a set of characters a number is returned as it is; with one
      // it is trimmed as its text.
      if (a.size() == 1 && a[0].numeric()) return a[0];
      for (const Val& v : a) {
        if (v.is_null()) return Val::null();
        if (v.t == Val::T::Real && (std::floor(v.r) == v.r || std::strtod(real_text(v.r).c_str(), nullptr) != v.r))
          known(known_, "real-text");
      }
      const std::string s = to_text(a[0]);
      const std::string chars = a.size() == 2 ? to_text(a[1]) : " ";
      for (unsigned char ch : s + chars)
        if (ch >= 0x80) throw Undetermined{"trim of non-ASCII text"};
      const std::size_t b = s.find_first_not_of(chars);
      const std::string r = b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(chars) - b + 1);
      return a.size() == 2 ? derived_if(Val::text(r), {&a[0], &a[1]}) : derived_if(Val::text(r), {&a[0]});
    }
    if (n == "substr") {
      arity(3, 3);
      if (a[0].is_null() || a[1].is_null() || a[2].is_null()) return Val::null();
      if (a[1].t != Val::T::Int || a[2].t != Val::T::Int || a[1].i < 1 || a[2].i < 0)
        throw Undetermined{"substr arguments"};
      const std::string s = to_text(a[0]);
      for (unsigned char ch : s)
        if (ch >= 0x80) throw Undetermined{"substr of non-ASCII text"};
      const auto start = static_cast<std::size_t>(a[1].i - 1);
      const std::string r = start >= s.size() ? "" : s.substr(start, static_cast<std::size_t>(a[2].i));
      return derived_if(Val::text(r), {&a[0]});
    }
    throw Invalid{"function " + n};
  }

  Val aggregate(const Expr& e, const Frame& f) {
    if (f.group == nullptr) throw Invalid{"aggregate outside an aggregate query"};
    const std::vector<const Row*>& rows = *f.group;
    const std::string& n = e.fname;
    if (e.star) {
      if (n != "count") throw Invalid{n + "(*)"};
      return Val::integer(static_cast<std::int64_t>(rows.size()));
    }
    if (e.kids.size() != 1) throw Invalid{"arity of " + n};
    std::vector<Val> vals;
    for (const Row* r : rows) {
      Frame g = f;
      g.row = r;
      g.group = nullptr;
      Val v = eval(e.kids[0], g);
      if (!v.is_null()) vals.push_back(std::move(v));
    }
    if (e.distinct) vals = distinct_values(vals, e.kids[0], f);
    bool amb = false;
    for (const Val& v : vals)
      if (v.amb != kExact) amb = true;
    if (n == "count") return Val::integer(static_cast<std::int64_t>(vals.size()));
    if (n == "sum" || n == "total" || n == "avg") {
      std::int64_t isum = 0;
      long double rsum = 0;
      bool approx = false;
      for (const Val& v : vals) {
        Val x = v;
        if (x.t == Val::T::Text) {
          Val num = numeric_affinity(x, false);
          if (num.t == Val::T::Text && n == "sum") known(known_, "sum-text");
          x = num.t == Val::T::Text ? Val::real(to_double(x)) : num;
        }
        if (x.t == Val::T::Int) {
          if (__builtin_add_overflow(isum, x.i, &isum)) throw Undetermined{"sum overflow"};
        } else {
          approx = true;
          rsum += x.r;
        }
      }
      Val out;
      const long double total = static_cast<long double>(isum) + rsum;
      if (n == "total") out = Val::real(static_cast<double>(total));
      else if (vals.empty()) out = Val::null();
      else if (n == "avg") out = Val::real(static_cast<double>(total / static_cast<long double>(vals.size())));
      else out = approx ? Val::real(static_cast<double>(total)) : Val::integer(isum);
      if (approx && vals.size() >= 2 && !out.is_null()) out.amb = kInexact;
      for (const Val& v : vals)
        if (v.amb != kExact) out.amb = v.amb == kInexact && out.amb != kDerived ? kInexact : kDerived;
      return out;
    }
    if (n == "min" || n == "max") {
      if (vals.empty()) return Val::null();
      const CollOf k = coll_of(e.kids[0], f);
      const Coll c = k.kind ? k.c : Coll::Binary;
      for (const Val& v : vals) need(v, c, false, false);
      const Val* best = &vals[0];
      for (const Val& v : vals) {
        const int r = compare(v, *best, c);
        if (n == "min" ? r < 0 : r > 0) best = &v;
      }
      std::vector<const Val*> ties;
      for (const Val& v : vals)
        if (compare(v, *best, c) == 0) ties.push_back(&v);
      if (c != Coll::Binary) {
        const Val* bin = &vals[0];
        for (const Val& v : vals) {
          const int r = compare(v, *bin, Coll::Binary);
          if (n == "min" ? r < 0 : r > 0) bin = &v;
        }
        if (compare(*bin, *best, c) != 0) {
          Frame row = f;
          row.group = nullptr;
          row.row = rows.empty() ? nullptr : rows[0];
          known(known_, inherited(e.kids[0], row) ? "subquery-collation" : "minmax-collation");
        }
      }
      return representative(ties, c);
    }
    if (n == "group_concat") {
      if (vals.empty()) return Val::null();
      std::string s;
      bool same = true;
      for (std::size_t i = 0; i < vals.size(); ++i) {
        s += (i ? "," : "") + to_text(vals[i]);
        if (!vals[i].identical(vals[0])) same = false;
      }
      Val out = Val::text(s);
      out.amb = amb ? kDerived : same ? kExact : kList;
      return out;
    }
    throw Invalid{"aggregate " + n};
  }

  // The values of an aggregate's argument once for each class of values
  // equal under the argument's collation (numbers by value).
  std::vector<Val> distinct_values(const std::vector<Val>& vals, const Expr& arg, const Frame& f) {
    const CollOf k = coll_of(arg, f);
    const Coll c = k.kind ? k.c : Coll::Binary;
    std::vector<std::vector<const Val*>> classes;
    for (const Val& v : vals) {
      need(v, c, false, false);
      auto it = std::find_if(classes.begin(), classes.end(),
                             [&](const std::vector<const Val*>& cl) { return compare(*cl[0], v, c) == 0; });
      if (it == classes.end()) classes.push_back({&v});
      else it->push_back(&v);
    }
    std::vector<Val> out;
    for (const auto& cl : classes) out.push_back(representative(cl, c));
    return out;
  }

  // The one min() or max() call of a query level that has exactly one.
  static const Expr* sole_extreme(const Select& s) {
    std::vector<const Expr*> found;
    std::function<void(const Expr&)> walk = [&](const Expr& e) {
      if (e.op == Op::Agg && (e.fname == "min" || e.fname == "max")) found.push_back(&e);
      for (const Expr& k : e.kids) walk(k);
    };
    for (const ResultCol& c : s.cols) walk(c.e);
    for (const Expr& h : s.having) walk(h);
    for (const OrderTerm& o : s.order_by)
      if (o.pos == 0) walk(o.e);
    return found.size() == 1 && found[0]->kids.size() == 1 ? found[0] : nullptr;
  }

  // Beside a sole min() or max(), a column reads the row that gave its
  // value; rows tied for it may be visited in any order, so they must agree.
  // Nullopt when no row gave a value.
  std::optional<Val> extreme_row_value(const Expr& ext, const Frame& g, std::size_t at) {
    Frame rf = g;
    rf.group = nullptr;
    std::vector<std::pair<Val, const Row*>> cand;
    for (const Row* r : *g.group) {
      rf.row = r;
      Val v = eval(ext.kids[0], rf);
      if (!v.is_null()) cand.emplace_back(std::move(v), r);
    }
    if (cand.empty()) return std::nullopt;
    rf.row = cand[0].second;
    const CollOf k = coll_of(ext.kids[0], rf);
    const Coll c = k.kind ? k.c : Coll::Binary;
    for (const auto& [v, r] : cand) need(v, c, false, false);
    const Val* best = &cand[0].first;
    for (const auto& [v, r] : cand) {
      const int o = compare(v, *best, c);
      if (ext.fname == "min" ? o < 0 : o > 0) best = &v;
    }
    const Val* out = nullptr;
    for (const auto& [v, r] : cand) {
      if (compare(v, *best, c) != 0) continue;
      if (at >= r->size()) throw Invalid{"column not yet joined"};
      const Val& x = (*r)[at];
      if (out != nullptr && (!x.identical(*out) || x.amb != out->amb))
        throw Undetermined{"column beside a min or max that several rows give"};
      out = &x;
    }
    return *out;
  }

  // A column read in an aggregate query outside an aggregate: the same in
  // every row of the group, or equal under a GROUP BY term's collation (the
  // key shown is any of them), or else from the row of a sole min() or max().
  Val group_value(const Bound& b) {
    const Frame& g = *b.frame;
    const std::vector<const Row*>& rows = *g.group;
    if (rows.empty()) throw Undetermined{"column of an empty aggregate"};
    const std::size_t at = (*g.offsets)[b.src] + b.col;
    std::vector<const Val*> vals;
    for (const Row* r : rows) {
      if (at >= r->size()) throw Invalid{"column not yet joined"};
      vals.push_back(&(*r)[at]);
    }
    bool same = true;
    for (const Val* v : vals)
      if (!v->identical(*vals[0]) || v->amb != vals[0]->amb) same = false;
    if (same) return *vals[0];
    for (const Expr& t : g.sel->group_by) {
      const Expr& s = strip_collate(t);
      if (s.op != Op::Col) continue;
      Frame row = g;
      row.group = nullptr;
      row.row = rows[0];
      const Bound at_key = bind(s, row);
      if (at_key.frame != &row || at_key.src != b.src || at_key.col != b.col) continue;
      const CollOf k = coll_of(t, row);
      const Coll c = k.kind ? k.c : Coll::Binary;
      bool eq = true;
      for (const Val* v : vals)
        if (order(*v, *vals[0], c) != 0) eq = false;
      if (eq) return representative(vals, c);
    }
    if (const Expr* ext = sole_extreme(*g.sel))
      if (std::optional<Val> v = extreme_row_value(*ext, g, at)) return *v;
    throw Undetermined{"column neither grouped nor constant in its group"};
  }

  Val group_column(const Bound& b) {
    Val v = group_value(b);
    if (in_agg_expr_ && !grouped(b)) known(known_, "bare-column");
    return v;
  }

  bool grouped(const Bound& b) {
    const Frame& g = *b.frame;
    if (g.group->empty()) return false;
    for (const Expr& t : g.sel->group_by) {
      if (t.op != Op::Col) continue;  // the engine does not see through COLLATE here
      Frame row = g;
      row.group = nullptr;
      row.row = (*g.group)[0];
      const Bound k = bind(t, row);
      if (k.frame == &row && k.src == b.src && k.col == b.col) return true;
    }
    return false;
  }

  // In an aggregate query, an expression that is a GROUP BY term (or one
  // without its outer COLLATE) has values equal under the term's collation
  // in every row of a group: the value shown is any of them.
  std::optional<Val> group_term_value(const Expr& e, const Frame& g) {
    for (const Expr& t : g.sel->group_by) {
      if (!same_expr(e, t) && !same_expr(e, strip_collate(t))) continue;
      if (g.group->empty()) throw Undetermined{"GROUP BY term of an empty aggregate"};
      Frame row = g;
      row.group = nullptr;
      std::vector<Val> vals;
      for (const Row* r : *g.group) {
        row.row = r;
        vals.push_back(eval(e, row));
      }
      row.row = (*g.group)[0];
      const CollOf k = coll_of(t, row);
      const Coll c = k.kind ? k.c : Coll::Binary;
      std::vector<const Val*> ptrs;
      for (const Val& v : vals) {
        if (order(v, vals[0], c) != 0) throw Invalid{"rows of a group differ in their key"};
        ptrs.push_back(&v);
      }
      return representative(ptrs, c);
    }
    return std::nullopt;
  }

  Val eval(const Expr& e, const Frame& f) {
    spend(1);
    // Columns find their group's key by themselves (group_value).
    if (f.group != nullptr && e.op != Op::Col && e.op != Op::Lit && e.op != Op::Agg)
      if (std::optional<Val> v = group_term_value(e, f)) return *v;
    switch (e.op) {
      case Op::Lit: return e.lit;
      case Op::Col: {
        const Bound b = bind(e, f);
        const Frame& g = *b.frame;
        if (g.group != nullptr) return group_column(b);
        if (g.row == nullptr) throw Invalid{"column without a row"};
        const std::size_t at = (*g.offsets)[b.src] + b.col;
        if (at >= g.row->size()) throw Invalid{"column not yet joined"};
        return (*g.row)[at];
      }
      case Op::Neg: {
        Val v = eval(e.kids[0], f);
        if (v.is_null()) return v;
        Val n = to_number(v);
        // The unary minus is 0 - x: the real 0.0 gives 0.0, not -0.0, which
        // || would write as -0.
        Val out = n.t == Val::T::Int ? Val::integer(-n.i) : Val::real(0.0 - n.r);
        if (n.t == Val::T::Int && n.i == std::numeric_limits<std::int64_t>::min()) throw Undetermined{"overflow"};
        return derived_if(out, {&v});
      }
      case Op::Not: {
        const int t = truth(e.kids[0], f);
        return t < 0 ? Val::null() : boolean(t == 0);
      }
      case Op::Bin: {
        if (e.bop == BinOp::And || e.bop == BinOp::Or) {
          const int a = truth(e.kids[0], f);
          const int b = truth(e.kids[1], f);
          if (e.bop == BinOp::And) {
            if (a == 0 || b == 0) return boolean(false);
            if (a < 0 || b < 0) return Val::null();
            return boolean(true);
          }
          if (a == 1 || b == 1) return boolean(true);
          if (a < 0 || b < 0) return Val::null();
          return boolean(false);
        }
        Val a = eval(e.kids[0], f);
        Val b = eval(e.kids[1], f);
        switch (e.bop) {
          case BinOp::Eq:
          case BinOp::Ne:
          case BinOp::Lt:
          case BinOp::Le:
          case BinOp::Gt:
          case BinOp::Ge:
          case BinOp::Is:
          case BinOp::IsNot: return tri(comparison(e.bop, e.kids[0], e.kids[1], a, b, f));
          default: return arith(e.bop, a, b);
        }
      }
      case Op::IsNull: return boolean(eval(e.kids[0], f).is_null());
      case Op::NotNull: return boolean(!eval(e.kids[0], f).is_null());
      case Op::Between: {
        const Val x = eval(e.kids[0], f), lo = eval(e.kids[1], f), hi = eval(e.kids[2], f);
        const Aff ax = aff_of(e.kids[0], f);
        const CollOf cx = coll_of(e.kids[0], f);
        const CollOf clo = coll_of(e.kids[1], f), chi = coll_of(e.kids[2], f);
        const int a = compare_op(BinOp::Ge, x, lo, ax, aff_of(e.kids[1], f), pick(cx, clo));
        const int b = compare_op(BinOp::Le, x, hi, ax, aff_of(e.kids[2], f), pick(cx, chi));
        check_affinity_loss(e.kids[0], e.kids[1], x, lo, BinOp::Ge, pick(cx, clo), a, f);
        check_affinity_loss(e.kids[0], e.kids[2], x, hi, BinOp::Le, pick(cx, chi), b, f);
        // The engine may take a bound's collation before x's, and reads a
        // subquery column's as BINARY: try each way it may choose.
        {
          const bool ix = inherited(e.kids[0], f) != 0;
          auto ways = [&](CollOf bound, bool ib) {
            std::vector<std::pair<Coll, bool>> out;  // collation, through a subquery column
            for (int lx = 0; lx <= (ix ? 1 : 0); ++lx)
              for (int lb = 0; lb <= (ib ? 1 : 0); ++lb) {
                const CollOf x2 = lx ? CollOf{1, Coll::Binary} : cx;
                const CollOf b2 = lb ? CollOf{1, Coll::Binary} : bound;
                out.emplace_back(pick(x2, b2), lx || lb);
                out.emplace_back(pick(b2, x2), lx || lb);
              }
            return out;
          };
          for (const auto& [c, sub] : ways(clo, inherited(e.kids[1], f) != 0))
            if (compare_op(BinOp::Ge, x, lo, ax, aff_of(e.kids[1], f), c) != a)
              known(known_, sub ? "subquery-collation" : "between-collation");
          for (const auto& [c, sub] : ways(chi, inherited(e.kids[2], f) != 0))
            if (compare_op(BinOp::Le, x, hi, ax, aff_of(e.kids[2], f), c) != b)
              known(known_, sub ? "subquery-collation" : "between-collation");
        }
        function_collation(e.kids[0], e.kids[1], x, lo, BinOp::Ge, a, f);
        function_collation(e.kids[0], e.kids[2], x, hi, BinOp::Le, b, f);
        check_inherited(e.kids[0], e.kids[1], x, lo, BinOp::Ge, a, f);
        check_inherited(e.kids[0], e.kids[2], x, hi, BinOp::Le, b, f);
        int r;
        if (a == 0 || b == 0) r = 0;
        else if (a < 0 || b < 0) r = -1;
        else r = 1;
        if (e.negated && r >= 0) r = !r;
        return tri(r);
      }
      case Op::InList:
      case Op::InSel: {
        const Val x = eval(e.kids[0], f);
        std::vector<Val> items;
        Result scratch;
        if (e.op == Op::InList) {
          for (std::size_t i = 1; i < e.kids.size(); ++i) items.push_back(eval(e.kids[i], f));
        } else {
          const Select& s = e.sub[0];
          if (s.cols.size() != 1) throw Invalid{"IN subquery width"};
          for (const Row& r : sub_rows(s, &f, scratch).rows) items.push_back(r[0]);
        }
        const Aff ax = aff_of(e.kids[0], f);
        const CollOf cx = coll_of(e.kids[0], f);
        std::optional<Coll> in_sel_coll;
        Aff ay = Aff::None;
        Coll c = cx.kind ? cx.c : Coll::Binary;
        // An item's own affinity and collation, which the rules leave out
        // of the comparison: where they would change it, the engine may
        // not have left them out.
        std::vector<std::pair<Aff, CollOf>> own;
        if (e.op == Op::InList) {
          for (std::size_t i = 1; i < e.kids.size(); ++i) own.emplace_back(aff_of(e.kids[i], f), coll_of(e.kids[i], f));
        } else {
          auto info = inner_first_column(e.sub[0], f);
          ay = info.first;
          c = pick(cx, info.second);
          in_sel_coll = c;
        }
        if (e.op == Op::InList) {
          // As for comparisons: a function of a collated column.
          if (!x.is_null())
            for (const Coll loose : engine_candidates(e.kids[0], f))
              for (const Val& y : items)
                if (!y.is_null() &&
                    compare_op(BinOp::Eq, x, y, ax, ay, c) != compare_op(BinOp::Eq, x, y, ax, ay, loose))
                  known(known_, "function-collation");
        }
        if (items.empty()) {
          if (x.is_null()) known(known_, "null-in-empty");
          return boolean(e.negated);
        }
        if (x.is_null()) return Val::null();
        bool saw_null = false, found = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
          const Val& y = items[i];
          const int r = compare_op(BinOp::Eq, x, y, ax, ay, c, "in-affinity");
          if (i < own.size() && (own[i].first != Aff::None || own[i].second.kind != 0) &&
              compare_op(BinOp::Eq, x, y, ax, own[i].first, pick(cx, own[i].second)) != r)
            throw Undetermined{"IN list item with affinity or collation"};
          if (r < 0) saw_null = true;
          else if (r == 1) found = true;
          if (in_sel_coll && *in_sel_coll != Coll::Binary && compare_op(BinOp::Eq, x, y, ax, ay, Coll::Binary) != r)
            known(known_, "in-subquery-collation");
          if (!in_sel_coll && inherited(e.kids[0], f) && compare_op(BinOp::Eq, x, y, ax, ay, Coll::Binary) != r)
            known(known_, "subquery-collation");
        }
        if (found) return boolean(!e.negated);
        if (saw_null) return Val::null();
        return boolean(e.negated);
      }
      case Op::Exists: {
        Result scratch;
        const bool any = !sub_rows(e.sub[0], &f, scratch).rows.empty();
        return boolean(any != e.negated);
      }
      case Op::Scalar: {
        Result scratch;
        const Result& r = sub_rows(e.sub[0], &f, scratch);
        if (r.rows.empty()) return Val::null();
        if (r.rows[0].empty()) throw Invalid{"scalar subquery without columns"};
        for (const Row& row : r.rows)
          if (!row[0].identical(r.rows[0][0]) || row[0].amb != r.rows[0][0].amb)
            if (!r.ordered || r.tie[0] == r.tie[&row - r.rows.data()])
              throw Undetermined{"scalar subquery of several rows"};
        return r.rows[0][0];
      }
      case Op::Collate: return eval(e.kids[0], f);
      case Op::Cast: return cast(eval(e.kids[0], f), e.type);
      case Op::Case: {
        std::size_t i = 0;
        if (e.base) {
          // CASE x WHEN y: x = y, x read once; a NULL matches nothing.
          const Val x = eval(e.kids[i++], f);
          for (; i + 1 < e.kids.size(); i += 2) {
            const Val w = eval(e.kids[i], f);
            const int r = comparison(BinOp::Eq, e.kids[0], e.kids[i], x, w, f);
            if (r == 1) return eval(e.kids[i + 1], f);
          }
        } else {
          for (; i + 1 < e.kids.size(); i += 2)
            if (truth(e.kids[i], f) == 1) return eval(e.kids[i + 1], f);
        }
        return i < e.kids.size() ? eval(e.kids[i], f) : Val::null();
      }
      case Op::Func:
        // Only the arguments that decide the answer are read.
        if (e.fname == "iif") {
          if (e.kids.size() != 3) throw Invalid{"arity of iif"};
          return eval(e.kids[truth(e.kids[0], f) == 1 ? 1 : 2], f);
        }
        if (e.fname == "coalesce" || e.fname == "ifnull") {
          if (e.kids.size() < 2 || (e.fname == "ifnull" && e.kids.size() != 2)) throw Invalid{"arity of " + e.fname};
          for (const Expr& k : e.kids)
            if (Val v = eval(k, f); !v.is_null()) return v;
          return Val::null();
        }
        return func(e, f);
      case Op::Agg: return aggregate(e, f);
    }
    throw Invalid{"expression"};
  }

  // The engine lets an expression over a collated column (a function
  // call, CASE, arithmetic) carry some collation of its parts into
  // comparisons: every collation found inside is a candidate.
  void loose_colls(const Expr& e, const Frame& f, std::vector<Coll>& out) {
    if (e.op == Op::Lit || !e.sub.empty()) return;
    const CollOf k = coll_of(e, f);
    if (k.kind != 0) {
      out.push_back(k.c);
      return;
    }
    for (const Expr& c : e.kids) loose_colls(c, f, out);
  }

  std::vector<Coll> engine_candidates(const Expr& x, const Frame& f) {
    std::vector<Coll> out;
    if (coll_of(x, f).kind == 0) loose_colls(x, f, out);
    return out;
  }

  void function_collation(const Expr& l, const Expr& r, const Val& a, const Val& b, BinOp op, int result,
                          const Frame& f) {
    const CollOf cl = coll_of(l, f), cr = coll_of(r, f);
    std::vector<Coll> candidates;
    for (const Coll c : engine_candidates(l, f)) candidates.push_back(pick({1, c}, cr));
    for (const Coll c : engine_candidates(r, f)) candidates.push_back(pick(cl, {1, c}));
    for (const Coll c : candidates) {
      int other;
      try {
        other = compare_op(op, a, b, aff_of(l, f), aff_of(r, f), c);
      } catch (const Undetermined&) {
        continue;
      }
      if (other != result) known(known_, "function-collation");
    }
  }

  // 0: not a column of a subquery, view or CTE whose collation the engine
  // loses; 1: one whose collation is not BINARY; 2: one read from x COLLATE
  // c, whose affinity it loses too.
  int inherited(const Expr& x, const Frame& f) {
    const Expr* k = &x;
    while (k->op == Op::Cast) k = &k->kids[0];
    const Expr& e = *k;
    if (e.op != Op::Col) return 0;
    const Bound b = bind(e, f);
    return (*b.frame->infos)[b.src][b.col].inherited ? 1 : 0;
  }

  // A comparison whose answer changes when the engine reads an inherited
  // collation as BINARY.
  void check_inherited(const Expr& l, const Expr& r, const Val& a, const Val& b, BinOp op, int result,
                       const Frame& f) {
    const bool il = inherited(l, f) != 0, ir = inherited(r, f) != 0;
    if (!il && !ir) return;
    CollOf cl = coll_of(l, f), cr = coll_of(r, f);
    if (il) cl = {1, Coll::Binary};
    if (ir) cr = {1, Coll::Binary};
    try {
      if (compare_op(op, a, b, aff_of(l, f), aff_of(r, f), pick(cl, cr)) != result) known(known_, "subquery-collation");
    } catch (const Undetermined& u) {
      if (u.why.rfind("known fault", 0) == 0) throw;
    }
  }

  // Keys a collation orders otherwise than BINARY.
  static bool order_differs(const std::vector<const Val*>& vals, Coll c) {
    for (std::size_t i = 0; i < vals.size(); ++i)
      for (std::size_t j = i + 1; j < vals.size(); ++j)
        if (!vals[i]->is_null() && !vals[j]->is_null() &&
            sign(compare(*vals[i], *vals[j], c)) != sign(compare(*vals[i], *vals[j], Coll::Binary)))
          return true;
    return false;
  }

  // The engine reads (x COLLATE c) without x's affinity, and a column of a
  // subquery, view or CTE without the affinity of a CAST or COLLATE there.
  Aff engine_aff(const Expr& k, const Frame& f, const char*& why) {
    const Aff a = aff_of(k, f);
    if (a == Aff::None) return a;
    if (k.op == Op::Collate && k.paren) {
      why = "paren-collate";
      return Aff::None;
    }
    const Expr* in = &k;
    while (in->op == Op::Collate && !in->paren) in = &in->kids[0];
    if (in->op == Op::Col) {
      const Bound b = bind(*in, f);
      if ((*b.frame->infos)[b.src][b.col].aff_lost) {
        why = "subquery-affinity";
        return Aff::None;
      }
    }
    return a;
  }

  void check_affinity_loss(const Expr& l, const Expr& r, const Val& a, const Val& b, BinOp op, Coll c, int result,
                           const Frame& f) {
    const char* why = nullptr;
    const Aff el = engine_aff(l, f, why), er = engine_aff(r, f, why);
    if (why == nullptr) return;
    int alt;
    try {
      alt = compare_op(op, a, b, el, er, c);
    } catch (const Undetermined&) {
      return;
    }
    if (alt != result) known(known_, why);
  }

  std::pair<Aff, CollOf> inner_first_column(const Select& s, const Frame& outer) {
    if (!s.compound.empty()) throw Undetermined{"compound SELECT in IN"};
    Infos infos = from_infos(s, &outer);
    std::vector<std::size_t> offsets = offsets_of(infos);
    Frame g{&s, &infos, &offsets, nullptr, nullptr, &outer};
    return {aff_of(s.cols[0].e, g), coll_of(s.cols[0].e, g)};
  }

  // ---- SELECT

  struct Core {
    std::vector<Row> rows;
    std::vector<Row> keys;  // ORDER BY keys of expression terms, per row
    std::vector<CollOf> colls;  // of the result columns
  };

  // Deduplicates rows, columns compared under `colls`; the kept row of each
  // class is its representative.
  static std::vector<Row> distinct_rows(const std::vector<Row>& rows, const std::vector<Coll>& colls,
                                        std::vector<std::size_t>* kept = nullptr) {
    std::vector<std::vector<std::size_t>> classes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      bool placed = false;
      for (auto& cl : classes) {
        if (same_row(rows[cl[0]], rows[i], colls)) {
          cl.push_back(i);
          placed = true;
          break;
        }
      }
      if (!placed) classes.push_back({i});
    }
    std::vector<Row> out;
    for (const auto& cl : classes) {
      Row r;
      for (std::size_t c = 0; c < colls.size(); ++c) {
        std::vector<const Val*> vals;
        for (std::size_t i : cl) vals.push_back(&rows[i][c]);
        r.push_back(representative(vals, colls[c]));
      }
      out.push_back(std::move(r));
      if (kept) kept->push_back(cl[0]);
    }
    return out;
  }

  static bool same_row(const Row& a, const Row& b, const std::vector<Coll>& colls) {
    for (std::size_t c = 0; c < colls.size(); ++c) {
      if (!a[c].is_null()) need(a[c], colls[c], false, false);
      if (!b[c].is_null()) need(b[c], colls[c], false, false);
      if (order(a[c], b[c], colls[c]) != 0) return false;
    }
    return true;
  }

  Core core(const Select& s, const Frame* outer, bool with_keys) {
    Infos infos = from_infos(s, outer);
    std::vector<std::size_t> offsets = offsets_of(infos);
    Frame base{&s, &infos, &offsets, nullptr, nullptr, outer};
    if (s.cols.empty()) throw Invalid{"no result columns"};

    // FROM and ON
    std::vector<Row> acc(1);
    for (std::size_t k = 0; k < s.from.size(); ++k) {
      const FromItem& item = s.from[k];
      const std::vector<Row> right = rows_of(item, outer);
      for (const Row& r : right)
        if (r.size() != infos[k].size()) throw Invalid{"FROM item width"};
      std::vector<Row> next;
      for (const Row& a : acc) {
        bool matched = false;
        for (const Row& r : right) {
          Row c = a;
          c.insert(c.end(), r.begin(), r.end());
          if (k > 0 && item.join != FromItem::Join::Comma && !item.on.empty()) {
            Frame f = base;
            f.row = &c;
            if (truth(item.on[0], f) != 1) continue;
          }
          matched = true;
          next.push_back(std::move(c));
        }
        if (!matched && item.join == FromItem::Join::Left && k > 0) {
          Row c = a;
          c.resize(c.size() + infos[k].size());
          next.push_back(std::move(c));
        }
        // Joins of joins of views can reach millions of rows: skip those.
        if (next.size() > 50000) throw Undetermined{"more than 50000 joined rows"};
      }
      acc = std::move(next);
      spend(acc.size());
    }

    // WHERE
    std::vector<Row> rows;
    for (Row& r : acc) {
      if (!s.where.empty()) {
        Frame f = base;
        f.row = &r;
        if (truth(s.where[0], f) != 1) continue;
      }
      rows.push_back(std::move(r));
    }

    Core out;
    for (const ResultCol& c : s.cols) out.colls.push_back(coll_of(c.e, base));
    std::vector<const OrderTerm*> expr_terms;
    if (with_keys)
      for (const OrderTerm& o : s.order_by)
        if (o.pos == 0) expr_terms.push_back(&o);
    if (s.distinct && !expr_terms.empty()) throw Undetermined{"DISTINCT ordered by an expression"};

    if (is_aggregate(s)) {
      if (!s.having.empty() && agg_over_between(s.having[0])) known(known_, "having-between");
      std::vector<std::vector<const Row*>> groups;
      std::vector<Row> group_keys;
      std::vector<Coll> key_colls;
      for (const Expr& g : s.group_by) {
        if (has_agg(g)) throw Invalid{"aggregate in GROUP BY"};
        const CollOf k = coll_of(g, base);
        key_colls.push_back(k.kind ? k.c : Coll::Binary);
      }
      if (s.group_by.empty()) {
        groups.emplace_back();
        for (const Row& r : rows) groups[0].push_back(&r);
      } else {
        for (const Row& r : rows) {
          Frame f = base;
          f.row = &r;
          Row key;
          for (const Expr& g : s.group_by) key.push_back(eval(g, f));
          std::size_t gi = 0;
          for (; gi < groups.size(); ++gi)
            if (same_row(group_keys[gi], key, key_colls)) break;
          if (gi == groups.size()) {
            groups.emplace_back();
            group_keys.push_back(key);
          }
          groups[gi].push_back(&r);
        }
        // Collations the engine loses that merged unequal keys.
        for (std::size_t t = 0; t < s.group_by.size(); ++t) {
          const Expr& term = s.group_by[t];
          const char* how = term.op == Op::Collate && term.paren ? "paren-collate"
                            : inherited(strip_collate(term), base) && term.op != Op::Collate ? "subquery-collation"
                                                                                            : nullptr;
          if (how == nullptr) continue;
          for (const auto& g : groups) {
            Frame f = base;
            f.row = g[0];
            const Val first = eval(s.group_by[t], f);
            for (const Row* r : g) {
              f.row = r;
              if (!eval(s.group_by[t], f).identical(first)) known(known_, how);
            }
          }
        }
      }
      for (const auto& g : groups) {
        Frame f = base;
        f.group = &g;
        auto with_flag = [&](const Expr& x, auto&& fn) {
          const bool saved = in_agg_expr_;
          in_agg_expr_ = has_agg(x);
          auto r = fn();
          in_agg_expr_ = saved;
          return r;
        };
        if (!s.having.empty() && with_flag(s.having[0], [&] { return truth(s.having[0], f); }) != 1) continue;
        Row out_row;
        for (const ResultCol& c : s.cols) out_row.push_back(with_flag(c.e, [&] { return eval(c.e, f); }));
        Row keys;
        for (const OrderTerm* o : expr_terms) keys.push_back(with_flag(o->e, [&] { return eval(o->e, f); }));
        out.rows.push_back(std::move(out_row));
        out.keys.push_back(std::move(keys));
      }
    } else {
      if (!s.having.empty()) throw Invalid{"HAVING without aggregates"};
      for (const Row& r : rows) {
        Frame f = base;
        f.row = &r;
        Row out_row;
        for (const ResultCol& c : s.cols) out_row.push_back(eval(c.e, f));
        Row keys;
        for (const OrderTerm* o : expr_terms) keys.push_back(eval(o->e, f));
        out.rows.push_back(std::move(out_row));
        out.keys.push_back(std::move(keys));
      }
    }
    if (s.distinct) {
      std::vector<Coll> colls;
      for (const CollOf& k : out.colls) colls.push_back(k.kind ? k.c : Coll::Binary);
      std::vector<std::size_t> kept;
      const std::size_t binary_classes = distinct_rows(out.rows, std::vector<Coll>(colls.size(), Coll::Binary)).size();
      out.rows = distinct_rows(out.rows, colls, &kept);
      if (out.rows.size() != binary_classes) known(known_, "distinct-collation");
      std::vector<Row> keys;
      for (std::size_t i : kept) keys.push_back(out.keys[i]);
      out.keys = std::move(keys);
    }
    // Collations of the ORDER BY expression terms, for sorting.
    order_colls_.clear();
    for (const OrderTerm* o : expr_terms) {
      const CollOf k = coll_of(o->e, base);
      order_colls_.push_back(k.kind ? k.c : Coll::Binary);
    }
    return out;
  }

  std::vector<Coll> order_colls_;
  std::vector<Coll> compound_engine_colls_;
  std::vector<bool> compound_inherited_;

  Result select(const Select& s, const Frame* outer, bool top) {
    if (++nesting_ > 12) throw Undetermined{"too deep"};
    struct Guard {
      int& n;
      ~Guard() { --n; }
    } guard{nesting_};
    if (!top && !s.with.empty()) throw Invalid{"nested WITH"};

    Core c = core(s, outer, s.compound.empty());
    std::vector<Coll> expr_colls = order_colls_;
    std::vector<Row> rows = std::move(c.rows);
    std::vector<Row> keys = std::move(c.keys);
    std::vector<Coll> colls;  // of the result columns, for compounds and numbered terms
    for (const CollOf& k : c.colls) colls.push_back(k.kind ? k.c : Coll::Binary);

    if (!s.compound.empty()) {
      // The engine sends an aggregate member's one row straight to the
      // output, past deduplication, INTERSECT, EXCEPT and ORDER BY.
      bool processed = !s.order_by.empty() || s.limit || s.offset;
      for (const auto& m : s.compound)
        if (m.op != Compound::UnionAll) processed = true;
      if (processed) {
        if (is_aggregate(s) && s.group_by.empty()) known(known_, "compound-aggregate");
        for (const auto& m : s.compound)
          if (is_aggregate(m.select) && m.select.group_by.empty()) known(known_, "compound-aggregate");
      }
      // A compound's column collation: that of the leftmost member whose
      // expression has one. The engine takes the first member's only, and
      // reads a subquery column's as BINARY.
      std::vector<CollOf> pick_colls = c.colls;
      std::vector<Coll> engine_colls;
      std::vector<bool> inherited_col, cast_col;
      {
        Infos infos = from_infos(s, outer);
        std::vector<std::size_t> offsets = offsets_of(infos);
        Frame base{&s, &infos, &offsets, nullptr, nullptr, outer};
        for (std::size_t i = 0; i < s.cols.size(); ++i) {
          const bool inh = inherited(s.cols[i].e, base) != 0;
          const bool cast = s.cols[i].e.op == Op::Cast && c.colls[i].kind != 0;
          inherited_col.push_back(inh);
          cast_col.push_back(cast && !inh);
          engine_colls.push_back(c.colls[i].kind && !inh && !cast ? c.colls[i].c : Coll::Binary);
        }
      }
      std::vector<std::vector<Row>> members;
      for (const auto& [op, m] : s.compound) {
        if (!m.order_by.empty() || m.limit || m.offset || !m.with.empty()) throw Invalid{"member clauses"};
        Core mc = core(m, outer, false);
        if (mc.colls.size() != pick_colls.size()) throw Invalid{"compound members of different widths"};
        Infos infos = from_infos(m, outer);
        std::vector<std::size_t> offsets = offsets_of(infos);
        Frame base{&m, &infos, &offsets, nullptr, nullptr, outer};
        for (std::size_t i = 0; i < pick_colls.size(); ++i)
          if (pick_colls[i].kind == 0) {
            pick_colls[i] = mc.colls[i];
            if (mc.colls[i].kind != 0 && inherited(m.cols[i].e, base)) inherited_col[i] = true;
          }
        members.push_back(std::move(mc.rows));
      }
      for (std::size_t i = 0; i < pick_colls.size(); ++i)
        colls[i] = pick_colls[i].kind ? pick_colls[i].c : Coll::Binary;
      auto combine = [&](std::vector<Row> acc, const std::vector<Coll>& cs) {
        for (std::size_t k = 0; k < members.size(); ++k) {
          const Compound op = s.compound[k].op;
          const std::vector<Row>& m = members[k];
          if (op == Compound::UnionAll) {
            acc.insert(acc.end(), m.begin(), m.end());
          } else if (op == Compound::Union) {
            acc.insert(acc.end(), m.begin(), m.end());
            acc = distinct_rows(acc, cs);
          } else {
            std::vector<Row> left = distinct_rows(acc, cs);
            acc.clear();
            for (Row& l : left) {
              bool in = false;
              for (const Row& r : m)
                if (same_row(l, r, cs)) in = true;
              if (in == (op == Compound::Intersect)) acc.push_back(std::move(l));
            }
          }
        }
        return acc;
      };
      compound_engine_colls_ = engine_colls;
      compound_inherited_ = inherited_col;
      if (engine_colls != colls) {
        std::vector<Row> alt;
        try {
          alt = combine(rows, engine_colls);
        } catch (const Undetermined&) {
          alt.clear();
        }
        std::vector<Row> right = combine(rows, colls);
        if (alt.size() != right.size()) {
          const char* why = "compound-collation";
          for (std::size_t i = 0; i < colls.size(); ++i) {
            if (engine_colls[i] == colls[i]) continue;
            if (inherited_col[i]) why = "subquery-collation";
            else if (cast_col[i]) why = "cast-collation";
          }
          known(known_, why);
        }
        rows = std::move(right);
      } else {
        rows = combine(std::move(rows), colls);
      }
      keys.assign(rows.size(), Row{});
    }

    // ORDER BY
    Result out;
    if (!s.compound.empty())
      for (const OrderTerm& o : s.order_by) {
        if (o.pos <= 0 || o.coll || static_cast<std::size_t>(o.pos) > colls.size()) continue;
        const std::size_t i = static_cast<std::size_t>(o.pos) - 1;
        if (compound_engine_colls_[i] == colls[i]) continue;
        std::vector<const Val*> vals;
        for (const Row& r : rows) vals.push_back(&r[i]);
        if (order_differs(vals, colls[i]) || order_differs(vals, compound_engine_colls_[i]))
          known(known_, compound_inherited_[i] ? "subquery-collation" : "compound-collation");
      }
    std::vector<Coll> term_colls;
    {
      std::size_t ek = 0;
      for (const OrderTerm& o : s.order_by) {
        if (o.pos > 0) {
          if (static_cast<std::size_t>(o.pos) > colls.size()) throw Invalid{"ORDER BY term out of range"};
          term_colls.push_back(o.coll ? *o.coll : colls[o.pos - 1]);
        } else {
          if (!s.compound.empty()) throw Invalid{"expression term on a compound"};
          term_colls.push_back(expr_colls.at(ek++));
        }
      }
    }
    std::vector<std::size_t> idx(rows.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    auto key = [&](std::size_t row, std::size_t t) -> const Val& {
      const OrderTerm& o = s.order_by[t];
      if (o.pos > 0) return rows[row][o.pos - 1];
      std::size_t ek = 0;
      for (std::size_t j = 0; j < t; ++j)
        if (s.order_by[j].pos == 0) ++ek;
      return keys[row][ek];
    };
    auto cmp_rows = [&](std::size_t a, std::size_t b) {
      for (std::size_t t = 0; t < s.order_by.size(); ++t) {
        int r = order(key(a, t), key(b, t), term_colls[t]);
        if (s.order_by[t].desc) r = -r;
        if (r != 0) return r;
      }
      return 0;
    };
    if (!s.order_by.empty()) {
      for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t t = 0; t < s.order_by.size(); ++t)
          if (!key(i, t).is_null()) need(key(i, t), term_colls[t], false, false);
      for (std::size_t t = 0; t < s.order_by.size(); ++t) {
        const OrderTerm& o = s.order_by[t];
        const char* how = nullptr;
        if (o.pos == 0 && o.e.op == Op::Collate && o.e.paren) how = "paren-collate";
        if (s.compound.empty() && !(o.pos > 0 && o.coll)) {
          const Expr& term = o.pos > 0 ? s.cols[static_cast<std::size_t>(o.pos) - 1].e : o.e;
          Infos infos = from_infos(s, outer);
          std::vector<std::size_t> offsets = offsets_of(infos);
          Frame base{&s, &infos, &offsets, nullptr, nullptr, outer};
          if (inherited(term, base)) how = "subquery-collation";
          if (term.op == Op::Collate && term.paren && o.pos == 0) how = "paren-collate";
          if (term.op == Op::Cast && how == nullptr) how = "cast-collation";
        }
        if (how == nullptr) continue;
        std::vector<const Val*> vals;
        for (std::size_t i = 0; i < rows.size(); ++i) vals.push_back(&key(i, t));
        if (order_differs(vals, term_colls[t])) known(known_, how);
      }
      std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return cmp_rows(a, b) < 0; });
      out.ordered = true;
      int tie = 0;
      for (std::size_t i = 0; i < idx.size(); ++i) {
        if (i > 0 && cmp_rows(idx[i - 1], idx[i]) != 0) ++tie;
        out.tie.push_back(tie);
      }
    } else {
      out.tie.assign(rows.size(), 0);
    }
    for (std::size_t i : idx) out.rows.push_back(std::move(rows[i]));

    // LIMIT and OFFSET
    std::size_t first = 0, count = out.rows.size();
    if (s.offset && *s.offset > 0) first = std::min<std::size_t>(static_cast<std::size_t>(*s.offset), count);
    count -= first;
    if (s.limit && *s.limit >= 0) count = std::min<std::size_t>(count, static_cast<std::size_t>(*s.limit));
    out.first = first;
    out.count = count;
    if (top && first > 0 && s.compound.empty() && s.group_by.empty() && is_aggregate(s))
      known(known_, "aggregate-offset");
    if (top) return out;
    if (first == 0 && count == out.rows.size()) return out;
    // Rows cut off by the window must not be interchangeable with kept ones
    // (unless identical).
    auto cut_ok = [&](std::size_t at) {
      if (at == 0 || at >= out.rows.size()) return;
      if (!out.ordered || out.tie[at - 1] == out.tie[at]) {
        const int group = out.ordered ? out.tie[at] : 0;
        for (std::size_t i = 0; i < out.rows.size(); ++i) {
          if (out.ordered && out.tie[i] != group) continue;
          for (std::size_t k = 0; k < out.rows[i].size(); ++k)
            if (!out.rows[i][k].identical(out.rows[at][k]) || out.rows[i][k].amb != kExact)
              throw Undetermined{"LIMIT cuts through rows it cannot tell apart"};
        }
      }
    };
    cut_ok(first);
    cut_ok(first + count);
    Result cut;
    cut.ordered = out.ordered;
    for (std::size_t i = first; i < first + count; ++i) {
      cut.rows.push_back(std::move(out.rows[i]));
      cut.tie.push_back(out.tie[i]);
    }
    cut.count = cut.rows.size();
    return cut;
  }
};

}  // namespace

Aff affinity_of_type(const std::string& declared) {
  std::string t;
  for (char ch : declared) t += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (t.find("INT") != std::string::npos) return Aff::Integer;
  if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
      t.find("TEXT") != std::string::npos)
    return Aff::Text;
  if (t.find("BLOB") != std::string::npos || t.empty()) return Aff::Blob;
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
      t.find("DOUB") != std::string::npos)
    return Aff::Real;
  return Aff::Numeric;
}

std::vector<std::vector<Val>> stored_rows(const Table& t) {
  std::vector<std::vector<Val>> out;
  for (const auto& r : t.rows) {
    std::vector<Val> s;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const ColumnDef& c = t.cols[i];
      s.push_back(store_affinity(r[i], c.ipk ? Aff::Integer : affinity_of_type(c.type)));
    }
    out.push_back(std::move(s));
  }
  return out;
}

bool KnownFaults::has(const char* name) const {
  return std::find(skip.begin(), skip.end(), name) != skip.end();
}

// The engine's faults this evaluator can recognise, each with a short case
// (the right answer after "->").
const std::vector<std::string>& known_fault_names() {
  static const std::vector<std::string> names = {
      // Collations and affinities through subqueries, views and CTEs:
      // t(e TEXT COLLATE NOCASE) holding 'b':
      // SELECT count(*) FROM (SELECT e AS o FROM t) WHERE o IN ('B') -> 1
      "subquery-collation",
      // t(c) holding '': SELECT count(*) FROM (SELECT CAST(c AS TEXT) AS x
      // FROM t) WHERE -1.5 < x -> 0 (also x COLLATE c of an INT column)
      "subquery-affinity",
      // Other collations:
      // GROUP BY (c COLLATE NOCASE), ORDER BY (c COLLATE NOCASE) and
      // (i COLLATE NOCASE) = '5' act as if the parentheses dropped the
      // collation or the affinity
      "paren-collate",
      // t(n COLLATE NOCASE) holding 'aB', 'AB': SELECT DISTINCT n FROM t -> one row
      "distinct-collation",
      // b untyped 'B', i INT COLLATE NOCASE 'aB': b BETWEEN i AND i -> 0
      "between-collation",
      // n COLLATE NOCASE 'ab': lower(n) = 'AB' -> 0, coalesce(n, 1) = 'AB' -> 0
      "function-collation",
      // n COLLATE NOCASE 'ab', 'B': max(n) -> 'B', min(n) -> 'ab'
      "minmax-collation",
      // n COLLATE NOCASE 'aB', 'AB': 'ab' IN (SELECT n FROM t) -> 1
      "in-subquery-collation",
      // SELECT 1 UNION SELECT n FROM t (n NOCASE 'aB', 'AB') -> two rows
      "compound-collation",
      // ORDER BY CAST(n AS TEXT) sorts under BINARY instead of n's collation
      "cast-collation",
      // Affinity and NULL rules of comparisons:
      // t(i INT, s TEXT) holding 5, '5': i IN ('5'), s IN (5),
      // i IN (SELECT '5') -> 1
      "in-affinity",
      // NULL IN (SELECT 1 WHERE 0) -> 0, NULL NOT IN (SELECT 1 WHERE 0) -> 1
      "null-in-empty",
      // Aggregates and compounds:
      // t(i) holding 5: SELECT i - count(*) FROM t -> 4
      "bare-column",
      // t(a) holding 1: SELECT 2 INTERSECT SELECT count(*) FROM t -> no row
      "compound-aggregate",
      // SELECT 1 FROM t GROUP BY a HAVING min(a BETWEEN 0 AND 9): refused
      "having-between",
      // SELECT count(*) FROM t LIMIT 5 OFFSET 1 -> no row
      "aggregate-offset",
      // sum over 'z' and 1 -> 1.0 (a real)
      "sum-text",
      // Values:
      // trim(100.0, '0') -> '100.' and trim(10.0 / 3, '3') -> '.' (the
      // real's display text), where || writes 100 and 3.3333333333333335
      "real-text",
      // 1 % '1e2' -> 1.0
      "mod-text",
      // CAST('1.0' AS NUMERIC) -> 1, CAST('.' AS NUMERIC) -> 0
      "cast-numeric",
  };
  return names;
}

namespace {

bool same_expected(const Expected& a, const Expected& b) {
  if (a.ordered != b.ordered || a.first != b.first || a.count != b.count || a.tie != b.tie ||
      a.rows.size() != b.rows.size())
    return false;
  auto keys = [](const Expected& e) {
    std::vector<std::string> out;
    for (const auto& r : e.rows) {
      std::string k;
      for (const Val& v : r) k += v.sql() + '\x1f' + static_cast<char>(v.amb) + '\x1e';
      out.push_back(std::move(k));
    }
    if (!e.ordered) std::sort(out.begin(), out.end());
    return out;
  };
  return keys(a) == keys(b);
}

}  // namespace

Expected evaluate(const Case& c, const KnownFaults& k) {
  Evaluator e(c, k, 0);
  Expected out = e.top();
  if (!e.read_scalar_column()) return out;
  for (int way = 1; way < 4; ++way)
    if (!same_expected(Evaluator(c, k, way).top(), out))
      throw Undetermined{"affinity or collation of a scalar subquery"};
  return out;
}

std::string value_text(const Val& v) { return v.t == Val::T::Real ? real_text(v.r) : to_text(v); }

}  // namespace oracle
