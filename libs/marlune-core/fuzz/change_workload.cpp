/*
 * Runs a seeded stream of random SQL writes, schema changes and transactions in a query session
 * and keeps an in-memory model of what the database should then hold. A write is drawn, turned
 * into SQL and worked out on a copy of its model table; the statement then runs, its success or
 * error is compared with the prediction, and only after that does settle() carry the result into
 * the model. Transactions are modelled by a stack of whole-state copies, so undoing one means
 * putting a copy back. The change counters are compared after each step, and after each batch the
 * tables, indexes and views are read back in full. The first recorded difference sets the failure
 * text, which ends the loops.
 */
#include "change_workload.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>

#include "engine_fuzz.hpp"
#include "query_session.hpp"

namespace quern_core::change_workload {

namespace {

// ---- values -----------------------------------------------------------------

struct V {
  // k says which of i, d and s holds the value; the other fields keep their defaults. Text and
  // Blob share s, so only k tells 'ab' from x'6162'.
  enum K : std::uint8_t { Null, Int, Real, Text, Blob };
  K k = Null;
  std::int64_t i = 0;
  double d = 0;
  std::string s;  // text or blob bytes

  static V null() { return {}; }
  static V integer(std::int64_t v) {
    V x;
    x.k = Int;
    x.i = v;
    return x;
  }
  static V real(double v) {
    V x;
    x.k = Real;
    x.d = v;
    return x;
  }
  static V text(std::string v) {
    V x;
    x.k = Text;
    x.s = std::move(v);
    return x;
  }
  static V blob(std::string v) {
    V x;
    x.k = Blob;
    x.s = std::move(v);
    return x;
  }
  bool null_() const { return k == Null; }
};

// Views the same bytes as unsigned, which is what the fuzz helper takes; nothing is copied before
// the call.
std::string blob_literal(std::string_view bytes) {
  return fuzz::blob_literal({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A real as the engine writes it as text: fifteen significant digits, and
// ".0" when that reads as an integer.
std::string real_text(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  std::string s = buf;
  // The n in the set matches "inf" and "nan", so neither gets ".0". 2.0 prints as "2" and becomes
  // "2.0", while 1e20 prints as "1e+20" and stays.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// An SQL literal that evaluates to the value.
std::string lit(const V& v) {
  switch (v.k) {
    case V::Null: return "NULL";
    case V::Int: return std::to_string(v.i);
    case V::Real: {
      char buf[40];
      // Seventeen significant digits bring a double back exactly when it is parsed again, so the
      // engine stores the very value the model holds. The ".0" below keeps 3.0 a real literal,
      // since a bare 3 would be an integer.
      std::snprintf(buf, sizeof buf, "%.17g", v.d);
      std::string s = buf;
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return s;
    }
    case V::Text: {
      std::string s = "'";
      // A quote inside the text is doubled: it's becomes 'it''s'.
      for (const char c : v.s) s += c == '\'' ? std::string("''") : std::string(1, c);
      return s + "'";
    }
    case V::Blob: return blob_literal(v.s);
  }
  return "NULL";
}

// The value as the session renders it.
std::string canon(const V& v) {
  // An integer and a whole real come out alike here, 2 and 2.0 both as 2. contents() therefore
  // puts the result of kind_of() beside each value, or a wrong storage class would go unnoticed.
  switch (v.k) {
    case V::Null: return "NULL";
    case V::Int: return std::to_string(v.i);
    case V::Real: {
      // The bound keeps the cast inside 64 bits and below 2^53, where each whole number is exact
      // in a double. 16.0 gives "16", while 2^63 is too large and gives "9.22337203685478e+18".
      if (std::isfinite(v.d) && v.d == std::floor(v.d) && std::fabs(v.d) < 9.0e15)
        return std::to_string(static_cast<std::int64_t>(v.d));
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.15g", v.d);
      return buf;
    }
    // Quotes inside the text are not doubled, unlike in lit(): this form is compared with what the
    // session renders and is not used as SQL.
    case V::Text: return "'" + v.s + "'";
    case V::Blob: return blob_literal(v.s);
  }
  return "?";
}

// What typeof() gives for the value. The quotes belong to the string because the session renders a
// text result in quotes, as canon() does.
std::string kind_of(const V& v) {
  switch (v.k) {
    case V::Null: return "'null'";
    case V::Int: return "'integer'";
    case V::Real: return "'real'";
    case V::Text: return "'text'";
    case V::Blob: return "'blob'";
  }
  return "?";
}

// NULL sorts first, then numbers, then text, then blobs. Integers and reals share a rank so that
// cmp() orders them by value.
int rank(const V& v) { return v.k == V::Null ? 0 : (v.k == V::Int || v.k == V::Real) ? 1 : (v.k == V::Text ? 2 : 3); }

// The order of ORDER BY and of index keys (binary collation).
int cmp(const V& a, const V& b) {
  const int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0: return 0;
    case 1: {
      // Two integers are compared as integers, because through a double 2^53 and 2^53 + 1 would
      // look equal. Only a pair with a real in it goes through doubles.
      if (a.k == V::Int && b.k == V::Int) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
      const double x = a.k == V::Int ? static_cast<double>(a.i) : a.d;
      const double y = b.k == V::Int ? static_cast<double>(b.i) : b.d;
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: {
      // The comparison goes byte by byte with bytes taken as unsigned, and a prefix comes first:
      // 'k1', 'k10', 'k2'. Ranges over text keys follow this order, not the numbers in them.
      const int c = a.s.compare(b.s);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

// ---- affinity -----------------------------------------------------------------

enum class Aff : std::uint8_t { Blob, Integer, Text, Real, Numeric };

// The type a column is declared with decides how stored values are converted. The tests run in
// this order and the first match wins, so FLOATING POINT counts as Integer through the INT in
// POINT. NUMERIC matches none of them and falls through to Numeric.
Aff affinity_of(std::string_view type) {
  std::string u(type);
  // toupper() is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto has = [&](const char* w) { return u.find(w) != std::string::npos; };
  if (has("INT")) return Aff::Integer;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Aff::Text;
  if (u.empty() || has("BLOB")) return Aff::Blob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Aff::Real;
  return Aff::Numeric;
}

// The number a whole text reads as (blanks around it allowed), if any.
std::optional<V> numeric_text(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  // Reads a sign, digits, then a point with further digits, and has to end at the end of the text.
  // ' 12 ' gives 12 and '-3' gives -3, while '0x10' stops at the x and gives nothing.
  std::size_t p = 0;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
  const std::size_t digits_at = p;
  while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p;
  // A sign alone or an empty text is no number. Without this return, std::stoll below would throw
  // on it.
  if (p == digits_at) return std::nullopt;
  bool real = false;
  if (p < t.size() && t[p] == '.') {
    real = true;
    ++p;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p;
  }
  // Leftover characters rule the whole text out: '12x' stays text under an affinity, although
  // plus() takes 12 from it.
  if (p != t.size()) return std::nullopt;
  const std::string text(t);
  // Up to 17 digits surely fit 64 bits, so std::stoll cannot overflow. Longer runs of digits are
  // read as a real.
  if (!real && p - digits_at < 18) return V::integer(std::stoll(text));
  return V::real(std::stod(text));
}

V narrowed(const V& v) {
  if (v.k == V::Real && v.d == std::trunc(v.d) && std::fabs(v.d) < 9223372036854775808.0)
    return V::integer(static_cast<std::int64_t>(v.d));
  return v;
}

// The conversion a column makes when it stores a value. NULLs and blobs pass through unchanged
// under each affinity, and so does text that is no number in a numeric column. It has to run
// before CHECK ranges and key or index comparisons, since '7' and 7 compare differently.
V apply(Aff a, const V& v) {
  switch (a) {
    case Aff::Integer:
    case Aff::Numeric:
      if (v.k == V::Real) return narrowed(v);
      if (v.k == V::Text) {
        // The text may read as a real, so the result is narrowed too: '2.0' is stored as the
        // integer 2.
        if (auto n = numeric_text(v.s)) return narrowed(*n);
      }
      return v;
    case Aff::Text:
      if (v.k == V::Int) return V::text(std::to_string(v.i));
      // A real keeps its point as text: 2.0 becomes '2.0', not '2'.
      if (v.k == V::Real) return V::text(real_text(v.d));
      return v;
    case Aff::Real:
      if (v.k == V::Int) return V::real(static_cast<double>(v.i));
      if (v.k == V::Text) {
        // A number that is not an integer is a real already and goes back as it is.
        if (auto n = numeric_text(v.s)) return n->k == V::Int ? V::real(static_cast<double>(n->i)) : *n;
      }
      return v;
    case Aff::Blob:
      return v;
  }
  return v;
}

// v + k as the engine's arithmetic takes it: a text or a blob counts as the
// number its text starts with.
V plus(const V& v, std::int64_t k) {
  // NULL stays NULL. Unlike numeric_text(), this reads only a prefix and ignores what follows:
  // '12x' + 1 gives 13. The result has not been through the column's affinity; the callers see to
  // that.
  switch (v.k) {
    case V::Null: return v;
    case V::Int: return V::integer(v.i + k);
    case V::Real: return V::real(v.d + static_cast<double>(k));
    default: {
      // The longest number the text starts with (after blanks).
      const std::string& t = v.s;
      std::size_t p = 0;
      while (p < t.size() && t[p] == ' ') ++p;
      const std::size_t from = p;
      if (p < t.size() && (t[p] == '-' || t[p] == '+')) ++p;
      const std::size_t digits = p;
      while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p;
      // Text with no leading number counts as zero, so 'k3' + 1 gives 1.
      if (p == digits) return V::integer(k);
      bool real = false;
      if (p < t.size() && t[p] == '.') {
        real = true;
        ++p;
        while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p;
      }
      // The exponent counts only when a digit follows it, which q finds out before p moves. '1e3'
      // reads as 1000.0, while '1ex' reads as the integer 1.
      if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < t.size() && (t[q] == '-' || t[q] == '+')) ++q;
        if (q < t.size() && std::isdigit(static_cast<unsigned char>(t[q]))) {
          real = true;
          p = q;
          while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p;
        }
      }
      const std::string number = t.substr(from, p - from);
      // A plain integer of up to 18 digits is added exactly; a longer one could overflow
      // std::stoll and is added as a real.
      if (real || p - digits > 18) return V::real(std::stod(number) + static_cast<double>(k));
      return V::integer(std::stoll(number) + k);
    }
  }
}

// The value of v || 'x'. NULL stays NULL, and everything else ends up as text, a blob included: 5
// gives '5x' and 2.0 gives '2.0x'.
V concat_x(const V& v) {
  switch (v.k) {
    case V::Null: return v;
    case V::Int: return V::text(std::to_string(v.i) + "x");
    case V::Real: return V::text(real_text(v.d) + "x");
    default: return V::text(v.s + "x");
  }
}

// ---- the model ----------------------------------------------------------------

struct Col {
  std::string name;
  std::string type;
  bool notnull = false;
  bool unique = false;  // a column UNIQUE constraint
  // Set on primary key columns. NOT NULL is not implied here: the write models ask is_key_col() as
  // well where a key column of a table without rowid must hold a value.
  bool pk = false;
  // Held as stored, after the column's affinity. An explicit NULL in an INSERT does not bring it
  // in; only leaving the column out does.
  std::optional<V> dflt;  // what a row that gives no value gets
  // CHECK (c BETWEEN lo AND hi)
  std::optional<std::pair<std::int64_t, std::int64_t>> check;

  // Worked out from the type text at each call, so there is no second copy to keep in step with
  // it.
  Aff aff() const { return affinity_of(type); }
};

// cols holds positions in Table::cols, in the order of the index's columns. Renaming a column thus
// needs no change here, but dropping one has to shift the positions after it.
struct Idx {
  std::string name;
  std::vector<std::size_t> cols;
  bool unique = false;
  // Made by a constraint in CREATE TABLE. Such an index cannot be dropped by name, and its name
  // follows a rename of the table.
  bool automatic = false;
  // Left out of index_conflicts() and of the index reads in verify(), because same_key() and the
  // reads in key order cover it.
  bool key = false;  // the key B-tree of a table without rowid
};

// In an IntKey table column 0 is the rowid under another name, so Row::rowid and v[0] have to stay
// equal. A Rowid table has a rowid that is none of its columns, and a Keyed table has no rowid and
// is ordered by its leading key_len columns.
enum class Kind : std::uint8_t { IntKey, Rowid, Keyed };

struct Row {
  // Positions in Table::rows shift when rows are erased and keys change under UPDATE, so code that
  // deletes while it walks finds its rows again by this number.
  std::uint64_t uid = 0;  // which row this is, whatever its key becomes
  // Stays 0 in a table without rowid.
  std::int64_t rowid = 0;
  // One value for each entry of Table::cols, in the same order. Adding or dropping a column has to
  // change both.
  std::vector<V> v;
};

// A plain value: copying it gives an independent snapshot, which Effect and Frame rely on. rows is
// kept in no order of its own and is sorted when a visit or a comparison needs it.
struct Table {
  std::string name;
  Kind kind = Kind::Rowid;
  // Stays 0 in a table with rowid, so loops over the key's columns do nothing there.
  std::size_t key_len = 0;  // the leading primary-key columns of a table without rowid
  std::vector<Col> cols;
  std::vector<Idx> idx;
  std::vector<Row> rows;

  bool has_rowid() const { return kind != Kind::Keyed; }
  bool is_key_col(std::size_t c) const { return kind == Kind::IntKey ? c == 0 : kind == Kind::Keyed && c < key_len; }
  std::optional<std::size_t> col(std::string_view name_) const {
    for (std::size_t c = 0; c < cols.size(); ++c)
      if (cols[c].name == name_) return c;
    return std::nullopt;
  }
  // True also for the key columns of a table without rowid, because their key index is marked
  // unique. gen_value() narrows its ranges by this, and drop_column() refuses such columns.
  bool in_unique(std::size_t c) const {
    if (cols[c].unique) return true;
    for (const Idx& x : idx)
      if (x.unique && std::find(x.cols.begin(), x.cols.end(), c) != x.cols.end()) return true;
    return false;
  }
  // The ORDER BY list that puts rows in key order under the columns' present names, such as "k1,
  // k2". No two rows share a key, so the order is total and results can be compared row by row.
  std::string key_order() const {
    if (has_rowid()) return "rowid";
    std::string s;
    for (std::size_t c = 0; c < key_len; ++c) s += (c ? ", " : "") + cols[c].name;
    return s;
  }
};

// Two rows with equal keys give false both ways, as the sorts that use this require.
bool key_less(const Table& t, const Row& a, const Row& b) {
  if (t.has_rowid()) return a.rowid < b.rowid;
  for (std::size_t c = 0; c < t.key_len; ++c) {
    const int d = cmp(a.v[c], b.v[c]);
    if (d != 0) return d < 0;
  }
  return false;
}

// A table with rowid looks only at arow and a table without only at the values in a, which is why
// callers with the latter pass 0 for arow.
bool same_key(const Table& t, const std::vector<V>& a, std::int64_t arow, const Row& b) {
  if (t.has_rowid()) return arow == b.rowid;
  for (std::size_t c = 0; c < t.key_len; ++c)
    if (cmp(a[c], b.v[c]) != 0) return false;
  return true;
}

// A NULL in any of the index's columns collides with nothing, so two rows ('k1', NULL) can both
// stand under UNIQUE(f, e). A NULL on the other side needs no test, since cmp() never finds it
// equal to a value that is not NULL.
bool collides(const Idx& x, const std::vector<V>& a, const std::vector<V>& b) {
  for (std::size_t c : x.cols)
    if (a[c].null_() || cmp(a[c], b[c]) != 0) return false;
  return true;
}

// A NULL passes a CHECK; a value outside its range, or not a number, fails.
bool passes_checks(const Table& t, const std::vector<V>& v) {
  for (std::size_t c = 0; c < t.cols.size(); ++c) {
    if (!t.cols[c].check || v[c].null_()) continue;
    const auto [lo, hi] = *t.cols[c].check;
    // cmp() puts text and blobs after all numbers, so 'k1' against 0 and 40 fails at the upper
    // bound. The values must have been through their affinity by now, or '7' would fail as well.
    if (cmp(v[c], V::integer(lo)) < 0 || cmp(v[c], V::integer(hi)) > 0) return false;
  }
  return true;
}

// Table and columns are kept by name as the view was written. Renames do not touch them; verify()
// looks the names up afresh and expects an error when one is gone.
struct View {
  std::string name;
  std::string table;
  std::vector<std::string> cols;
};

// All that a rollback puts back. The change counters are kept outside, because undoing a
// transaction does not turn them back.
struct State {
  std::vector<Table> tables;
  std::vector<View> views;
};

// ---- conflict resolution ------------------------------------------------------

enum class Res : std::uint8_t { None, Abort, Fail, Ignore, Replace, Rollback };

const char* res_sql(Res r) {
  switch (r) {
    case Res::None: return "";
    case Res::Abort: return " OR ABORT";
    case Res::Fail: return " OR FAIL";
    case Res::Ignore: return " OR IGNORE";
    case Res::Replace: return " OR REPLACE";
    case Res::Rollback: return " OR ROLLBACK";
  }
  return "";
}

const char* res_name(Res r) {
  switch (r) {
    case Res::None: return "";
    case Res::Abort: return " or abort";
    case Res::Fail: return " or fail";
    case Res::Ignore: return " or ignore";
    case Res::Replace: return " or replace";
    case Res::Rollback: return " or rollback";
  }
  return "";
}

// How a statement ends: as it should, undone, failed keeping the rows it
// wrote before the failing one (OR FAIL on a UNIQUE or PRIMARY KEY
// conflict), or failed ending the whole transaction (OR ROLLBACK).
enum class End : std::uint8_t { Ok, Abort, Fail, Rollback };

// A failed constraint under the resolution: only a UNIQUE or PRIMARY KEY
// conflict keeps the earlier rows under OR FAIL; NOT NULL and CHECK undo the
// statement as ABORT does.
End failing(Res r, bool unique_conflict) {
  // An OR FAIL insert of three rows whose second breaks a UNIQUE constraint keeps the first; if
  // the second breaks a CHECK instead, none is kept. None, Ignore and Replace end as Abort when
  // they get here.
  if (r == Res::Fail && unique_conflict) return End::Fail;
  if (r == Res::Rollback) return End::Rollback;
  return End::Abort;
}

using Rendered = std::vector<std::vector<std::string>>;

// What a write does, as the model works it out.
struct Effect {
  End end = End::Ok;
  // Starts as a copy of the table and is edited row by row, so after an Abort or a Rollback it may
  // hold half the work. settle() takes it over only for Ok and Fail.
  Table after;
  std::int64_t changes = 0;
  // The rows RETURNING gives, each added when its new version is written.
  Rendered returning;
  bool ambiguous = false;  // the outcome depends on an order the model does not know
  bool replaced_unvisited = false;  // a REPLACE deleted a row the statement had still to update
};

// ---- upserts ------------------------------------------------------------------

// A value a DO UPDATE computes.
struct UExpr {
  enum K : std::uint8_t { Lit, Excluded, Old, OldPlus, OldCat } k = Lit;
  std::size_t col = 0;  // SIZE_MAX: the rowid
  // Used by Lit only, as add is by OldPlus; the other kinds work from col.
  V lit;
  std::int64_t add = 0;
  // 0 is bare, 1 is qualified with the table's name and 2 is written as rowid. Only the SQL text
  // differs: eval() does not look at it, so the forms have to mean the same value.
  int form = 0;  // how the old row's column is named: bare, qualified, or as rowid
};

struct USet {
  std::size_t col = 0;
  UExpr e;
};

// OldEq compares lhs, read from the old row, with lit. The other two ask whether the excluded
// value of lhs.col is NULL and leave lit unused.
struct UWhere {
  enum K : std::uint8_t { OldEq, ExcludedNull, ExcludedNotNull } k = OldEq;
  UExpr lhs;
  V lit;
};

// A conflict target: the key (the INTEGER PRIMARY KEY, or the primary key of
// a table without rowid) or a UNIQUE index.
struct Target {
  bool key = false;
  // Position in Table::idx; it means nothing when key is set.
  std::size_t idx = 0;
  std::vector<std::size_t> cols;
};

struct Clause {
  std::optional<std::size_t> target;  // into Upsert::targets
  // False means DO NOTHING, and then sets and where stay empty.
  bool update = false;
  std::vector<USet> sets;
  std::optional<UWhere> where;
};

// targets lists what the table can conflict on, whether or not the statement names it; a clause
// refers to one by its position there.
struct Upsert {
  std::vector<Target> targets;
  std::vector<Clause> clauses;

  enum class Act : std::uint8_t { Nothing, Update, Error };
  // The first clause that names the target decides; a clause without a
  // target catches the conflicts no clause names.
  std::pair<Act, const Clause*> action(std::size_t target) const {
    // An empty optional never equals a position, so clauses without a target are passed over in
    // this first round.
    for (const Clause& c : clauses)
      if (c.target == target) return {c.update ? Act::Update : Act::Nothing, &c};
    // A DO UPDATE without a target is turned down by refused() beforehand, so a clause found here
    // can only mean DO NOTHING.
    for (const Clause& c : clauses)
      if (!c.target) return {Act::Nothing, nullptr};
    // With no clause for it, the conflict is an ordinary constraint error.
    return {Act::Error, nullptr};
  }
  std::optional<std::size_t> key_target() const {
    for (std::size_t i = 0; i < targets.size(); ++i)
      if (targets[i].key) return i;
    return std::nullopt;
  }
  std::optional<std::size_t> index_target(std::size_t idx) const {
    for (std::size_t i = 0; i < targets.size(); ++i)
      if (!targets[i].key && targets[i].idx == idx) return i;
    return std::nullopt;
  }
  // Refused when the statement is compiled.
  bool refused() const {
    // Two shapes are refused: DO UPDATE without a target, and two clauses that name the same
    // target. model_insert() must not be asked about such a statement, since action() takes these
    // cases as settled.
    for (std::size_t a = 0; a < clauses.size(); ++a) {
      if (!clauses[a].target && clauses[a].update) return true;
      for (std::size_t b = a + 1; b < clauses.size(); ++b)
        if (clauses[a].target && clauses[a].target == clauses[b].target) return true;
    }
    return false;
  }
};

// old is the stored row before any SET has been applied and excluded is the row the INSERT would
// have written, after affinity. The result still needs the affinity of the column it goes into.
V eval(const UExpr& x, const Row& old, const std::vector<V>& excluded) {
  const auto old_value = [&] { return x.col == SIZE_MAX ? V::integer(old.rowid) : old.v[x.col]; };
  switch (x.k) {
    case UExpr::Lit: return x.lit;
    case UExpr::Excluded: return excluded[x.col];
    case UExpr::Old: return old_value();
    case UExpr::OldPlus: return plus(old_value(), x.add);
    case UExpr::OldCat: return concat_x(old_value());
  }
  return V::null();
}

// The SQL twin of eval(). A kind added or changed in one has to match in the other, or the model
// and the engine work out different expressions.
std::string uexpr_sql(const UExpr& x, const Table& t) {
  const auto old_sql = [&] {
    if (x.col == SIZE_MAX || x.form == 2) return std::string("rowid");
    return (x.form == 1 ? t.name + "." : std::string()) + t.cols[x.col].name;
  };
  switch (x.k) {
    case UExpr::Lit: return lit(x.lit);
    case UExpr::Excluded: return "excluded." + t.cols[x.col].name;
    case UExpr::Old: return old_sql();
    case UExpr::OldPlus: return "(" + old_sql() + " + " + std::to_string(x.add) + ")";
    case UExpr::OldCat: return old_sql() + " || 'x'";
  }
  return "NULL";
}

// ---- the workload ---------------------------------------------------------------

constexpr std::size_t kMaxColumns = 11;

class Workload {
 public:
  // The second generator gets a seed derived from the first, so its draws do not take any from the
  // main stream.
  explicit Workload(const Options& o) : opt_(o), rng_(o.seed), hostile_rng_(o.seed ^ 0x5bd1e995u) {}

  Result run() {
    setup();
    // Only statements that test a prediction count towards the limit; the setup, the reads and the
    // refused schema-table writes do not. If setup() failed, the loop is never entered.
    while (result_.statements_run < opt_.statements && !result_.failure) {
      // One step can reach the limit or record a failure, so both conditions are asked again
      // before the next.
      for (std::size_t k = 0; k < opt_.batch && result_.statements_run < opt_.statements && !result_.failure; ++k)
        step();
      if (!result_.failure) verify();
    }
    // The result is moved out, so a Workload is good for one run.
    return std::move(result_);
  }

 private:
  // ---- random choices ----

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // chance(12) holds for the draws 0 to 11 out of 100.
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  template <class T>
  const T& one_of(const std::vector<T>& v) {
    return v[pick(v.size())];
  }

  // ---- running statements ----

  query_fuzz::Outcome exec(const std::string& sql) {
    // Recorded before it runs, and for reads too, so the script ends with the statement that
    // caused trouble and can be replayed from the start.
    result_.script.push_back(sql);
    return session_.run(sql);
  }

  // A position past the end gives "(none)", so rows_differ() can show a row that only one side
  // has.
  static std::string line(const Rendered& r, std::size_t at) {
    if (at >= r.size()) return "(none)";
    std::string s;
    for (const std::string& v : r[at]) s += (s.empty() ? "" : "|") + v;
    return s;
  }

  // Only records the failure; control goes back to the caller, which has to stop by itself or look
  // at result_.failure before its next read.
  void fail(const std::string& what, const std::string& sql, const query_fuzz::Outcome& o) {
    std::ostringstream out;
    out << what << " after " << result_.statements_run << " statements\n  statement: " << sql
        << "\n  engine: " << query_fuzz::describe(o);
    result_.failure = out.str();
  }

  void rows_differ(const std::string& what, const std::string& sql, const query_fuzz::Outcome& o,
                   const Rendered& want) {
    std::ostringstream out;
    out << what << " (" << o.rows.size() << " read, " << want.size() << " expected)";
    for (std::size_t k = 0; k < std::max(o.rows.size(), want.size()); ++k) {
      // A row counts as equal only when both sides have it. With 3 rows read and 2 expected, the
      // first two being equal, the difference is reported at row 2 with the model's side as
      // "(none)".
      if (k < o.rows.size() && k < want.size() && o.rows[k] == want[k]) continue;
      out << "\n  first difference at row " << k << ": engine " << line(o.rows, k) << ", model " << line(want, k);
      break;
    }
    fail(out.str(), sql, o);
  }

  // statement() passes what the model expects here, not what came back, so the tally shows how
  // often each case was drawn.
  void count_form(const std::string& form, bool error) { ++result_.forms[error ? form + ": error" : form]; }

  // Runs a statement whose outcome the model has worked out: it must fail
  // when `expect_error`, succeed otherwise, and give `returning` (compared
  // as a multiset) when that is given. True when it succeeded.
  bool statement(const std::string& sql, const std::string& form, bool expect_error,
                 const Rendered* returning = nullptr) {
    const query_fuzz::Outcome o = exec(sql);
    ++result_.statements_run;
    last_statement_ = sql;
    count_form(form, expect_error);
    // Tested before anything else, so that an internal fault cannot pass for an error the model
    // expected.
    if (o.fault || o.too_long) {
      fail("internal fault", sql, o);
    } else if (o.error && !expect_error) {
      fail("unexpected error", sql, o);
    } else if (!o.error && expect_error) {
      fail("statement succeeded where the model refuses it", sql, o);
    } else if (returning != nullptr) {
      // Reached for an expected error as well: an OR FAIL update that stops half-way still gives
      // the rows it wrote before that.
      Rendered got = o.rows;
      Rendered want = *returning;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      if (got != want) {
        query_fuzz::Outcome sorted = o;
        sorted.rows = got;
        rows_differ("RETURNING rows differ from the model", sql, sorted, want);
      }
    }
    // False for an expected error too, so callers can make their change to the model exactly when
    // this is true.
    return !o.error && !result_.failure;
  }

  void expect_rows(const std::string& sql, const Rendered& want, bool any_order = false) {
    query_fuzz::Outcome o = exec(sql);
    if (!o.ok()) return fail("read failed", sql, o);
    Rendered w = want;
    // For queries without ORDER BY, whose row order means nothing; both sides are sorted before
    // they are compared.
    if (any_order) {
      std::sort(o.rows.begin(), o.rows.end());
      std::sort(w.begin(), w.end());
    }
    if (o.rows != w) rows_differ("rows differ from the model", sql, o, w);
  }

  void expect_error(const std::string& sql) {
    const query_fuzz::Outcome o = exec(sql);
    if (o.fault || o.too_long) fail("internal fault", sql, o);
    else if (!o.error) fail("read succeeded where the model refuses it", sql, o);
  }

  // changes() and total_changes() after every statement.
  void check_counts() {
    // A SELECT leaves both counters alone, so asking does not disturb the next answer.
    if (result_.failure) return;
    const std::string sql = "SELECT changes(), total_changes()";
    const query_fuzz::Outcome o = exec(sql);
    if (!o.ok()) return fail("read failed", sql, o);
    const std::vector<std::string> want = {std::to_string(changes_), std::to_string(total_changes_)};
    if (o.rows.size() == 1 && o.rows.front() == want) return;
    // Names the statement that ran before, since the SELECT itself only shows the miscount.
    fail("changes(), total_changes() read " + line(o.rows, 0) + ", the model says " + want[0] + "|" + want[1],
         last_statement_, o);
  }

  // changes() is the count of the latest counted statement, while the total adds up. counted(0)
  // therefore resets the first and leaves the second.
  void counted(std::int64_t n) {
    changes_ = n;
    total_changes_ += n;
  }

  // Applies what a write did, once it ran as the model said.
  void settle(Table& t, const Effect& e, bool succeeded) {
    // t must refer to a table inside state_, as the result is written through it. An Abort falls
    // through all the branches and changes nothing, the counters included.
    if (result_.failure) return;
    if (e.end == End::Ok) {
      if (succeeded) {
        t = e.after;
        counted(e.changes);
      }
    } else if (e.end == End::Fail) {
      // The statement reported an error, yet the rows it wrote before the failing one stay and
      // count, so `succeeded` is not asked.
      t = e.after;
      counted(e.changes);
    } else if (e.end == End::Rollback && !frames_.empty()) {
      // The oldest frame holds the state before the transaction began. This replaces the table
      // list, so t and other references into it are dead afterwards and callers return at once.
      // With no transaction open, OR ROLLBACK only undoes the statement.
      state_ = std::move(frames_.front().before);
      frames_.clear();
    }
  }

  // ---- names ----

  Table* find_table(std::string_view name) {
    // The pointer goes into state_.tables and lasts until state_ is replaced by a rollback.
    for (Table& t : state_.tables)
      if (t.name == name) return &t;
    return nullptr;
  }
  const Idx* find_index(std::string_view name) const {
    for (const Table& t : state_.tables)
      for (const Idx& x : t.idx)
        if (x.name == name) return &x;
    return nullptr;
  }
  const View* find_view(std::string_view name) const {
    for (const View& v : state_.views)
      if (v.name == name) return &v;
    return nullptr;
  }
  // Tables, indexes and views share one set of names, so a rename onto any of them is refused.
  bool name_taken(std::string_view name) {
    return find_table(name) != nullptr || find_index(name) != nullptr || find_view(name) != nullptr;
  }

  std::string column_name() {
    // The pool is small, so a drawn name is often in use already and the refusal gets tried. None
    // of the names is rowid, which verify() counts on when it expects a view to have no such
    // column.
    static const std::vector<std::string> pool = {"a",  "b",  "c",  "d",  "e",  "f",  "g",  "h",  "j",
                                                  "k",  "m",  "n",  "p",  "q",  "s",  "u",  "w",  "x",
                                                  "y",  "z",  "c1", "c2", "c3", "d1", "d2", "zz", "id2"};
    return one_of(pool);
  }

  // ---- the schema ----

  void setup() {
    // The tables are described twice, here for the model and below in the SQL. A change to one
    // must be made in the other, or the first comparison fails.
    auto col = [](std::string name, std::string type) {
      Col c;
      c.name = std::move(name);
      c.type = std::move(type);
      return c;
    };
    // The names have to be the ones the engine gives, since verify() puts them into INDEXED BY and
    // drop_index() into DROP INDEX. n counts the table's constraints in the order of its CREATE
    // TABLE.
    auto auto_index = [](const std::string& table, int n, std::vector<std::size_t> cols, bool key = false) {
      Idx x;
      x.name = "sqlite_autoindex_" + table + "_" + std::to_string(n);
      x.cols = std::move(cols);
      x.unique = true;
      x.automatic = true;
      x.key = key;
      return x;
    };

    Table ta;
    ta.name = "ta";
    ta.kind = Kind::IntKey;
    ta.cols = {col("id", "INTEGER"), col("u", "INTEGER"), col("e", "INTEGER"), col("f", "TEXT"),
               col("n", "INTEGER"),  col("m", "TEXT"),    col("v", "")};
    ta.cols[0].pk = true;
    ta.cols[1].unique = true;
    ta.cols[4].check = std::pair<std::int64_t, std::int64_t>{-50, 50};
    ta.cols[5].notnull = true;
    ta.cols[5].dflt = V::text("z");
    // UNIQUE(f, e) becomes {3, 2}: the index keeps the constraint's column order, not the table's.
    // The INTEGER PRIMARY KEY gets no index because it is the rowid itself.
    ta.idx = {auto_index("ta", 1, {1}), auto_index("ta", 2, {3, 2})};

    Table tb;
    tb.name = "tb";
    tb.kind = Kind::Rowid;
    tb.cols = {col("x", "INTEGER"), col("y", "TEXT"), col("z", "")};
    tb.idx = {auto_index("tb", 1, {1, 0})};

    Table wa;
    wa.name = "wa";
    wa.kind = Kind::Keyed;
    wa.key_len = 2;
    wa.cols = {col("k1", "INTEGER"), col("k2", "TEXT"), col("val", "INTEGER"), col("tag", "TEXT"), col("w", "")};
    // notnull stays unset for the key's columns, though they refuse NULL; the write models ask
    // is_key_col() for that.
    wa.cols[0].pk = wa.cols[1].pk = true;
    wa.cols[2].notnull = true;
    wa.cols[3].unique = true;
    // In a table without rowid the primary key takes number 1 and is marked as the key, and UNIQUE
    // constraints follow from number 2.
    wa.idx = {auto_index("wa", 1, {0, 1}, true), auto_index("wa", 2, {3})};

    Table wb;
    wb.name = "wb";
    wb.kind = Kind::Keyed;
    wb.key_len = 1;
    wb.cols = {col("k", "TEXT"), col("q", ""), col("p", "INTEGER"), col("r", "INTEGER")};
    wb.cols[0].pk = true;
    wb.cols[3].check = std::pair<std::int64_t, std::int64_t>{0, 40};
    wb.idx = {auto_index("wb", 1, {0}, true), auto_index("wb", 2, {1, 2})};

    state_.tables = {ta, tb, wa, wb};
    const char* ddl[] = {
        ("CREATE TABLE ta(id INTEGER PRIMARY KEY, u INTEGER UNIQUE, e INTEGER, f TEXT,"
         " n INTEGER CHECK (n BETWEEN -50 AND 50), m TEXT NOT NULL DEFAULT 'z', v, UNIQUE(f, e))"),
        "CREATE TABLE tb(x INTEGER, y TEXT, z, UNIQUE(y, x))",
        ("CREATE TABLE wa(k1 INTEGER, k2 TEXT, val INTEGER NOT NULL, tag TEXT UNIQUE, w,"
         " PRIMARY KEY(k1, k2)) WITHOUT ROWID"),
        ("CREATE TABLE wb(k TEXT PRIMARY KEY, q, p INTEGER, r INTEGER CHECK (r BETWEEN 0 AND 40),"
         " UNIQUE(q, p)) WITHOUT ROWID"),
    };
    // Sent through exec() directly, so these statements are in the script but not in the count of
    // statements run.
    for (const char* sql : ddl) {
      const query_fuzz::Outcome o = exec(sql);
      if (!o.ok()) return fail("setup failed", sql, o);
    }
  }

  // ---- random values ----

  V key_text(std::size_t n) { return V::text("k" + std::to_string(pick(n))); }

  // A value for column `c` of `t`, before the column's affinity.
  V gen_value(const Table& t, std::size_t c) {
    const Col& col = t.cols[c];
    // Only NULL or an integer is drawn here. The update models take this column's value straight
    // from V::i without looking at its kind, so another kind would silently become 0. NULL asks
    // for a fresh rowid.
    if (t.kind == Kind::IntKey && c == 0) return chance(12) ? V::null() : V::integer(between(1, 30));
    if (t.is_key_col(c)) {
      // A NULL in the key of a table without rowid makes the statement fail, which the model
      // expects.
      if (chance(2)) return V::null();
      if (col.aff() == Aff::Integer) return V::integer(between(0, 8));
      // Two-column keys draw from 0 to 8 and a to d, which is 36 pairs, and single keys from k0 to
      // k23, so repeated keys are frequent.
      return t.key_len == 1 ? key_text(24) : V::text(std::string(1, static_cast<char>('a' + pick(4))));
    }
    if (col.notnull && chance(5)) return V::null();
    if (col.check) {
      // For the range 0 to 40 most draws lie in 0 to 12. The misses fall just outside, at -4 to -1
      // or 41 to 44, and a text such as 'k1' fails as well.
      const auto [lo, hi] = *col.check;
      if (chance(8)) return V::null();
      if (chance(5)) return V::integer(chance(50) ? lo - 1 - between(0, 3) : hi + 1 + between(0, 3));
      if (chance(3)) return key_text(3);
      return V::integer(between(lo, std::min(hi, lo + 12)));
    }
    const bool uniq = t.in_unique(c);
    if (chance(uniq ? 15 : 10)) return V::null();
    switch (col.aff()) {
      case Aff::Integer:
      case Aff::Numeric:
        if (chance(5)) return key_text(4);
        // A number written as text, which the column's affinity turns back: '7' is stored as 7.
        if (chance(6)) return V::text(std::to_string(between(0, 9)));
        return V::integer(uniq ? between(0, 12) : between(-5, 20));
      case Aff::Text:
        // The reverse case: the integer 7 is stored as '7'.
        if (chance(10)) return V::integer(between(0, 9));
        return key_text(uniq ? 10 : 16);
      case Aff::Real:
        if (chance(10)) return V::text(std::to_string(between(0, 9)));
        return V::integer(between(0, 9));
      case Aff::Blob:
        // Without an affinity to even them out, integers, blobs and text meet in one column, so
        // indexes on it have to order across kinds. A blob is one or two equal bytes, such as
        // x'02' or x'0202'.
        switch (pick(4)) {
          case 0: return V::integer(between(0, 12));
          case 1: return V::blob(std::string(1 + pick(2), static_cast<char>(1 + pick(3))));
          default: return key_text(uniq ? 10 : 16);
        }
    }
    return V::null();
  }

  Res gen_res() {
    switch (pick(8)) {
      case 0:
      case 1: return Res::None;
      case 2: return Res::Abort;
      case 3: return Res::Fail;
      case 4: return Res::Ignore;
      case 5: return Res::Replace;
      case 6: return Res::Rollback;
      default: return Res::Fail;
    }
  }

  // ---- the model's writes ----

  static std::int64_t next_rowid(const Table& t) {
    // One above the highest rowid, and 1 for an empty table. Rowids freed at the top are thus
    // given out again.
    std::int64_t top = 0;
    for (const Row& r : t.rows) top = std::max(top, r.rowid);
    return top + 1;
  }

  static std::optional<std::size_t> row_at_rowid(const Table& t, std::int64_t rowid) {
    // The position found holds only until the next erase_rows().
    for (std::size_t r = 0; r < t.rows.size(); ++r)
      if (t.rows[r].rowid == rowid) return r;
    return std::nullopt;
  }

  // Nothing is found once a REPLACE has deleted the row; callers use that to pass over it.
  static std::optional<std::size_t> row_by_uid(const Table& t, std::uint64_t uid) {
    for (std::size_t r = 0; r < t.rows.size(); ++r)
      if (t.rows[r].uid == uid) return r;
    return std::nullopt;
  }

  // The rows other than `skip` that collide with `v` on a UNIQUE index (one
  // entry per index that has a collision).
  static std::vector<std::pair<std::size_t, std::size_t>> index_conflicts(const Table& t, const std::vector<V>& v,
                                                                         std::optional<std::size_t> skip) {
    // The pairs are (position in t.idx, position in t.rows). One row can come up under several
    // indexes, so callers have to expect repeats. skip is the row's own position when it is being
    // updated, and empty for a row not yet in the table.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t x = 0; x < t.idx.size(); ++x) {
      const Idx& idx = t.idx[x];
      if (!idx.unique || idx.key) continue;
      for (std::size_t r = 0; r < t.rows.size(); ++r) {
        if (r == skip) continue;
        if (collides(idx, v, t.rows[r].v)) {
          out.emplace_back(x, r);
          // A unique index holds at most one row with the same values, so the first match is the
          // only one.
          break;
        }
      }
    }
    return out;
  }

  // Erasing from the back keeps the positions still to come valid, and repeats go first because a
  // second erase would take a neighbour. {4, 1, 4} becomes {1, 4}, then 4 goes and after it 1.
  static void erase_rows(Table& t, std::vector<std::size_t> at) {
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    for (std::size_t k = at.size(); k-- > 0;) t.rows.erase(t.rows.begin() + static_cast<std::ptrdiff_t>(at[k]));
  }

  // Skipped lets the statement go on to its next row. Failed means that Effect::end has been set
  // and the statement stops.
  enum class RowEnd : std::uint8_t { Written, Skipped, Failed };

  // The DO UPDATE of an upsert on row `r` of e.after.
  RowEnd do_update(Effect& e, std::size_t r, const std::vector<V>& excluded, const Clause& clause) {
    Table& t = e.after;
    // A copy, because each SET expression reads the row as it was. The order of the sets therefore
    // makes no difference.
    const Row old = t.rows[r];
    if (clause.where) {
      const UWhere& w = *clause.where;
      bool holds = false;
      if (w.k == UWhere::OldEq) {
        const V v = eval(w.lhs, old, excluded);
        // A NULL on the left makes the comparison not true, so the row is left alone. That is a
        // skip and not an error, and it counts no change.
        holds = !v.null_() && cmp(v, w.lit) == 0;
      } else {
        const bool is_null = excluded[w.lhs.col].null_();
        holds = w.k == UWhere::ExcludedNull ? is_null : !is_null;
      }
      if (!holds) return RowEnd::Skipped;
    }
    std::vector<V> vals = old.v;
    std::int64_t rowid = old.rowid;
    for (const USet& s : clause.sets) {
      const V v = eval(s.e, old, excluded);
      if (t.kind == Kind::IntKey && s.col == 0) {
        rowid = v.i;  // always an integer here
        continue;
      }
      // An upsert carries no OR clause, so its failures undo the statement. Affinity neither makes
      // nor removes a NULL, so testing before apply() is enough.
      if (v.null_() && (t.cols[s.col].notnull || t.is_key_col(s.col))) {
        e.end = End::Abort;
        return RowEnd::Failed;
      }
      vals[s.col] = apply(t.cols[s.col].aff(), v);
    }
    // Keeps the column and the rowid equal whether or not a SET moved the row.
    if (t.kind == Kind::IntKey) vals[0] = V::integer(rowid);
    const auto refuse = [&] {
      e.end = End::Abort;
      return RowEnd::Failed;
    };
    // From here the new version is checked like a plain write. If it runs into yet another row,
    // that is an error and no ON CONFLICT clause is tried for it. Position r is left out so that a
    // row may keep its own values.
    if (!passes_checks(t, vals)) return refuse();
    for (std::size_t o = 0; o < t.rows.size(); ++o)
      if (o != r && same_key(t, vals, rowid, t.rows[o])) return refuse();
    if (!index_conflicts(t, vals, r).empty()) return refuse();
    t.rows[r].v = std::move(vals);
    t.rows[r].rowid = rowid;
    ++e.changes;
    return RowEnd::Written;
  }

  // One row of an INSERT, in the order the engine checks a row: for a rowid
  // table the rowid, CHECK, the UNIQUE indexes, NOT NULL; for a table
  // without rowid NOT NULL (the key's columns included), CHECK, the key,
  // the UNIQUE indexes.
  RowEnd insert_row(Effect& e, std::vector<V> vals, bool rowid_given, Res r, const Upsert* up) {
    // The order matters because it picks the kind of failure. Under OR FAIL, a row of ta whose id
    // is taken and whose n breaks its CHECK fails on the id first, so the rows before it are kept;
    // the CHECK alone would undo them.
    Table& t = e.after;
    const auto failed = [&](bool unique_conflict) {
      e.end = failing(r, unique_conflict);
      return RowEnd::Failed;
    };
    std::int64_t rowid = 0;
    if (t.has_rowid()) {
      // An id that is NULL or not listed gets the next free rowid, which no row can hold, so only
      // a given id is looked up.
      const bool given = t.kind == Kind::IntKey && rowid_given && !vals[0].null_();
      rowid = given ? vals[0].i : next_rowid(t);
      if (t.kind == Kind::IntKey) vals[0] = V::integer(rowid);
      if (const auto other = given ? row_at_rowid(t, rowid) : std::nullopt) {
        if (up) {
          // Reading key_target() unchecked is fine: targets_of() puts a key target first for each
          // table that is not of kind Rowid.
          const auto [act, clause] = up->action(*up->key_target());
          if (act == Upsert::Act::Nothing) return RowEnd::Skipped;
          if (act == Upsert::Act::Update) return do_update(e, *other, vals, *clause);
          return failed(true);
        }
        if (r == Res::Ignore) return RowEnd::Skipped;
        if (r != Res::Replace) return failed(true);
        // The deleted row counts as a change of its own, so a REPLACE over one row comes to 2 in
        // all. If a later check fails, the statement is aborted and this deletion is dropped with
        // the rest of e.after.
        erase_rows(t, {*other});
        ++e.changes;
      }
    } else {
      for (std::size_t c = 0; c < t.cols.size(); ++c)
        if ((t.cols[c].notnull || t.is_key_col(c)) && vals[c].null_()) return failed(false);
    }
    // Comes after the rowid was settled for a table with rowid, but before the key is looked up
    // for one without.
    if (!passes_checks(t, vals)) {
      if (r == Res::Ignore) return RowEnd::Skipped;
      return failed(false);
    }
    if (!t.has_rowid()) {
      for (std::size_t o = 0; o < t.rows.size(); ++o) {
        if (!same_key(t, vals, 0, t.rows[o])) continue;
        if (up) {
          const auto [act, clause] = up->action(*up->key_target());
          if (act == Upsert::Act::Nothing) return RowEnd::Skipped;
          if (act == Upsert::Act::Update) return do_update(e, o, vals, *clause);
          return failed(true);
        }
        if (r == Res::Ignore) return RowEnd::Skipped;
        if (r != Res::Replace) return failed(true);
        erase_rows(t, {o});
        ++e.changes;
        // At most one row has this key, and the erase has shifted the positions the loop runs
        // over.
        break;
      }
    }
    // Asked only now, so that a row just replaced by key does not show up again as a conflict on
    // an index. The new row is not in the table yet, so there is none to leave out.
    const auto hits = index_conflicts(t, vals, std::nullopt);
    if (!hits.empty()) {
      if (up) {
        // The order in which the indexes are checked is the engine's: the
        // outcome is the model's only when every conflict leads to the same.
        bool all_nothing = true, all_error = true;
        const Clause* update = nullptr;
        for (const auto& [x, row] : hits) {
          const auto [act, clause] = up->action(*up->index_target(x));
          all_nothing = all_nothing && act == Upsert::Act::Nothing;
          all_error = all_error && act == Upsert::Act::Error;
          if (act == Upsert::Act::Update) update = clause;
        }
        if (all_nothing) return RowEnd::Skipped;
        if (all_error) return failed(true);
        // With two or more conflicts, one that updates depends on which index is met first. A mix
        // such as one DO NOTHING and one plain error does too, and both end up as ambiguous.
        if (hits.size() == 1 && update != nullptr) return do_update(e, hits.front().second, vals, *update);
        e.ambiguous = true;
        // The end set here is not used: upsert() drops an ambiguous statement without running it.
        return failed(true);
      }
      if (r == Res::Ignore) return RowEnd::Skipped;
      if (r != Res::Replace) return failed(true);
      std::vector<std::size_t> victims;
      for (const auto& [x, row] : hits) victims.push_back(row);
      // One row may collide on two indexes but is deleted and counted once, so the count comes
      // from the sizes and not from the number of hits.
      const std::size_t before = t.rows.size();
      erase_rows(t, victims);
      e.changes += static_cast<std::int64_t>(before - t.rows.size());
    }
    // Last for a table with rowid. Column 0 of an IntKey table is skipped because the rowid has
    // filled it in. A REPLACE may have deleted rows by now, but the Abort that follows brings them
    // back.
    if (t.has_rowid()) {
      for (std::size_t c = t.kind == Kind::IntKey ? 1 : 0; c < t.cols.size(); ++c)
        if (t.cols[c].notnull && vals[c].null_()) return failed(false);
    }
    // uid_ is not turned back by a rollback, so a number is never given to a second row.
    t.rows.push_back(Row{++uid_, rowid, std::move(vals)});
    ++e.changes;
    return RowEnd::Written;
  }

  // The model of an INSERT of `rows` (values in the order of `listed`, or
  // of every column).
  Effect model_insert(const Table& t, const std::optional<std::vector<std::size_t>>& listed,
                      const std::vector<std::vector<V>>& rows, Res r, const Upsert* up) {
    Effect e;
    // The rows go into this copy one after another, so a later row can collide with an earlier one
    // of the same statement. Rows written before a failure stay in the copy, for OR FAIL to keep.
    e.after = t;
    // A key column of a table without rowid that gets no value is refused
    // when the statement is compiled.
    if (listed && t.kind == Kind::Keyed) {
      for (std::size_t c = 0; c < t.key_len; ++c) {
        if (std::find(listed->begin(), listed->end(), c) == listed->end()) {
          e.end = End::Abort;
          return e;
        }
      }
    }
    for (const std::vector<V>& raw : rows) {
      std::vector<V> vals(t.cols.size());
      // Without a column list all columns have a value, so the id is given; with one, only if
      // column 0 is in it.
      bool rowid_given = !listed;
      for (std::size_t c = 0; c < t.cols.size(); ++c) {
        std::optional<V> given;
        if (!listed) {
          given = raw[c];
        } else {
          const auto at = std::find(listed->begin(), listed->end(), c);
          if (at != listed->end()) {
            // raw follows the order of the list: for the list {2, 0}, column 0 takes raw[1].
            given = raw[static_cast<std::size_t>(at - listed->begin())];
            if (c == 0) rowid_given = true;
          }
        }
        // The default stands in only for a column that was not listed. A NULL given in VALUES
        // stays NULL.
        V v = given ? *given : t.cols[c].dflt.value_or(V::null());
        // The INTEGER PRIMARY KEY is left as drawn, since insert_row() still has to tell a NULL
        // from a given id.
        vals[c] = t.kind == Kind::IntKey && c == 0 ? v : apply(t.cols[c].aff(), v);
      }
      // A skipped row lets the loop go on; only a failed one ends the statement.
      if (insert_row(e, std::move(vals), rowid_given, r, up) == RowEnd::Failed) return e;
    }
    return e;
  }

  // ---- INSERT ----

  std::string values_sql(const std::vector<V>& row) {
    std::string s = "(";
    for (std::size_t c = 0; c < row.size(); ++c) s += (c ? ", " : "") + lit(row[c]);
    return s + ")";
  }

  void insert() {
    Table& t = state_.tables[pick(state_.tables.size())];
    const Res r = gen_res();
    std::optional<std::vector<std::size_t>> listed;
    if (chance(25)) {
      listed.emplace();
      for (std::size_t c = 0; c < t.cols.size(); ++c)
        if (chance(t.is_key_col(c) ? 92 : 65)) listed->push_back(c);
      // An empty pair of parentheses would be a syntax error, so the last column is put in.
      if (listed->empty()) listed->push_back(t.cols.size() - 1);
      // A shuffled list has the values find their columns by name and not by place.
      if (chance(30)) std::shuffle(listed->begin(), listed->end(), rng_);
    }
    const std::size_t n = 1 + (chance(40) ? pick(3) : 0);
    std::vector<std::vector<V>> rows;
    for (std::size_t k = 0; k < n; ++k) {
      std::vector<V> row;
      if (listed) {
        for (std::size_t c : *listed) row.push_back(gen_value(t, c));
      } else {
        for (std::size_t c = 0; c < t.cols.size(); ++c) row.push_back(gen_value(t, c));
      }
      rows.push_back(std::move(row));
    }
    std::string sql = std::string("INSERT") + res_sql(r) + " INTO " + t.name;
    if (listed) {
      sql += "(";
      for (std::size_t k = 0; k < listed->size(); ++k) sql += (k ? ", " : "") + t.cols[(*listed)[k]].name;
      sql += ")";
    }
    sql += " VALUES ";
    for (std::size_t k = 0; k < rows.size(); ++k) sql += (k ? ", " : "") + values_sql(rows[k]);
    // Works on a copy; t itself changes only in settle(), once the engine has agreed.
    const Effect e = model_insert(t, listed, rows, r, nullptr);
    const std::string form = std::string("insert") + res_name(r) + (n > 1 ? " rows" : "") +
                             (t.has_rowid() ? "" : " without rowid");
    const bool ok = statement(sql, form, e.end != End::Ok);
    settle(t, e, ok);
  }

  // ---- upserts ----

  std::vector<Target> targets_of(const Table& t) {
    // The key, when there is one, comes first. A Rowid table has none, as no column of it stands
    // for the rowid. Indexes that are not unique cannot conflict and are left out.
    std::vector<Target> out;
    if (t.kind != Kind::Rowid) {
      Target key;
      key.key = true;
      for (std::size_t c = 0; c < (t.kind == Kind::IntKey ? 1 : t.key_len); ++c) key.cols.push_back(c);
      out.push_back(key);
    }
    for (std::size_t x = 0; x < t.idx.size(); ++x) {
      if (!t.idx[x].unique || t.idx[x].key) continue;
      Target tg;
      tg.idx = x;
      tg.cols = t.idx[x].cols;
      out.push_back(tg);
    }
    return out;
  }

  // How a DO UPDATE reads the old row's column `c`.
  UExpr old_ref(const Table& t, std::size_t c) {
    // Column 0 of an IntKey table is at times written as rowid; the other references are bare or
    // qualified, as in "ta.u".
    UExpr x;
    x.k = UExpr::Old;
    x.col = c;
    x.form = static_cast<int>(pick(2));
    if (t.kind == Kind::IntKey && c == 0 && chance(35)) x.form = 2;
    return x;
  }

  std::vector<USet> gen_sets(const Table& t) {
    std::vector<USet> sets;
    std::vector<bool> used(t.cols.size(), false);
    const std::size_t n = 1 + (chance(40) ? 1 : 0);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t c = pick(t.cols.size());
      // Setting one column twice is avoided by dropping the repeat. The first draw is always
      // taken, so the list is never empty.
      if (used[c]) continue;
      used[c] = true;
      USet s;
      s.col = c;
      if (t.kind == Kind::IntKey && c == 0) {
        // The INTEGER PRIMARY KEY moves the row.
        s.e = old_ref(t, 0);
        if (chance(25)) s.e.col = SIZE_MAX;
        s.e.k = UExpr::OldPlus;
        // Moves the id past the 1 to 30 that gen_value() draws.
        s.e.add = 100 + static_cast<std::int64_t>(pick(3));
      } else if (t.is_key_col(c)) {
        s.e = old_ref(t, c);
        if (t.cols[c].aff() == Aff::Integer) {
          s.e.k = UExpr::OldPlus;
          // Moves the key from the 0 to 8 of fresh rows up to 50 to 58. A text key gets an x at
          // its end instead: 'k3' becomes 'k3x'.
          s.e.add = 50;
        } else {
          s.e.k = UExpr::OldCat;
        }
      } else {
        switch (pick(5)) {
          case 0:
          case 1:
            s.e.k = UExpr::Excluded;
            s.e.col = c;
            break;
          case 2:
            s.e.k = UExpr::Lit;
            s.e.lit = gen_value(t, c);
            break;
          case 3:
            // The old row's key, read into another column.
            if (t.has_rowid()) {
              s.e = old_ref(t, 0);
              // Column 0 of a Rowid table is an ordinary column, so the key has to be read as the
              // rowid.
              if (t.kind == Kind::Rowid) s.e.col = SIZE_MAX;
            } else {
              s.e = old_ref(t, 0);
            }
            break;
          default:
            s.e = old_ref(t, c);
            s.e.k = UExpr::OldPlus;
            s.e.add = 1;
            break;
        }
      }
      sets.push_back(std::move(s));
    }
    return sets;
  }

  void upsert() {
    Table& t = state_.tables[pick(state_.tables.size())];
    Upsert up;
    up.targets = targets_of(t);
    if (up.targets.empty()) return;
    const std::size_t clauses = 1 + (chance(45) ? 1 : 0) + (chance(10) ? 1 : 0);
    std::vector<std::size_t> order(up.targets.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Taking targets from a shuffled list gives each clause a different one, and the loop below
    // makes no more such clauses than there are targets.
    std::shuffle(order.begin(), order.end(), rng_);
    for (std::size_t k = 0; k < clauses && k < order.size(); ++k) {
      Clause c;
      // Now and then a later clause repeats the first one's target, which refused() expects the
      // engine to turn down.
      c.target = chance(4) && k > 0 ? up.clauses.front().target : order[k];
      c.update = chance(65);
      if (c.update) {
        c.sets = gen_sets(t);
        if (chance(30)) {
          UWhere w;
          if (chance(60) || t.cols.size() < 2) {
            w.k = UWhere::OldEq;
            w.lhs = old_ref(t, 0);
            if (t.kind == Kind::Rowid) w.lhs.col = SIZE_MAX;
            if (!t.rows.empty() && chance(70)) {
              const Row& any = t.rows[pick(t.rows.size())];
              // Taken from a stored row, so that the WHERE has a chance to hold; a random literal
              // would seldom match.
              w.lit = w.lhs.col == SIZE_MAX ? V::integer(any.rowid) : any.v[0];
            } else {
              w.lit = t.has_rowid() ? V::integer(between(1, 30)) : gen_value(t, 0);
            }
          } else {
            w.k = chance(50) ? UWhere::ExcludedNull : UWhere::ExcludedNotNull;
            w.lhs.k = UExpr::Excluded;
            // Any column but the first, which is why a table with fewer than two columns takes the
            // other branch.
            w.lhs.col = 1 + pick(t.cols.size() - 1);
          }
          c.where = w;
        }
      }
      up.clauses.push_back(std::move(c));
    }
    if (chance(35)) {
      Clause c;
      // The clause without a target comes last. A DO UPDATE in it makes the whole statement one
      // the model refuses.
      c.update = chance(5);
      if (c.update) c.sets = gen_sets(t);
      up.clauses.push_back(std::move(c));
    }

    std::vector<V> row;
    for (std::size_t c = 0; c < t.cols.size(); ++c) row.push_back(gen_value(t, c));
    // Mostly a row that meets an existing one.
    if (!t.rows.empty() && chance(70)) {
      const Row& other = t.rows[pick(t.rows.size())];
      const Target& tg = up.targets[pick(up.targets.size())];
      // Copies the columns of one target from a stored row to bring about a conflict. If one of
      // the copied values is NULL there is still none on that index.
      for (std::size_t c : tg.cols) row[c] = other.v[c];
    }

    std::string sql = "INSERT INTO " + t.name + " VALUES " + values_sql(row);
    bool any_update = false;
    for (const Clause& c : up.clauses) {
      sql += " ON CONFLICT";
      if (c.target) {
        std::vector<std::size_t> cols = up.targets[*c.target].cols;
        // A target names a set of columns, so the order in which they are written must not matter.
        std::shuffle(cols.begin(), cols.end(), rng_);
        sql += "(";
        for (std::size_t k = 0; k < cols.size(); ++k) sql += (k ? ", " : "") + t.cols[cols[k]].name;
        sql += ")";
      }
      if (!c.update) {
        sql += " DO NOTHING";
        continue;
      }
      any_update = true;
      sql += " DO UPDATE SET ";
      for (std::size_t k = 0; k < c.sets.size(); ++k)
        sql += (k ? ", " : "") + t.cols[c.sets[k].col].name + " = " + uexpr_sql(c.sets[k].e, t);
      if (c.where) {
        const UWhere& w = *c.where;
        if (w.k == UWhere::OldEq) sql += " WHERE " + uexpr_sql(w.lhs, t) + " = " + lit(w.lit);
        else sql += " WHERE " + uexpr_sql(w.lhs, t) + (w.k == UWhere::ExcludedNull ? " IS NULL" : " IS NOT NULL");
      }
    }

    Effect e;
    // The statement fails before it looks at any row, so the table stays as it is and
    // model_insert() is not asked.
    if (up.refused()) {
      e.after = t;
      e.end = End::Abort;
    } else {
      e = model_insert(t, std::nullopt, {row}, Res::None, &up);
      if (e.ambiguous) {
        // Nothing has been sent to the engine at this point, so the model stays right and the
        // statement is not counted as run.
        ++result_.forms["upsert left out: conflicts in an order the model does not know"];
        return;
      }
    }
    const std::string form = std::string("upsert") + (up.clauses.size() > 1 ? " several clauses" : "") +
                             (any_update ? " do update" : " do nothing") + (t.has_rowid() ? "" : " without rowid");
    const bool ok = statement(sql, form, e.end != End::Ok);
    settle(t, e, ok);
  }

  // ---- the rows a statement reaches ----

  struct Selection {
    // The condition as SQL and the rows it should match, as positions in the table it was made
    // for. The positions hold until that table changes.
    std::string sql;
    std::vector<std::size_t> rows;  // in the order the statement visits them: by key
    // Only used in the label the statement is counted under.
    bool one_row = false;
  };

  // Every row, as a range over the whole key.
  static Selection every_row(const Table& t) {
    Selection s;
    s.sql = t.has_rowid() ? "rowid BETWEEN -1000 AND 1000000"
                          : (t.cols[0].aff() == Aff::Integer ? t.cols[0].name + " BETWEEN -1000 AND 1000000"
                                                             : t.cols[0].name + " >= ''");
    for (std::size_t r = 0; r < t.rows.size(); ++r) s.rows.push_back(r);
    std::sort(s.rows.begin(), s.rows.end(),
              [&](std::size_t a, std::size_t b) { return key_less(t, t.rows[a], t.rows[b]); });
    return s;
  }

  Selection where(const Table& t) {
    Selection s;
    // Of ten draws two pick a row by its key, one takes all rows, one goes by a unique column and
    // six take a range. With an empty table, the draws for a row by its key fall through to all
    // rows.
    const std::size_t kind = pick(10);
    // The test given here repeats in C++ what s.sql says in SQL, so the two have to be changed
    // together.
    const auto pick_rows = [&](auto&& keep) {
      for (std::size_t r = 0; r < t.rows.size(); ++r)
        if (keep(t.rows[r])) s.rows.push_back(r);
    };
    if (kind < 2 && !t.rows.empty()) {
      // One row by its key.
      const Row& row = t.rows[pick(t.rows.size())];
      s.one_row = true;
      if (t.has_rowid()) {
        const std::string name = t.kind == Kind::IntKey && chance(50) ? t.cols[0].name : "rowid";
        s.sql = name + " = " + std::to_string(row.rowid);
        pick_rows([&](const Row& x) { return x.rowid == row.rowid; });
      } else {
        for (std::size_t c = 0; c < t.key_len; ++c)
          s.sql += (c ? " AND " : "") + t.cols[c].name + " = " + lit(row.v[c]);
        pick_rows([&](const Row& x) { return same_key(t, row.v, 0, x); });
      }
    } else if (kind < 3) {
      return every_row(t);
    } else if (kind < 4) {
      // One row by a unique column.
      std::vector<std::size_t> cols;
      for (const Idx& x : t.idx)
        if (x.unique && !x.key && x.cols.size() == 1) cols.push_back(x.cols[0]);
      // Draws again from the start. This ends because the other kinds of condition do not call
      // back.
      if (cols.empty() || t.rows.empty()) return where(t);
      const std::size_t c = one_of(cols);
      const V v = t.rows[pick(t.rows.size())].v[c];
      // A comparison with NULL matches nothing, so such a value is of no use for picking a row.
      if (v.null_()) return where(t);
      s.one_row = true;
      s.sql = t.cols[c].name + " = " + lit(v);
      pick_rows([&](const Row& x) { return !x.v[c].null_() && cmp(x.v[c], v) == 0; });
    } else if (t.has_rowid()) {
      // The range may hold no row at all; the statement then succeeds and changes nothing.
      const std::int64_t lo = between(0, 30);
      const std::int64_t hi = lo + between(0, 8);
      s.sql = "rowid BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      pick_rows([&](const Row& x) { return x.rowid >= lo && x.rowid <= hi; });
    } else if (t.cols[0].aff() == Aff::Integer) {
      const std::int64_t lo = between(0, 8);
      const std::int64_t hi = lo + between(0, 3);
      s.sql = t.cols[0].name + " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      // Only the first column of the key is bounded, so rows that share it come together.
      pick_rows([&](const Row& x) { return cmp(x.v[0], V::integer(lo)) >= 0 && cmp(x.v[0], V::integer(hi)) <= 0; });
    } else {
      V a = key_text(24), b = key_text(24);
      // BETWEEN matches nothing when its bounds are the wrong way round. The order is that of
      // text, so 'k10' comes before 'k2'.
      if (cmp(a, b) > 0) std::swap(a, b);
      s.sql = t.cols[0].name + " BETWEEN " + lit(a) + " AND " + lit(b);
      pick_rows([&](const Row& x) { return cmp(x.v[0], a) >= 0 && cmp(x.v[0], b) <= 0; });
    }
    // The models of UPDATE visit rows in the order given here, and under some resolutions that
    // decides the outcome.
    std::sort(s.rows.begin(), s.rows.end(),
              [&](std::size_t a, std::size_t b) { return key_less(t, t.rows[a], t.rows[b]); });
    return s;
  }

  // ---- UPDATE ----

  struct Assign {
    // Plus and Cat read the column they set, as in "c = c + 1"; no assignment reads another
    // column.
    std::size_t col = 0;
    enum K : std::uint8_t { Lit, Plus, Cat } k = Lit;
    V lit;
    std::int64_t add = 0;
  };

  std::vector<V> updated(const Table& t, const Row& old, const std::vector<Assign>& sets, std::int64_t& rowid,
                         std::vector<bool>& assigned) {
    // Works from the old row alone. The values come back before affinity, and the callers still
    // have to apply it and test for NULL. `assigned` marks the columns that were set.
    std::vector<V> vals = old.v;
    rowid = old.rowid;
    assigned.assign(t.cols.size(), false);
    for (const Assign& a : sets) {
      V v = a.k == Assign::Lit ? a.lit : (a.k == Assign::Plus ? plus(old.v[a.col], a.add) : concat_x(old.v[a.col]));
      assigned[a.col] = true;
      if (t.kind == Kind::IntKey && a.col == 0) {
        // gen_assign() gives this column an integer literal or a sum, so V::i holds the new id.
        rowid = v.i;
        vals[0] = V::integer(v.i);
      } else {
        vals[a.col] = v;
      }
    }
    return vals;
  }

  Rendered returning_row(const Table& t, const std::vector<V>& vals, std::int64_t rowid,
                         const std::vector<std::optional<std::size_t>>& items) {
    std::vector<std::string> line_;
    // An empty item stands for rowid. The one line comes back wrapped as a list of rows, and
    // callers take its front.
    for (const auto& item : items) line_.push_back(item ? canon(vals[*item]) : std::to_string(rowid));
    (void)t;
    return {line_};
  }

  // A rowid table updates its rows one at a time in rowid order, each
  // checked against the table as the rows before it left it.
  void update_rowid_rows(Effect& e, const Table& t, const Selection& sel, const std::vector<Assign>& sets, Res r,
                         const std::vector<std::optional<std::size_t>>* ret) {
    Table& a = e.after;
    // Noted before the first write, because a REPLACE shifts the positions in a while the loop
    // runs.
    std::vector<std::uint64_t> uids;
    for (std::size_t i : sel.rows) uids.push_back(t.rows[i].uid);
    for (const std::uint64_t uid : uids) {
      const auto at = row_by_uid(a, uid);
      if (!at) continue;  // a REPLACE removed it
      std::size_t j = *at;
      std::int64_t rowid = 0;
      std::vector<bool> assigned;
      std::vector<V> vals = updated(a, a.rows[j], sets, rowid, assigned);
      bool skip = false;
      for (std::size_t c = t.kind == Kind::IntKey ? 1 : 0; c < a.cols.size(); ++c) {
        // Only a column this statement sets can newly hold NULL. OR IGNORE does not skip the row
        // here: failing() makes it an Abort.
        if (assigned[c] && a.cols[c].notnull && vals[c].null_()) {
          e.end = failing(r, false);
          return;
        }
        if (!(t.kind == Kind::IntKey && c == 0)) vals[c] = apply(a.cols[c].aff(), vals[c]);
      }
      if (!passes_checks(a, vals)) {
        if (r == Res::Ignore) continue;
        e.end = failing(r, false);
        return;
      }
      for (const auto& [x, other] : index_conflicts(a, vals, j)) {
        (void)x;
        // Nothing has been written or deleted for this row yet, so IGNORE can pass it over and
        // leave no trace.
        if (r == Res::Ignore) {
          skip = true;
          break;
        }
        if (r != Res::Replace) {
          e.end = failing(r, true);
          return;
        }
      }
      if (skip) continue;
      if (r == Res::Replace) {
        std::vector<std::size_t> victims;
        for (const auto& [x, other] : index_conflicts(a, vals, j)) victims.push_back(other);
        // Each index is checked after the rows an earlier one removed.
        while (!victims.empty()) {
          erase_rows(a, {victims.front()});
          ++e.changes;
          // Erasing a row at a lower position moves this one down: with the row at 3 and a victim
          // at 1, j becomes 2. The lookup cannot fail, since index_conflicts() leaves the row
          // itself out.
          j = *row_by_uid(a, uid);
          victims.clear();
          for (const auto& [x, other] : index_conflicts(a, vals, j)) victims.push_back(other);
        }
      }
      // An unchanged rowid would find the row itself. For "id + 1" over 1, 2, 3, moving 1 to 2
      // meets row 2 and fails. Under REPLACE row 2 is deleted and its turn passed over, then 3
      // moves to 4: rows 2 and 4 remain, with 3 changes counted.
      if (rowid != a.rows[j].rowid) {
        if (const auto other = row_at_rowid(a, rowid)) {
          if (r == Res::Ignore) continue;
          if (r != Res::Replace) {
            e.end = failing(r, true);
            return;
          }
          erase_rows(a, {*other});
          ++e.changes;
          j = *row_by_uid(a, uid);
        }
      }
      a.rows[j].v = vals;
      a.rows[j].rowid = rowid;
      // Counted even when the new values equal the old ones.
      ++e.changes;
      if (ret) e.returning.push_back(returning_row(a, vals, rowid, *ret).front());
    }
  }

  // A table without rowid works out every new row first (NOT NULL and
  // CHECK failing there), then writes them: one at a time under IGNORE, FAIL
  // and REPLACE, each checked against the table as the rows before it left
  // it (a row that a REPLACE deleted before its turn is not updated), as a
  // rowid table does; otherwise every old row goes first and the new ones
  // are written after, each checked against the rows already there.
  void update_keyed_rows(Effect& e, const Table& t, const Selection& sel, const std::vector<Assign>& sets, Res r,
                         const std::vector<std::optional<std::size_t>>* ret) {
    Table& a = e.after;
    struct Noted {
      std::uint64_t uid;
      std::vector<V> vals;
    };
    // The new rows, worked out from the untouched table before any is written, each with the uid
    // of the row it replaces.
    std::vector<Noted> noted;
    for (std::size_t i : sel.rows) {
      std::int64_t rowid = 0;
      std::vector<bool> assigned;
      std::vector<V> vals = updated(a, t.rows[i], sets, rowid, assigned);
      // Affinity runs over the whole row first, then NULLs are looked for in the key's columns as
      // well. A failure here comes before any write, so e.after is still the table as it was.
      for (std::size_t c = 0; c < a.cols.size(); ++c) vals[c] = apply(a.cols[c].aff(), vals[c]);
      for (std::size_t c = 0; c < a.cols.size(); ++c) {
        if ((a.cols[c].notnull || a.is_key_col(c)) && vals[c].null_()) {
          e.end = failing(r, false);
          return;
        }
      }
      if (!passes_checks(a, vals)) {
        // IGNORE leaves out just this row; the others go on.
        if (r == Res::Ignore) continue;
        e.end = failing(r, false);
        return;
      }
      noted.push_back({t.rows[i].uid, std::move(vals)});
    }
    // Conflicts on the key come before those on the indexes, and one row may be listed twice.
    // Callers only use the first entry or ask whether there is one. `own` is the row's present
    // position, or empty when it has been taken out.
    const auto conflicts = [&](const std::vector<V>& vals, std::optional<std::size_t> own) {
      std::vector<std::size_t> out;
      for (std::size_t o = 0; o < a.rows.size(); ++o)
        if (o != own && same_key(a, vals, 0, a.rows[o])) out.push_back(o);
      for (const auto& [x, other] : index_conflicts(a, vals, own)) out.push_back(other);
      return out;
    };
    if (r == Res::Ignore || r == Res::Fail || r == Res::Replace) {
      for (std::size_t at = 0; at < noted.size(); ++at) {
        const Noted& n = noted[at];
        const auto found = row_by_uid(a, n.uid);
        if (!found) continue;  // a REPLACE deleted it
        std::size_t j = *found;
        std::vector<std::size_t> hit = conflicts(n.vals, j);
        if (!hit.empty() && r != Res::Replace) {
          if (r == Res::Ignore) continue;
          // Only OR FAIL gets here, and the rows written so far stay.
          e.end = End::Fail;
          return;
        }
        // Each place is checked after the rows an earlier one removed.
        while (!hit.empty()) {
          // The uid is read before the erase. If that row still has its turn to come, the flag is
          // set; it only serves the label of the statement.
          const std::uint64_t victim = a.rows[hit.front()].uid;
          for (std::size_t later = at + 1; later < noted.size(); ++later)
            e.replaced_unvisited = e.replaced_unvisited || noted[later].uid == victim;
          erase_rows(a, {hit.front()});
          ++e.changes;
          j = *row_by_uid(a, n.uid);
          // Looked up again from the start, since the deleted row may have been the cause of more
          // than one conflict.
          hit = conflicts(n.vals, j);
        }
        a.rows[j].v = n.vals;
        ++e.changes;
        if (ret) e.returning.push_back(returning_row(a, n.vals, 0, *ret).front());
      }
      return;
    }
    // With the old rows all out of the way, "k1 + 1" over the keys 0, 1, 2 finds 1, 2 and 3 free
    // and succeeds, where going row by row would stop at 0 moving to 1. Each row is counted here
    // and not again when it is written back.
    for (const Noted& n : noted) {
      erase_rows(a, {*row_by_uid(a, n.uid)});
      ++e.changes;
    }
    for (const Noted& n : noted) {
      if (!conflicts(n.vals, std::nullopt).empty()) {
        // FAIL was handled above, so this is an Abort or a Rollback and the emptied copy is
        // dropped.
        e.end = failing(r, true);
        return;
      }
      // Keeps its uid: it is the same row under new values.
      a.rows.push_back(Row{n.uid, 0, n.vals});
      if (ret) e.returning.push_back(returning_row(a, n.vals, 0, *ret).front());
    }
  }

  Assign gen_assign(const Table& t, std::size_t c) {
    Assign a;
    a.col = c;
    const Col& col = t.cols[c];
    if (t.kind == Kind::IntKey && c == 0) {
      if (chance(60)) {
        a.k = Assign::Plus;
        // Small steps move an id onto its neighbours, so a range of rows often collides on the
        // way.
        a.add = chance(50) ? 1 : (chance(50) ? -1 : 2);
      } else {
        a.lit = V::integer(between(1, 30));
      }
    } else if (t.is_key_col(c)) {
      if (chance(50)) {
        a.k = col.aff() == Aff::Integer ? Assign::Plus : Assign::Cat;
        a.add = 1;
      } else {
        // One literal for a key column gives several selected rows the same value, so they can
        // collide with each other.
        a.lit = gen_value(t, c);
      }
    } else if ((col.aff() == Aff::Integer || col.aff() == Aff::Numeric) && chance(35)) {
      a.k = Assign::Plus;
      a.add = chance(50) ? 1 : -1;
    } else {
      a.lit = gen_value(t, c);
    }
    return a;
  }

  // An UPDATE OR REPLACE of several rows of a table without rowid whose
  // every row takes the unique values one row holds, or whose integer key
  // moves up by one: a row written replaces rows the statement has still
  // to visit, and later rows replace the ones written before them.
  bool chain_of_replaces(const Table& t, Selection& sel, std::vector<Assign>& sets) {
    if (t.has_rowid() || t.rows.size() < 2) return false;
    // sel is overwritten even when this returns false later on; update() then draws another
    // selection in its place.
    sel = every_row(t);
    std::vector<const Idx*> unique;
    for (const Idx& x : t.idx)
      if (x.unique && !x.key) unique.push_back(&x);
    // Applies to an integer key column. If the table has a unique index besides its key, this form
    // is taken in 40 of 100 cases, otherwise each time.
    if (t.cols[0].aff() == Aff::Integer && (unique.empty() || chance(40))) {
      Assign a;
      a.col = 0;
      a.k = Assign::Plus;
      a.add = 1;
      sets.push_back(a);
      return true;
    }
    if (unique.empty()) return false;
    const Idx& x = *one_of(unique);
    // All rows take the values of this one. Should one of those be NULL, none of them collides.
    const Row& holder = t.rows[pick(t.rows.size())];
    for (std::size_t c : x.cols) {
      Assign a;
      a.col = c;
      a.lit = holder.v[c];
      sets.push_back(a);
    }
    return true;
  }

  void update() {
    Table& t = state_.tables[pick(state_.tables.size())];
    Res r = gen_res();
    Selection sel;
    std::vector<Assign> sets;
    if (chance(20) && chain_of_replaces(t, sel, sets)) r = Res::Replace;
    else sel = where(t);
    std::vector<bool> used(t.cols.size(), false);
    for (const Assign& a : sets) used[a.col] = true;
    // The chain brings its own assignments, and more are drawn only when it did not. The first
    // draw is always taken, so SET has at least one column.
    const std::size_t n = sets.empty() ? 1 + (chance(35) ? 1 : 0) : 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Mostly a column a constraint holds.
      std::size_t c = pick(t.cols.size());
      if (chance(50)) {
        std::vector<std::size_t> held;
        for (std::size_t i = 0; i < t.cols.size(); ++i)
          if (t.in_unique(i) || t.is_key_col(i) || t.cols[i].notnull || t.cols[i].check) held.push_back(i);
        if (!held.empty()) c = one_of(held);
      }
      if (used[c]) continue;
      used[c] = true;
      sets.push_back(gen_assign(t, c));
    }
    // The outer optional says whether there is a RETURNING clause; an empty item inside it stands
    // for rowid, which is drawn only for tables that have one.
    std::optional<std::vector<std::optional<std::size_t>>> ret;
    if (chance(45)) {
      ret.emplace();
      const std::size_t items = 1 + pick(3);
      for (std::size_t k = 0; k < items; ++k) {
        if (t.has_rowid() && chance(20)) ret->push_back(std::nullopt);
        else ret->push_back(pick(t.cols.size()));
      }
    }
    std::string sql = std::string("UPDATE") + res_sql(r) + " " + t.name + " SET ";
    for (std::size_t k = 0; k < sets.size(); ++k) {
      const Assign& a = sets[k];
      const std::string& name = t.cols[a.col].name;
      sql += (k ? ", " : "") + name + " = ";
      if (a.k == Assign::Lit) sql += lit(a.lit);
      else if (a.k == Assign::Plus) sql += name + (a.add < 0 ? " - " : " + ") + std::to_string(std::llabs(a.add));
      else sql += name + " || 'x'";
    }
    sql += " WHERE " + sel.sql;
    if (ret) {
      sql += " RETURNING ";
      for (std::size_t k = 0; k < ret->size(); ++k) sql += (k ? ", " : "") + ((*ret)[k] ? t.cols[*(*ret)[k]].name : "rowid");
    }
    // The rows are visited in the order of the table's key, or of one of
    // its indexes, as the plan goes; under some resolutions that order
    // decides what the statement does. Each order gives one outcome.
    std::vector<Effect> outcomes;
    // Works out the whole statement once for each order and keeps the outcomes that differ in
    // their end, count, RETURNING rows or table.
    for (const std::vector<std::size_t>& order : visiting_orders(t, sel.rows)) {
      Selection visit = sel;
      visit.rows = order;
      Effect e;
      e.after = t;
      if (t.has_rowid()) update_rowid_rows(e, t, visit, sets, r, ret ? &*ret : nullptr);
      else update_keyed_rows(e, t, visit, sets, r, ret ? &*ret : nullptr);
      // RETURNING promises no order, so the rows are sorted here and on the engine's side and then
      // compared.
      std::sort(e.returning.begin(), e.returning.end());
      const bool seen = std::any_of(outcomes.begin(), outcomes.end(), [&](const Effect& o) {
        return o.end == e.end && o.changes == e.changes && o.returning == e.returning &&
               contents(o.after) == contents(e.after);
      });
      if (!seen) outcomes.push_back(std::move(e));
    }
    const bool replaces_unvisited =
        std::any_of(outcomes.begin(), outcomes.end(), [](const Effect& e) { return e.replaced_unvisited; });
    const std::string form = std::string("update") + res_name(r) + (sel.one_row ? "" : " rows") +
                             (ret ? " returning" : "") + (t.has_rowid() ? "" : " without rowid") +
                             (replaces_unvisited ? " replacing rows not yet visited" : "");
    // RETURNING is compared when the rows it gives are the rows written.
    const auto compared = [&](const Effect& e) { return ret && (e.end == End::Ok || e.end == End::Fail); };
    if (outcomes.size() == 1) {
      const Effect& e = outcomes.front();
      const bool ok = statement(sql, form, e.end != End::Ok, compared(e) ? &e.returning : nullptr);
      settle(t, e, ok);
      return;
    }
    // The engine's outcome must be one of them: its error or success, its
    // RETURNING rows and the table it leaves.
    const std::size_t ti = static_cast<std::size_t>(&t - state_.tables.data());
    query_fuzz::Outcome o = exec(sql);
    ++result_.statements_run;
    last_statement_ = sql;
    // Whether this is an error depends on the order, so the tally has no separate entry for
    // errors.
    count_form(form + " (order decides)", false);
    if (o.fault || o.too_long) return fail("internal fault", sql, o);
    std::sort(o.rows.begin(), o.rows.end());
    // Orders that leave the same table may still count different rows (a
    // row set to what it held counts; under FAIL the rows before the
    // failing one count), so the count the engine gives picks among them.
    const query_fuzz::Outcome counted_rows = exec("SELECT changes()");
    if (!counted_rows.ok() || counted_rows.rows.size() != 1) return fail("read failed", "SELECT changes()", counted_rows);
    // Reads are kept by their query text, so outcomes that leave the same name and columns share
    // one read. After a rollback the table may have other columns, and the query then differs.
    std::map<std::string, query_fuzz::Outcome> reads;
    for (const Effect& e : outcomes) {
      // Each test throws out outcomes that do not fit what the engine did: first success or error,
      // then the RETURNING rows, the count, and last the stored rows.
      if ((e.end != End::Ok) != o.error.has_value()) continue;
      if (compared(e) && e.returning != o.rows) continue;
      if ((e.end == End::Ok || e.end == End::Fail) &&
          counted_rows.rows.front() != std::vector<std::string>{std::to_string(e.changes)})
        continue;
      // The table as this outcome leaves it (a rolled-back transaction
      // takes its schema changes with it).
      const Table* left = &t;
      // What should be in the database under this outcome: the new table, the one from before the
      // transaction, or else t unchanged.
      if (e.end == End::Ok || e.end == End::Fail) left = &e.after;
      else if (e.end == End::Rollback && !frames_.empty()) left = &frames_.front().before.tables[ti];
      const std::string select = contents_query(*left);
      auto read = reads.find(select);
      if (read == reads.end()) read = reads.emplace(select, exec(select)).first;
      // A failed read rules the outcome out as well, for example when a column it expects is not
      // there.
      if (!read->second.ok() || contents(*left) != read->second.rows) continue;
      // Returns at once, since settle() may replace state_ and leave t and `left` dangling.
      return settle(t, e, !o.error);
    }
    fail("no order of visiting the rows gives what the engine did", sql, o);
  }

  // The orders a statement may visit the rows `rows` of `t` in: the key's,
  // and each index's (its columns, then the key).
  std::vector<std::vector<std::size_t>> visiting_orders(const Table& t, const std::vector<std::size_t>& rows) {
    // rows comes in key order and is the first entry. With fewer than two rows there is nothing to
    // reorder.
    std::vector<std::vector<std::size_t>> out{rows};
    if (rows.size() < 2) return out;
    for (const Idx& x : t.idx) {
      if (x.key) continue;
      std::vector<std::size_t> order = rows;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t c : x.cols) {
          const int d = cmp(t.rows[a].v[c], t.rows[b].v[c]);
          if (d != 0) return d < 0;
        }
        // Rows with equal index values, NULLs included, are visited by key, which makes the order
        // complete.
        return key_less(t, t.rows[a], t.rows[b]);
      });
      // Two indexes can give the same order, and working it out twice would add nothing.
      if (std::find(out.begin(), out.end(), order) == out.end()) out.push_back(std::move(order));
    }
    return out;
  }

  // ---- DELETE ----

  void remove() {
    Table& t = state_.tables[pick(state_.tables.size())];
    const Selection sel = where(t);
    Effect e;
    e.after = t;
    // A DELETE breaks no constraint, so the statement must succeed and the visiting order has no
    // effect. The positions in sel fit the copy because it was just made from t.
    erase_rows(e.after, sel.rows);
    e.changes = static_cast<std::int64_t>(sel.rows.size());
    const bool ok = statement("DELETE FROM " + t.name + " WHERE " + sel.sql,
                              std::string("delete") + (t.has_rowid() ? "" : " without rowid"), false);
    settle(t, e, ok);
  }

  // ---- schema changes ----

  struct Default {
    // The literal and the value it stands for have to agree, since nothing checks one against the
    // other.
    const char* sql;
    V value;  // as the expression gives it, before the column's affinity
  };

  const std::vector<Default>& defaults() {
    // Pairs that look alike take different paths: 0x10 is the integer 16, while the text '0x10'
    // stays text in each kind of column. 9223372036854775808 is one past the largest 64-bit
    // integer and so reads as a real.
    static const std::vector<Default> list = {
        {"0x10", V::integer(16)},
        {"9223372036854775808", V::real(9223372036854775808.0)},
        {"'12'", V::text("12")},
        {"' 12 '", V::text(" 12 ")},
        {"'abc'", V::text("abc")},
        {"x'0102'", V::blob(std::string("\x01\x02", 2))},
        {"1.5", V::real(1.5)},
        {"2.0", V::real(2.0)},
        {"1e3", V::real(1000.0)},
        {"7", V::integer(7)},
        {"NULL", V::null()},
        {"'-3'", V::text("-3")},
        {"'0x10'", V::text("0x10")},
    };
    return list;
  }

  void add_column(Table& t) {
    if (t.cols.size() >= kMaxColumns) return drop_column(t);
    std::string name = column_name();
    const bool duplicate = t.col(name).has_value();
    static const std::vector<std::string> types = {"", "INTEGER", "TEXT", "REAL", "NUMERIC"};
    const std::string type = one_of(types);
    Col c;
    c.name = name;
    c.type = type;
    std::string sql = "ALTER TABLE " + t.name + " ADD COLUMN " + name + (type.empty() ? "" : " " + type);
    bool refused = duplicate;
    std::string form = "add column";
    // Of twenty draws, twelve add a plain default, three none, two NOT NULL with a default, and
    // three a form that must be refused.
    const std::size_t shape = pick(20);
    if (shape < 12) {
      const Default& d = one_of(defaults());
      sql += std::string(" DEFAULT ") + d.sql;
      // The same default ends up differently by type: ' 12 ' becomes 12 in an INTEGER column, 12.0
      // in a REAL one and stays ' 12 ' in a TEXT one.
      c.dflt = apply(c.aff(), d.value);
      form += " default";
    } else if (shape < 15) {
      form += " without default";
    } else if (shape < 17) {
      // NOT NULL needs a default that is not NULL.
      const Default& d = one_of(defaults());
      sql += std::string(" NOT NULL DEFAULT ") + d.sql;
      c.notnull = true;
      c.dflt = apply(c.aff(), d.value);
      refused = refused || d.value.null_();
      form += " not null";
    } else {
      // Refused on purpose: constraints a stored row could break, and
      // defaults that are no literal.
      static const std::vector<std::string> refused_forms = {
          " UNIQUE", " PRIMARY KEY", " DEFAULT -5", " DEFAULT (1 + 1)", " DEFAULT CURRENT_TIMESTAMP", " NOT NULL"};
      sql += one_of(refused_forms);
      refused = true;
      form += " refused form";
    }
    if (statement(sql, form, refused)) {
      t.cols.push_back(c);
      // Rows already stored read the new column's default, or NULL without one. The column goes at
      // the end, so the positions held by indexes stay right.
      for (Row& r : t.rows) r.v.push_back(c.dflt.value_or(V::null()));
    }
  }

  void drop_column(Table& t) {
    const bool missing = chance(5);
    const std::size_t c = pick(t.cols.size());
    const std::string name = missing ? "nosuch" : t.cols[c].name;
    // The model expects a table without rowid to refuse each drop, as well as a table down to its
    // last column.
    bool refused = missing || t.cols.size() == 1 || t.kind == Kind::Keyed;
    if (!refused) {
      refused = t.cols[c].pk || t.in_unique(c);
      // An index on the column blocks the drop even when it is not unique.
      for (const Idx& x : t.idx)
        if (std::find(x.cols.begin(), x.cols.end(), c) != x.cols.end()) refused = true;
    }
    if (!statement("ALTER TABLE " + t.name + " DROP COLUMN " + name, "drop column", refused)) return;
    t.cols.erase(t.cols.begin() + static_cast<std::ptrdiff_t>(c));
    for (Row& r : t.rows) r.v.erase(r.v.begin() + static_cast<std::ptrdiff_t>(c));
    // Positions after the dropped column move down by one: with column 2 gone, an index on {4, 1}
    // becomes {3, 1}. Columns, row values and index positions have to change together. Views keep
    // the name and are expected to fail from then on.
    for (Idx& x : t.idx)
      for (std::size_t& p : x.cols)
        if (p > c) --p;
  }

  void rename_column(Table& t) {
    const bool missing = chance(4);
    const std::size_t c = pick(t.cols.size());
    const std::string from = missing ? "nosuch" : t.cols[c].name;
    const std::string to = column_name();
    // A name in use is refused, the column's own present name included.
    const bool refused = missing || t.col(to).has_value();
    if (statement("ALTER TABLE " + t.name + " RENAME COLUMN " + from + " TO " + to, "rename column", refused))
      t.cols[c].name = to;
  }

  void rename_table(Table& t) {
    std::vector<std::string> names = {"ta", "tb", "wa", "wb", "t1", "t2", "t3", "t4", "t5"};
    // Names an index or a view holds are refused.
    if (chance(20)) {
      for (const Table& other : state_.tables)
        for (const Idx& x : other.idx) names.push_back(x.name);
      for (const View& v : state_.views) names.push_back(v.name);
    }
    const std::string to = one_of(names);
    // The table's own present name counts as taken too.
    const bool refused = name_taken(to);
    if (!statement("ALTER TABLE " + t.name + " RENAME TO " + to, "rename to", refused)) return;
    // Built before t.name changes. The number at the end is kept: sqlite_autoindex_ta_1 becomes
    // sqlite_autoindex_t1_1. Other indexes keep their names, and views go on naming the old table.
    const std::string prefix = "sqlite_autoindex_" + t.name + "_";
    for (Idx& x : t.idx)
      if (x.automatic && x.name.starts_with(prefix))
        x.name = "sqlite_autoindex_" + to + "_" + x.name.substr(prefix.size());
    t.name = to;
  }

  void create_index(Table& t) {
    static const std::vector<std::string> names = {"i0", "i1", "i2", "i3", "i4", "i5"};
    const std::string name = one_of(names);
    if (find_table(name) != nullptr || find_view(name) != nullptr) return;
    Idx x;
    x.name = name;
    x.cols.push_back(pick(t.cols.size()));
    if (chance(45)) {
      const std::size_t second = pick(t.cols.size());
      if (second != x.cols.front()) x.cols.push_back(second);
    }
    x.unique = chance(35);
    // A second index under the same name must be refused, whichever table the first one is on.
    bool refused = find_index(name) != nullptr;
    if (x.unique) {
      // A UNIQUE index on the columns of another unique constraint would
      // leave an ON CONFLICT target two indexes to choose from.
      std::vector<std::size_t> set = x.cols;
      std::sort(set.begin(), set.end());
      for (const Target& tg : targets_of(t)) {
        // Compared as sorted sets, because an ON CONFLICT target matches its columns in any order.
        std::vector<std::size_t> other = tg.cols;
        std::sort(other.begin(), other.end());
        if (other == set) return;
      }
      // A UNIQUE index cannot be built over rows that already collide on its columns, so the model
      // looks at each pair.
      for (std::size_t a = 0; a < t.rows.size() && !refused; ++a)
        for (std::size_t b = a + 1; b < t.rows.size() && !refused; ++b)
          if (collides(x, t.rows[a].v, t.rows[b].v)) refused = true;
    }
    std::string sql = std::string(x.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + name + " ON " + t.name + "(";
    for (std::size_t k = 0; k < x.cols.size(); ++k) sql += (k ? ", " : "") + t.cols[x.cols[k]].name;
    sql += ")";
    if (statement(sql, x.unique ? "create unique index" : "create index", refused)) {
      t.idx.push_back(x);
      // The model has a successful CREATE INDEX set changes() to 0; the total stays as it was.
      counted(0);
    }
  }

  void drop_index(Table& t) {
    // create_index() never uses this name, so without an index picked below the statement has to
    // fail.
    std::string name = "i9";
    bool automatic = false;
    if (!t.idx.empty() && chance(85)) {
      const Idx& x = one_of(t.idx);
      name = x.name;
      automatic = x.automatic;
    }
    const bool refused = find_index(name) == nullptr || automatic;
    if (!statement("DROP INDEX " + name, automatic ? "drop automatic index" : "drop index", refused)) return;
    // x from the block above is a reference into this list, so the name was copied and the search
    // goes by that.
    t.idx.erase(std::remove_if(t.idx.begin(), t.idx.end(), [&](const Idx& x) { return x.name == name; }),
                t.idx.end());
  }

  void create_view(const Table& t) {
    static const std::vector<std::string> names = {"v0", "v1", "v2", "v3"};
    View v;
    v.name = one_of(names);
    v.table = t.name;
    const std::size_t n = 1 + pick(3);
    // The columns are drawn one by one, so a view may show the same column twice.
    for (std::size_t k = 0; k < n; ++k) v.cols.push_back(t.cols[pick(t.cols.size())].name);
    const bool refused = find_table(v.name) != nullptr || find_view(v.name) != nullptr;
    std::string sql = "CREATE VIEW " + v.name + " AS SELECT ";
    for (std::size_t k = 0; k < n; ++k) sql += (k ? ", " : "") + v.cols[k];
    sql += " FROM " + t.name;
    if (statement(sql, "create view", refused)) state_.views.push_back(v);
  }

  void drop_view() {
    // No view gets this name, so it stands for dropping one that is not there.
    std::string name = "v9";
    if (!state_.views.empty() && chance(85)) name = one_of(state_.views).name;
    const bool refused = find_view(name) == nullptr;
    if (statement("DROP VIEW " + name, "drop view", refused))
      state_.views.erase(std::remove_if(state_.views.begin(), state_.views.end(),
                                        [&](const View& v) { return v.name == name; }),
                         state_.views.end());
  }

  void schema_change() {
    Table& t = state_.tables[pick(state_.tables.size())];
    switch (pick(12)) {
      case 0:
      case 1:
      case 2: return add_column(t);
      case 3: return drop_column(t);
      case 4:
      case 5: return rename_column(t);
      case 6: return rename_table(t);
      case 7:
      case 8: return create_index(t);
      case 9: return drop_index(t);
      case 10: return create_view(t);
      default: return drop_view();
    }
  }

  // ---- transactions ----

  struct Frame {
    // The outermost frame begins the transaction whether it came from BEGIN or from SAVEPOINT.
    std::string name;  // empty for BEGIN
    State before;
  };

  void transaction() {
    if (frames_.empty()) {
      // COMMIT and ROLLBACK find no transaction.
      if (chance(8)) {
        // With no transaction open, either statement is an error and changes nothing.
        statement(chance(50) ? "COMMIT" : "ROLLBACK", "commit or rollback without a transaction", true);
        return;
      }
      if (chance(50)) {
        // The copy of the state is pushed only after the engine has accepted the statement.
        if (statement("BEGIN", "begin", false)) frames_.push_back({"", state_});
      } else {
        const std::string name = "s" + std::to_string(pick(3));
        if (statement("SAVEPOINT " + name, "savepoint", false)) frames_.push_back({name, state_});
      }
      return;
    }
    switch (pick(6)) {
      case 0:
        // Ends all levels at once, open savepoints included, and keeps the state as it is.
        if (statement("COMMIT", "commit", false)) frames_.clear();
        return;
      case 1:
        if (statement("ROLLBACK", "rollback", false)) {
          // Goes back to the state before the outermost level, whatever savepoints were opened
          // since.
          state_ = std::move(frames_.front().before);
          frames_.clear();
        }
        return;
      case 2: {
        const std::string name = "s" + std::to_string(pick(3));
        // Only three names are in use, so one may be open several times over.
        if (statement("SAVEPOINT " + name, "savepoint", false)) frames_.push_back({name, state_});
        return;
      }
      default: {
        std::vector<std::size_t> named;
        for (std::size_t f = 0; f < frames_.size(); ++f)
          if (!frames_[f].name.empty()) named.push_back(f);
        // Only a BEGIN is open, so there is no name to release or go back to.
        if (named.empty()) return;
        const std::string name = frames_[one_of(named)].name;
        std::size_t at = frames_.size();
        // Walks down from the newest frame, as the latest savepoint of a name is the one meant.
        // The name was taken from this list, so the walk ends before the position can wrap.
        while (frames_[--at].name != name) {
        }
        if (chance(50)) {
          // Drops this level and those opened after it and keeps their work. Releasing the
          // outermost one leaves no frame, which means the transaction has been committed.
          if (statement("RELEASE " + name, "release", false)) frames_.resize(at);
        } else if (statement("ROLLBACK TO " + name, "rollback to", false)) {
          // Copied and not moved, because the savepoint stays open and can be gone back to again.
          // Only the levels above it go.
          state_ = frames_[at].before;
          frames_.resize(at + 1);
        }
        return;
      }
    }
  }

  void step() {
    std::size_t total = 0;
    for (const Table& t : state_.tables) total += t.rows.size();
    const std::size_t roll = pick(100);
    if (roll < 7) {
      if (opt_.transactions) transaction();
    } else if (roll < 16) {
      schema_change();
    } else if (roll < (total > 120 ? 34 : 24)) {
      remove();
    } else if (roll < 46) {
      update();
    } else if (roll < 62) {
      upsert();
    } else {
      insert();
    }
    // Runs even when the step sent nothing, so a counter that moved by itself is noticed too.
    check_counts();
    if (!result_.failure) schema_table_write();
  }

  // Now and then a write to the schema table, under one of its names, which
  // must be refused and change nothing, so that the schema changes that
  // follow find the schema as the model has it. Drawn from a stream of its
  // own, so that a seed runs the same statements with these as without.
  void schema_table_write() {
    // Two steps in a hundred get one. It is not counted as a statement run, but if it moved the
    // counters the next check_counts() would show it.
    if (std::uniform_int_distribution<int>(0, 99)(hostile_rng_) >= 2) return;
    static const std::vector<std::string> writes = {
        "INSERT INTO sqlite_schema VALUES ('table', 'zz', 'zz', 'x', 'CREATE TABLE zz(a)')",
        "INSERT INTO sqlite_master VALUES ('index', 'zi', 't0', 2, 'CREATE INDEX zi ON t0(a)')",
        "INSERT INTO main.sqlite_schema SELECT * FROM sqlite_schema",
        "REPLACE INTO sqlite_master(rowid, type, name) VALUES (1, 'view', 'v9')",
        "INSERT INTO sqlite_schema(rowid, name) VALUES (1, 'x') ON CONFLICT DO UPDATE SET name = 'y'",
        "UPDATE sqlite_schema SET name = name || '_'",
        "UPDATE \"Sqlite_Master\" SET rootpage = 1",
        "DELETE FROM sqlite_schema WHERE type = 'view'",
        "ALTER TABLE sqlite_master RENAME COLUMN sql TO text",
    };
    const std::string& sql = writes[std::uniform_int_distribution<std::size_t>(0, writes.size() - 1)(hostile_rng_)];
    const query_fuzz::Outcome o = exec(sql);
    if (o.fault || o.too_long) fail("internal fault", sql, o);
    else if (!o.error) fail("a write to the schema table succeeded", sql, o);
  }

  // ---- comparing ----

  std::vector<const Row*> ordered(const Table& t, const std::vector<std::size_t>& by) const {
    // Pointers into t.rows, good while the table stays untouched. NULLs come first, as in an
    // ascending ORDER BY, ties go by key, and an empty `by` gives plain key order.
    std::vector<const Row*> rows;
    for (const Row& r : t.rows) rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(), [&](const Row* a, const Row* b) {
      for (std::size_t c : by) {
        const int d = cmp(a->v[c], b->v[c]);
        if (d != 0) return d < 0;
      }
      return key_less(t, *a, *b);
    });
    return rows;
  }

  // Every value of the table with its kind, in key order: the query, and
  // what the model says it reads.
  static std::string contents_query(const Table& t) {
    // contents() has to build its lines in the same layout: the rowid if there is one, then a
    // value and its kind for each column.
    std::string select = t.has_rowid() ? "rowid" : "";
    for (const Col& c : t.cols) select += (select.empty() ? "" : ", ") + c.name + ", typeof(" + c.name + ")";
    return "SELECT " + select + " FROM " + t.name + " ORDER BY " + t.key_order();
  }
  Rendered contents(const Table& t) const {
    Rendered want;
    for (const Row* r : ordered(t, {})) {
      std::vector<std::string> line_;
      if (t.has_rowid()) line_.push_back(std::to_string(r->rowid));
      for (const V& v : r->v) {
        line_.push_back(canon(v));
        line_.push_back(kind_of(v));
      }
      want.push_back(std::move(line_));
    }
    return want;
  }

  // Reads only; the model is not changed. A failure is looked for between the reads, so that a
  // later difference does not replace the first.
  void verify() {
    for (const Table& t : state_.tables) {
      if (result_.failure) return;
      expect_rows(contents_query(t), contents(t));
      if (result_.failure) return;
      expect_rows("SELECT count(*) FROM " + t.name, {{std::to_string(t.rows.size())}});
      // Through each index, and by a point lookup on its columns.
      for (const Idx& x : t.idx) {
        // The key's own index was covered by the read in key order just above.
        if (result_.failure || x.key) continue;
        std::string cols;
        for (std::size_t c : x.cols) cols += (cols.empty() ? "" : ", ") + t.cols[c].name;
        const auto render = [&](const std::vector<const Row*>& rows) {
          Rendered out;
          for (const Row* r : rows) {
            std::vector<std::string> line_;
            for (std::size_t c : x.cols) line_.push_back(canon(r->v[c]));
            // The index columns are followed by the key: the rowid here, or the key's columns in
            // the next line. Only one of the two adds anything, because key_len is 0 for a table
            // with rowid.
            if (t.has_rowid()) line_.push_back(std::to_string(r->rowid));
            for (std::size_t c = 0; c < t.key_len; ++c) line_.push_back(canon(r->v[c]));
            out.push_back(std::move(line_));
          }
          return out;
        };
        const std::string key = t.key_order();
        // INDEXED BY makes the engine read through this very index, so an entry that is missing,
        // stale or out of order shows up as a differing row.
        expect_rows("SELECT " + cols + ", " + key + " FROM " + t.name + " INDEXED BY " + x.name + " ORDER BY " + cols +
                        ", " + key,
                    render(ordered(t, x.cols)));
        if (result_.failure || t.rows.empty()) continue;
        // An existing row, so unless one of its values is NULL the lookup has to find at least
        // that row.
        const Row& probe = t.rows[pick(t.rows.size())];
        std::string cond;
        bool has_null = false;
        for (std::size_t c : x.cols) {
          has_null = has_null || probe.v[c].null_();
          cond += (cond.empty() ? "" : " AND ") + t.cols[c].name + " = " + lit(probe.v[c]);
        }
        // A condition with "= NULL" finds nothing and would not test the lookup.
        if (has_null) continue;
        std::vector<const Row*> hits;
        for (const Row* r : ordered(t, {}))
          if (collides(x, probe.v, r->v)) hits.push_back(r);
        expect_rows("SELECT " + cols + ", " + key + " FROM " + t.name + " WHERE " + cond + " ORDER BY " + key,
                    render(hits));
      }
    }
    // A view reads what its table holds, or fails once the table or a column
    // it names is gone (a rename leaves it as it was written).
    for (const View& v : state_.views) {
      if (result_.failure) return;
      // Looked up by the name the view was written with, so if another table has taken that name
      // since, the view reads that one.
      Table* t = find_table(v.table);
      std::vector<std::size_t> cols;
      for (const std::string& name : v.cols) {
        if (t == nullptr) break;
        // A name that is gone leaves cols shorter than v.cols, which the test below takes as a
        // broken view.
        if (const auto c = t->col(name)) cols.push_back(*c);
      }
      if (t == nullptr || cols.size() != v.cols.size()) {
        expect_error("SELECT * FROM " + v.name);
        continue;
      }
      Rendered want;
      for (const Row& r : t->rows) {
        std::vector<std::string> line_;
        for (std::size_t c : cols) line_.push_back(canon(r.v[c]));
        want.push_back(std::move(line_));
      }
      expect_rows("SELECT * FROM " + v.name, want, true);
      // A view's rows have no rowid (its columns are its table's, never
      // called rowid); DISTINCT keeps the one row of its aggregates; an
      // enclosing query's FROM item is no table of its subqueries.
      if (result_.failure) return;
      expect_error("SELECT rowid FROM " + v.name);
      const std::string n = std::to_string(t->rows.size());
      if (!result_.failure) expect_rows("SELECT DISTINCT count(*), count(*) FROM " + v.name, {{n, n}});
      if (!result_.failure) expect_error("SELECT (SELECT count(*) FROM x) FROM " + v.name + " AS x");
    }
    // One row with the text ok means that the engine found its own structures sound; the inner
    // quotes are how the session renders text.
    if (!result_.failure) expect_rows("PRAGMA integrity_check", {{"'ok'"}});
  }

  Options opt_;
  std::mt19937_64 rng_;
  std::mt19937_64 hostile_rng_;
  query_fuzz::Session session_;
  State state_;
  // Open levels, oldest first; empty when no transaction is open.
  std::vector<Frame> frames_;
  std::uint64_t uid_ = 0;
  // What changes() and total_changes() should give. Rollbacks leave both as they are.
  std::int64_t changes_ = 0;
  std::int64_t total_changes_ = 0;
  std::string last_statement_;
  Result result_;
};

}  // namespace

// Each call starts with a new session and an empty model, so runs do not affect one another. The
// standard leaves the method of its distributions open, so a seed repeats its statements only with
// the same standard library.
Result run(const Options& options) { return Workload(options).run(); }

}  // namespace quern_core::change_workload
